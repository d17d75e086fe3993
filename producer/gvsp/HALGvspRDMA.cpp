/*
 * Runs a stream channel over an RDMA connection instead of a UDP socket. Start writes the
 * destination and port registers, then init resolves the camera's address, starts the completion
 * poller, settles the packet size, connects and starts the two event threads. The threads share
 * m_rdmaStream with the calling side, and leaders reported through on_leader wake
 * WaitForNextLeader. Ending goes through RdmaCleanup, which stops and joins the threads before it
 * frees the messages and the verbs objects they may use.
 */
#include "producer/gvsp/HALGvspRDMA.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/HLogger.h"
#include "producer/gvcp/GvcpHandles.h"
#include "producer/gvcp/IHALGev.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

// Added to the path's MTU to get the packet size written to the camera.
constexpr uint32_t kPacketOverhead = 48;
const char* const kInitFailed = "HALGvsp::Start(): Init Failed.";

std::string Number(uint64_t value)
{
    return std::to_string(value);
}

// Empties the list of pointers only; the messages themselves are destroyed by ReleaseMessages.
void ClearQueue(std::deque<msg_buffer_mem*>& queue, std::mutex& mutex)
{
    std::lock_guard<std::mutex> lock(mutex);
    queue.clear();
}

// Joining a thread that never started would throw. After a join the thread is no longer joinable,
// so a repeated cleanup passes over it.
void JoinIfRunning(std::thread& thread)
{
    if (thread.joinable())
        thread.join();
}

std::atomic<RdmaVerbsMaker> g_verbsMaker{nullptr};

std::unique_ptr<IRdmaVerbs> NewVerbs()
{
    // Loaded once, so that the null test and the call use the same pointer even if another thread
    // swaps the maker in between.
    const RdmaVerbsMaker maker = g_verbsMaker.load();
    return maker != nullptr ? maker() : MakeRdmaVerbs();
}

} // namespace

// Returns the previous maker so that a caller can put it back; null selects MakeRdmaVerbs. Objects
// already constructed keep the verbs they have.
RdmaVerbsMaker SetRdmaVerbsMaker(RdmaVerbsMaker maker)
{
    return g_verbsMaker.exchange(maker);
}

HALGvspRDMA::HALGvspRDMA() : HALGvspRDMA(NewVerbs()) {}

HALGvspRDMA::HALGvspRDMA(std::unique_ptr<IRdmaVerbs> verbs) : m_verbs(std::move(verbs)) {}

// Also runs after Stop, so the steps of RdmaCleanup have to bear being repeated. The threads run
// member functions of this object and must be joined before its members go. No register is written
// here.
HALGvspRDMA::~HALGvspRDMA()
{
    m_leader.Abort();
    RdmaCleanup();
}

int32_t HALGvspRDMA::Start(IHALGev* gev, void* hDevice, StreamStartParams& params)
{
    if (gev == nullptr || hDevice == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    ResetWaitForNextLeader();
    // Kept in a member because ConfigureExtendedId passes it on later.
    int32_t code = gev->ReadReg(hDevice, streamreg::kGvspCapability, m_capabilities);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error(loc::al("GenTL::HALGvsp::Start ReadReg {0}", {"2348"}).c_str(), code);
        return code;
    }
    auto* device = static_cast<DeviceHandle*>(hDevice);
    sockaddr_in deviceAddress{};
    deviceAddress.sin_family = AF_INET;
    deviceAddress.sin_addr.s_addr = device->CameraAddress();
    // Checked before the first register write, so a handle without control changes nothing on the
    // camera.
    if (!HasControl(params.m_accessMode))
        return RecordReplaceDefault(GC_ERR_RESOURCE_IN_USE);
    code = gev->WriteReg(hDevice, streamreg::kDestination, ntohl(device->LocalAddress().sin_addr.s_addr));
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGvsp::Start WriteReg SCDA", code);
        return code;
    }
    // Set before init starts the threads, so none of them can find the callback missing or see it
    // change.
    m_rdmaStream.on_leader = [this] { _signalNextLeader(); };
    deviceAddress.sin_port = htons(kRdmaStreamPort);
    code = gev->WriteReg(hDevice, streamreg::kPort, kRdmaStreamPort);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGvsp::Start WriteReg SCP", code);
        return code;
    }
    {
        std::lock_guard<std::mutex> lock(m_rdmaStream.stop_mutex);
        // An earlier RdmaCleanup leaves this true, so it is reset before init starts new threads.
        m_rdmaStream.stop_requested = false;
    }
    code = init(gev, hDevice, deviceAddress, params.m_packetSize);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error(kInitFailed, code);
        // init undoes nothing itself, so the partial start is ended through Stop. The caller still
        // gets init's code, not the result of Stop.
        Stop(gev, hDevice, params.m_packetSize, params.m_accessMode);
        return RecordChain(code, kInitFailed);
    }
    return GC_ERR_SUCCESS;
}

