// The RDMA stream channel's verbs and connection-manager calls over rdma-core.
#include "producer/gvsp/RdmaVerbs.h"

#include <fcntl.h>
#include <infiniband/verbs.h>
#include <poll.h>
#include <rdma/rdma_cma.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

// Used for the address and again for the route, so resolving can take up to twice this long.
constexpr int kResolveTimeoutMs = 500;
// Sends and receives share one completion queue, so it has room for both queues when full: 3000 +
// 3000 = 6000. Raise it together with kMaxWorkRequests.
constexpr int kCompletionQueueEntries = 6000;
constexpr uint32_t kMaxWorkRequests = 3000;
// Limits that QueryLimits reports when the adapter cannot be asked.
constexpr int32_t kDefaultMaxCqe = 32767;
constexpr int32_t kDefaultMaxQpWr = 32607;

// Reads errno, so it must be called before another call can change it.
std::string SystemError()
{
    return std::strerror(errno);
}

// Owns one memory registration and ends it on destruction. A protection domain cannot be freed
// while memory is registered in it, so regions must be destroyed before RdmaVerbs::Release runs.
struct Region : RdmaMemoryRegion {
    explicit Region(ibv_mr* registration) : mr(registration) {}
    ~Region() override { ibv_dereg_mr(mr); }
    ibv_mr* mr;
};

// The cast holds because Register makes a Region for each registration. A null region yields key
// 0.
uint32_t LocalKey(RdmaMemoryRegion* region)
{
    return region == nullptr ? 0 : static_cast<Region*>(region)->mr->lkey;
}

// Adds the flag to those already set. With it, a read after poll fails with EAGAIN when the event
// is gone, instead of blocking the thread past its time-out.
bool MakeNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// 1 when fd is readable within timeoutMs, 0 on time-out, -1 on failure.
int WaitReadable(int fd, int32_t timeoutMs)
{
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, timeoutMs);
    // A signal that interrupts the poll counts as a time-out, so a caller's loop simply comes
    // round again.
    if (polled < 0)
        return errno == EINTR ? 0 : -1;
    return polled > 0 ? 1 : 0;
}

// The enum holds codes, not sizes: IBV_MTU_4096 has the value 5. An unknown code is taken as 1024.
uint32_t MtuBytes(ibv_mtu mtu)
{
    switch (mtu) {
    case IBV_MTU_256: return 256;
    case IBV_MTU_512: return 512;
    case IBV_MTU_1024: return 1024;
    case IBV_MTU_2048: return 2048;
    case IBV_MTU_4096: return 4096;
    default: return 1024;
    }
}

struct AsyncText {
    RdmaAsyncLevel level;
    const char* text;
};

// Indexed by the event type; the device-wide kinds name the device or port.
const AsyncText kAsyncTexts[] = {
    {RdmaAsyncLevel::kError, "CQ error for CQ with handle: [{0}]"},
    {RdmaAsyncLevel::kError, "QP fatal event for QP with handle: [{0}]"},
    {RdmaAsyncLevel::kError, "QP Requestor error for QP with handle: [{0}]"},
    {RdmaAsyncLevel::kError, "QP access error event for QP with handle: [{0}]"},
    {RdmaAsyncLevel::kInfo, "QP communication established event for QP with handle: [{0}]"},
    {RdmaAsyncLevel::kInfo, "QP Send Queue drained event for QP with handle: [{0}]"},
    {RdmaAsyncLevel::kInfo, "P Path migration loaded event for QP with handle: [{0}]"},
    {RdmaAsyncLevel::kError, "QP Path migration error event for QP with handle: [{0}]"},
    {RdmaAsyncLevel::kFatal, "Fatal error event for device: [{0}]"},
    {RdmaAsyncLevel::kInfo, "Port active event for port number: [{0}]"},
    {RdmaAsyncLevel::kError, "Port error event for port number: [{0}]"},
    {RdmaAsyncLevel::kInfo, "LID change event for port number: [{0}]"},
    {RdmaAsyncLevel::kInfo, "P_Key table change event for port number: [{0}]"},
    {RdmaAsyncLevel::kInfo, "SM change event for port number: [{0}]"},
    {RdmaAsyncLevel::kError, "SRQ error for SRQ with handle: [{0}]"},
    {RdmaAsyncLevel::kError, "SRQ limit reached event for SRQ with handle: [{0}]"},
    {RdmaAsyncLevel::kInfo, "QP last WQE reached event for QP with handle: [{0}]"},
    {RdmaAsyncLevel::kInfo, "Client reregister event for port number: [{0}]"},
    {RdmaAsyncLevel::kInfo, "GID table change event for port number: [{0}]"},
};

