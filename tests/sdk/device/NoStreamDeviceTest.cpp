// A device without data streams refuses every stream operation before it
// looks at its arguments, and one without a producer device every operation
// that would ask the producer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Quarn/IImageCallback.h"
#include "sdk/device/Device.h"
#include "sdk/nodes/NodeTestSupport.h"

namespace {

using nodetest::Outcome;

// Gives the registration calls a real, non-null pointer, so their refusal cannot be put down to a
// null callback.
class NoCallback : public Quarn::IImageCallback {
public:
    void OnImage(Quarn::IImage*) override {}
};

TEST(NoStreamDevice, RefusesEveryStreamOperation)
{
    Quarn::Device device;
    NoCallback callback;
    // Each name is pasted into the expected message, so it must match the method name that the
    // device reports. The lambdas hold `device` and `callback` by reference, so both must outlive
    // the table.
    const std::vector<std::pair<std::string, std::function<void()>>> operations = {
        {"StartStream", [&] { device.StartStream(uint64_t{4}); }},
        {"GetTLStreamNodeMap", [&] { device.GetTLStreamNodeMap(); }},
        {"GetImage", [&] { device.GetImage(0); }},
        {"GetCompressedImage", [&] { device.GetCompressedImage(0); }},
        {"GetBuffer", [&] { device.GetBuffer(0); }},
        {"RequeueBuffer", [&] { device.RequeueBuffer(nullptr); }},
        {"WaitForNextLeader", [&] { device.WaitForNextLeader(0); }},
        {"ResetWaitForNextLeader", [&] { device.ResetWaitForNextLeader(); }},
        {"RegisterImageCallback", [&] { device.RegisterImageCallback(&callback); }},
    };
    // For "GetImage" the expected text ends in "(Device, GetImage)". A call that did not throw
    // would yield "ok" and fail the comparison, and the loop would still check the remaining
    // entries.
    for (const auto& [name, operation] : operations)
        EXPECT_EQ(Outcome(operation), "LogicalErrorException: Device has no available streams (Device, " + name + ")");
    // Kept out of the table because its refusal speaks of the streaming state, not of missing
    // streams.
    EXPECT_EQ(Outcome([&] { device.StopStream(); }),
              "LogicalErrorException: Failure stopping stream due to device not having been streaming (Device, "
              "StopStream)");
    // Deregistering reports through its return value instead of throwing. False here also shows
    // that the registration refused in the loop above left no entry behind.
    EXPECT_FALSE(device.DeregisterImageCallback(&callback));
    EXPECT_FALSE(device.DeregisterAllImageCallbacks());

    // The event-camera operations, which take a stream index, refuse the same device.
    EXPECT_EQ(Outcome([&] { device.StartStreamEVS(3, 4); }),
              "RuntimeException: Node map not present (Device, StartStreamEVS)");
    // The message repeats the index passed in, 3, next to the stream count, 0.
    EXPECT_EQ(Outcome([&] { device.StopStreamEVS(3); }),
              "OutOfRangeException: Stream index 3 names no stream of the device (0 streams) (Device, "
              "StopStreamEVS)");
    // `rfind` with position 0 can match only at the very start, so 0 means that the outcome begins
    // with this prefix; whatever follows it is left unchecked.
    EXPECT_EQ(Outcome([&] { device.GetNextEvsTriggerEvent(0); }).rfind(
                  "InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to get EVS trigger event, event handle "
                  "is NULL (Device, GetNextEvsTriggerEvent; GenTL::EventGetEvsTrigger)",
                  0),
              0u);
}

TEST(NoStreamDevice, RefusesEveryProducerDeviceOperation)
{
    Quarn::Device device;
    // As in the stream table, the names complete the expected messages.
    const std::vector<std::pair<std::string, std::function<void()>>> operations = {
        {"InitializeEvents", [&] { device.InitializeEvents(); }},
        {"DeinitializeEvents", [&] { device.DeinitializeEvents(); }},
        {"IsConnected", [&] { device.IsConnected(); }},
        {"SendActionCommand", [&] { device.SendActionCommand(1, 1, 1, 0); }},
    };
    for (const auto& [name, operation] : operations)
        EXPECT_EQ(Outcome(operation), "LogicalErrorException: Device has no producer device (Device, " + name + ")");
    // The two that need no producer call refuse as before.
    EXPECT_EQ(Outcome([&] { device.WaitOnEvent(0); }),
              "LogicalErrorException: Failure waiting on event because device events not initialized (Device, "
              "WaitOnEvent)");
    // This refusal is a RuntimeException, unlike the LogicalErrorException of the calls above.
    EXPECT_EQ(Outcome([&] { device.DownloadXml(); }),
              "RuntimeException: Unable to download XML (Device, DownloadXml)");
}

} // namespace
