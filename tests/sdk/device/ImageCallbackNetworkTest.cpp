// Image callbacks of the device object against the camera simulator in a test
// network: delivery order, the thread's start and stop, registrations from
// inside a callback, from threads racing the thread's join or a stream stop
// and from node callbacks that a stream stop fires, the image in delivery
// that only the thread gives back, to the stream that delivered it, the image
// taken as the last callback goes, and a device destroyed while its callbacks
// run.
#include <gtest/gtest.h>

#include <GenApi/NodeCallback.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "Quarn/ICompressedImage.h"
#include "Quarn/IImageCallback.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/device/AcquisitionTestSupport.h"
#include "sdk/nodes/NodeTestSupport.h"

namespace {

using namespace acquisition_test;
using namespace std::chrono_literals;
using nodetest::Outcome;
using sdk_test::WaitUntil;

// Every delivery of every callback, in the order they happened.
class DeliveryLog {
public:
    void Add(const std::string& tag, uint64_t frame, bool pixelsOk)
    {
        std::lock_guard lock(m_mutex);
        m_entries.emplace_back(tag, frame);
        m_pixelsOk = m_pixelsOk && pixelsOk;
    }
    std::vector<std::pair<std::string, uint64_t>> Entries()
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    // The tags that received the frame, in order.
    std::string TagsOf(uint64_t frame)
    {
        std::lock_guard lock(m_mutex);
        std::string tags;
        for (const auto& [tag, delivered] : m_entries)
            if (delivered == frame)
                tags += tag;
        return tags;
    }
    bool PixelsOk()
    {
        std::lock_guard lock(m_mutex);
        return m_pixelsOk;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, uint64_t>> m_entries;
    bool m_pixelsOk = true;
};

// Logs each image, then does what the test asks on the callback thread.
class Recorder : public Quarn::IImageCallback {
public:
    using Action = std::function<void(Quarn::IImage*, int call)>;
    Recorder(std::string tag, DeliveryLog& log, Action action = {})
        : m_tag(std::move(tag)), m_log(log), m_action(std::move(action))
    {
    }
    void OnImage(Quarn::IImage* image) override
    {
        m_log.Add(m_tag, image->GetFrameId(), HasSimulatorPixels(image));
        const int call = ++m_calls;
        if (m_action)
            m_action(image, call);
    }
    int Calls() const { return m_calls; }

private:
    std::string m_tag;
    DeliveryLog& m_log;
    Action m_action;
    std::atomic<int> m_calls{0};
};

class ImageCallbackNetworkTest : public AcquisitionNetworkTest {
protected:
    uint64_t NextFrame() { return m_camera->Stream().NextBlock().blockId; }
};

TEST_F(ImageCallbackNetworkTest, CallbacksGetEveryImageInRegistrationOrderAndGiveItBack)
{
    Quarn::Device& device = Open();
    DeliveryLog log;
    Recorder a("A", log);
    Recorder b("B", log);
    Recorder c("C", log);
    device.RegisterImageCallback(&a);
    device.RegisterImageCallback(&b);
    EXPECT_TRUE(StartsWith(Outcome([&] { device.RegisterImageCallback(&a); }),
                           "LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Callback already registered (Device, "
                           "RegisterImageCallback; GenTL::DeviceRegisterImageCallback); "));
    EXPECT_EQ(Outcome([&] { device.RegisterImageCallback(nullptr); }),
              "InvalidArgumentException: Null image callback pointer specified (Device, RegisterImageCallback)");

    // Registered before the start: the start starts the thread.
    device.StartStream(kBuffers);
    const uint64_t first = NextFrame();
    // A few frames at a time, fewer than the stream has buffers, so that none is dropped however slow the thread.
    for (int sent = 3; sent <= 12; sent += 3) {
        ASSERT_NO_FATAL_FAILURE(Send(3));
        ASSERT_TRUE(WaitUntil([&] { return b.Calls() == sent; }, 5s));
    }
    for (uint64_t frame = first; frame < first + 12; ++frame)
        EXPECT_EQ(log.TagsOf(frame), "AB") << frame;
    EXPECT_TRUE(log.PixelsOk());
    EXPECT_TRUE(WaitUntil([&] { return BuffersWithTheStream() == kBuffers; }, 2s));
    EXPECT_EQ(Outcome([&] { device.GetImage(0); }),
              "RuntimeException: GetImage should not be called while there are registered image callbacks (Device, "
              "GetImage)");
    EXPECT_EQ(Outcome([&] { device.GetCompressedImage(0); }),
              "RuntimeException: GetCompressedImage should not be called while there are registered image callbacks "
              "(Device, GetCompressedImage)");

    EXPECT_FALSE(device.DeregisterImageCallback(&c));
    EXPECT_TRUE(device.DeregisterImageCallback(&a));
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_TRUE(device.DeregisterAllImageCallbacks());
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 250ms); // one 50 ms wait and the join
    EXPECT_FALSE(device.DeregisterAllImageCallbacks());