// Holds one connection to a camera. Resolve builds the queues, after which receives can already be
// posted; Connect opens the connection; the Wait and Poll methods then serve the channel's
// threads. Nothing here is locked, and Release nulls the pointers those methods read, so the
// threads must have ended before Release or Resolve is called.
class RdmaVerbs : public IRdmaVerbs {
public:
    // Release is virtual, but within a destructor the call runs this class's own version.
    ~RdmaVerbs() override { Release(); }

    int32_t Resolve(const sockaddr_in& camera) override;
    bool ActiveMtu(uint32_t& mtuBytes) override;
    int32_t Connect() override;
    int32_t QueryLimits(const sockaddr_in& camera, RdmaDeviceLimits& limits) override;
    int32_t Disconnect() override;
    void Release() override;
    std::unique_ptr<RdmaMemoryRegion> Register(void* address, uint64_t length) override;
    bool PostReceive(uint64_t wrId, void* address, uint32_t length, RdmaMemoryRegion* region) override;
    bool PostSend(uint64_t wrId, void* address, uint32_t length, RdmaMemoryRegion* region) override;
    int32_t WaitCompletionEvent(int32_t timeoutMs) override;
    int32_t PollCompletion(RdmaCompletion& completion) override;
    int32_t WaitCmEvent(int32_t timeoutMs, RdmaCmEventKind& kind, std::string& name) override;
    int32_t WaitAsyncEvent(int32_t timeoutMs, RdmaAsyncLevel& level, std::string& text) override;

private:
    // Creates an event channel and id and resolves the camera's address.
    static int32_t ResolveAddress(const char* who, const sockaddr_in& camera, rdma_event_channel*& channel,
                                  rdma_cm_id*& id);
    static int32_t ExpectEvent(const char* who, rdma_event_channel* channel, rdma_cm_event_type expected,
                               const char* expectedName);
    void BuildConnection();

    // The connection manager's events for m_id arrive here, during setup through ExpectEvent and
    // afterwards through WaitCmEvent.
    rdma_event_channel* m_channel = nullptr;
    rdma_cm_id* m_id = nullptr;
    ibv_pd* m_pd = nullptr;
    ibv_comp_channel* m_compChannel = nullptr;
    ibv_cq* m_cq = nullptr;
    // Set once the connection is established; it makes Disconnect do nothing before that and on a
    // second call.
    bool m_connected = false;
};

// Logs the failed call and records it as the pending error, replacing an earlier one. The argument
// who is the method name shown in both texts, which lets shared helpers report under their
// caller's name.
int32_t Fail(const char* who, const std::string& call, const std::string& detail)
{
    const std::string logged = std::string("GenTL::HALGvspRDMA::") + who + "() " + call + ": {0}";
    HLogger::Fatal(loc::al(logged.c_str(), {detail.c_str()}).c_str(), GC_ERR_ERROR);
    return RecordReplace(GC_ERR_ERROR, std::string("HALGvspRDMA::") + who + "(): " + call + ": " + detail);
}

// On failure channel and id may already be set, and the caller has to free them: Resolve leaves
// them in the members for Release, QueryLimits destroys them at its end.
int32_t RdmaVerbs::ResolveAddress(const char* who, const sockaddr_in& camera, rdma_event_channel*& channel,
                                  rdma_cm_id*& id)
{
    channel = rdma_create_event_channel();
    if (channel == nullptr)
        return Fail(who, "rdma_create_event_channel()", SystemError());
    if (rdma_create_id(channel, &id, nullptr, RDMA_PS_TCP) != 0) {
        // Makes sure the caller's cleanup does not destroy an id that was not created.
        id = nullptr;
        return Fail(who, "rdma_create_id()", SystemError());
    }
    // A copy, because rdma_resolve_addr takes a non-const address. The null source address in the
    // call leaves the choice of the local adapter to the routing.
    sockaddr_in target = camera;
    if (rdma_resolve_addr(id, nullptr, reinterpret_cast<sockaddr*>(&target), kResolveTimeoutMs) != 0)
        return Fail(who, "rdma_resolve_addr()", SystemError());
    return ExpectEvent(who, channel, RDMA_CM_EVENT_ADDR_RESOLVED, "RDMA_CM_EVENT_ADDR_RESOLVED");
}

