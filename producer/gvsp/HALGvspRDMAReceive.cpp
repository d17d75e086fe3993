// The receive path of the RDMA stream channel: buffer registration, the
// queues that carry message addresses between the grab thread and the
// worker, completion handling, and the bodies of the channel's four threads.
#include "producer/gvsp/HALGvspRDMA.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/HLogger.h"
#include "producer/stream/Buffer.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

std::string Decimal(uint64_t value)
{
    return std::to_string(value);
}

} // namespace

// ---- buffers ----

int32_t HALGvspRDMA::RegisterArea(GenTLHandle* hBuffer, RdmaBufferType type, char* area, uint32_t length)
{
    // Indexed by the type argument, so the order of these words has to follow the values of
    // RdmaBufferType.
    static const char* const kParts[] = {"leader", "payload", "trailer"};
    std::unique_ptr<RdmaMemoryRegion> region = m_verbs->Register(area, length);
    if (!region) {
        const std::string address = Decimal(reinterpret_cast<uintptr_t>(area));
        const std::string size = Decimal(length);
        const std::string part = kParts[type];
        HLogger::Error(loc::al(("GenTL::HALGvspRDMA::RegisterMemoryBuffer(): Failed to register image " + part +
                                " memory region. buffer: [{0}], size: [{1}], flags: [{2}]")
                                   .c_str(),
                               {address.c_str(), size.c_str(), "1"})
                           .c_str(),
                       GC_ERR_ERROR);
        return RecordReplace(GC_ERR_ERROR, "HALGvspRDMA::RegisterMemoryBuffer(): Failed to register image " + part +
                                               " memory region. buffer: " + address + ", size: " + size +
                                               ", flags: 1");
    }
    // The entry is built only after the registration has succeeded. A failed call therefore leaves
    // recv_msgs as it was, and the area still belongs to the caller, which is why
    // RegisterMemoryBuffer deletes its leader or trailer area on that path.
    msg_buffer_mem message;
    message.buffer_type = type;
    message.assocGenTLHandle = hBuffer;
    message.addr = area;
    message.length = length;
    // Ownership of the region leaves the unique_ptr here: the list entry keeps a raw pointer, and
    // whoever drops the entry has to free the region. The copies made of a message carry the same
    // pointer and do not own it.
    message.mr = region.release();
    m_rdmaStream.recv_msgs.push_back(message);
    return GC_ERR_SUCCESS;
}

// Appends three receive messages per buffer, in the order leader, payload, trailer. The index
// argument is ignored: QueueRdmaBuffer finds the triple at 3 * m_announceIndex, so buffers have to
// be registered in announce order, starting at 0. The third buffer registered, for example, fills
// entries 6 to 8 and is found with announce index 2.
int32_t HALGvspRDMA::RegisterMemoryBuffer(GenTLHandle* hBuffer, uint64_t)
{
    Buffer* buffer = hBuffer == nullptr ? nullptr : CastHandleToBufferPtr(hBuffer);
    if (buffer == nullptr || buffer->m_pMemory == nullptr)
        return RecordReplace(GC_ERR_INVALID_HANDLE, "HALGvspRDMA::RegisterMemoryBuffer(): no buffer behind the handle");
    // One receive covers the whole buffer and its byte count travels as an int.
    if (buffer->m_size == 0 || buffer->m_size > INT32_MAX)
        return RecordReplace(GC_ERR_INVALID_PARAMETER,
                             "HALGvspRDMA::RegisterMemoryBuffer(): buffer size not receivable in one message");
    // Message addresses are work-request ids: once the worker posts them the
    // lists must not grow and move.
    if (m_rdmaStream.worker.joinable())
        return RecordReplace(GC_ERR_RESOURCE_IN_USE,
                             "HALGvspRDMA::RegisterMemoryBuffer(): the receive path is already running");
    // Taken before the first push_back, because growing the list may move entries that
    // QueueRdmaBuffer or FindMessage is looking at.
    std::lock_guard<std::mutex> lock(m_messagesMutex);
    char* leader = new char[kRdmaLeaderAreaSize]();
    int32_t code = RegisterArea(hBuffer, RDMA_BUFFER_LEADER, leader, kRdmaLeaderAreaSize);
    if (code != GC_ERR_SUCCESS) {
        delete[] leader;
        return code;
    }
    // A buffer the consumer holds across the restart is registered too, so
    // that it can be queued while the stream runs, but it keeps its frame.
    if (buffer->m_state.load() != BS_USER)
        std::memset(buffer->m_pMemory, 0, buffer->m_size);
    // The narrowing cast loses nothing, since sizes above INT32_MAX were turned away at the top.
    code = RegisterArea(hBuffer, RDMA_BUFFER_PAYLOAD, static_cast<char*>(buffer->m_pMemory),
                        static_cast<uint32_t>(buffer->m_size));
    if (code != GC_ERR_SUCCESS)
        return code;
    char* trailer = new char[kRdmaTrailerAreaSize]();
    code = RegisterArea(hBuffer, RDMA_BUFFER_TRAILER, trailer, kRdmaTrailerAreaSize);
    if (code != GC_ERR_SUCCESS) {
        delete[] trailer;
        return code;
    }
    // One credit message for each of the three receives just added, because the worker sends one
    // credit for each receive it posts later on.
    m_rdmaStream.credit_msgs.insert(m_rdmaStream.credit_msgs.end(), 3, msg_buffer_mem{});
    return GC_ERR_SUCCESS;
}

