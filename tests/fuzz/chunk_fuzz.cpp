// Attaches arbitrary bytes as a chunk buffer to a node map with chunk ports, then
// reads every chunk feature. Any read outside the attached bytes is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "GenApi/GenApi.h"

namespace {

const char* kDescription = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Fuzz" VendorName="Quarn" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ToolTip="t" ProductGuid="00000000-0000-0000-0000-000000000000" VersionGuid="00000000-0000-0000-0000-000000000000" xmlns="http://www.genicam.org/GenApi/Version_1_1">
<Port Name="Device"/>
<IntReg Name="ChunkA"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>PortA</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="ChunkB"><Address>4</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>PortB</pPort><Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>
<StringReg Name="ChunkC"><Address>0</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>PortC</pPort></StringReg>
<Port Name="PortA"><ChunkID>00000001</ChunkID></Port>
<Port Name="PortB"><ChunkID>00000002</ChunkID></Port>
<Port Name="PortC"><ChunkID>00000003</ChunkID></Port>
</RegisterDescription>
)";

GenApi::INodeMap* Map()
{
    static GenApi::INodeMap* map = [] {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, kDescription, std::strlen(kDescription));
        return factory.CreateNodeMap();
    }();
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
    for (const char* name : {"ChunkA", "ChunkB", "ChunkC"}) {
        try {
            GenApi::CValuePtr value(Map()->GetNode(name));
            if (GenApi::IsReadable(value))
                value->ToString();
        } catch (const GenICam::GenericException&) {
        }
    }
    adapter.DetachNodeMap();
    return 0;
}
