// Consumers that wait for the next leader while another thread closes or
// deletes the stream, for each stream kind: the waits end with GC_ERR_ABORT
// and leave before the stream channel goes. Stream channels of every kind
// without a camera (the RDMA one over a scripted verbs layer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "producer/evs/DataStreamGevUDPEvs.h"
#include "producer/gvsp/DataStreamGevRDMA.h"
#include "producer/gvsp/DataStreamGevTCP.h"
#include "producer/gvsp/DataStreamGevUDP.h"
#include "producer/gvsp/FakeRdmaVerbs.h"
#include "producer/gvsp/HALGvspRDMA.h"
#include "producer/stream/StreamTestSupport.h"

namespace {

using namespace GenTL;
using StreamTest::NewestTextHas;
using StreamTest::PendingError;
using StreamTest::TakeError;

constexpr const char* kClosedDuringWait = "WaitForNextLeader interrupted by close.";

struct Transport {
    const char* name;
    std::function<DataStreamGev*(IHALGev*, void*, void*)> make;
    // The channel the stream is opened with; null lets the stream make its own.
    std::function<IHALGvsp*()> channel;
};

template <class Stream>
DataStreamGev* Make(IHALGev* hal, void* device, void* parent)
{
    return new Stream(hal, device, parent, 0, DEVICE_ACCESS_CONTROL);
}

IHALGvsp* OwnChannel()
{
    return nullptr;
}

IHALGvsp* ScriptedRdmaChannel()
{
    return new HALGvspRDMA(std::make_unique<RdmaTest::FakeRdmaVerbs>(std::make_shared<RdmaTest::RdmaScript>()));
}

void PrintTo(const Transport& transport, std::ostream* out)
{
    *out << transport.name;
}

std::string NameOf(const ::testing::TestParamInfo<Transport>& info)
{
    return info.param.name;
}

// What a call on its own thread got back, and that thread's error.
struct CallResult {
    int32_t code = 0;
    PendingError error;
};

// A call of the stream on a thread of its own. The thread is detached, so
// that a call that never returns fails the test instead of hanging it.
class OwnThreadCall {
public:
    explicit OwnThreadCall(std::function<int32_t()> call)
    {
        std::promise<CallResult> promise;
        m_result = promise.get_future();
        std::thread([call = std::move(call), promise = std::move(promise)]() mutable {
            CallResult result;
            result.code = call();
            result.error = TakeError();
            promise.set_value(std::move(result));
        }).detach();
    }

    // The code of a call that did not return.
    static constexpr int32_t kNeverReturned = 1;

    // The call's result; a call still running after a generous time fails the test.
    CallResult Returned()
    {
        if (m_result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the call did not return";
            return {kNeverReturned, {}};
        }
        return m_result.get();
    }

private:
    std::future<CallResult> m_result;
};

class LeaderWaitClose : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        TakeError();
        stream.reset(GetParam().make(&hal, &device, &parent));
        ASSERT_EQ(stream->Open(GetParam().channel()), GC_ERR_SUCCESS);
    }

    void TearDown() override { TakeError(); }

    std::unique_ptr<OwnThreadCall> WaitWithoutLimit()
    {
        DataStreamGev* waiting = stream.get();
        return std::make_unique<OwnThreadCall>([waiting] { return waiting->WaitForNextLeader(GENTL_INFINITE); });
    }

    // Closes the stream on a thread of its own, under the same limit as the
    // calls, so that a close that never returns fails the test.
    int32_t CloseOnOwnThread()
    {
        DataStreamGev* closing = stream.get();
        const int32_t code = OwnThreadCall([closing] { return closing->Close(); }).Returned().code;
        if (code == OwnThreadCall::kNeverReturned)
            (void)stream.release(); // still in use by the calls that hang: never deleted
        return code;
    }

    // Returns once every waiter is inside the stream channel.
    void AwaitWaiters(int count)
    {
        while (stream->ChannelCallsInside() < count)
            std::this_thread::yield();
    }

    StreamTest::FakeHal hal;
    int device = 0;
    int parent = 0;
    std::unique_ptr<DataStreamGev> stream;
};

