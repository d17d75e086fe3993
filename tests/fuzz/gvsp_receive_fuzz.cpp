// libFuzzer target: the UDP data stream's per-packet handling. The input is
// cut into datagrams that a stand-in stream channel hands to the receive
// loop, with or without packet resend, into buffers of unequal sizes; without
// resend also scattered over header and payload areas as the socket would.
//
// Input: byte 0 = options (bit 0 resend, bit 1 extended ids, bit 2 a second
// buffer smaller than the first, bits 3-4 buffer handling mode, bit 5 no
// scattered reads), byte 1 = packet size / 64; then datagrams as a 16-bit
// big-endian length and bytes, bit 15 of the length marking a datagram of
// another sender (which reaches a scattered read with no bytes).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "../producer/modules/FakeHal.h"
#include "producer/gvsp/DataStreamGevUDP.h"
#include "producer/gvsp/IHALGvsp.h"
#include "ScriptedGvspChannel.h"

using namespace GenTL;
using fuzzsupport::ScriptedChannel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t options = data[0];
    const uint32_t packetSize = std::max<uint32_t>(data[1], 1) * 64;
    std::deque<fuzzsupport::Datagram> datagrams = fuzzsupport::Datagrams(data, size, 2);
    static modulestest::FakeHal gev;
    gev.log.clear();
    gev.registers[0x0934] = (options & 1) ? 0x4u : 0u;
    int device = 0;
    int parent = 0;
    DataStreamGevUDP stream(&gev, &device, &parent, 0, DEVICE_ACCESS_CONTROL);
    auto* channel = new ScriptedChannel(std::move(datagrams), packetSize, (options & 2) != 0);
    if (stream.Open(channel) != 0)
        return 0;
    const bool8_t resend = (options & 1) ? 1 : 0;
    stream.SetInfo(STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, &resend, sizeof resend);
    stream.UseScatterReads((options & 0x20) == 0);
    const int64_t mode = (options >> 3) & 3;
    stream.SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode);
    const size_t sizes[] = {4096, (options & 4) ? size_t{700} : size_t{4096}, 4096};
    fuzzsupport::RunScripted(stream, *channel, sizes);
    return 0;
}
