// Racing pairs around the producer's tear-down, against the camera simulator:
// consumer threads inside GenTL functions while another thread unregisters,
// closes or frees what they use; and what a tear-down leaves behind: no
// handle value handed out twice, a refused close that keeps its handle, a
// camera that no longer streams. Each case is bounded to a few seconds and
// runs under a watchdog, so that a deadlock fails instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quarntl/GenTL.h"
#include "sdk/DeadlockWatchdog.h"
#include "sim/GvcpProtocol.h"
#include "sim/SimulatorInNetwork.h"
#include "support/ConsumerSession.h"

// Present when the address sanitizer runs the test (see RecycleFreedMemory).
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kSerial = "SIM00001";
constexpr uint32_t kWidth = 200;
constexpr uint32_t kHeight = 60;
constexpr uint64_t kImageBytes = uint64_t{kWidth} * kHeight;
constexpr auto kCaseLimit = std::chrono::seconds(60);
// Fewest rounds of a racing pair.
constexpr int kMinRounds = 5;

// The address sanitizer holds freed memory back from reuse for a long time;
// this gives it back at once, as a plain build's allocator does, so that a
// handle value that is freed and allocated again shows.
void RecycleFreedMemory()
{
    if (&__sanitizer_purge_allocator != nullptr)
        __sanitizer_purge_allocator();
}

// Threads that call one GenTL function over and over until stopped, and the
// codes they got.
class CallLoop {
public:
    CallLoop(int threadCount, std::function<GC_ERROR()> call) : m_call(std::move(call))
    {
        for (int i = 0; i < threadCount; ++i)
            m_threads.emplace_back([this] { Run(); });
    }
    ~CallLoop() { Stop(); }
    CallLoop(const CallLoop&) = delete;
    CallLoop& operator=(const CallLoop&) = delete;

    // Returns once the threads have made count calls in all.
    void AwaitCalls(uint64_t count) const
    {
        while (m_calls.load() < count)
            std::this_thread::yield();
    }

    // Joins the threads; the codes they got.
    std::set<GC_ERROR> Stop()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            if (thread.joinable())
                thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes;
    }

private:
    void Run()
    {
        while (!m_stop) {
            const GC_ERROR code = m_call();
            ++m_calls;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_codes.insert(code);
        }
    }

    std::function<GC_ERROR()> m_call;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_calls{0};
    std::mutex m_mutex;
    std::set<GC_ERROR> m_codes;
    std::vector<std::thread> m_threads;
};

std::string CodesText(const std::set<GC_ERROR>& codes)
{
    std::string text;
    for (GC_ERROR code : codes)
        text += std::to_string(code) + " ";
    return text;
}

// A consumer of the simulated camera: library, system, the link's interface,
// the camera opened with control, its stream 0 and the stream's new-buffer
// event. Open() opens whatever a tear-down closed, top down.
class TeardownRace : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        quarn::sim::SimulatorConfig config;
        config.serial = kSerial;
        config.width = kWidth;
        config.height = kHeight;
        m_session.StartSimulatedCamera("quarn-teardown-race", config);
        ASSERT_NO_FATAL_FAILURE(Open());
    }

    void TearDown() override { CloseLibrary(); }

    void Open()
    {
        if (!m_libraryOpen) {
            ASSERT_NO_FATAL_FAILURE(m_session.OpenLibrary());
            m_libraryOpen = true;
        }
        if (m_system == nullptr) {
            ASSERT_NO_FATAL_FAILURE(m_session.OpenSystem());
            m_system = m_session.System();
        }
        if (m_interface == nullptr) {
            m_interface = m_session.OpenInterfaceOfLink(0);
            ASSERT_NE(m_interface, nullptr);
            ASSERT_TRUE(m_session.AwaitCamera(m_interface, kSerial)) << "the camera was not discovered";
        }
        if (m_device == nullptr) {
            ASSERT_EQ(IFOpenDevice(m_interface, kSerial, DEVICE_ACCESS_CONTROL, &m_device), GC_ERR_SUCCESS);
        }
        if (m_stream == nullptr) {
            ASSERT_EQ(DevOpenDataStream(m_device, "0", &m_stream), GC_ERR_SUCCESS);
        }
        if (m_event == nullptr) {
            ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_event), GC_ERR_SUCCESS);
        }
    }