// Does not touch the queue pair: it only passes the buffer's three message addresses to the
// worker. Buffers queued before the worker runs stay in recv_post_queue and become its first
// batch.
int32_t HALGvspRDMA::QueueRdmaBuffer(GenTLHandle* hBuffer)
{
    if (!m_rdmaStream.connected) {
        HLogger::Error("HALGvspRDMA::QueueRdmaBuffer(): Error - connection not established.");
        return GC_ERR_ERROR;
    }
    Buffer* buffer = hBuffer == nullptr ? nullptr : CastHandleToBufferPtr(hBuffer);
    if (buffer == nullptr) {
        HLogger::Error("HALGvspRDMA::QueueRdmaBuffer(): pBuffer == NULL.");
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    }
    {
        // Held until the addresses are queued: a cleanup cannot release the
        // messages between the look-up and the queueing.
        std::lock_guard<std::mutex> lock(m_messagesMutex);
        std::vector<msg_buffer_mem>& messages = m_rdmaStream.recv_msgs;
        // Dividing the list size, rather than multiplying the index, keeps a huge index from
        // wrapping past the check. With 12 messages the indices 0 to 3 pass, and index 3 reaches
        // entries 9 to 11. The entries are read only once this bound has held.
        const uint64_t index = buffer->m_announceIndex;
        // The triple must exist and belong to this very buffer.
        const bool registered = index < messages.size() / 3 && messages[3 * index].assocGenTLHandle == hBuffer &&
                                messages[3 * index + 2].assocGenTLHandle == hBuffer;
        if (!registered) {
            HLogger::Error("HALGvspRDMA::QueueRdmaBuffer(): the buffer is not registered with the channel.");
            return RecordReplace(GC_ERR_INVALID_INDEX, "HALGvspRDMA::QueueRdmaBuffer(): buffer not registered");
        }
        // Nested inside m_messagesMutex, as the lock order demands, and held for the whole triple
        // so that two queueing threads cannot interleave their messages.
        std::lock_guard<std::mutex> post(m_rdmaStream.recv_post_mutex);
        // A queue pair consumes its receives in the order they were posted, so the leader area has
        // to go in before the payload, and the payload before the trailer.
        for (uint64_t i = 0; i < 3; ++i)
            m_rdmaStream.recv_post_queue.push_back(&messages[3 * index + i]);
    }
    m_rdmaStream.recv_post_cond.notify_all();
    return GC_ERR_SUCCESS;
}

