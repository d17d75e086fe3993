/*
 * Runs the UDP image stream of a GigE Vision device, registered as stream kind 0, from opening the
 * channel to stopping it. A start checks the stream's state, settles block ids and packet resend,
 * starts the channel, arms a periodic timer on its own worker thread and last launches a grab
 * thread. Stopping goes the other way: timer, grab thread, channel, then the queues. The public
 * calls and the threads share m_streamInfo, the buffer state machine and the in-flight buffers, so
 * the state machine is deleted only after the threads have ended.
 */
#include "producer/gvsp/DataStreamGevUDP.h"

#include <boost/asio/executor_work_guard.hpp>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "producer/gvcp/IHALGev.h"
#include "producer/gvsp/HALGvspUDP.h"
#include "producer/gvsp/StreamChannelSetup.h"
#include "producer/modules/DeviceChannelFactory.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/BufferStateMachine.h"
#include "producer/stream/StreamErrors.h"

namespace GenTL {
namespace {

// The timer waits once per arming, so this is the delay before each expiry: the first handler call
// is due about 20 ms after the start.
constexpr auto kTimerPeriod = std::chrono::milliseconds(20);

// The work guard keeps run() from returning while no handler is pending, for instance between an
// expiry and the next arming. The thread therefore ends only when the context is stopped, as
// StopTimer does, and the context must outlive it.
void StreamMasterAsioWorkerThread(void* context)
{
    auto& io = *static_cast<boost::asio::io_context*>(context);
    auto work = boost::asio::make_work_guard(io);
    io.run();
}

IDataStream* MakeStream(IHALGev* hal, void* deviceHandle, void* parentDeviceHandle, unsigned index, int accessFlags)
{
    return new DataStreamGevUDP(hal, deviceHandle, parentDeviceHandle, index, accessFlags);
}

// Registration is a side effect of initialising this constant; the comma expression then yields
// true. The constructor mentions the constant only to count as a use of it.
const bool g_registered = (RegisterDataStreamGevUDP(), true);

} // namespace

void RegisterDataStreamGevUDP()
{
    SetDataStreamMaker(0, &MakeStream);
}

DataStreamGevUDP::DataStreamGevUDP(IHALGev* pHALGev, void* hDevice, void* hParentDevice, uint32_t streamIndex,
                                   int accessMode)
    : DataStreamGev(pHALGev, hDevice, hParentDevice, streamIndex, accessMode)
{
    (void)g_registered;
    // StateMachine() casts to this type without a check, so the object created here must stay a
    // BufferStateMachineGev.
    m_pBufferStateMachine = new BufferStateMachineGev();
}

DataStreamGevUDP::~DataStreamGevUDP()
{
    // A device closes its streams without stopping them: stop receiving here,
    // so that no thread outlives the stream and the camera's stream channel
    // stops too instead of sending on to a closed port.
    if (m_isGrabbing)
        StopReceiving();
    // Joins a grab thread that may still exist when the stream was not marked as grabbing. It
    // comes before the channel and the state machine are deleted.
    StopGrabThread();
    DeleteChannel(m_pHALGvspUDP);
    m_isGrabbing = false;
    KillWaitForNewBuffer();
    ReleaseEvents();
    delete m_pBufferStateMachine;
    m_pBufferStateMachine = nullptr;
}

BufferStateMachineGev* DataStreamGevUDP::StateMachine() const
{
    return static_cast<BufferStateMachineGev*>(m_pBufferStateMachine);
}

uint64_t DataStreamGevUDP::ForeignPackets() const
{
    // Without a channel, before an open for instance, the count is 0.
    return m_pHALGvspUDP != nullptr ? m_pHALGvspUDP->ForeignDatagrams() : 0;
}

int32_t DataStreamGevUDP::Open(IHALGvsp* pHALGvsp)
{
    return OpenChannel<IHALGvspUDP, HALGvspUDP>(pHALGvsp, m_pHALGvspUDP, "the stream channel given is not a UDP one",
                                                "DataStreamGevUDP is already open");
}

int32_t DataStreamGevUDP::Close()
{
    return CloseChannel(m_pHALGvspUDP);
}

int32_t DataStreamGevUDP::AnnounceBuffer(void* pBuffer, size_t size, void* pPrivate, void** phBuffer)
{
    return DataStreamGev::AnnounceBuffer(pBuffer, size, pPrivate, phBuffer);
}

int32_t DataStreamGevUDP::AllocAndAnnounceBuffer(size_t size, void* pPrivate, void** phBuffer)
{
    return DataStreamGev::AllocAndAnnounceBuffer(size, pPrivate, phBuffer);
}

// Only stores the values; StartChannel later copies window, frame rate, serial number and firmware
// version into the start parameters. To reach the channel they must be set on an open stream
// before StartAcquisition. Null strings are kept as empty ones.
int32_t DataStreamGevUDP::SetupResendRetryParams(uint64_t windowFrameCount, double frameRate,
                                                 const char* serialNumber, const char* firmwareVersion,
                                                 int32_t width, int32_t height)
{
    if (!m_isOpen)
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, kNotOpen);
    m_windowFrameCount = windowFrameCount;
    m_frameRate = frameRate;
    m_serialNumber = serialNumber != nullptr ? serialNumber : "";
    m_firmwareVersion = firmwareVersion != nullptr ? firmwareVersion : "";
    m_imageWidth = width;
    m_imageHeight = height;
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGevUDP::WaitForNextLeader(uint64_t timeoutMs)
{
    return WithOpenChannel(__func__, __LINE__, [&] { return m_pHALGvspUDP->WaitForNextLeader(timeoutMs); });
}

int32_t DataStreamGevUDP::ResetWaitForNextLeader()
{
    return WithOpenChannel(__func__, __LINE__, [&] { return m_pHALGvspUDP->ResetWaitForNextLeader(); });
}

int32_t DataStreamGevUDP::StartAcquisition(int32_t flags, uint64_t numToAcquire)
{
    // The grab thread starts only after the channel runs, so a failed start leaves no grab thread
    // to join.
    const int32_t code = StartChannel(flags, numToAcquire);
    if (code == GC_ERR_SUCCESS)
        StartGrabThread();
    return code;
}

// The checks up to PrepareStart change nothing, so a start refused there leaves the stream as it
// was. A later failure returns with m_isGrabbing still false and no timer armed, but the counters,
// the extended id setting and the resend flag may already have changed.
int32_t DataStreamGevUDP::StartChannel(int32_t flags, uint64_t numToAcquire)
{
    if (!m_isOpen)
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, kNotOpen);
    if (m_isGrabbing)
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE, "the acquisition engine is already grabbing");
    if (m_pBufferStateMachine->GetAnnouncedBufferQueueSize() < m_bufAnnounceMin)
        return GENTL_REPLACE(GC_ERR_INVALID_BUFFER,
                             "the announced buffers is less then the min allowed. min allowed is " +
                                 std::to_string(m_bufAnnounceMin));
    if (numToAcquire == 0)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "iNumToAcquire must be > 0");
    if (flags != ACQ_START_FLAGS_DEFAULT && flags != ACQ_START_FLAGS_GVSP_LEGACY_ID)
        return GENTL_REPLACE(GC_ERR_INVALID_INDEX,
                             "iStartFlags must be one of: ACQ_START_FLAGS_DEFAULT, ACQ_START_FLAGS_GVSP_LEGACY_ID");
    PrepareStart();
    StreamInfo& info = m_streamInfo;
    info.m_missedImageCount = 0;
    info.m_missedPacketCount = 0;
    const bool legacy = flags == ACQ_START_FLAGS_GVSP_LEGACY_ID;
    int32_t code = GC_ERR_SUCCESS;
    if (HasControl(m_accessMode)) {
        code = m_pHALGvspUDP->ConfigureExtendedId(m_pHALGev, m_hDevice, legacy, info.m_extendedIds);
    } else {
        // A listener must not reconfigure the camera under its controller: it follows the camera's ids.
        uint32_t version = 0;
        GvspCapabilities capabilities = 0;
        code = ConfigureExtendedIdHelper(m_pHALGev, m_hDevice, legacy, info.m_extendedIds, version, capabilities,
                                         false);
    }
    if (code != GC_ERR_SUCCESS)
        return STREAM_REPLACE_NAME(code);
    // Resend needs the camera's support. A failed read does not fail the start: it counts as no
    // support, and the acquisition goes on without resend.
    uint32_t gvcpCapability = 0;
    code = m_pHALGev->ReadReg(m_hDevice, streamreg::kGvcpCapability, gvcpCapability);
    if (code != GC_ERR_SUCCESS) {
        info.m_packetResendEnable = false;
        HLogger::Error(
            loc::al("GenTL::HALGvspUDP::GetCameraPacketResendSupport ReadReg sk_addrGvcpCaps = {0}", {"2356"}).c_str(),
            code);
    } else if ((gvcpCapability & streamreg::kGvcpCapPacketResend) == 0) {
        info.m_packetResendEnable = false;
        HLogger::Info("GenTL::HALGvspUDP::GetCameraPacketResendSupport PACKETRESEND_CMD is not supported");
    }
    StreamStartParams params;
    params.m_packetSize = info.m_packetSize;
    params.m_autoNegotiatePacketSize = info.m_autoPacketSize;
    params.m_extendedIds = info.m_extendedIds;
    params.m_firstBufferSize = m_pBufferStateMachine->GetSizeOfFirstAnnouncedBuffer();
    params.m_packetResend = info.m_packetResendEnable;
    params.m_interPacketExpiry = info.m_packetExpiryMs;
    params.m_maxResendRequests = info.m_maxResendRequests;
    params.m_multicast = info.m_multicastEnable;
    params.m_accessMode = m_accessMode;
    params.m_windowFrameCount = m_windowFrameCount;
    params.m_frameRate = m_frameRate;
    params.m_serialNumber = m_serialNumber;
    params.m_firmwareVersion = m_firmwareVersion;
    code = m_pHALGvspUDP->Start(m_pHALGev, m_hDevice, params);
    if (code != GC_ERR_SUCCESS)
        return STREAM_CHAIN_NAME(code);

    m_isGrabbing = true;
    m_numDelivered = 0;
    m_numUnderrun = 0;
    // Counts the buffers waiting in the input queue, not the announced ones: with 5 announced and
    // 3 queued it becomes 3.
    m_numStarted = m_pBufferStateMachine->GetInputBufferQueueSize();
    // The channel's Start may settle other values than those asked for, such as a negotiated
    // packet size, so they are copied back. StopReceiving later hands this packet size to the
    // channel's Stop.
    info.m_packetSize = params.m_packetSize;
    info.m_packetExpiryMs = params.m_interPacketExpiry;
    info.m_frameTimeoutMs = params.m_frameTimeout;
    info.m_resendRetries = params.m_retryCount;

    // The timer is armed before its worker starts, so that the worker's
    // handlers see it whole.
    m_ioContext.restart();
    m_timerRunning.exchange(true);
    m_pTimer = std::make_unique<boost::asio::system_timer>(m_ioContext);
    m_pTimer->expires_after(kTimerPeriod);
    m_pTimer->async_wait([this](const boost::system::error_code& error) { MasterStreamTimerHandler(error); });
    m_timerThread = boost::thread(&StreamMasterAsioWorkerThread, static_cast<void*>(&m_ioContext));
    return GC_ERR_SUCCESS;
}