TEST_P(LeaderWaitClose, CloseEndsEveryEndlessWaitWithAnAbort)
{
    std::vector<std::unique_ptr<OwnThreadCall>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(WaitWithoutLimit());
    AwaitWaiters(3);
    ASSERT_EQ(CloseOnOwnThread(), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->ChannelCallsInside(), 0);
    for (auto& waiter : waiters) {
        const CallResult result = waiter->Returned();
        EXPECT_EQ(result.code, GC_ERR_ABORT);
        EXPECT_EQ(result.error.code, GC_ERR_ABORT);
        EXPECT_TRUE(NewestTextHas(result.error, kClosedDuringWait));
    }

    // Closed, the stream refuses the wait; opened again, it waits on a fresh channel.
    EXPECT_EQ(stream->WaitForNextLeader(GENTL_INFINITE), GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(NewestTextHas(TakeError(), "DataStream is not open"));
    ASSERT_EQ(stream->Open(GetParam().channel()), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->WaitForNextLeader(0), GC_ERR_TIMEOUT);
}

TEST_P(LeaderWaitClose, DeletingTheStreamEndsTheWaitsFirst)
{
    std::vector<std::unique_ptr<OwnThreadCall>> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.push_back(WaitWithoutLimit());
    AwaitWaiters(2);
    DataStreamGev* deleted = stream.release();
    OwnThreadCall deletion([deleted] {
        delete deleted;
        return GC_ERR_SUCCESS;
    });
    ASSERT_EQ(deletion.Returned().code, GC_ERR_SUCCESS);
    for (auto& waiter : waiters)
        EXPECT_EQ(waiter->Returned().code, GC_ERR_ABORT);
}

// A wait and a reset that begin together with a close: each ends with an
// abort, a refusal or (the reset) success, and neither outlives the channel.
TEST_P(LeaderWaitClose, WaitsAndResetsRacingACloseEndCleanly)
{
    for (int round = 0; round < 200; ++round) {
        // Shared with the calls, which may outlive a failed round.
        auto ready = std::make_shared<std::atomic<int>>(0);
        auto go = std::make_shared<std::atomic<bool>>(false);
        DataStreamGev* racing = stream.get();
        const auto together = [ready, go] {
            ++*ready;
            while (!*go)
                std::this_thread::yield();
        };
        OwnThreadCall wait([racing, together] {
            together();
            return racing->WaitForNextLeader(GENTL_INFINITE);
        });
        OwnThreadCall reset([racing, together] {
            together();
            return racing->ResetWaitForNextLeader();
        });
        while (*ready < 2)
            std::this_thread::yield();
        *go = true;
        ASSERT_EQ(CloseOnOwnThread(), GC_ERR_SUCCESS);
        const int32_t waited = wait.Returned().code;
        ASSERT_TRUE(waited == GC_ERR_ABORT || waited == GC_ERR_INVALID_HANDLE) << waited;
        const int32_t resetCode = reset.Returned().code;
        ASSERT_TRUE(resetCode == GC_ERR_SUCCESS || resetCode == GC_ERR_INVALID_HANDLE) << resetCode;
        ASSERT_EQ(stream->Open(GetParam().channel()), GC_ERR_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStreamKind, LeaderWaitClose,
                         ::testing::Values(Transport{"Udp", &Make<DataStreamGevUDP>, &OwnChannel},
                                           Transport{"Tcp", &Make<DataStreamGevTCP>, &OwnChannel},
                                           Transport{"Rdma", &Make<DataStreamGevRDMA>, &ScriptedRdmaChannel},
                                           Transport{"EventCamera", &Make<DataStreamGevUDPEvs>, &OwnChannel}),
                         NameOf);

} // namespace