// Blocks until the next connection event and succeeds if it is the expected kind with status 0. It
// relies on the channel still being in blocking mode, so it must not be used once Connect has
// switched the descriptors.
int32_t RdmaVerbs::ExpectEvent(const char* who, rdma_event_channel* channel, rdma_cm_event_type expected,
                               const char* expectedName)
{
    rdma_cm_event* event = nullptr;
    std::string received = "no event";
    if (rdma_get_cm_event(channel, &event) == 0) {
        // Type and status are copied first because the acknowledgement frees the event.
        const rdma_cm_event_type type = event->event;
        const int status = event->status;
        received = rdma_event_str(type);
        rdma_ack_cm_event(event);
        if (type == expected && status == 0)
            return GC_ERR_SUCCESS;
    }
    const std::string detail = "Expected [" + std::string(expectedName) + "], received [" + received +
                               "], Result: [" + SystemError() + "]";
    // Failure at address resolution is the first sign of an adapter without RDMA, so this stage
    // logs an extra hint.
    if (expected == RDMA_CM_EVENT_ADDR_RESOLVED)
        HLogger::Fatal((std::string("GenTL::HALGvspRDMA::") + who + "() Confirm the NIC supports RDMA.").c_str());
    return Fail(who, "rdma_get_cm_event()", detail);
}

// Creates the queues on the adapter that address resolution chose, since m_id->verbs is not bound
// before that. A failed step throws, and what was created so far stays in the members for Release
// to free.
void RdmaVerbs::BuildConnection()
{
    ibv_context* context = m_id->verbs;
    if ((m_pd = ibv_alloc_pd(context)) == nullptr)
        throw std::runtime_error("ibv_alloc_pd(): [" + SystemError() + "]");
    if ((m_compChannel = ibv_create_comp_channel(context)) == nullptr)
        throw std::runtime_error("ibv_create_comp_channel(): [" + SystemError() + "]");
    if ((m_cq = ibv_create_cq(context, kCompletionQueueEntries, nullptr, m_compChannel, 0)) == nullptr)
        throw std::runtime_error("ibv_create_cq(): [" + SystemError() + "]");
    // Armed before work can be posted, so the first completion already raises an event. The 0 asks
    // for an event on any completion, not just solicited ones.
    if (ibv_req_notify_cq(m_cq, 0) != 0)
        throw std::runtime_error("ibv_req_notify_cq(): [" + SystemError() + "]");
    ibv_qp_init_attr attributes{};
    attributes.send_cq = m_cq;
    attributes.recv_cq = m_cq;
    attributes.cap.max_send_wr = kMaxWorkRequests;
    attributes.cap.max_recv_wr = kMaxWorkRequests;
    // One scatter entry is enough, as PostReceive and PostSend describe a single area per request.
    attributes.cap.max_send_sge = 1;
    attributes.cap.max_recv_sge = 1;
    attributes.qp_type = IBV_QPT_RC;
    // Sends do not complete visibly by default; PostSend asks for a completion on its requests.
    attributes.sq_sig_all = 0;
    if (const int result = rdma_create_qp(m_id, m_pd, &attributes); result != 0)
        throw std::runtime_error("rdma_create_qp(): [" + SystemError() + "], Result: [" + std::to_string(result) + "]");
    // This just starts the route lookup. Its result comes as an event, which Resolve waits for
    // after this method returns.
    if (const int result = rdma_resolve_route(m_id, kResolveTimeoutMs); result != 0)
        throw std::runtime_error("rdma_resolve_route(): [" + SystemError() + "], Result: [" + std::to_string(result) +
                                 "]");
}