// The order matters: the address is resolved first, the poller runs before Connect, and the packet
// size is settled before the connection is made. packetSize is the caller's own parameter and may
// be changed. connected becomes true only when every step has succeeded.
int32_t HALGvspRDMA::init(IHALGev* gev, void* hDevice, const sockaddr_in& address, uint32_t& packetSize)
{
    m_rdmaStream.credits = 0;
    m_rdmaStream.out_of_credits_logged = false;
    int32_t code = m_verbs->Resolve(address);
    if (code != GC_ERR_SUCCESS)
        return code;
    if (!StartThread(m_rdmaStream.cq_poller, &HALGvspRDMA::cq_polling_thread_loop, "()"))
        return GC_ERR_ERROR;
    SetPacketSize(gev, hDevice, packetSize);
    code = m_verbs->Connect();
    if (code != GC_ERR_SUCCESS)
        return code;
    if (!StartThread(m_rdmaStream.cm_event, &HALGvspRDMA::cm_event_thread_loop, "()") ||
        !StartThread(m_rdmaStream.async_event, &HALGvspRDMA::async_event_thread_loop, "(async)"))
        return GC_ERR_ERROR;
    m_rdmaStream.connected = true;
    return GC_ERR_SUCCESS;
}

// Turns the exception of a failed thread start into false with the error recorded, so init can
// simply return a code. The thread passed in must not be running, since assigning over a joinable
// std::thread ends the program. The which text completes the message, as in
// "pthread_create(async)".
bool HALGvspRDMA::StartThread(std::thread& thread, void (HALGvspRDMA::*loop)(), const char* which)
{
    try {
        thread = std::thread([this, loop] { (this->*loop)(); });
        return true;
    } catch (const std::system_error& failure) {
        const std::string logged = std::string("GenTL::HALGvspRDMA::Init() Error pthread_create") + which + ": {0}";
        HLogger::Fatal(loc::al(logged.c_str(), {failure.what()}).c_str(), GC_ERR_ERROR);
        RecordReplace(GC_ERR_ERROR, std::string("GenTL::HALGvspRDMA::Init(): Error pthread_create") + which + ": [" +
                                        failure.what() + "]");
        return false;
    }
}

void HALGvspRDMA::SetPacketSize(IHALGev* gev, void* hDevice, uint32_t& packetSize)
{
    uint32_t mtu = 0;
    // Without a known MTU both the caller's size and the register stay as they are.
    if (!m_verbs->ActiveMtu(mtu))
        return;
    // An MTU of 4096 gives 4096 + 48 = 4144. The do-not-fragment bit goes into the register value
    // only, not into the caller's size.
    packetSize = mtu + kPacketOverhead;
    const int32_t code = gev->WriteReg(hDevice, streamreg::kPacketSize, packetSize | streamreg::kDoNotFragment);
    const std::string size = Number(packetSize);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error(loc::al("GenTL::HALGvspRDMA::Init(): Failed to set the datastream register to the "
                               "packetsize of {0}",
                               {size.c_str()})
                           .c_str(),
                       code);
    } else {
        HLogger::Info(
            loc::al("GenTL::HALGvspRDMA::Init(): packet size set to: [{0}] bytes", {size.c_str()}).c_str());
    }
}

int32_t HALGvspRDMA::Stop(IHALGev* gev, void* hDevice, uint32_t, int32_t accessMode)
{
    const int32_t cleared = ClearStreamChannelPort(gev, hDevice, accessMode);
    if (cleared != GC_ERR_SUCCESS)
        return cleared;
    RdmaCleanup();
    // Once the threads are joined no leader can be signalled any more, so whoever still waits for
    // one is woken here.
    m_leader.Raise();
    return GC_ERR_SUCCESS;
}

int32_t HALGvspRDMA::ConfigureExtendedId(IHALGev* gev, void* hDevice, bool legacy, bool& extended)
{
    return ConfigureExtendedIdHelper(gev, hDevice, legacy, extended, m_gevVersion, m_capabilities);
}

int32_t HALGvspRDMA::WaitForNextLeader(uint64_t timeoutMs)
{
    return m_leader.Wait(timeoutMs);
}

