/*
 * Sends event messages to the host named in the registers and tracks their acknowledges. Send
 * stores a record in outstanding_ and transmits it; the thread in Loop then matches incoming
 * acknowledges to records in Receive and repeats overdue messages in ResendDue. A record that
 * becomes done wakes the callers of WaitForOutcome. The records and the received lists are shared
 * under mutex_, which is released before datagrams are sent. Start must come before Send, since
 * nothing leaves without a socket.
 */
#include "sim/MessageChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/GvcpProtocol.h"
#include "sim/WireBytes.h"

namespace quarn::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kCapabilitySourcePort = 0x80000000;
constexpr size_t kTraversalSize = 4;
// Bounds how long the thread sleeps, and so how late it notices that a resend is due.
constexpr int kPollMs = 5;
// Four 16-bit fields and two 64-bit ones.
constexpr size_t kExtendedItemSize = 24;

sockaddr_in ToAddress(uint32_t address, uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address);
    out.sin_port = htons(port);
    return out;
}

// An extended item starts with its own size including the data behind it, so 10 data bytes give
// 34. A standard item has 0 there, takes 16 bytes and keeps only the low 16 bits of the block ID.
void AppendItem(WireWriter& out, const EventItem& item, bool extended, size_t extraBytes) {
    if (extended) {
        out.U16(static_cast<uint16_t>(kExtendedItemSize + extraBytes)).U16(item.eventId).U16(item.streamChannel).U16(0);
        out.U64(item.blockId).U64(item.timestamp);
    } else {
        out.U16(0).U16(item.eventId).U16(item.streamChannel).U16(static_cast<uint16_t>(item.blockId));
        out.U64(item.timestamp);
    }
}

}  // namespace

// The registers are read from the channel's thread as well, so they must outlive it.
MessageChannel::MessageChannel(RegisterSpace& registers) : registers_(registers) {}

MessageChannel::~MessageChannel() { Stop(); }

void MessageChannel::Start(uint32_t bindAddress) {
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sockaddr_in local = ToAddress(bindAddress, 0);
    socklen_t length = sizeof local;
    if (socket_ < 0 || wakeFd_ < 0 || bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        // Saved first, because Stop closes descriptors and may change errno.
        const std::string reason = std::strerror(errno);
        Stop();
        throw std::runtime_error("cannot bind the message channel socket: " + reason);
    }
    port_ = ntohs(local.sin_port);
    // The registers are filled in before the thread starts, so its first pass already finds a
    // timeout and a retry count.
    registers_.Poke(reg::kMessageChannelSourcePort, port_);
    registers_.Poke(reg::kMessageChannelCapability, registers_.Peek(reg::kMessageChannelCapability) | kCapabilitySourcePort);
    // Only zeros are replaced, so values set before Start survive.
    if (registers_.Peek(reg::kMessageChannelTimeout) == 0) registers_.Poke(reg::kMessageChannelTimeout, kDefaultTimeoutMs);
    if (registers_.Peek(reg::kMessageChannelRetries) == 0) registers_.Poke(reg::kMessageChannelRetries, kDefaultRetries);
    thread_ = std::thread(&MessageChannel::Loop, this);
}

void MessageChannel::Stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
        // Joined before mutex_ is taken below: the thread locks it too, and waiting for the thread
        // while holding it would deadlock.
        thread_.join();
    }
    if (socket_ >= 0) close(socket_);
    if (wakeFd_ >= 0) close(wakeFd_);
    socket_ = wakeFd_ = -1;
    std::lock_guard lock(mutex_);
    // Ends open requests as unacknowledged, so that waiting callers return now instead of at their
    // time limit.
    for (auto& [id, request] : outstanding_) request.done = true;
    outcome_.notify_all();
}

std::vector<uint8_t> MessageChannel::Encode(const EventMessage& message, uint16_t requestId) {
    WireWriter body;
    if (message.withData) {
        // A message with data carries one event: the first of the list, or a default item if the
        // list is empty.
        const EventItem item = message.events.empty() ? EventItem{} : message.events.front();
        AppendItem(body, item, message.extendedIds, message.data.size());
        body.Bytes(message.data);
    } else {
        for (const EventItem& item : message.events) AppendItem(body, item, message.extendedIds, 0);
    }
    const uint8_t flags = static_cast<uint8_t>((message.ackRequired ? eventcmd::kFlagAckRequired : 0) |
                                               (message.extendedIds ? eventcmd::kFlagExtendedIds : 0));
    WireWriter out;
    out.U8(kCommandKey).U8(flags).U16(message.withData ? eventcmd::kEventData : eventcmd::kEvent);
    out.U16(static_cast<uint16_t>(body.Data().size())).U16(requestId).Bytes(body.Data());
    return out.Take();
}