// Waits for one completed area, not for a whole buffer: a frame arrives as separate calls whose
// type tells leader, payload and trailer apart. On a time-out both pointers are null, while length
// and type keep the caller's values.
int32_t HALGvspRDMA::GetNextRdmaBuffer(GenTLHandle** phBuffer, char** ppData, int32_t& length, RdmaBufferType& type,
                                       uint64_t timeoutMs)
{
    if (phBuffer == nullptr) {
        HLogger::Error("HALGvspRDMA::GetNextRdmaBuffer(): ppGenTLHandle == NULL");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (ppData == nullptr) {
        HLogger::Error("HALGvspRDMA::GetNextRdmaBuffer(): ppPacket == NULL");
        return GC_ERR_INVALID_PARAMETER;
    }
    *phBuffer = nullptr;
    *ppData = nullptr;
    // A copy, so that the fields can be read after completed_mutex has been released.
    msg_buffer_mem message;
    {
        std::unique_lock<std::mutex> lock(m_rdmaStream.completed_mutex);
        // A huge time-out would overflow the clock arithmetic: wait in bounded rounds instead.
        const uint64_t boundedMs = std::min<uint64_t>(timeoutMs, uint64_t{1} << 40);
        // The deadline is fixed once, so wake-ups that find the queue empty do not lengthen the
        // wait. The bound of 2^40 ms is about 1.1e18 ns, which still fits a signed 64-bit
        // nanosecond count.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundedMs);
        if (!m_rdmaStream.completed_cond.wait_until(lock, deadline,
                                                    [this] { return !m_rdmaStream.completed_queue.empty(); }))
            return GC_ERR_TIMEOUT;
        message = *m_rdmaStream.completed_queue.front();
        m_rdmaStream.completed_queue.pop_front();
    }
    type = static_cast<RdmaBufferType>(message.buffer_type);
    // Clamped because the caller's length is signed. Registered areas stay within INT32_MAX and
    // longer receives are refused on completion, so the clamp normally changes nothing.
    length = static_cast<int32_t>(std::min<uint32_t>(message.received_length, INT32_MAX));
    if (message.assocGenTLHandle == nullptr) {
        HLogger::Error("HALGvspRDMA::GetNextRdmaBuffer(): assocGenTLHandle == NULL");
        return GC_ERR_INVALID_HANDLE;
    }
    *phBuffer = message.assocGenTLHandle;
    if (message.addr == nullptr) {
        HLogger::Error("HALGvspRDMA::GetNextRdmaBuffer(): MR buffer == NULL");
        return GC_ERR_INVALID_HANDLE;
    }
    *ppData = message.addr;
    return GC_ERR_SUCCESS;
}

// ---- threads ----

int32_t HALGvspRDMA::StartWorkerThread()
{
    // A thread stays joinable after its loop has returned, until it is joined. A restart therefore
    // needs the join first, and RegisterMemoryBuffer refuses new buffers for just as long.
    if (m_rdmaStream.worker.joinable())
        return GC_ERR_ERROR;
    try {
        m_rdmaStream.worker = std::thread([this] { worker_thread_loop(); });
    } catch (const std::system_error&) {
        return GC_ERR_ERROR;
    }
    return GC_ERR_SUCCESS;
}

// Returns null only when a stop is asked. A stop wins over waiting entries: they are left in the
// queue and not handed out.
msg_buffer_mem* HALGvspRDMA::TakeHead(std::deque<msg_buffer_mem*>& queue, std::mutex& mutex,
                                      std::condition_variable& cond)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (queue.empty()) {
        if (m_rdmaStream.stop_requested)
            return nullptr;
        // The wait is sliced because stop_requested can be set without a notification, as the
        // polling thread does after a failed completion. The loop then sees the flag after about
        // 100 ms at the latest.
        cond.wait_for(lock, std::chrono::milliseconds(kRdmaThreadSliceMs));
    }
    if (m_rdmaStream.stop_requested)
        return nullptr;
    msg_buffer_mem* message = queue.front();
    queue.pop_front();
    return message;
}