int32_t RdmaVerbs::Resolve(const sockaddr_in& camera)
{
    // Frees an earlier connection, or the remains of a failed attempt, so Resolve can be called
    // again on the same object.
    Release();
    int32_t code = ResolveAddress("Init", camera, m_channel, m_id);
    if (code != GC_ERR_SUCCESS)
        return code;
    try {
        BuildConnection();
    } catch (const std::exception& failure) {
        HLogger::Fatal(
            loc::al("GenTL::HALGvspRDMA::Init() Failed to intialize RDMA stream: {0}", {failure.what()}).c_str(),
            GC_ERR_ERROR);
        return RecordReplace(GC_ERR_ERROR, std::string("GenTL::HALGvspRDMA::Init(): Failed to intialize RDMA stream: [") +
                                               failure.what() + "]");
    }
    return ExpectEvent("Init", m_channel, RDMA_CM_EVENT_ROUTE_RESOLVED, "RDMA_CM_EVENT_ROUTE_RESOLVED");
}

// Needs a successful Resolve, since it uses m_id and its queue pair without checking them. On
// false, mtuBytes is left as it was.
bool RdmaVerbs::ActiveMtu(uint32_t& mtuBytes)
{
    ibv_device_attr device{};
    if (ibv_query_device(m_id->verbs, &device) != 0) {
        HLogger::Error(loc::al("GenTL::HALGvspRDMA::Init(): ibv_query_device failed. errno: [{0}]",
                               {SystemError().c_str()})
                           .c_str(),
                       GC_ERR_ERROR);
        return false;
    }
    ibv_qp_attr qp{};
    ibv_qp_init_attr init{};
    if (ibv_query_qp(m_id->qp, &qp, IBV_QP_PORT, &init) != 0) {
        HLogger::Error(
            loc::al("GenTL::HALGvspRDMA::Init(): ibv_query_qp failed. errno: [{0}]", {SystemError().c_str()}).c_str(),
            GC_ERR_ERROR);
        return false;
    }
    ibv_port_attr port{};
    // Port numbers start at 1, so a queue pair that reports port 0 is looked up on port 1.
    if (ibv_query_port(m_id->verbs, qp.port_num == 0 ? 1 : qp.port_num, &port) != 0) {
        HLogger::Error(loc::al("GenTL::HALGvspRDMA::Init(): ibv_query_port failed. errno: [{0}]",
                               {SystemError().c_str()})
                           .c_str(),
                       GC_ERR_ERROR);
        return false;
    }
    // The MTU is taken only from an active port.
    if (port.state != IBV_PORT_ACTIVE) {
        const std::string state = std::to_string(port.state);
        HLogger::Error(
            loc::al("GenTL::HALGvspRDMA::Init(): Port not in active state: {0}", {state.c_str()}).c_str());
        return false;
    }
    mtuBytes = MtuBytes(port.active_mtu);
    return true;
}

int32_t RdmaVerbs::Connect()
{
    rdma_conn_param parameters{};
    parameters.responder_resources = 1;
    parameters.initiator_depth = 1;
    // The value 7 means retry without limit: a message from the camera that finds no posted
    // receive is tried again instead of breaking the connection.
    parameters.rnr_retry_count = 7;
    if (const int result = rdma_connect(m_id, &parameters); result != 0) {
        const std::string text = "rdma_connect(): [" + SystemError() + "], Result: [" + std::to_string(result) + "]";
        HLogger::Fatal(
            loc::al("GenTL::HALGvspRDMA::Init() Failed to intialize RDMA stream: {0}", {text.c_str()}).c_str(),
            GC_ERR_ERROR);
        return RecordReplace(GC_ERR_ERROR, "GenTL::HALGvspRDMA::Init(): Failed to intialize RDMA stream: [" + text + "]");
    }
    // Must come before the descriptors become non-blocking, or the wait for the event could return
    // at once with nothing.
    const int32_t code = ExpectEvent("Init", m_channel, RDMA_CM_EVENT_ESTABLISHED, "RDMA_CM_EVENT_ESTABLISHED");
    if (code != GC_ERR_SUCCESS)
        return code;
    // Set before the descriptor changes, which are merely logged when they fail, so a connection
    // that is up can be disconnected in any case.
    m_connected = true;
    // The channel threads wait on these descriptors with poll.
    if (!MakeNonBlocking(m_channel->fd))
        HLogger::Info("GenTL::HALGvspRDMA::cm_event_thread_loop(): Failed to set CM event channel to non-blocking.");
    if (!MakeNonBlocking(m_compChannel->fd))
        HLogger::Error("GenTL::HALGvspRDMA::cq_polling_thread_loop(): Failed to set async event fd to non-blocking.");
    if (!MakeNonBlocking(m_id->verbs->async_fd))
        HLogger::Error("GenTL::HALGvspRDMA::async_event_thread_loop(): Failed to set async event fd to non-blocking.");
    return GC_ERR_SUCCESS;
}

