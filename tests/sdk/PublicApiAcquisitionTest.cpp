// An application that acquires images: it sees only the installed public
// headers and links only the shared library. The camera simulator runs as its
// own process, streams on its own while acquisition is active and loses a
// share of its packets, which the library asks for again. The application
// checks every pixel of every image, first taken with GetImage, then handed
// to an image callback.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Quarn/Quarn.h"
#include "sim/GvspPackets.h" // the simulator's test pattern (inline, nothing linked)
#include "support/TemporaryDirectory.h"
#include "support/TestNetwork.h"

namespace {

const char kSerial[] = "APPACQ01";
constexpr int64_t kWidth = 160;
constexpr int64_t kHeight = 120;
constexpr int kFrames = 30;

// A complete image: whether every pixel is the simulator's pattern and its
// CRC matches the camera's. Incomplete images (a resend that came too late on
// a loaded machine) are only counted: without resends every second image
// would be one.
enum class Check { kExact, kWrong, kIncomplete };

Check Examine(Quarn::IImage* image)
{
    if (image->IsIncomplete())
        return Check::kIncomplete;
    if (image->GetWidth() != kWidth || image->GetHeight() != kHeight || image->GetPixelFormat() != Quarn::Mono8 ||
        image->GetSizeFilled() < kWidth * kHeight)
        return Check::kWrong;
    const uint8_t* pixels = image->GetData();
    for (uint64_t offset = 0; offset < kWidth * kHeight; ++offset)
        if (pixels[offset] != quarn::sim::PatternByte(image->GetFrameId(), offset))
            return Check::kWrong;
    return image->VerifyCRC() ? Check::kExact : Check::kWrong;
}

struct Tally {
    std::atomic<int> exact{0};
    std::atomic<int> wrong{0};
    std::atomic<int> incomplete{0};
    void Add(Check check) { ++(check == Check::kExact ? exact : check == Check::kWrong ? wrong : incomplete); }
};

class Checker : public Quarn::IImageCallback {
public:
    void OnImage(Quarn::IImage* image) override
    {
        tally.Add(Examine(image));
        std::lock_guard lock(mutex);
        lastFrame = image->GetFrameId();
    }
    Tally tally;
    std::mutex mutex;
    uint64_t lastFrame = 0;
};

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return condition();
}

TEST(PublicApiAcquisition, AnApplicationGetsEveryPixelUnderLossThroughGetImageAndThroughACallback)
{
    QUARN_REQUIRE_TEST_NETWORK();
    quarn::test::TemporaryDirectory directory("quarn-sdk-application-acquisition");
    quarn::test::TestNetwork network(1);
    network.SpawnInCamera(0, {QUARN_CAMSIM_PATH, "-i", network.Link(0).cameraInterface, "-s", kSerial, "-c", "-t",
                              "4001", "-r", "50", "-l", "0.05"});
    auto inHost = network.EnterHost();

    Quarn::ISystem* system = Quarn::OpenSystem();
    system->UpdateDevices(800);
    std::optional<Quarn::DeviceInfo> info;
    for (Quarn::DeviceInfo& device : system->GetDevices())
        if (std::string(device.SerialNumber().c_str()) == kSerial)
            info = device;
    ASSERT_TRUE(info.has_value());
    Quarn::IDevice* camera = system->CreateDevice(*info);
    Quarn::SetNodeValue<int64_t>(camera->GetNodeMap(), "Width", kWidth);
    Quarn::SetNodeValue<int64_t>(camera->GetNodeMap(), "Height", kHeight);

    Quarn::SetNodeValue<bool>(camera->GetTLStreamNodeMap(), "StreamPacketResendEnable", true);
    camera->StartStream(8);
    Tally taken;
    uint64_t lastFrame = 0;
    for (int i = 0; i < 2 * kFrames && taken.exact < kFrames; ++i) {
        Quarn::IImage* image = camera->GetImage(5000);
        taken.Add(Examine(image));
        EXPECT_GT(image->GetFrameId(), lastFrame);
        lastFrame = image->GetFrameId();
        camera->RequeueBuffer(image);
    }
    EXPECT_EQ(taken.exact, kFrames);
    EXPECT_EQ(taken.wrong, 0);
    EXPECT_LE(taken.incomplete, kFrames / 10);

    Checker checker;
    camera->RegisterImageCallback(&checker);
    EXPECT_TRUE(WaitFor([&] { return checker.tally.exact >= kFrames; }));
    EXPECT_TRUE(camera->DeregisterImageCallback(&checker));
    EXPECT_EQ(checker.tally.wrong, 0);
    EXPECT_LE(checker.tally.incomplete, kFrames / 10);
    {
        std::lock_guard lock(checker.mutex);
        EXPECT_GT(checker.lastFrame, lastFrame);
    }
    camera->StopStream();
    system->DestroyDevice(camera);
    Quarn::CloseSystem(system);
}

} // namespace