// Each credit allows the camera to use one receive, so receives are posted before the credits that
// announce them. In the other order the camera could send while no receive is there to take the
// data.
void HALGvspRDMA::worker_thread_loop()
{
    HLogger::Info("GenTL::HALGvspRDMA::worker_thread_loop(): Enter.");
    std::deque<msg_buffer_mem*> first;
    {
        // The whole backlog is swapped out under the lock and posted after it is released, so the
        // grab thread is not held up by the device calls. Four buffers queued beforehand make a
        // first batch of 12 receives.
        std::lock_guard<std::mutex> lock(m_rdmaStream.recv_post_mutex);
        first.swap(m_rdmaStream.recv_post_queue);
    }
    for (msg_buffer_mem* message : first)
        post_receive(message);
    // After this first round a credit message comes back only through on_send_completion, which
    // puts it into credit_post_queue once its send has finished.
    for (msg_buffer_mem& credit : m_rdmaStream.credit_msgs)
        post_send(&credit);
    // Steady state: one requeued receive is paired with one credit message that is free again.
    // With no free credit message, the receive already taken waits here and is not posted until
    // one arrives; a stop during that wait leaves it unposted.
    while (!m_rdmaStream.stop_requested) {
        msg_buffer_mem* receive =
            TakeHead(m_rdmaStream.recv_post_queue, m_rdmaStream.recv_post_mutex, m_rdmaStream.recv_post_cond);
        if (receive == nullptr)
            break;
        msg_buffer_mem* credit =
            TakeHead(m_rdmaStream.credit_post_queue, m_rdmaStream.credit_post_mutex, m_rdmaStream.credit_post_cond);
        if (credit == nullptr)
            break;
        post_receive(receive);
        post_send(credit);
    }
    HLogger::Info("GenTL::HALGvspRDMA::worker_thread_loop(): Exit.");
}

void HALGvspRDMA::post_receive(msg_buffer_mem* message)
{
    // The message's own address serves as the work-request id, which is how FindMessage gets from
    // a completion back to the message. The entry must not move while the request is outstanding.
    if (!m_verbs->PostReceive(reinterpret_cast<uintptr_t>(message), message->addr, message->length, message->mr))
        HLogger::Error("GenTL::HALGvspRDMA::post_receive(): Post receive failed.");
}

void HALGvspRDMA::post_send(msg_buffer_mem* message)
{
    // The credit counter is not raised here but in on_send_completion, so a send that could not be
    // posted is never counted.
    if (!m_verbs->PostSend(reinterpret_cast<uintptr_t>(message), message->addr, message->length, message->mr))
        HLogger::Error("GenTL::HALGvspRDMA::post_send(): Post send failed.");
}

// Sleeps on the completion event without a lock and then drains the queue under stop_mutex. One
// event can stand for several completions, so polling goes on until none is left.
void HALGvspRDMA::cq_polling_thread_loop()
{
    HLogger::Info("GenTL::HALGvspRDMA::cq_polling_thread_loop(): Enter.");
    while (!m_rdmaStream.stop_requested) {
        const int32_t ready = m_verbs->WaitCompletionEvent(kRdmaThreadSliceMs);
        if (ready < 0) {
            HLogger::Error("GenTL::HALGvspRDMA::cq_polling_thread_loop(): Failed to get CQ event.");
            break;
        }
        if (ready == 0)
            continue;
        // Held for the whole drain: a thread that sets stop_requested and then takes this mutex
        // knows that no completion is still being handled. The inner loop tests the flag again for
        // that reason.
        std::lock_guard<std::mutex> lock(m_rdmaStream.stop_mutex);
        while (!m_rdmaStream.stop_requested) {
            RdmaCompletion completion;
            const int32_t polled = m_verbs->PollCompletion(completion);
            if (polled < 0)
                HLogger::Error("GenTL::HALGvspRDMA::cq_polling_thread_loop(): Failed to poll completions from CQ.");
            if (polled <= 0)
                break;
            // One failed completion ends the stream: all four thread loops test this flag and
            // leave at their next check.
            if (on_completion(completion) != 0)
                m_rdmaStream.stop_requested = true;
        }
    }
    HLogger::Info("GenTL::HALGvspRDMA::cq_polling_thread_loop(): Exit.");
}

