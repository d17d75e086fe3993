#pragma once
// The stream channel of the event-camera stream: the UDP stream channel of
// the image streams, which records a text of its own for each failed step of
// the start, checks that the host interface's hardware address can be read,
// keeps a frame time-out of at least 50 ms when it follows the frame rate, and
// reads the camera's maximum GVSP block size, from which the stream sizes its
// event buffers.
#include <cstdint>

#include "producer/gvsp/HALGvspUDP.h"

namespace GenTL {

class HALGvspUDPEvs : public HALGvspUDP {
public:
    // Shortest frame time-out derived from the frame rate, in ms.
    static constexpr uint32_t kShortestFrameTimeoutMs = 50;

    int32_t Start(IHALGev* gev, void* hDevice, StreamStartParams& params) override;

    // The camera's maximum block size (registers 0x0D34 high, 0x0D38 low).
    // A failed read is recorded and returned; the high half read so far stays in size.
    static int32_t GetMaxBlockSize(IHALGev* gev, void* hDevice, uint64_t& size);

protected:
    int32_t StartFailed(StartStep step, int32_t code) override;
    int32_t CheckOpenedChannel(IHALGev* gev, void* hDevice, StreamStartParams& params) override;
};

} // namespace GenTL
