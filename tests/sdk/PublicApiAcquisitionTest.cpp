// An application that acquires images: it sees only the installed public
// headers and links only the shared library. The camera simulator runs as its
// own process, streams on its own while acquisition is active and loses a
// share of its packets, which the library asks for again. The application
// checks every pixel of every image, first taken with GetImage, then handed
// to an image callback.
#include <gtest/gtest.h>

#include <atomic>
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

// Whether the image is complete and every pixel is the simulator's pattern,
// and whether its CRC matches the camera's.
bool IsExact(Quarn::IImage* image)
{
    if (image->IsIncomplete() || image->GetWidth() != kWidth || image->GetHeight() != kHeight ||
        image->GetPixelFormat() != Quarn::Mono8 || image->GetSizeFilled() < kWidth * kHeight)
        return false;
    const uint8_t* pixels = image->GetData();
    for (uint64_t offset = 0; offset < kWidth * kHeight; ++offset)
        if (pixels[offset] != quarn::sim::PatternByte(image->GetFrameId(), offset))
            return false;
    return image->VerifyCRC();
}

class Checker : public Quarn::IImageCallback {
public:
    void OnImage(Quarn::IImage* image) override
    {
        (IsExact(image) ? exact : wrong)++;
        std::lock_guard lock(mutex);
        lastFrame = image->GetFrameId();
    }
    std::atomic<int> exact{0};
    std::atomic<int> wrong{0};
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
                              "4001", "-r", "100", "-l", "0.03"});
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
    int exact = 0;
    uint64_t lastFrame = 0;
    for (int i = 0; i < kFrames; ++i) {
        Quarn::IImage* image = camera->GetImage(5000);
        exact += IsExact(image) ? 1 : 0;
        EXPECT_GT(image->GetFrameId(), lastFrame);
        lastFrame = image->GetFrameId();
        camera->RequeueBuffer(image);
    }
    EXPECT_EQ(exact, kFrames);

    Checker checker;
    camera->RegisterImageCallback(&checker);
    EXPECT_TRUE(WaitFor([&] { return checker.exact + checker.wrong >= kFrames; }));
    EXPECT_TRUE(camera->DeregisterImageCallback(&checker));
    EXPECT_EQ(checker.wrong, 0);
    {
        std::lock_guard lock(checker.mutex);
        EXPECT_GT(checker.lastFrame, lastFrame);
    }
    camera->StopStream();
    system->DestroyDevice(camera);
    Quarn::CloseSystem(system);
}

} // namespace