// Checks an id by arithmetic before it is used as a pointer: it has to lie inside the list and on
// an entry boundary. If entries took 48 bytes and the list of six began at 1000, id 1096 would
// name entry 2, while 1100 (remainder 4) and 1288 (the end) would give null.
msg_buffer_mem* HALGvspRDMA::FindMessage(std::vector<msg_buffer_mem>& messages, uint64_t wrId)
{
    std::lock_guard<std::mutex> lock(m_messagesMutex);
    if (messages.empty())
        return nullptr;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(messages.data());
    const uintptr_t end = begin + messages.size() * sizeof(msg_buffer_mem);
    if (wrId < begin || wrId >= end || (wrId - begin) % sizeof(msg_buffer_mem) != 0)
        return nullptr;
    return &messages[(wrId - begin) / sizeof(msg_buffer_mem)];
}

void HALGvspRDMA::RefuseCompletion(const char* why, uint64_t value)
{
    // Counted and logged only; the stream goes on. The value is clamped so that the cast to int
    // cannot turn negative: 5000000000 is logged as 2147483647.
    ++m_refusedCompletions;
    HLogger::Error((std::string("GenTL::HALGvspRDMA::on_completion(): completion refused: ") + why).c_str(),
                   static_cast<int>(std::min<uint64_t>(value, INT32_MAX)));
}

// Returns non-zero only for a failed completion, which makes the polling thread stop the stream.
// Refused completions and other opcodes return 0.
int32_t HALGvspRDMA::on_completion(const RdmaCompletion& completion)
{
    if (!completion.success) {
        // The verbs API defines only these four fields when a completion has failed, so the opcode
        // and byte length are not looked at on this path.
        const std::string status = Decimal(static_cast<uint32_t>(completion.status));
        const std::string wrId = Decimal(completion.wrId);
        const std::string qp = Decimal(completion.qpNum);
        const std::string vendor = Decimal(completion.vendorError);
        HLogger::Error(loc::al("GenTL::HALGvspRDMA::on_completion(): CQE Error. status: [{0}], wr_id: [{1}], "
                               "qp_num: [{2}], vendor_err: [{3}]",
                               {status.c_str(), wrId.c_str(), qp.c_str(), vendor.c_str()})
                           .c_str());
        return -1;
    }
    if (completion.opcode == RdmaCompletion::Opcode::kReceive)
        on_receive_completion(completion);
    else if (completion.opcode == RdmaCompletion::Opcode::kSend)
        on_send_completion(completion);
    return 0;
}

void HALGvspRDMA::on_receive_completion(const RdmaCompletion& completion)
{
    // The work-request id comes back from the device layer: only the address
    // of one of our receive messages is taken as a message.
    msg_buffer_mem* message = FindMessage(m_rdmaStream.recv_msgs, completion.wrId);
    if (message == nullptr) {
        RefuseCompletion("receive for an unknown work request", completion.wrId);
        return;
    }
    // The receive is spent either way: the camera has one fewer to fill.
    const bool spent = --m_rdmaStream.credits == 0;
    // A count equal to the area's length is valid. A larger one would send the grab thread past
    // the end of the area, so such a message never reaches completed_queue.
    if (completion.byteLength > message->length) {
        RefuseCompletion("receive longer than its area", completion.byteLength);
    } else {
        // Written before the message is queued: the grab thread copies it under completed_mutex
        // and so sees the new length.
        message->received_length = completion.byteLength;
        // The leader is signalled before its message is queued, so a leader waiter can wake
        // slightly before GetNextRdmaBuffer has anything to return.
        if (message->buffer_type == RDMA_BUFFER_LEADER && m_rdmaStream.on_leader)
            m_rdmaStream.on_leader();
        {
            std::lock_guard<std::mutex> lock(m_rdmaStream.completed_mutex);
            m_rdmaStream.completed_queue.push_back(message);
        }
        m_rdmaStream.completed_cond.notify_all();
    }
    // Only the step from 1 to 0 counts as running out; the counter can also go below zero when a
    // receive is handled before the send completion of its credit. The exchange keeps it to one
    // log line until on_send_completion clears the flag.
    if (spent && !m_rdmaStream.out_of_credits_logged.exchange(true))
        HLogger::Info("GenTL::HALGvspRDMA::on_completion(): Device is out of credits.");
}

