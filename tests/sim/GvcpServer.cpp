/*
 * Answers GVCP commands on a UDP socket from a single thread and bends the answers as a fault
 * script asks. Loop receives a datagram, and Serve records it, checks it, consults the script and
 * the handler and builds the acknowledge. Deliver then applies the faults that concern
 * transmission, and Schedule sends at once or queues in outbox_ until the datagram is due. The
 * outbox needs no lock because other threads touch it only after the join in Stop, while the
 * request records are shared with callers under recordMutex_.
 */
#include "sim/GvcpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/GvcpProtocol.h"
#include "sim/WireBytes.h"

namespace quarn::sim {
namespace {

// Upper bound of one poll wait, so the handler's Tick keeps running while no datagrams arrive.
constexpr int kTickMs = 20;
constexpr size_t kReceiveBuffer = 2048;

sockaddr_in ToSockaddr(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

// Without a wanted ID the next one is used, skipping 0: 7 gives 8, and 0xFFFF wraps to 0 and gives
// 1.
uint16_t OtherId(uint16_t id, uint16_t wanted) {
    if (wanted != 0) return wanted;
    const uint16_t next = static_cast<uint16_t>(id + 1);
    return next == 0 ? 1 : next;
}

}  // namespace

// The four 16-bit fields make an 8-byte header with the ID in bytes 6 and 7, where Deliver patches
// it. The length field has 16 bits, so the body must stay below 64 KiB.
std::vector<uint8_t> BuildAck(uint16_t status, uint16_t ackCode, uint16_t ackId, std::span<const uint8_t> body) {
    return WireWriter()
        .U16(status)
        .U16(ackCode)
        .U16(static_cast<uint16_t>(body.size()))
        .U16(ackId)
        .Bytes(body)
        .Take();
}

// Both references are used from the server thread, so handler and script must outlive it.
GvcpServer::GvcpServer(GvcpHandler& handler, FaultScript& faults) : handler_(handler), faults_(faults) {}

GvcpServer::~GvcpServer() { Stop(); }

void GvcpServer::Start(uint32_t bindAddress, uint16_t port) {
    // Going on would overwrite the open descriptors, and assigning to a joinable std::thread
    // terminates the process.
    if (thread_.joinable()) throw std::logic_error("server already started");
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int on = 1;
    sockaddr_in local = ToSockaddr(Endpoint{bindAddress, port});
    socklen_t length = sizeof local;
    // SO_BROADCAST is required because Serve may address a reply to INADDR_BROADCAST, which the
    // kernel otherwise refuses to send.
    if (socket_ < 0 || wakeFd_ < 0 || setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        // Copied before Stop, because its close calls may change errno.
        const std::string reason = strerror(errno);
        Stop();
        throw std::runtime_error("cannot bind the GVCP port " + std::to_string(port) + ": " + reason);
    }
    // getsockname has replaced a requested port 0 with the port the kernel picked.
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { Loop(); });
}

// Each step checks whether there is something to undo, so this also serves a Start that failed
// halfway and a second call. Acknowledges still queued are dropped; the request records stay.
void GvcpServer::Stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
        // The thread must be gone before the descriptors it polls are closed and the outbox is
        // cleared without a lock.
        thread_.join();
    }
    if (socket_ >= 0) close(socket_);
    if (wakeFd_ >= 0) close(wakeFd_);
    socket_ = wakeFd_ = -1;
    outbox_.clear();
}

std::vector<RequestRecord> GvcpServer::Requests() const {
    std::lock_guard lock(recordMutex_);
    return requests_;
}

// Counts commands that got no answer too, since Serve records them before it decides on one.
size_t GvcpServer::RequestCount(uint16_t commandCode) const {
    std::lock_guard lock(recordMutex_);
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                             [&](const RequestRecord& r) { return r.command == commandCode; }));
}

void GvcpServer::ClearRequests() {
    std::lock_guard lock(recordMutex_);
    requests_.clear();
}