std::optional<uint16_t> MessageChannel::Send(const EventMessage& message) {
    std::unique_lock lock(mutex_);
    // Checked before an ID is taken, so a closed channel uses up none.
    if ((registers_.Peek(reg::kMessageChannelPort) & 0xFFFF) == 0) return std::nullopt;
    const uint16_t requestId = nextRequestId_;
    // Skips 0: 0xFFFF is followed by 1.
    nextRequestId_ = static_cast<uint16_t>(nextRequestId_ == 0xFFFF ? 1 : nextRequestId_ + 1);
    // Recorded before it leaves, so that an acknowledge cannot overtake the record.
    Outstanding& request = outstanding_[requestId];
    // Once the IDs have wrapped, the map may still hold an old record under this one, whose flags
    // must not carry over.
    request = Outstanding{};
    request.bytes = Encode(message, requestId);
    request.transmissions = 1;
    request.due = Clock::now() + std::chrono::milliseconds(registers_.Peek(reg::kMessageChannelTimeout));
    // A message without an acknowledge is finished from the start: it is not resent, and
    // WaitForOutcome returns false for it at once.
    request.done = !message.ackRequired;
    // Copied so that the send below does not read the record without the lock.
    const std::vector<uint8_t> bytes = request.bytes;
    lock.unlock();
    if (SendToHost(bytes)) return requestId;
    lock.lock();
    // A message that never left must not be resent by the thread.
    outstanding_.erase(requestId);
    return std::nullopt;
}

bool MessageChannel::SendRaw(std::span<const uint8_t> datagram) { return SendToHost(datagram); }

// Reads address and port from the registers for each datagram, so a resend goes to the host's
// current destination, not the one at the time of Send.
bool MessageChannel::SendToHost(std::span<const uint8_t> datagram) {
    const uint32_t port = registers_.Peek(reg::kMessageChannelPort) & 0xFFFF;
    if (port == 0 || socket_ < 0) return false;
    const sockaddr_in to = ToAddress(registers_.Peek(reg::kMessageChannelAddress), static_cast<uint16_t>(port));
    return sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(datagram.size());
}

// False covers a request given up, the limit running out and an unknown ID, which does not wait.
// Records stay after their outcome, so this can also be asked late.
bool MessageChannel::WaitForOutcome(uint16_t requestId, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    outcome_.wait_for(lock, limit, [&] {
        const auto found = outstanding_.find(requestId);
        return found == outstanding_.end() || found->second.done;
    });
    const auto found = outstanding_.find(requestId);
    return found != outstanding_.end() && found->second.acknowledged;
}

size_t MessageChannel::Transmissions(uint16_t requestId) const {
    std::lock_guard lock(mutex_);
    const auto found = outstanding_.find(requestId);
    return found == outstanding_.end() ? 0 : found->second.transmissions;
}

std::vector<EventAckRecord> MessageChannel::Acks() const {
    std::lock_guard lock(mutex_);
    return acks_;
}

std::vector<Endpoint> MessageChannel::Traversals() const {
    std::lock_guard lock(mutex_);
    return traversals_;
}

void MessageChannel::Loop() {
    for (;;) {
        pollfd waits[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // An interrupted poll leaves revents at 0, so the round goes straight to the resends.
        if (poll(waits, 2, kPollMs) < 0 && errno != EINTR) return;
        if (waits[1].revents != 0) return;
        if (waits[0].revents & POLLIN) Receive();
        ResendDue();
    }
}

void MessageChannel::Receive() {
    uint8_t datagram[600];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t count =
        recvfrom(socket_, datagram, sizeof datagram, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
    if (count < 0) return;
    const Endpoint sender{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    const auto bytes = std::span<const uint8_t>(datagram, static_cast<size_t>(count));
    std::lock_guard lock(mutex_);
    // Tested before the header is parsed, as four bytes cannot hold one. The size check also keeps
    // out empty datagrams, for which all_of is true.
    if (bytes.size() == kTraversalSize && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) {
        traversals_.push_back(sender);
        return;
    }
    WireReader reader(bytes);
    const uint16_t status = reader.U16();
    const uint16_t ackCode = reader.U16();
    reader.U16();
    const uint16_t ackId = reader.U16();
    // An acknowledge with another status is neither recorded nor matched, so its request goes on
    // being resent.
    if (!reader.Ok() || status != status::kSuccess ||
        (ackCode != eventcmd::kEventAck && ackCode != eventcmd::kEventDataAck))
        return;
    // Kept even if the ID is unknown or already finished, so repeated acknowledges appear once per
    // datagram.
    acks_.push_back(EventAckRecord{ackCode, ackId, sender});
    const auto found = outstanding_.find(ackId);
    // An acknowledge that arrives after the request was given up does not change its outcome.
    if (found != outstanding_.end() && !found->second.done) {
        found->second.acknowledged = true;
        found->second.done = true;
        outcome_.notify_all();
    }
}

// Collects copies of the overdue messages under the lock and sends them after releasing it, so
// that callers are not held up by the socket.
void MessageChannel::ResendDue() {
    std::vector<std::vector<uint8_t>> resends;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        const size_t retries = registers_.Peek(reg::kMessageChannelRetries);
        const std::chrono::milliseconds timeout(registers_.Peek(reg::kMessageChannelTimeout));
        for (auto& [id, request] : outstanding_) {
            if (request.done || now < request.due) continue;
            // The first transmission counts too: with 2 retries and 100 ms, the message leaves at
            // about 0, 100 and 200 ms, and at 300 ms its 3 transmissions exceed 2 and it is given
            // up.
            if (request.transmissions > retries) {
                request.done = true;
                outcome_.notify_all();
                continue;
            }
            ++request.transmissions;
            // Counted from this pass, not from the old due time, so a late pass does not cause a
            // burst of resends.
            request.due = now + timeout;
            resends.push_back(request.bytes);
        }
    }
    for (const auto& bytes : resends) SendToHost(bytes);
}

}  // namespace quarn::sim
