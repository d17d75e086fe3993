// libFuzzer target: GVSP header, leader, trailer and payload-offset decoding
// of arbitrary datagrams, applied to a buffer as the receivers do.
#include <cstddef>
#include <cstdint>

#include "producer/gvsp/GvspPacket.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/DataStreamGev.h"

using namespace GenTL;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ParsedGvspHeader header;
    // The later decoders all take the header size computed from this header, so nothing else runs
    // on a datagram whose header is refused.
    if (!gvsp::DecodeHeader(data, size, header))
        return 0;
    const size_t headerSize = gvsp::HeaderSize(header);
    StreamInfo info;
    Buffer buffer;
    gvsp::LeaderFields leader;
    if (gvsp::DecodeLeader(data, size, headerSize, leader) == gvsp::DecodeResult::kOk)
        gvsp::ApplyLeader(info, leader, &buffer);
    gvsp::TrailerFields trailer;
    // Besides three fixed types, the trailer is decoded under a value from the header itself, so
    // the input can choose an arbitrary type.
    for (uint16_t type : {uint16_t{0x0001}, uint16_t{0x4001}, uint16_t{0x0004}, header.m_blockIdOrFlag}) {
        if (gvsp::DecodeTrailer(data, size, headerSize, type, trailer) == gvsp::DecodeResult::kOk)
            gvsp::ApplyTrailer(type, trailer, &buffer, true);
    }
    uint64_t offset = 0;
    // Gives the input control of the packet size, from 0 to 65535.
    const uint32_t packetSize = static_cast<uint32_t>(header.m_blockId & 0xFFFF);
    // An accepted offset must stay below the 1 MiB limit passed in; 1048576 itself already traps.
    if (gvsp::PayloadOffset(header.m_packetId, packetSize, headerSize, 1u << 20, offset) && offset >= (1u << 20))
        __builtin_trap();
    UpdateBufferInfo(info, &buffer);
    return 0;
}
