#pragma once
// One open data stream of a device: its consumer wrapper and the stream
// module's node map. The device owns the records and their wrappers.
#include <GenApi/GenApi.h>

#include <vector>

#include "sdk/runtime/Port.h"
#include "sdk/runtime/TLDataStream.h"
#include "sdk/runtime/TLDevice.h"

namespace Quarn {

class StreamInfo {
public:
    // Builds the stream's node map; the wrapper stays the caller's and is
    // neither closed nor deleted by the record.
    explicit StreamInfo(TLDataStream* stream);
    virtual ~StreamInfo();
    StreamInfo(const StreamInfo&) = delete;
    StreamInfo& operator=(const StreamInfo&) = delete;

    virtual TLDataStream* GetTLDataStream();
    // Null when the stream's description could not be opened.
    virtual GenApi_3_3_TAVIX::INodeMap* GetNodeMap();

private:
    TLDataStream* m_pTLDataStream;
    Port m_streamPort;
    GenApi_3_3_TAVIX::INodeMap* m_pStreamNodeMap = nullptr;
};

// Opens every data stream of the device, in index order ("0", "1", ...), and
// appends one record per stream. On failure the records made so far stay in
// `streams` for the caller to release; a stream opened whose record could
// not be made is closed again.
void EnumerateStreams(TLDevice* device, std::vector<StreamInfo*>& streams);

// Closes every stream and frees its record, the last one first.
void ReleaseStreams(std::vector<StreamInfo*>& streams);

} // namespace Quarn