// Waits until the earliest queued datagram is due, but no longer than a tick: with datagrams due
// in 7 and 50 ms it returns 7, with an empty outbox 20. Overdue ones give 0.
int GvcpServer::PollTimeoutMs() const {
    int timeout = kTickMs;
    const auto now = std::chrono::steady_clock::now();
    for (const Outgoing& out : outbox_) {
        // The cast drops fractions, so 4.7 ms becomes 4 and the loop wakes early rather than late.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(out.due - now).count();
        timeout = std::min<int>(timeout, static_cast<int>(std::max<long long>(wait, 0)));
    }
    return timeout;
}

void GvcpServer::Loop() {
    std::vector<uint8_t> buffer(kReceiveBuffer);
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = poll(fds, 2, PollTimeoutMs());
        // After EINTR revents is still 0, so the round only handles due datagrams and the tick.
        if (ready < 0 && errno != EINTR) break;
        // Checked before the socket, so that steady traffic cannot hold up Stop.
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // MSG_DONTWAIT keeps the thread from blocking, and Stop from hanging, if the datagram
            // poll announced is no longer there.
            const ssize_t received = recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                              reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received >= 0)
                Serve(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(received)),
                      Endpoint{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)});
        }
        SendDue();
        handler_.Tick();
    }
}

void GvcpServer::Serve(std::span<const uint8_t> datagram, const Endpoint& from) {
    WireReader header(datagram);
    const uint8_t key = header.U8();
    GvcpRequest request;
    request.flags = header.U8();
    request.command = header.U16();
    const uint16_t length = header.U16();
    request.requestId = header.U16();
    request.from = from;
    if (!header.Ok() || key != kCommandKey) return;  // not a GVCP command: a camera ignores it
    {
        // Recorded before the script is asked, so silenced and malformed commands show up as well.
        // The datagram is copied because the span points into the buffer that Loop reuses.
        std::lock_guard lock(recordMutex_);
        requests_.push_back(RequestRecord{request.flags, request.command, request.requestId, length, from,
                                          std::vector<uint8_t>(datagram.begin(), datagram.end())});
    }
    const std::optional<Fault> fault = faults_.Take(request.command);
    if (fault && fault->kind == FaultKind::kSilence) return;
    const bool ackRequired = (request.flags & flag::kAckRequired) != 0;
    const uint16_t ackCode = AckCodeFor(request.command);

    // A command longer than one GVCP message, or longer than the datagram, is malformed.
    if (header.Remaining() < length || length > kMaxBody) {
        // The null fault sends this acknowledge unbent, and the handler never sees the command.
        if (ackRequired) Deliver(nullptr, BuildAck(status::kInvalidHeader, ackCode, request.requestId, {}), from, {});
        return;
    }
    // Bytes beyond the stated length are left out. The body is a view of the receive buffer, valid
    // only while the request is being served.
    request.body = datagram.subspan(kHeaderSize, length);

    if (fault && fault->kind == FaultKind::kReplaceAck) {
        std::vector<uint8_t> raw = fault->rawAck;
        // The request's own ID is patched in so that the client can match the scripted bytes to
        // its request: 0x1234 puts 0x12 in byte 6 and 0x34 in byte 7. Shorter scripts have no
        // complete header and go out unchanged.
        if (raw.size() >= kHeaderSize) {
            raw[6] = static_cast<uint8_t>(request.requestId >> 8);
            raw[7] = static_cast<uint8_t>(request.requestId);
        }
        Deliver(nullptr, std::move(raw), from, {});
        return;
    }
    std::optional<GvcpReply> reply;
    // Without keepBody the handler is bypassed, so the command fails without taking effect. With
    // keepBody it is carried out and only the status is replaced below.
    if (fault && fault->kind == FaultKind::kStatus && !fault->keepBody)
        reply = GvcpReply{fault->status, ErrorAckBody(request.command, request.body)};
    else
        reply = handler_.Handle(request);
    // The handler has already run, so a command that asks for no acknowledge still takes effect.
    if (!reply || !ackRequired) return;
    if (fault && fault->kind == FaultKind::kStatus) reply->status = fault->status;

    const Endpoint to = reply->broadcast ? Endpoint{INADDR_BROADCAST, from.port} : from;
    Deliver(fault ? &*fault : nullptr, BuildAck(reply->status, ackCode, request.requestId, reply->body), to,
            reply->delay);
}

