// Attaches arbitrary bytes as a chunk buffer to a node map with chunk ports, then
// reads every chunk feature. Any read outside the attached bytes is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzNodeMap.h"

namespace {

GenApi::INodeMap* Map()
{
    static GenApi::INodeMap* map = fuzz::MapFromNodes(R"(
<IntReg Name="ChunkA"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>PortA</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="ChunkB"><Address>4</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>PortB</pPort><Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>
<StringReg Name="ChunkC"><Address>0</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>PortC</pPort></StringReg>
<Port Name="PortA"><ChunkID>00000001</ChunkID></Port>
<Port Name="PortB"><ChunkID>00000002</ChunkID></Port>
<Port Name="PortC"><ChunkID>00000003</ChunkID></Port>
)");
    return map;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so that the sanitizer sees both ends of the attached memory.
    std::vector<uint8_t> buffer(data, data + size);
    GenApi::CChunkAdapterGEV adapter(Map(), -1);
    try {
        adapter.AttachBuffer(buffer.empty() ? nullptr : buffer.data(), static_cast<int64_t>(buffer.size()));
    } catch (const GenICam::GenericException&) {
        return 0;
    }
    fuzz::ReadEach(*Map(), {"ChunkA", "ChunkB", "ChunkC"});
    adapter.DetachNodeMap();
    return 0;
}