// Works on a temporary channel and id, so it can run before Resolve and leaves an existing
// connection alone. The returned code tells whether the address resolved; if it did not, limits is
// unchanged.
int32_t RdmaVerbs::QueryLimits(const sockaddr_in& camera, RdmaDeviceLimits& limits)
{
    rdma_event_channel* channel = nullptr;
    rdma_cm_id* id = nullptr;
    const int32_t code = ResolveAddress("ValidateQPDepthSettings", camera, channel, id);
    if (code == GC_ERR_SUCCESS) {
        ibv_device_attr device{};
        if (ibv_query_device(id->verbs, &device) == 0) {
            limits.maxCqe = device.max_cqe;
            limits.maxQpWr = device.max_qp_wr;
        } else {
            const std::string number = std::to_string(errno);
            HLogger::Error(loc::al("HALGvspRDMA::ValidateQPDepthSettings(): Failed to query adapter. Err: {0}, {1}",
                                   {number.c_str(), SystemError().c_str()})
                               .c_str());
            // A failed query does not fail the method: the caller gets success with 32767
            // completion entries and 32607 work requests.
            limits.maxCqe = kDefaultMaxCqe;
            limits.maxQpWr = kDefaultMaxQpWr;
        }
    }
    // The id goes first because it reports to the channel.
    if (id != nullptr)
        rdma_destroy_id(id);
    if (channel != nullptr)
        rdma_destroy_event_channel(channel);
    return code;
}

int32_t RdmaVerbs::Disconnect()
{
    if (m_id == nullptr || !m_connected)
        return GC_ERR_SUCCESS;
    // Cleared before the call, so a disconnect that fails is not tried again. The queues and ids
    // stay in place until Release.
    m_connected = false;
    if (rdma_disconnect(m_id) != 0) {
        HLogger::Error(loc::al("GenTL::HALGvspRDMA::FireDisconnect(): Failed to disconnect connection. errno: [{0}]",
                               {SystemError().c_str()})
                           .c_str());
        return RecordReplace(GC_ERR_ERROR,
                             "GenTL::HALGvspRDMA::FireDisconnect(): Failed to disconnect connection: " + SystemError());
    }
    return GC_ERR_SUCCESS;
}

// Frees in reverse order of use: the queue pair refers to the completion queue and the protection
// domain, the completion queue to its event channel, and the id to the connection event channel.
// Destroying one of these while another still uses it fails. Null checks let it run after a setup
// that stopped halfway.
void RdmaVerbs::Release()
{
    if (m_id != nullptr && m_id->qp != nullptr)
        rdma_destroy_qp(m_id);
    if (m_cq != nullptr)
        ibv_destroy_cq(m_cq);
    if (m_compChannel != nullptr)
        ibv_destroy_comp_channel(m_compChannel);
    if (m_pd != nullptr)
        ibv_dealloc_pd(m_pd);
    if (m_id != nullptr)
        rdma_destroy_id(m_id);
    if (m_channel != nullptr)
        rdma_destroy_event_channel(m_channel);
    // Nulling the pointers turns a second Release, such as the destructor's, into a no-op and
    // makes later waits and posts fail cleanly.
    m_cq = nullptr;
    m_compChannel = nullptr;
    m_pd = nullptr;
    m_id = nullptr;
    m_channel = nullptr;
    m_connected = false;
}

// Returns null, without logging, before Resolve or when registration fails. The memory must stay
// allocated for as long as the returned region lives.
std::unique_ptr<RdmaMemoryRegion> RdmaVerbs::Register(void* address, uint64_t length)
{
    if (m_pd == nullptr)
        return nullptr;
    // Local write access is what lets the adapter store received data in the area.
    ibv_mr* registration = ibv_reg_mr(m_pd, address, length, static_cast<int>(IBV_ACCESS_LOCAL_WRITE));
    if (registration == nullptr)
        return nullptr;
    return std::make_unique<Region>(registration);
}