    // Without callbacks the images wait for GetImage.
    ASSERT_NO_FATAL_FAILURE(Send(1));
    device.RequeueBuffer(NextImage());
    // Registered while the stream grabs: the thread starts at once.
    device.RegisterImageCallback(&c);
    ASSERT_NO_FATAL_FAILURE(Send(2));
    EXPECT_TRUE(WaitUntil([&] { return c.Calls() == 2; }, 5s));
    EXPECT_EQ(a.Calls(), 12);
    // A stop ends the thread but keeps the callbacks for the next start.
    device.StopStream();
    device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(Send(1));
    EXPECT_TRUE(WaitUntil([&] { return c.Calls() == 3; }, 5s));
    EXPECT_TRUE(device.DeregisterImageCallback(&c));
}

TEST_F(ImageCallbackNetworkTest, CallbacksMayChangeTheListButNotTheStreamFromInsideOnImage)
{
    Quarn::Device& device = Open();
    DeliveryLog log;
    std::vector<std::string> refusals;
    Recorder d("D", log);
    Recorder a("A", log, [](Quarn::IImage*, int call) {
        if (call == 1)
            throw std::runtime_error("a callback that fails");
    });
    Recorder b("B", log);
    Recorder c("C", log, [&](Quarn::IImage*, int) {
        device.DeregisterImageCallback(&c);
        device.RegisterImageCallback(&d);
    });
    Recorder e("E", log, [&](Quarn::IImage* image, int call) {
        if (call != 1)
            return;
        for (const std::function<void()>& meddle : std::vector<std::function<void()>>{
                 [&] { device.StopStream(); },
                 [&] { device.StartStream(kBuffers); },
                 [&] { device.GetImage(0); },
                 [&] { device.RequeueBuffer(image); },
                 [&] { m_session.System().DestroyDevice(&device); },
             })
            refusals.push_back(Outcome(meddle));
    });
    for (Recorder* callback : {&a, &b, &c, &e})
        device.RegisterImageCallback(callback);
    device.StartStream(kBuffers);
    const uint64_t first = NextFrame();
    ASSERT_NO_FATAL_FAILURE(Send(3));
    ASSERT_TRUE(WaitUntil([&] { return d.Calls() == 2; }, 5s));

    // A's failure ends the first image's delivery; C leaves and D joins during the second.
    EXPECT_EQ(log.TagsOf(first), "A");
    EXPECT_EQ(log.TagsOf(first + 1), "ABCED");
    EXPECT_EQ(log.TagsOf(first + 2), "ABED");
    EXPECT_EQ(refusals,
              (std::vector<std::string>{
                  "LogicalErrorException: Streams cannot be started or stopped from inside an image callback "
                  "(Device, StopStream)",
                  "LogicalErrorException: Streams cannot be started or stopped from inside an image callback "
                  "(Device, StartStream)",
                  "RuntimeException: GetImage should not be called while there are registered image callbacks "
                  "(Device, GetImage)",
                  "LogicalErrorException: An image given to an image callback is requeued once the callbacks return "
                  "(Device, RequeueBuffer)",
                  "LogicalErrorException: A device cannot be destroyed from inside its own image callback (System, "
                  "DestroyDevice)",
              }));
    EXPECT_TRUE(WaitUntil([&] { return BuffersWithTheStream() == kBuffers; }, 2s));

    // The last callbacks leave from inside OnImage: the thread ends by itself,
    // and a later registration starts a new one.
    Recorder leaver("L", log, [&](Quarn::IImage*, int) { device.DeregisterAllImageCallbacks(); });
    EXPECT_TRUE(device.DeregisterAllImageCallbacks());
    device.RegisterImageCallback(&leaver);
    ASSERT_NO_FATAL_FAILURE(Send(2));
    ASSERT_TRUE(WaitUntil([&] { return leaver.Calls() == 1; }, 5s));
    device.RequeueBuffer(device.GetImage(kWait)); // the second image waits for the application
    device.RegisterImageCallback(&b);
    ASSERT_NO_FATAL_FAILURE(Send(1));
    EXPECT_TRUE(WaitUntil([&] { return b.Calls() == 3; }, 5s));
    EXPECT_EQ(leaver.Calls(), 1);
    EXPECT_TRUE(device.DeregisterAllImageCallbacks()); // before the callbacks go out of scope
}

// Buffers that are no image reach no callback, and the thread gives each back
// to the stream: more of them than the stream has buffers leave it delivering.
TEST_F(ImageCallbackNetworkTest, BuffersThatAreNoImagesReachNoCallbackAndGoBackToTheStream)
{
    Quarn::Device& device = Open();
    DeliveryLog log;
    Recorder a("A", log);
    device.RegisterImageCallback(&a);
    device.StartStream(kBuffers);
    // One at a time: each has arrived and the thread has given its buffer back
    // to the input queue before the next one is sent.
    for (uint64_t i = 1; i <= kBuffers + 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(Send(1, kChunkData));
        ASSERT_TRUE(WaitUntil(
            [&] {
                return StreamValue(GenTL::STREAM_INFO_NUM_DELIVERED) == i &&
                       StreamValue(GenTL::STREAM_INFO_NUM_QUEUED) == kBuffers;
            },
            2s))
            << "chunk-data buffer " << i;
    }
    EXPECT_EQ(a.Calls(), 0);
    const uint64_t image = NextFrame();
    ASSERT_NO_FATAL_FAILURE(Send(1));
    EXPECT_TRUE(WaitUntil([&] { return a.Calls() == 1; }, 5s));
    EXPECT_EQ(log.TagsOf(image), "A");
    EXPECT_TRUE(log.PixelsOk());
    EXPECT_TRUE(device.DeregisterImageCallback(&a));
}

// The last callback removed while the thread waits for a buffer: the image
// that the thread takes then reaches the next GetImage instead of going back
// to the stream unseen, so that the application misses no frame.
TEST_F(ImageCallbackNetworkTest, AnImageTakenAsTheLastCallbackGoesReachesGetImage)
{
    Quarn::Device& device = Open();
    DeliveryLog log;
    Recorder a("A", log);
    device.StartStream(kBuffers);
    for (int round = 0; round < 5; ++round) {
        device.RegisterImageCallback(&a);
        const uint64_t seen = NextFrame();
        ASSERT_NO_FATAL_FAILURE(Send(1));
        ASSERT_TRUE(WaitUntil([&] { return log.TagsOf(seen) == "A"; }, 5s));
        std::thread leaving([&] { EXPECT_TRUE(device.DeregisterImageCallback(&a)); });
        // GetImage stops refusing once the list is empty; the thread, told to
        // end, still waits for a buffer until its wait runs out.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (StartsWith(Outcome([&] { device.GetImage(0); }), "RuntimeException: GetImage should not be called") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        const uint64_t next = NextFrame();
        ASSERT_NO_FATAL_FAILURE(Send(1));
        leaving.join();
        Quarn::IImage* image = nullptr;
        ASSERT_EQ(Outcome([&] { image = device.GetImage(1000); }), "ok") << "round " << round;
        EXPECT_EQ(image->GetFrameId(), next);
        EXPECT_TRUE(HasSimulatorPixels(image));
        device.RequeueBuffer(image);
    }
    EXPECT_TRUE(log.PixelsOk());
}

TEST_F(ImageCallbackNetworkTest, RegistrationsRacingTheThreadsJoinNeverEndTheProcess)
{
    Quarn::Device& device = Open({}, 200.0);
    DeliveryLog log;
    Recorder a("A", log);
    Recorder b("B", log);
    device.StartStream(kBuffers);
    for (int round = 0; round < 30; ++round) {
        device.RegisterImageCallback(&a);
        std::thread leaving([&] { device.DeregisterImageCallback(&a); });
        device.RegisterImageCallback(&b);
        leaving.join();
        EXPECT_TRUE(device.DeregisterImageCallback(&b));
    }
    device.RegisterImageCallback(&b);
    const int before = b.Calls();
    EXPECT_TRUE(WaitUntil([&] { return b.Calls() > before + 3; }, 5s));
    EXPECT_TRUE(log.PixelsOk());
    EXPECT_TRUE(device.DeregisterAllImageCallbacks());
}

// Stream stops and starts against registrations from another thread: a
// registration that comes while a stop runs waits for the stop, so no
// callback thread is started that would wait on the event the stop removes.
TEST_F(ImageCallbackNetworkTest, RegistrationsRacingStreamStopsWaitForTheStop)
{
    Quarn::Device& device = Open({}, 200.0);
    DeliveryLog log;
    Recorder a("A", log);
    std::atomic<int> registrations{0};
    std::jthread registering([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            device.RegisterImageCallback(&a);
            device.DeregisterImageCallback(&a);
            ++registrations;
        }
    });
    for (int round = 0; round < 80; ++round) {
        device.StartStream(kBuffers);
        device.StopStream();
    }
    EXPECT_GT(registrations.load(), 0); // between the stops
    registering.request_stop();
    registering.join();

