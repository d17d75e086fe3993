// The record of device calls under way on a thread: which new calls it
// refuses, for which device, and the one pass that a call hands over to its
// own inner call.
#include <gtest/gtest.h>

#include "sdk/device/OwnThreadCall.h"

namespace {

using Quarn::OwnThreadCall;
using Kind = OwnThreadCall::Kind;

constexpr Kind kNewCalls[] = {Kind::StreamControl, Kind::Destruction, Kind::BufferExchange, Kind::EventTeardown};

struct UnderWay {
    const char* function;
    Kind kind;
};

// A callback that one device's start, stop, destruction, buffer exchange or
// event delivery fires may call on another device: nothing of that device is
// under way on the thread, and a pass the first device handed over stays its own.
TEST(OwnThreadCall, ACallOfAnotherDeviceIsAdmittedWhileADevicesCallIsUnderWay)
{
    const UnderWay calls[] = {{"StartStream", Kind::StreamControl},
                              {"DestroyDevice", Kind::Destruction},
                              {"GetImage", Kind::BufferExchange},
                              {"WaitOnEvent", Kind::EventDelivery}};
    const int first = 0;  // two devices: records know a device by its address
    const int other = 0;
    for (const UnderWay& call : calls) {
        SCOPED_TRACE(call.function);
        OwnThreadCall underWay(&first, call.kind, call.function);
        for (const Kind kind : kNewCalls)
            EXPECT_STREQ(OwnThreadCall::Admit(&other, kind), nullptr) << static_cast<int>(kind);
        // The destruction waits for every call of its device.
        EXPECT_STREQ(OwnThreadCall::Admit(&first, Kind::Destruction), call.function);
        underWay.HandOver([&] {
            EXPECT_STREQ(OwnThreadCall::Admit(&other, Kind::Destruction), nullptr);
            EXPECT_STREQ(OwnThreadCall::Admit(&first, Kind::Destruction), nullptr) << "the pass is still the device's";
        });
    }
}

// A default-stream form hands its pass to the per-stream one, the destruction
// to its stop: the first inner call uses it up, and a second one, as a
// callback of that inner call would make, is refused as any call from a
// callback of the outer one is.
TEST(OwnThreadCall, AHandedOverPassLetsOneInnerCallInAndNoSecond)
{
    const UnderWay outers[] = {{"StartStream", Kind::StreamControl}, {"DestroyDevice", Kind::Destruction}};
    const int device = 0;
    for (const UnderWay& outer : outers) {
        SCOPED_TRACE(outer.function);
        OwnThreadCall underWay(&device, outer.kind, outer.function);
        underWay.HandOver([&] {
            EXPECT_STREQ(OwnThreadCall::Admit(&device, Kind::StreamControl), nullptr) << "the inner call";
            EXPECT_STREQ(OwnThreadCall::Admit(&device, Kind::StreamControl), outer.function) << "a second one";
        });
        EXPECT_STREQ(OwnThreadCall::Admit(&device, Kind::StreamControl), outer.function) << "after the hand-over";
    }
}

} // namespace