// Usable from Resolve on, so receives can be queued before Connect and are ready for the first
// message. The area belongs to the adapter until PollCompletion hands back wrId; the request
// structures themselves are needed just for the call.
bool RdmaVerbs::PostReceive(uint64_t wrId, void* address, uint32_t length, RdmaMemoryRegion* region)
{
    if (m_id == nullptr || m_id->qp == nullptr)
        return false;
    ibv_sge entry{reinterpret_cast<uintptr_t>(address), length, LocalKey(region)};
    ibv_recv_wr request{};
    ibv_recv_wr* bad = nullptr;
    request.wr_id = wrId;
    request.sg_list = &entry;
    request.num_sge = 1;
    if (ibv_post_recv(m_id->qp, &request, &bad) == 0)
        return true;
    HLogger::Error(
        loc::al("GenTL::HALGvspRDMA::post_receive(): Post receive failed. errno: [{0}]", {SystemError().c_str()})
            .c_str());
    return false;
}

// Without a region this sends an empty message: no scatter entry is attached, and address and
// length are ignored. wrId still comes back with the completion.
bool RdmaVerbs::PostSend(uint64_t wrId, void* address, uint32_t length, RdmaMemoryRegion* region)
{
    if (m_id == nullptr || m_id->qp == nullptr)
        return false;
    ibv_sge entry{reinterpret_cast<uintptr_t>(address), length, LocalKey(region)};
    ibv_send_wr request{};
    ibv_send_wr* bad = nullptr;
    request.wr_id = wrId;
    request.opcode = IBV_WR_SEND;
    // Needed for a completion to be reported on success, because the queue pair was created with
    // sq_sig_all 0.
    request.send_flags = IBV_SEND_SIGNALED;
    request.sg_list = region == nullptr ? nullptr : &entry;
    request.num_sge = region == nullptr ? 0 : 1;
    if (ibv_post_send(m_id->qp, &request, &bad) == 0)
        return true;
    HLogger::Error(
        loc::al("GenTL::HALGvspRDMA::post_send(): Post send failed. errno: [{0}]", {SystemError().c_str()}).c_str());
    return false;
}

// Returns 1 when an event came, 0 when there is nothing to do yet and -1 on failure. After a 1 the
// caller should call PollCompletion until it returns 0: one event can stand for many completions,
// and those already queued when the notification was re-armed raise no new event.
int32_t RdmaVerbs::WaitCompletionEvent(int32_t timeoutMs)
{
    if (m_compChannel == nullptr)
        return -1;
    const int ready = WaitReadable(m_compChannel->fd, timeoutMs);
    // Unlike the two other waits, a failed poll is logged here and answered with 0, so it looks
    // like a time-out to the caller.
    if (ready <= 0) {
        if (ready < 0)
            HLogger::Fatal(loc::al("GenTL::HALGvspRDMA::cq_polling_thread_loop(): Failed polling completion event "
                                   "channel. errno: [{0}]",
                                   {SystemError().c_str()})
                               .c_str());
        return 0;
    }
    ibv_cq* cq = nullptr;
    void* context = nullptr;
    if (ibv_get_cq_event(m_compChannel, &cq, &context) != 0)
        return errno == EAGAIN ? 0 : -1;
    // Destroying the completion queue waits for unacknowledged events, so a missed acknowledgement
    // would hang Release.
    ibv_ack_cq_events(cq, 1);
    // A notification fires once. Re-arming before the caller drains the queue means a completion
    // that arrives during draining raises the next event.
    if (ibv_req_notify_cq(cq, 0) != 0)
        return -1;
    return 1;
}

// Takes at most one completion and does not wait: 1 with the record filled, 0 when the queue is
// empty, -1 on failure or before Resolve.
int32_t RdmaVerbs::PollCompletion(RdmaCompletion& completion)
{
    if (m_cq == nullptr)
        return -1;
    ibv_wc entry{};
    const int polled = ibv_poll_cq(m_cq, 1, &entry);
    if (polled <= 0)
        return polled < 0 ? -1 : 0;
    // Callers must check success first. For a failed request the id, status, queue pair number and
    // vendor error are meaningful, while opcode and byteLength are not.
    completion.wrId = entry.wr_id;
    completion.success = entry.status == IBV_WC_SUCCESS;
    completion.status = entry.status;
    completion.opcode = entry.opcode == IBV_WC_RECV   ? RdmaCompletion::Opcode::kReceive
                        : entry.opcode == IBV_WC_SEND ? RdmaCompletion::Opcode::kSend
                                                      : RdmaCompletion::Opcode::kOther;
    completion.byteLength = entry.byte_len;
    completion.qpNum = entry.qp_num;
    completion.vendorError = entry.vendor_err;
    return 1;
}