void HALGvspRDMA::on_send_completion(const RdmaCompletion& completion)
{
    msg_buffer_mem* message = FindMessage(m_rdmaStream.credit_msgs, completion.wrId);
    if (message == nullptr) {
        RefuseCompletion("send for an unknown work request", completion.wrId);
        return;
    }
    {
        // The send is finished, so the message may be posted again, and the worker may be waiting
        // for exactly this entry.
        std::lock_guard<std::mutex> lock(m_rdmaStream.credit_post_mutex);
        m_rdmaStream.credit_post_queue.push_back(message);
    }
    m_rdmaStream.credit_post_cond.notify_all();
    ++m_rdmaStream.credits;
    m_rdmaStream.out_of_credits_logged = false;
}

// Watches the connection and turns any event other than kOther into a stop of the channel. A
// failed wait does not end this loop, unlike the polling and asynchronous event loops.
void HALGvspRDMA::cm_event_thread_loop()
{
    HLogger::Info("GenTL::HALGvspRDMA::cm_event_thread_loop(): Enter");
    while (!m_rdmaStream.stop_requested) {
        RdmaCmEventKind kind = RdmaCmEventKind::kOther;
        std::string name;
        const int32_t got = m_verbs->WaitCmEvent(kRdmaThreadSliceMs, kind, name);
        if (got < 0) {
            HLogger::Info("GenTL::HALGvspRDMA::cm_event_thread_loop(): rdma_get_cm_event failed.");
            // Without the pause, a wait that fails at once would make this loop spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(kRdmaThreadSliceMs));
            continue;
        }
        if (got == 0)
            continue;
        if (kind == RdmaCmEventKind::kOther) {
            HLogger::Info(
                loc::al("GenTL::HALGvspRDMA::cm_event_thread_loop(): Unexpected [{0}] event received.", {name.c_str()})
                    .c_str());
            continue;
        }
        RequestStop();
        // From here on QueueRdmaBuffer turns buffers away.
        m_rdmaStream.connected = false;
        HLogger::Info(
            loc::al("GenTL::HALGvspRDMA::cm_event_thread_loop(): [{0}] event received.", {name.c_str()}).c_str());
    }
    HLogger::Info("GenTL::HALGvspRDMA::cm_event_thread_loop(): Exit");
}

// Only reports device events and changes no stream state. A failed wait ends this thread alone,
// without asking the others to stop.
void HALGvspRDMA::async_event_thread_loop()
{
    HLogger::Info("GenTL::HALGvspRDMA::async_event_thread_loop(): Enter");
    while (!m_rdmaStream.stop_requested) {
        RdmaAsyncLevel level = RdmaAsyncLevel::kInfo;
        std::string text;
        const int32_t got = m_verbs->WaitAsyncEvent(kRdmaThreadSliceMs, level, text);
        if (got < 0)
            break;
        if (got == 0 || text.empty())
            continue;
        if (level == RdmaAsyncLevel::kFatal)
            HLogger::Fatal(text.c_str());
        else if (level == RdmaAsyncLevel::kError)
            HLogger::Error(text.c_str());
        else
            HLogger::Info(text.c_str());
    }
    HLogger::Info("GenTL::HALGvspRDMA::async_event_thread_loop(): Exit");
}

} // namespace GenTL