public:
    // The tear-downs: each frees what it closes and everything below it.
    void UnregisterEvent()
    {
        EXPECT_EQ(GCUnregisterEvent(m_stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
        m_event = nullptr;
    }

    void CloseDevice()
    {
        EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
        m_device = m_stream = m_event = nullptr;
    }

    void CloseSystem()
    {
        EXPECT_EQ(TLClose(m_system), GC_ERR_SUCCESS);
        m_system = m_interface = nullptr;
        m_device = m_stream = m_event = nullptr;
    }

    void CloseLibrary()
    {
        if (!m_libraryOpen)
            return;
        EXPECT_EQ(m_session.CloseLibrary(), GC_ERR_SUCCESS);
        m_libraryOpen = false;
        m_system = m_interface = nullptr;
        m_device = m_stream = m_event = nullptr;
    }

protected:
    // Buffers announced and queued, and the acquisition started.
    void StartAcquisition()
    {
        for (int i = 0; i < 4; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, kImageBytes, nullptr, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    }

    // The port the camera streams to; 0 when its stream channel is stopped.
    uint32_t CameraStreamPort()
    {
        return m_session.Simulator().Registers().Peek(quarn::sim::reg::kStreamChannelPort) & 0xFFFF;
    }

    quarn::test::ConsumerSession m_session;
    bool m_libraryOpen = false;
    TL_HANDLE m_system = nullptr;
    IF_HANDLE m_interface = nullptr;
    DEV_HANDLE m_device = nullptr;
    DS_HANDLE m_stream = nullptr;
    EVENT_HANDLE m_event = nullptr;
};

// One way to tear down what the event belongs to.
struct Closer {
    const char* name;
    void (TeardownRace::*close)();
};

void PrintTo(const Closer& closer, std::ostream* out)
{
    *out << closer.name;
}

std::string NameOf(const ::testing::TestParamInfo<Closer>& info)
{
    return info.param.name;
}

const Closer kUnregister{"GCUnregisterEvent", &TeardownRace::UnregisterEvent};
const Closer kDevClose{"DevClose", &TeardownRace::CloseDevice};
const Closer kTLClose{"TLClose", &TeardownRace::CloseSystem};
const Closer kGCCloseLib{"GCCloseLib", &TeardownRace::CloseLibrary};

// Threads loop EventGetData with a short time-out on the stream's new-buffer
// event while the event goes away with its registration, its device, its
// system or the library. Every call returns, with a time-out, an abort or a
// refusal of the handle or of the closed library, and none reaches the
// deleted event.
class EventWaitsAgainstTearDown : public TeardownRace, public ::testing::WithParamInterface<Closer> {};

TEST_P(EventWaitsAgainstTearDown, EveryWaitEndsWithoutReachingTheDeletedEvent)
{
    sdk_test::DeadlockWatchdog watchdog(GetParam().name, kCaseLimit);
    const std::set<GC_ERROR> expected{GC_ERR_TIMEOUT, GC_ERR_ABORT, GC_ERR_INVALID_HANDLE, GC_ERR_NOT_INITIALIZED};
    // At least kMinRounds rounds, however slowly a loaded machine runs them; more while time is left.
    const auto end = Clock::now() + 1500ms;
    for (int rounds = 0; rounds < 200 && (rounds < kMinRounds || Clock::now() < end); ++rounds) {
        ASSERT_NO_FATAL_FAILURE(Open());
        EVENT_HANDLE event = m_event;
        CallLoop waits(2, [event] {
            S_EVENT_NEW_BUFFER record{};
            size_t size = sizeof record;
            return EventGetData(event, &record, &size, 1);
        });
        waits.AwaitCalls(2 + rounds % 8);
        (this->*GetParam().close)();
        const std::set<GC_ERROR> codes = waits.Stop();
        for (GC_ERROR code : codes)
            ASSERT_TRUE(expected.count(code) != 0) << "round " << rounds << ": " << CodesText(codes);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCloser, EventWaitsAgainstTearDown,
                         ::testing::Values(kUnregister, kDevClose, kTLClose, kGCCloseLib), NameOf);

// A device closed while it grabs stops the camera's stream channel, however it is closed.
class GrabbingDeviceTearDown : public TeardownRace, public ::testing::WithParamInterface<Closer> {};

TEST_P(GrabbingDeviceTearDown, TheCameraStopsStreaming)
{
    sdk_test::DeadlockWatchdog watchdog(GetParam().name, kCaseLimit);
    ASSERT_NO_FATAL_FAILURE(StartAcquisition());
    ASSERT_NE(CameraStreamPort(), 0u);
    (this->*GetParam().close)();
    EXPECT_EQ(CameraStreamPort(), 0u);
    EXPECT_FALSE(m_session.Simulator().Stream().SendFrames(1)) << "the camera still has a destination";
}

INSTANTIATE_TEST_SUITE_P(EveryDeviceCloser, GrabbingDeviceTearDown, ::testing::Values(kDevClose, kTLClose, kGCCloseLib),
                         NameOf);

// DSClose refuses a stream that still acquires, and its handle stays usable,
// so that the consumer can stop the acquisition and close again.
TEST_F(TeardownRace, ARefusedStreamCloseKeepsItsHandle)
{
    sdk_test::DeadlockWatchdog watchdog("refused close", kCaseLimit);
    ASSERT_NO_FATAL_FAILURE(StartAcquisition());
    EXPECT_EQ(DSClose(m_stream), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(quarn::test::StreamInfoValue(m_stream, STREAM_INFO_IS_GRABBING) & 0xFF, 1u);
    EXPECT_NE(CameraStreamPort(), 0u);

    ASSERT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(CameraStreamPort(), 0u);
    ASSERT_EQ(DSClose(m_stream), GC_ERR_SUCCESS);
    uint64_t value = 0;
    size_t size = sizeof value;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(DSGetInfo(m_stream, STREAM_INFO_IS_GRABBING, &type, &value, &size), GC_ERR_INVALID_HANDLE);
}

// One kind of handle: how it is made and freed, and a question to it.
struct HandleKind {
    const char* name;
    int rounds;
    std::function<void*()> make;
    std::function<GC_ERROR(void*)> free;
    std::function<GC_ERROR(void*)> ask;
};

// Frees a handle of the kind and makes a new one, many times: no value of
// seen comes again, and every freed handle is refused.
void ExpectNoValueTwice(const HandleKind& kind, std::set<void*>& seen)
{
    SCOPED_TRACE(kind.name);
    std::vector<void*> freed;
    void* handle = kind.make();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(seen.insert(handle).second) << "a freed handle handed out again";
    for (int round = 0; round < kind.rounds; ++round) {
        ASSERT_EQ(kind.free(handle), GC_ERR_SUCCESS);
        freed.push_back(handle);
        RecycleFreedMemory();
        handle = kind.make();
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(seen.insert(handle).second) << "round " << round << " handed out a freed handle again";
    }
    for (void* stale : freed)
        ASSERT_EQ(kind.ask(stale), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(kind.ask(handle), GC_ERR_SUCCESS);
    EXPECT_EQ(kind.free(handle), GC_ERR_SUCCESS);
}

template <class Query>
GC_ERROR AskNumber(Query query)
{
    uint64_t value = 0;
    size_t size = sizeof value;
    INFO_DATATYPE type = 0;
    return query(&type, &value, &size);
}

TEST_F(TeardownRace, AFreedHandleValueIsNeverHandedOutAgain)
{
    sdk_test::DeadlockWatchdog watchdog("handle values", kCaseLimit);
    UnregisterEvent(); // the event kind makes and frees the stream's event itself
    const HandleKind streamKinds[] = {
        {"stream", 300,
         [this]() -> void* {
             DS_HANDLE stream = nullptr;
             EXPECT_EQ(DevOpenDataStream(m_device, "1", &stream), GC_ERR_SUCCESS);
             return stream;
         },
         [](void* stream) { return DSClose(stream); },
         [](void* stream) {
             return AskNumber([&](auto... out) { return DSGetInfo(stream, STREAM_INFO_NUM_ANNOUNCED, out...); });
         }},
        {"event", 300,
         [this]() -> void* {
             EVENT_HANDLE event = nullptr;
             EXPECT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
             return event;
         },
         [this](void*) { return GCUnregisterEvent(m_stream, EVENT_NEW_BUFFER); },
         [](void* event) {
             return AskNumber([&](auto... out) { return EventGetInfo(event, EVENT_NUM_FIRED, out...); });
         }},
        {"buffer", 300,
         [this]() -> void* {
             BUFFER_HANDLE buffer = nullptr;
             EXPECT_EQ(DSAllocAndAnnounceBuffer(m_stream, 64, nullptr, &buffer), GC_ERR_SUCCESS);
             return buffer;
         },
         [this](void* buffer) { return DSRevokeBuffer(m_stream, buffer, nullptr, nullptr); },
         [this](void* buffer) {
             return AskNumber([&](auto... out) { return DSGetBufferInfo(m_stream, buffer, BUFFER_INFO_SIZE, out...); });
         }},
    };
    std::set<void*> seen{m_system, m_interface, m_device, m_stream};
    for (const HandleKind& kind : streamKinds)
        ASSERT_NO_FATAL_FAILURE(ExpectNoValueTwice(kind, seen));

    CloseDevice(); // the device kind opens and closes the camera itself
    const HandleKind deviceKind{
        "device", 30,
        [this]() -> void* {
            DEV_HANDLE device = nullptr;
            EXPECT_EQ(IFOpenDevice(m_interface, kSerial, DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
            return device;
        },
        [](void* device) { return DevClose(device); },
        [](void* device) {
            uint32_t count = 0;
            return DevGetNumDataStreams(device, &count);
        }};
    ASSERT_NO_FATAL_FAILURE(ExpectNoValueTwice(deviceKind, seen));
}

// Threads query a buffer's information through DSGetBufferInfo while another
// revokes the buffer through DSRevokeBuffer, one buffer after another: each
// query answers from the live buffer or refuses the handle, and none reads
// the buffer that the revoke frees.
TEST_F(TeardownRace, BufferInfoQueriesRacingTheRevokeAnswerOrRefuse)
{
    sdk_test::DeadlockWatchdog watchdog("buffer queries against the revoke", kCaseLimit);
    constexpr size_t kBufferSize = 64;
    // A code of its own for an answer that is not the buffer's size.
    constexpr GC_ERROR kWrongAnswer = 1;
    std::atomic<BUFFER_HANDLE> current{nullptr};
    std::atomic<uint64_t> answers{0};
    CallLoop queries(3, [this, &current, &answers] {
        size_t value = 0;
        size_t size = sizeof value;
        INFO_DATATYPE type = 0;
        const GC_ERROR code = DSGetBufferInfo(m_stream, current.load(), BUFFER_INFO_SIZE, &type, &value, &size);
        if (code != GC_ERR_SUCCESS)
            return code;
        ++answers;
        return value == kBufferSize ? code : kWrongAnswer;
    });
    // Each round's revoke meets the queries at another point; a slow build runs fewer rounds.
    const auto deadline = Clock::now() + 15s;
    for (int round = 0; round < 3000 && (round < kMinRounds || Clock::now() < deadline); ++round) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, kBufferSize, nullptr, &buffer), GC_ERR_SUCCESS);
        const uint64_t before = answers.load();
        current = buffer;
        // Queries of this buffer are under way when the revoke comes.
        while (answers.load() < before + 3)
            std::this_thread::yield();
        ASSERT_EQ(DSRevokeBuffer(m_stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS) << "round " << round;
    }
    std::set<GC_ERROR> codes = queries.Stop();
    EXPECT_TRUE(codes.count(GC_ERR_INVALID_HANDLE)) << CodesText(codes);
    codes.erase(GC_ERR_SUCCESS);
    codes.erase(GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(codes.empty()) << CodesText(codes);
}

// One thread updates the interface's device list while another opens and
// closes the camera on it and reads the list: the list is swapped whole, so
// each reader sees the old list or the new one.
TEST_F(TeardownRace, DeviceListUpdatesRacingOpensAndReads)
{
    sdk_test::DeadlockWatchdog watchdog("device list", kCaseLimit);
    CloseDevice();
    IF_HANDLE iface = m_interface;
    CallLoop updates(1, [iface] {
        bool8_t changed = 0;
        return IFUpdateDeviceList(iface, &changed, 20);
    });
    std::atomic<int> opened{0};
    CallLoop opens(1, [iface, &opened] {
        uint32_t count = 0;
        GC_ERROR code = IFGetNumDevices(iface, &count);
        if (code != GC_ERR_SUCCESS)
            return code;
        if (count > 0) {
            char id[64] = {};
            size_t size = sizeof id;
            code = IFGetDeviceID(iface, 0, id, &size);
            if (code != GC_ERR_SUCCESS && code != GC_ERR_INVALID_INDEX)
                return code;
        }
        DEV_HANDLE device = nullptr;
        code = IFOpenDevice(iface, kSerial, DEVICE_ACCESS_CONTROL, &device);
        if (code != GC_ERR_SUCCESS)
            return code;
        ++opened;
        return DevClose(device);
    });
    const auto end = Clock::now() + 2s;
    while (Clock::now() < end && opened < 20)
        std::this_thread::sleep_for(10ms);
    const std::set<GC_ERROR> updated = updates.Stop();
    const std::set<GC_ERROR> openCodes = opens.Stop();
    EXPECT_EQ(updated, std::set<GC_ERROR>{GC_ERR_SUCCESS});
    // An open during a discovery may find the camera not listed yet.
    for (GC_ERROR code : openCodes)
        EXPECT_TRUE(code == GC_ERR_SUCCESS || code == GC_ERR_INVALID_ID) << CodesText(openCodes);
    EXPECT_GT(opened.load(), 0);
}

} // namespace