// Returns 1 with kind and name set, 0 on time-out and -1 on failure or without a channel. The
// channel must be non-blocking, as Connect leaves it.
int32_t RdmaVerbs::WaitCmEvent(int32_t timeoutMs, RdmaCmEventKind& kind, std::string& name)
{
    if (m_channel == nullptr)
        return -1;
    const int ready = WaitReadable(m_channel->fd, timeoutMs);
    if (ready <= 0)
        return ready;
    rdma_cm_event* event = nullptr;
    if (rdma_get_cm_event(m_channel, &event) != 0)
        return errno == EAGAIN ? 0 : -1;
    const rdma_cm_event_type type = event->event;
    rdma_ack_cm_event(event);
    name = rdma_event_str(type);
    // Disconnection and device removal are told apart; other events come back as kOther and can be
    // recognised by name.
    kind = type == RDMA_CM_EVENT_DISCONNECTED     ? RdmaCmEventKind::kDisconnected
           : type == RDMA_CM_EVENT_DEVICE_REMOVAL ? RdmaCmEventKind::kDeviceRemoval
                                                  : RdmaCmEventKind::kOther;
    return 1;
}

// Reports one adapter-wide or queue event as a ready log text with its level. The results are the
// same 1, 0 and -1 as in WaitCmEvent.
int32_t RdmaVerbs::WaitAsyncEvent(int32_t timeoutMs, RdmaAsyncLevel& level, std::string& text)
{
    if (m_id == nullptr || m_id->verbs == nullptr)
        return -1;
    const int ready = WaitReadable(m_id->verbs->async_fd, timeoutMs);
    if (ready <= 0)
        return ready;
    ibv_async_event event{};
    if (ibv_get_async_event(m_id->verbs, &event) != 0)
        return errno == EAGAIN ? 0 : -1;
    const auto type = static_cast<size_t>(event.event_type);
    // The table has 19 entries, for types 0 to 18. A higher type is still acknowledged and
    // answered with 1, but level and text keep the values the caller passed in.
    if (type < sizeof(kAsyncTexts) / sizeof(kAsyncTexts[0])) {
        std::string subject;
        // event.element is a union, so the event type decides which member may be read. A port
        // error on port 1, for example, reads port_num and ends in "Port error event for port
        // number: [1]"; kinds not listed concern a queue pair.
        switch (event.event_type) {
        case IBV_EVENT_CQ_ERR: subject = std::to_string(reinterpret_cast<uintptr_t>(event.element.cq)); break;
        case IBV_EVENT_SRQ_ERR:
        case IBV_EVENT_SRQ_LIMIT_REACHED:
            subject = std::to_string(reinterpret_cast<uintptr_t>(event.element.srq));
            break;
        case IBV_EVENT_DEVICE_FATAL: subject = ibv_get_device_name(m_id->verbs->device); break;
        case IBV_EVENT_PORT_ACTIVE:
        case IBV_EVENT_PORT_ERR:
        case IBV_EVENT_LID_CHANGE:
        case IBV_EVENT_PKEY_CHANGE:
        case IBV_EVENT_SM_CHANGE:
        case IBV_EVENT_CLIENT_REREGISTER:
        case IBV_EVENT_GID_CHANGE: subject = std::to_string(event.element.port_num); break;
        default: subject = std::to_string(reinterpret_cast<uintptr_t>(event.element.qp)); break;
        }
        level = kAsyncTexts[type].level;
        const std::string pattern = std::string("GenTL::HALGvspRDMA::async_event_thread_loop(): ") + kAsyncTexts[type].text;
        text = loc::al(pattern.c_str(), {subject.c_str()});
    }
    // Comes after the last use of the event. It is done for unknown types too, because destroying
    // a queue waits until its events are acknowledged.
    ibv_ack_async_event(&event);
    return 1;
}

} // namespace

// Opens nothing yet: until Resolve is called, the waits return -1 and posts return false.
std::unique_ptr<IRdmaVerbs> MakeRdmaVerbs()
{
    return std::make_unique<RdmaVerbs>();
}

} // namespace GenTL