// Callers pass a fault only with an acknowledge from BuildAck, so bytes 6 and 7 exist.
void GvcpServer::Deliver(const Fault* fault, std::vector<uint8_t> ack, const Endpoint& to,
                         std::chrono::milliseconds delay) {
    if (fault == nullptr) {
        Schedule(std::move(ack), to, delay);
        return;
    }
    WireReader header(ack);
    header.Skip(6);
    const uint16_t id = header.U16();
    switch (fault->kind) {
        case FaultKind::kWrongRequestId: {
            std::vector<uint8_t> wrong = ack;
            const uint16_t other = OtherId(id, fault->wrongId);
            wrong[6] = static_cast<uint8_t>(other >> 8);
            wrong[7] = static_cast<uint8_t>(other);
            Schedule(std::move(wrong), to, delay);
            // Queued second with the same delay, so the correct acknowledge follows the wrong one.
            if (fault->thenCorrectAck) Schedule(std::move(ack), to, delay);
            return;
        }
        case FaultKind::kShortAck:
            // The minimum keeps resize from padding the acknowledge with zeros. The length field
            // in the header still states the full body.
            ack.resize(std::min(ack.size(), fault->length));
            Schedule(std::move(ack), to, delay);
            return;
        case FaultKind::kDuplicateAck:
            // copies is the total, not the number of extras: 2 sends two datagrams, 0 none.
            for (int i = 0; i < fault->copies; ++i) Schedule(ack, to, delay);
            return;
        case FaultKind::kDelayAck:
            Schedule(std::move(ack), to, delay + fault->delay);
            return;
        case FaultKind::kPendingAck: {
            const std::vector<uint8_t> body = WireWriter().U16(0).U16(fault->pendingMs).Take();
            const std::vector<uint8_t> pending = BuildAck(status::kSuccess, command::kPendingAck, id, body);
            // With no base delay, three pending acknowledges 50 ms apart leave after 0, 50 and 100
            // ms. The real answer is timed by fault->delay alone, not by the last of them.
            for (int i = 0; i < fault->pendingCount; ++i) Schedule(pending, to, delay + i * fault->pendingInterval);
            if (!fault->withholdAnswer) Schedule(std::move(ack), to, delay + fault->delay);
            return;
        }
        default:
            // kStatus ends up here, as Serve has already put its status into the acknowledge.
            Schedule(std::move(ack), to, delay);
    }
}

void GvcpServer::Schedule(std::vector<uint8_t> bytes, const Endpoint& to, std::chrono::milliseconds delay) {
    // The direct path needs an empty outbox; otherwise this datagram could overtake queued ones
    // that are already due.
    if (delay.count() <= 0 && outbox_.empty()) {
        SendNow(bytes, to);
        return;
    }
    outbox_.push_back(Outgoing{std::chrono::steady_clock::now() + delay, std::move(bytes), to});
    SendDue();
}

void GvcpServer::SendDue() {
    const auto now = std::chrono::steady_clock::now();
    // Send in due order; datagrams due at the same time keep the order they were queued in.
    std::stable_sort(outbox_.begin(), outbox_.end(), [](const Outgoing& a, const Outgoing& b) { return a.due < b.due; });
    // After the sort the due datagrams form a prefix, which is sent and erased as one range.
    auto firstLater = std::find_if(outbox_.begin(), outbox_.end(), [&](const Outgoing& o) { return o.due > now; });
    for (auto it = outbox_.begin(); it != firstLater; ++it) SendNow(it->bytes, it->to);
    outbox_.erase(outbox_.begin(), firstLater);
}

void GvcpServer::SendNow(const std::vector<uint8_t>& bytes, const Endpoint& to) const {
    const sockaddr_in address = ToSockaddr(to);
    sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace quarn::sim
