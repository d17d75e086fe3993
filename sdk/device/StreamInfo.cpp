/*
 * Opens a device's data streams and gives each one a node map read through its own port.
 * EnumerateStreams fills the caller's vector with heap-allocated records, and ReleaseStreams later
 * takes that vector apart, since destroying a record alone releases only its node map.
 */
#include "sdk/device/StreamInfo.h"

#include <memory>
#include <string>

#include "sdk/runtime/GenTLError.h"
#include "sdk/runtime/NodeMapUtility.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "Device";

} // namespace

StreamInfo::StreamInfo(TLDataStream* stream) : m_pTLDataStream(stream), m_streamPort(stream)
{
    m_pStreamNodeMap = InitNodeMap(stream, m_streamPort);
}

StreamInfo::~StreamInfo()
{
    // Runs before the members are destroyed, so m_streamPort still exists while the node map that
    // was built on it is released.
    ReleaseNodeMap(m_pStreamNodeMap);
}

TLDataStream* StreamInfo::GetTLDataStream()
{
    return m_pTLDataStream;
}

GenApi_3_3_TAVIX::INodeMap* StreamInfo::GetNodeMap()
{
    return m_pStreamNodeMap;
}

void EnumerateStreams(TLDevice* device, std::vector<StreamInfo*>& streams)
{
    if (device == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Device is null");
    uint32_t count = 0;
    const int32_t counted = device->GetNumDataStreams(&count);
    if (counted != 0)
        QUARN_THROW_GENTL_ERROR(counted, "Unable to get number of datastreams", "DevGetNumDataStreams");
    for (uint32_t index = 0; index < count; ++index) {
        const std::string id = std::to_string(index);
        void* handle = nullptr;
        const int32_t opened = device->OpenDataStream(id.c_str(), &handle);
        if (opened != 0)
            QUARN_THROW_GENTL_ERROR(opened, "Unable to open datastream", "DevOpenDataStream");
        auto stream = std::make_unique<TLDataStream>(handle);
        try {
            auto record = std::make_unique<StreamInfo>(stream.get());
            streams.push_back(record.get());
            // Ownership is given up only after push_back succeeded; if it throws, the unique_ptr
            // still frees the record before the handler closes the stream.
            record.release();
        } catch (...) {
            stream->Close();
            throw;
        }
        stream.release();
    }
}

void ReleaseStreams(std::vector<StreamInfo*>& streams)
{
    while (!streams.empty()) {
        StreamInfo* record = streams.back();
        TLDataStream* stream = record->GetTLDataStream();
        // Popped before anything is freed, so the vector never holds a dangling record.
        streams.pop_back();
        stream->Close();
        delete stream;
        delete record;
    }
}

} // namespace Quarn