    device.RegisterImageCallback(&a);
    device.StartStream(kBuffers);
    const int before = a.Calls();
    EXPECT_TRUE(WaitUntil([&] { return a.Calls() > before + 3; }, 5s));
    EXPECT_TRUE(log.PixelsOk());
    EXPECT_TRUE(device.DeregisterImageCallback(&a));
}

// Application node callbacks that a stream stop's writes fire (on
// TLParamsLocked, on Width, which TLParamsLocked locks, and on
// AcquisitionStop) and that register or deregister an image callback: the stop
// returns, and what the node callback did holds for the next start.
struct NodeCallbackCase {
    const char* node;
    bool registers;
};

void PrintTo(const NodeCallbackCase& c, std::ostream* os)
{
    *os << c.node << (c.registers ? " registers" : " deregisters");
}

class RegistrationInANodeCallback : public ImageCallbackNetworkTest,
                                    public testing::WithParamInterface<NodeCallbackCase> {};

TEST_P(RegistrationInANodeCallback, DuringAStreamStopLetsTheStopReturn)
{
    const NodeCallbackCase& c = GetParam();
    Quarn::Device& device = Open();
    DeliveryLog log;
    Recorder a("A", log);
    if (!c.registers)
        device.RegisterImageCallback(&a);
    device.StartStream(kBuffers);
    std::atomic<bool> stopping{false};
    std::vector<std::string> registrations;
    const GenApi::CallbackHandleType watch = GenApi::Register(device.GetNodeMap()->GetNode(c.node), [&](GenApi::INode*) {
        if (!stopping)
            return;
        registrations.push_back(Outcome([&] {
            if (c.registers)
                device.RegisterImageCallback(&a);
            else
                device.DeregisterImageCallback(&a);
        }));
    });
    {
        sdk_test::DeadlockWatchdog watchdog(std::string("StopStream with a registration in a callback of ") + c.node,
                                            20s);
        stopping = true;
        device.StopStream();
        stopping = false;
    }
    GenApi::Deregister(watch);
    ASSERT_FALSE(registrations.empty()) << "the stop fired no callback of " << c.node;
    EXPECT_EQ(registrations.front(), "ok");

    device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(Send(2));
    if (c.registers) {
        EXPECT_TRUE(WaitUntil([&] { return a.Calls() == 2; }, 5s));
        EXPECT_TRUE(device.DeregisterImageCallback(&a));
    } else {
        device.RequeueBuffer(NextImage()); // no callback takes the images any more
        device.RequeueBuffer(NextImage());
        EXPECT_EQ(a.Calls(), 0);
    }
    EXPECT_TRUE(log.PixelsOk());
}