// Must follow StartChannel, which clears the resend flag when the camera lacks support; the flag
// picks the thread function for the whole acquisition.
void DataStreamGevUDP::StartGrabThread()
{
    if (m_streamInfo.m_packetResendEnable)
        m_grabThread = boost::thread(&DataStreamGevUDP::GrabThreadResend, this);
    else
        m_grabThread = boost::thread(&DataStreamGevUDP::GrabThreadNoCopy, this);
}

void DataStreamGevUDP::StopTimer()
{
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        m_timerRunning.exchange(false);
    }
    if (m_pTimer != nullptr) {
        // The handler no longer re-arms; cancel a pending wait and let the
        // worker finish whatever handler is queued.
        m_pTimer->cancel();
    }
    // Without this stop the worker's guard would keep run() going and the join below would never
    // return.
    m_ioContext.stop();
    if (m_timerThread.joinable())
        m_timerThread.join();
    // A stopped context keeps the handlers it had not run yet (an expiry that
    // fell just before the stop among them); run them here, where they find
    // the timer stopped, so that none runs in the next start's worker and arms
    // a second timer chain there.
    m_ioContext.restart();
    // poll() runs only the handlers that are ready and does not wait; on a context still stopped
    // it would run none, hence the restart before it.
    m_ioContext.poll();
    // Running out of work in poll() stops the context again, so it is made ready once more.
    m_ioContext.restart();
    m_pTimer.reset();
}

