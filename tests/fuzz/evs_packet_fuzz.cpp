// libFuzzer target: the event-camera stream's packet path end to end. The
// input is cut into datagrams that a stand-in stream channel hands to the
// receive loop; finished blocks go to the event-buffer pool and through the
// decoder of the chosen output format into the consumer's buffers.
//
// Input: byte 0 = options (bit 0 resend, bit 1 extended ids, bits 2-3 output
// format, bits 4-5 colour theme, bit 6 24-bit colour), byte 1 = packet size /
// 64, byte 2 = maximum block size / 256, byte 3 = sensor width, byte 4 =
// sensor height; then datagrams as a 16-bit big-endian length and bytes.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "../producer/modules/FakeHal.h"
#include "producer/evs/DataStreamGevUDPEvs.h"
#include "ScriptedGvspChannel.h"

using namespace GenTL;
using fuzzsupport::ScriptedChannel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t options = data[0];
    const uint32_t packetSize = std::max<uint32_t>(data[1], 1) * 64;
    static modulestest::FakeHal gev;
    gev.log.clear();
    gev.registers[0x0934] = (options & 1) ? 0x4u : 0u;
    gev.registers[0x0D34] = 0;
    gev.registers[0x0D38] = uint32_t{data[2]} * 256;
    int device = 0;
    int parent = 0;
    DataStreamGevUDPEvs stream(&gev, &device, &parent, 3, DEVICE_ACCESS_CONTROL);
    auto* channel = new ScriptedChannel(fuzzsupport::Datagrams(data, size, 5), packetSize, (options & 2) != 0);
    if (stream.Open(channel) != 0)
        return 0;
    const bool8_t resend = (options & 1) ? 1 : 0;
    stream.SetInfo(STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, &resend, sizeof resend);
    const int64_t format = (options >> 2) & 3;
    stream.SetInfo(STREAM_INFO_EVS_OUTPUT_FORMAT, INFO_DATATYPE_INT64, &format, sizeof format);
    const int64_t theme = (options >> 4) & 3;
    stream.SetInfo(STREAM_INFO_EVS_COLOR_THEME, INFO_DATATYPE_INT64, &theme, sizeof theme);
    const int64_t depth = (options >> 6) & 1;
    stream.SetInfo(STREAM_INFO_EVS_BIT_DEPTH, INFO_DATATYPE_INT64, &depth, sizeof depth);
    const uint64_t poolMegabytes = 1;
    stream.SetInfo(STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE, INFO_DATATYPE_UINT64, &poolMegabytes, sizeof poolMegabytes);
    stream.SetupResendRetryParams(0, 0.0, "", "", data[3], data[4]);
    const size_t sizes[] = {4096, 300, 4096};
    fuzzsupport::RunScripted(stream, *channel, sizes);
    return 0;
}
