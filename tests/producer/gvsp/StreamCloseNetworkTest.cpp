// A consumer thread waits without limit for the next leader of a stream of
// the camera simulator's device while another thread closes the stream with
// DSClose, or the whole device: the wait ends with GC_ERR_ABORT, for every
// stream of the device (the RDMA one over a scripted verbs layer).
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "producer/api/GenTLHandle.h"
#include "producer/gvsp/FakeRdmaVerbs.h"
#include "producer/gvsp/HALGvspRDMA.h"
#include "producer/stream/DataStreamGev.h"
#include "quarntl/GenTL.h"
#include "sim/SimulatorInNetwork.h"
#include "support/ConsumerSession.h"

namespace {

using namespace GenTL;

const char* const kSerial = "SIM00001";

std::unique_ptr<IRdmaVerbs> ScriptedVerbs()
{
    return std::make_unique<RdmaTest::FakeRdmaVerbs>(std::make_shared<RdmaTest::RdmaScript>());
}

// The stream IDs of a device: UDP, TCP, RDMA, event camera.
class StreamCloseNetworkTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        m_previousVerbs = SetRdmaVerbsMaker(&ScriptedVerbs);
        quarn::sim::SimulatorConfig config;
        config.serial = kSerial;
        m_device = m_session.OpenSimulatedCamera("quarn-stream-close", config);
        ASSERT_NE(m_device, nullptr);
        ASSERT_EQ(DevOpenDataStream(m_device, GetParam(), &m_stream), GC_ERR_SUCCESS);
    }

    void TearDown() override
    {
        m_session.CloseLibrary();
        SetRdmaVerbsMaker(m_previousVerbs);
    }

    // A thread that waits without limit; its code and the text it was left with.
    std::future<std::pair<GC_ERROR, std::string>> WaitWithoutLimit()
    {
        DS_HANDLE stream = m_stream;
        auto waiter = std::async(std::launch::async, [stream] {
            const GC_ERROR code = DSWaitForNextLeader(stream, GENTL_INFINITE);
            const std::string text = quarn::test::QueryText([](char* text, size_t* size) {
                GC_ERROR last = GC_ERR_SUCCESS;
                return GCGetLastError(&last, text, size);
            });
            return std::make_pair(code, text);
        });
        DataStreamGev* module = CastHandleTo<DataStreamGev>(m_stream);
        while (module->ChannelCallsInside() == 0)
            std::this_thread::yield();
        return waiter;
    }

    quarn::test::ConsumerSession m_session;
    RdmaVerbsMaker m_previousVerbs = nullptr;
    DEV_HANDLE m_device = nullptr;
    DS_HANDLE m_stream = nullptr;
};

TEST_P(StreamCloseNetworkTest, DSCloseEndsAWaitWithoutLimit)
{
    auto waiter = WaitWithoutLimit();
    EXPECT_EQ(DSClose(m_stream), GC_ERR_SUCCESS);
    const auto [code, text] = waiter.get();
    EXPECT_EQ(code, GC_ERR_ABORT);
    EXPECT_NE(text.find("WaitForNextLeader interrupted by close."), std::string::npos) << text;

    // The device keeps the stream: it opens again and waits as before.
    ASSERT_EQ(DevOpenDataStream(m_device, GetParam(), &m_stream), GC_ERR_SUCCESS);
    EXPECT_EQ(DSWaitForNextLeader(m_stream, 0), GC_ERR_TIMEOUT);
    EXPECT_EQ(DSClose(m_stream), GC_ERR_SUCCESS);
}

TEST_P(StreamCloseNetworkTest, ClosingTheDeviceEndsAWaitWithoutLimit)
{
    auto waiter = WaitWithoutLimit();
    EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
    EXPECT_EQ(waiter.get().first, GC_ERR_ABORT);
}

std::string TransportOf(const ::testing::TestParamInfo<const char*>& info)
{
    const char* const names[] = {"Udp", "Tcp", "Rdma", "EventCamera"};
    return names[info.param[0] - '0'];
}

INSTANTIATE_TEST_SUITE_P(EveryStreamOfTheDevice, StreamCloseNetworkTest, ::testing::Values("0", "1", "2", "3"),
                         TransportOf);

} // namespace
