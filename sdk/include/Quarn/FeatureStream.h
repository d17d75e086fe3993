#pragma once
// Saves the features of a node map to a file and loads them back: all
// features of the map, or only those selected by name. Feature files are in
// GenApi's feature-persistence text form. The node callbacks that Read's and
// Write's feature writes fire run inside them, on the calling thread:
// ISystem::DestroyDevice of the device that owns the node map is refused from
// them (IDevice::StartStream).
#include <GenApi/GenApi.h>

#include "Quarn/Exceptions.h"
#include "Quarn/Export.h"

namespace Quarn {

struct FeatureStream_t;

class QUARN_API FeatureStream {
public:
    // A stream over the node map in the all-features mode. The map is not owned
    // and must outlive the stream.
    explicit FeatureStream(GenApi_3_3_TAVIX::INodeMap* pNodeMap);
    // A stream without a node map, in the selected-features mode.
    FeatureStream();
    FeatureStream(const FeatureStream&) = delete;
    FeatureStream& operator=(const FeatureStream&) = delete;

    // Writes the features to the file (all of the map's features first stored
    // anew while no feature has been selected). Throws RuntimeException when
    // the file cannot be written (naming the system's cause), when the
    // selectors' values would take more than GenApi's store budget (nothing is
    // written then), and, once the file is written, naming the features that
    // failed to read and were left out. The file is replaced whole through a
    // temporary file in its folder: after a failure, a kill or a concurrent
    // save it holds one whole save, and a symbolic link at the name is
    // replaced, never written through. A replaced file keeps its mode, a new
    // one gets 0666 less the umask. A device or a FIFO at the name is written
    // through, never replaced (a FIFO that no process reads is refused); a
    // file the process may not write is refused; a file whose folder refuses
    // new files, or that a mount covers, is written in place, and only then
    // can a failure cut it.
    virtual void Write(GenICam_3_3_TAVIX::gcstring fileName);
    // Reads the file and loads its streamable features into the node map;
    // throws RuntimeException naming the features that could not be set (any
    // other name, a command's among them, is not set, nor are the lines under
    // a selector line that could not be set, up to that selector's next line),
    // after setting all the others. A file that is not a regular file or is
    // larger than 32 MiB is refused with a RuntimeException before anything is
    // set. Lines may end in LF, CR LF or CR.
    virtual void Read(GenICam_3_3_TAVIX::gcstring fileName);
    // Adds one streamable feature with its current value and ends the
    // all-features mode.
    virtual void Select(GenICam_3_3_TAVIX::gcstring featureName);
    virtual FeatureStream& operator<<(GenICam_3_3_TAVIX::gcstring featureName);
    virtual ~FeatureStream();

private:
    FeatureStream_t* m_pFeatureStream;
};

} // namespace Quarn