INSTANTIATE_TEST_SUITE_P(Nodes, RegistrationInANodeCallback,
                         testing::Values(NodeCallbackCase{"TLParamsLocked", true},
                                         NodeCallbackCase{"TLParamsLocked", false}, NodeCallbackCase{"Width", true},
                                         NodeCallbackCase{"Width", false}, NodeCallbackCase{"AcquisitionStop", true},
                                         NodeCallbackCase{"AcquisitionStop", false}),
                         [](const testing::TestParamInfo<NodeCallbackCase>& info) {
                             return std::string(info.param.node) + (info.param.registers ? "Registers" : "Deregisters");
                         });

// The image in delivery in every view its public types offer: a callback's
// requeue is refused for each, and the thread gives the image back once.
class ImageInDelivery : public ImageCallbackNetworkTest, public testing::WithParamInterface<uint16_t> {};

TEST_P(ImageInDelivery, IsRequeuedByTheThreadWhicheverViewACallbackPasses)
{
    const uint16_t payloadType = GetParam();
    Quarn::Device& device = Open();
    DeliveryLog log;
    std::vector<std::string> refusals;
    size_t chunkViews = 0;
    Recorder a("A", log, [&](Quarn::IImage* image, int) {
        std::vector<Quarn::IBuffer*> views{image, image->AsImage()};
        views.push_back(image->AsCompressedImage());
        if (Quarn::IChunkData* chunks = image->AsChunkData()) {
            ++chunkViews;
            views.push_back(chunks);
            views.push_back(chunks->AsImage());
            views.push_back(chunks->AsChunkData());
        }
        std::erase(views, nullptr);
        for (Quarn::IBuffer* view : views)
            refusals.push_back(Outcome([&] { device.RequeueBuffer(view); }));
    });
    device.RegisterImageCallback(&a);
    device.StartStream(kBuffers);
    // More images than the stream has buffers: each went back to the stream.
    for (uint64_t i = 1; i <= kBuffers + 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(Send(1, payloadType));
        ASSERT_TRUE(WaitUntil([&] { return a.Calls() == static_cast<int>(i); }, 5s)) << "image " << i;
    }
    EXPECT_TRUE(WaitUntil([&] { return BuffersWithTheStream() == kBuffers; }, 2s));
    EXPECT_TRUE(device.DeregisterImageCallback(&a));
    EXPECT_TRUE(log.PixelsOk());

    const size_t viewsPerImage = payloadType == kImageExtendedChunk ? 5 : 2;
    EXPECT_EQ(chunkViews, payloadType == kImageExtendedChunk ? kBuffers + 2 : 0);
    EXPECT_EQ(refusals, std::vector<std::string>(viewsPerImage * (kBuffers + 2),
                                                 "LogicalErrorException: An image given to an image callback is "
                                                 "requeued once the callbacks return (Device, RequeueBuffer)"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageInDelivery, testing::Values(kImage, kImageExtendedChunk),
                         [](const testing::TestParamInfo<uint16_t>& info) {
                             return info.param == kImage ? "Image" : "ImageExtendedChunk";
                         });

// The active stream changes while an image is in delivery (a line-scan
// camera's multipart switch makes the multipart stream the active one): the
// image still goes back to the stream that delivered it.
TEST_F(ImageCallbackNetworkTest, ImagesGoBackToTheStreamThatDeliveredThem)
{
    const std::string lineScanCamera =
        "<Enumeration Name=\"DeviceScanType\"><EnumEntry Name=\"Linescan\"><Value>0</Value></EnumEntry>"
        "<pValue>DeviceScanTypeReg</pValue></Enumeration>" +
        IntRegXml("DeviceScanTypeReg", feature::kFreeArea, "RO");
    Quarn::Device& device = Open(lineScanCamera);
    GenApi::INodeMap* tlDevice = device.GetTLDeviceNodeMap();
    DeliveryLog log;
    std::atomic<bool> inDelivery{false};
    std::atomic<bool> switched{false};
    Recorder a("A", log, [&](Quarn::IImage*, int call) {
        if (call != 1)
            return;
        inDelivery = true;
        WaitUntil([&] { return switched.load(); }, 5s);
    });
    device.RegisterImageCallback(&a);
    device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(Send(1));
    ASSERT_TRUE(WaitUntil([&] { return inDelivery.load(); }, 5s));
    Quarn::SetNodeValue<bool>(tlDevice, "StreamMultipartEnable", true);
    switched = true;
    EXPECT_TRUE(WaitUntil([&] { return BuffersWithTheStream() == kBuffers; }, 2s));
    EXPECT_EQ(a.Calls(), 1);

    // Back on the camera's own stream, which still has every buffer.
    Quarn::SetNodeValue<bool>(tlDevice, "StreamMultipartEnable", false);
    device.StopStream();
    device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(Send(2));
    EXPECT_TRUE(WaitUntil([&] { return a.Calls() == 3; }, 5s));
    EXPECT_TRUE(log.PixelsOk());
    EXPECT_TRUE(device.DeregisterImageCallback(&a));
}

TEST_F(ImageCallbackNetworkTest, DestroyingTheDeviceStopsItsCallbacks)
{
    Quarn::Device& device = Open({}, 200.0);
    DeliveryLog log;
    Recorder a("A", log);
    device.RegisterImageCallback(&a);
    device.StartStream(kBuffers);
    ASSERT_TRUE(WaitUntil([&] { return a.Calls() >= 3; }, 5s));
    m_session.Destroy(&device);
    const int calls = a.Calls();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(a.Calls(), calls);
    EXPECT_TRUE(log.PixelsOk());
}

} // namespace