int32_t HALGvspRDMA::ResetWaitForNextLeader()
{
    m_leader.Reset();
    return GC_ERR_SUCCESS;
}

void HALGvspRDMA::AbortLeaderWaits()
{
    m_leader.Abort();
}

void HALGvspRDMA::_signalNextLeader()
{
    m_leader.Raise();
}

// Checks a proposed buffer count against the limits of the RDMA device on the path to the camera.
// A count that is too high is replaced in numBuffers by the largest possible one and still
// reported as an error, so the caller can retry with it.
int32_t HALGvspRDMA::ValidateQPDepthSettings(void* hHandle, uint64_t* numBuffers)
{
    if (hHandle == nullptr)
        return RecordReplace(GC_ERR_INVALID_HANDLE, "failed to cast phAdapter to AdapterHandle*");
    if (numBuffers == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    sockaddr_in camera{};
    camera.sin_family = AF_INET;
    camera.sin_addr.s_addr = static_cast<DeviceHandle*>(hHandle)->CameraAddress();
    RdmaDeviceLimits limits;
    const int32_t code = m_verbs->QueryLimits(camera, limits);
    if (code != GC_ERR_SUCCESS)
        return code;
    // The whole 64-bit count is compared: cut to 32 bits, a count of 2^32 + 1
    // would pass as 1. count <= max / k is count * k <= max without overflow.
    const uint64_t count = *numBuffers;
    // A negative limit counts as 0; converted to unsigned directly it would become a huge one.
    const uint64_t maxCqe = static_cast<uint64_t>(std::max(limits.maxCqe, 0));
    const uint64_t maxQpWr = static_cast<uint64_t>(std::max(limits.maxQpWr, 0));
    // The tighter limit wins: maxCqe 6000 allows 1000 and maxQpWr 2400 allows 800, so 800 buffers
    // pass and 801 are refused.
    const uint64_t largest = std::min(maxCqe / 6, maxQpWr / 3);
    if (count <= largest)
        return GC_ERR_SUCCESS;
    *numBuffers = largest;
    return RecordReplace(GC_ERR_RESOURCE_EXHAUSTED,
                         "Proposed numBuffers: [" + Number(count) + "] > max rdma buffers: [" + Number(largest) + "]");
}

// ---- ending ----

void HALGvspRDMA::RequestStop()
{
    // The same mutex guards the reset in Start.
    std::lock_guard<std::mutex> lock(m_rdmaStream.stop_mutex);
    m_rdmaStream.stop_requested = true;
}

int32_t HALGvspRDMA::FireDisconnect()
{
    return m_verbs->Disconnect();
}

void HALGvspRDMA::ReleaseMessages()
{
    // This mutex is taken before those of the queues; code that needs both has to keep that order
    // to avoid a deadlock. The queues hold bare pointers and are emptied first, so none is left
    // pointing to a destroyed message.
    std::lock_guard<std::mutex> lock(m_messagesMutex);
    ClearQueue(m_rdmaStream.completed_queue, m_rdmaStream.completed_mutex);
    ClearQueue(m_rdmaStream.recv_post_queue, m_rdmaStream.recv_post_mutex);
    ClearQueue(m_rdmaStream.credit_post_queue, m_rdmaStream.credit_post_mutex);
    for (msg_buffer_mem& message : m_rdmaStream.recv_msgs) {
        // The registration goes before the memory it covers is freed.
        delete message.mr;
        // Only leader and trailer messages own their memory here; the areas of other types are
        // left alone.
        if (message.buffer_type == RDMA_BUFFER_LEADER || message.buffer_type == RDMA_BUFFER_TRAILER)
            delete[] message.addr;
    }
    m_rdmaStream.recv_msgs.clear();
    m_rdmaStream.credit_msgs.clear();
}

// Copes with a start that got only part of the way, as threads that never ran are skipped. The
// result of the disconnect is ignored so that the rest is released anyway. It must not be called
// from one of the joined threads, which would then wait for itself.
int32_t HALGvspRDMA::RdmaCleanup()
{
    RequestStop();
    FireDisconnect();
    JoinIfRunning(m_rdmaStream.worker);
    JoinIfRunning(m_rdmaStream.cq_poller);
    JoinIfRunning(m_rdmaStream.async_event);
    JoinIfRunning(m_rdmaStream.cm_event);
    // Queues are emptied with the messages; registrations go before the
    // protection domain they belong to.
    ReleaseMessages();
    m_verbs->Release();
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