// Changes nothing, so a refused stop leaves the acquisition running. A stream that is not grabbing
// answers GC_ERR_RESOURCE_IN_USE, the same code as a second start.
int32_t DataStreamGevUDP::CheckStop(int32_t flags) const
{
    if (!m_isOpen)
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, kNotOpen);
    if (!m_isGrabbing)
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE, "acquisition engine was not started");
    if (flags == ACQ_STOP_FLAGS_KILL)
        return RecordReplaceDefault(GC_ERR_NOT_IMPLEMENTED);
    if (flags != ACQ_STOP_FLAGS_DEFAULT)
        return RecordReplaceDefault(GC_ERR_INVALID_INDEX);
    return GC_ERR_SUCCESS;
}

void DataStreamGevUDP::StopReceiving()
{
    // Both threads end before the channel stops, so neither is still running when the channel goes
    // down. The destructor uses this path too, which is why the queue flush is left to
    // StopAcquisition.
    StopTimer();
    StopGrabThread();
    m_pHALGvspUDP->SetNextLeaderArrived();
    m_isGrabbing = false;
    m_pHALGvspUDP->Stop(m_pHALGev, m_hDevice, m_streamInfo.m_packetSize, m_accessMode);
    m_numStarted = 0;
    // Cleared last, when the grab thread can no longer add entries, so the next start begins with
    // no buffers in flight.
    boost::lock_guard<boost::mutex> lock(m_inFlightMutex);
    m_inFlightBuffers.clear();
}

int32_t DataStreamGevUDP::StopAcquisition(int32_t flags)
{
    const int32_t refused = CheckStop(flags);
    if (refused != GC_ERR_SUCCESS)
        return refused;
    StopReceiving();
    // Runs after StopReceiving, so the flush is told that grabbing has ended and no grab thread is
    // filling the buffers it discards.
    m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_FILL_DISCARD, m_bufferHandlingMode, m_isGrabbing);
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
