#pragma once
// The fixture of the UDP stream's end-to-end tests: a GenTL consumer with the
// camera simulator's stream 0 open, its new-buffer event registered, and
// helpers to configure, start, receive and stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "producer/api/GenTLHandle.h"
#include "producer/gvsp/DataStreamGevUDP.h"
#include "quarntl/GenTL.h"
#include "sim/GvspPackets.h"
#include "sim/SimulatorInNetwork.h"
#include "support/ConsumerSession.h"

namespace udpstreamtest {

using namespace GenTL;
using quarn::test::BufferInfo;
using quarn::test::StreamInfoValue;
using quarn::sim::StreamFaults;

constexpr uint32_t kWidth = 200;
constexpr uint32_t kHeight = 60;  // 12000 bytes: nine 1500-byte packets
constexpr uint64_t kImageBytes = uint64_t{kWidth} * kHeight;
constexpr uint64_t kEventWaitMs = 3000;
inline const char* const kSerial = "SIM00001";

// What the consumer saw of one delivered buffer.
struct Delivery {
    uint64_t frameId = 0;
    bool incomplete = true;
    uint64_t sizeFilled = 0;
    bool patternMatches = false;
    std::vector<uint8_t> bytes;  // the whole buffer
};

class UdpStreamNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        RegisterDataStreamGevUDP();
        m_session.EnterTemporaryDirectory("quarn-gvsp-net");
        m_session.BuildNetwork(1);
        quarn::sim::SimulatorConfig config;
        config.serial = kSerial;
        config.width = kWidth;
        config.height = kHeight;
        m_session.StartSimulator(0, config);
        ASSERT_NO_FATAL_FAILURE(m_session.OpenLibrary());
        ASSERT_NO_FATAL_FAILURE(m_session.OpenSystem());
        m_device = m_session.OpenCameraOnLink(0, kSerial);
        ASSERT_NE(m_device, nullptr);
        ASSERT_NO_FATAL_FAILURE(OpenStream());
    }

    void OpenStream()
    {
        ASSERT_EQ(DevOpenDataStream(m_device, "0", &m_stream), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_event), GC_ERR_SUCCESS);
    }

    // Closes the camera and opens it again with the access given, stream 0 with it.
    void Reopen(DEVICE_ACCESS_FLAGS access)
    {
        IF_HANDLE iface = nullptr;
        ASSERT_EQ(DevGetParentIF(m_device, &iface), GC_ERR_SUCCESS);
        ASSERT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
        m_device = nullptr;
        ASSERT_EQ(IFOpenDevice(iface, kSerial, access, &m_device), GC_ERR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(OpenStream());
    }

    DataStream& Stream() { return *CastHandleTo<DataStream>(m_stream); }

    void Configure(bool resend, int64_t mode)
    {
        const bool8_t enable = resend ? 1 : 0;
        ASSERT_EQ(Stream().SetInfo(STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, &enable, sizeof enable),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(Stream().SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode),
                  GC_ERR_SUCCESS);
    }

    // A frame deadline of seconds rather than milliseconds (set before the
    // start): frames that must come whole do not expire while a loaded machine
    // keeps the receive thread from reading the packets that wait in its socket.
    // The deadline is two frame periods of the rate given.
    void GiveFramesTime(uint32_t deadlineMs = 2000)
    {
        const double frameRate = 2000.0 / deadlineMs;
        ASSERT_EQ(CastHandleTo<DataStreamGevUDP>(m_stream)->SetupResendRetryParams(0, frameRate, "", "", 0, 0),
                  GC_ERR_SUCCESS);
    }

    void Announce(size_t count, uint64_t bufferSize)
    {
        for (size_t i = 0; i < count; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, bufferSize, nullptr, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
        }
    }

    void AnnounceAndStart(size_t count, uint64_t bufferSize, int32_t startFlags)
    {
        ASSERT_NO_FATAL_FAILURE(Announce(count, bufferSize));
        ASSERT_EQ(DSStartAcquisition(m_stream, startFlags, GENTL_INFINITE), GC_ERR_SUCCESS);
    }

    // Waits for the next delivered buffer, reads it and queues it again.
    std::optional<Delivery> Receive(uint64_t waitMs = kEventWaitMs)
    {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        if (EventGetData(m_event, &data, &size, waitMs) != GC_ERR_SUCCESS)
            return std::nullopt;
        Delivery d;
        d.frameId = BufferInfo<uint64_t>(m_stream, data.BufferHandle, BUFFER_INFO_FRAMEID);
        d.incomplete = BufferInfo<bool8_t>(m_stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE) != 0;
        d.sizeFilled = BufferInfo<uint64_t>(m_stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED);
        const auto* base = BufferInfo<const uint8_t*>(m_stream, data.BufferHandle, BUFFER_INFO_BASE);
        if (base != nullptr)
            d.bytes.assign(base, base + BufferInfo<size_t>(m_stream, data.BufferHandle, BUFFER_INFO_SIZE));
        d.patternMatches = base != nullptr && d.sizeFilled > 0;
        for (uint64_t i = 0; d.patternMatches && i < d.sizeFilled; ++i)
            d.patternMatches = base[i] == quarn::sim::PatternByte(d.frameId, i);
        EXPECT_EQ(DSQueueBuffer(m_stream, data.BufferHandle), GC_ERR_SUCCESS);
        return d;
    }

    // Sends frames one by one; each must come back whole, in order, with the sent pixels.
    void ExpectWholeFrames(uint64_t firstId, uint64_t count, uint64_t waitMs = kEventWaitMs)
    {
        for (uint64_t frame = firstId; frame < firstId + count; ++frame) {
            ASSERT_TRUE(Camera().SendFrames(1));
            const std::optional<Delivery> d = Receive(waitMs);
            ASSERT_TRUE(d.has_value()) << frame;
            EXPECT_EQ(d->frameId, frame);
            EXPECT_FALSE(d->incomplete) << frame;
            EXPECT_EQ(d->sizeFilled, kImageBytes) << frame;
            EXPECT_TRUE(d->patternMatches) << frame;
        }
    }

    void Stop()
    {
        EXPECT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        EXPECT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    }

    quarn::sim::StreamChannel& Camera() { return m_session.Simulator().Stream(); }

    quarn::test::ConsumerSession m_session;
    DEV_HANDLE m_device = nullptr;
    DS_HANDLE m_stream = nullptr;
    EVENT_HANDLE m_event = nullptr;
};

} // namespace udpstreamtest
