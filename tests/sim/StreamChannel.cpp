/*
 * Builds GVSP blocks from the current registers and settings and sends them as UDP datagrams, with
 * faults added on request. SendFrames makes a block, keeps it in recent_ and passes it to
 * SendBlock, which decides which packets leave and in what order; Resend later looks up the same
 * block and sends the requested packets again. Start must have opened the socket before frames can
 * be sent. mutex_ guards the settings, the next block id and recent_, and is released before the
 * packets of a block go out.
 */
#include "sim/StreamChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "sim/CameraSimulator.h"
#include "sim/ChunkLayout.h"
#include "sim/GvcpProtocol.h"
#include "sim/RegisterSpace.h"

namespace quarn::sim {
namespace {

constexpr uint32_t kFireTestPacket = 0x80000000;
constexpr uint32_t kCapSourcePort = 0x80000000;
constexpr uint32_t kCapLegacyIds = 0x40000000;
constexpr uint32_t kExtendedIdsEnabled = 0x40000000;
// Number of sent blocks kept for resend requests; older ones can no longer be answered.
constexpr size_t kRecentBlocks = 64;
// Tail length of a chunk payload when no well-formed chunks are built.
constexpr uint32_t kChunkBytes = 16;

sockaddr_in Address(uint32_t hostOrder, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(hostOrder);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

StreamChannel::StreamChannel(RegisterSpace& registers) : registers_(registers) {}

StreamChannel::~StreamChannel() { Stop(); }

void StreamChannel::Attach() {
    registers_.Poke(reg::kGvspCapability, kCapSourcePort | kCapLegacyIds);
    // The observer holds this, so the channel must exist as long as packet size writes can arrive.
    // Observers run without the register lock, which lets OnPacketSizeWrite peek and poke.
    registers_.Observe(reg::kStreamPacketSize, [this](uint32_t, uint32_t value) { OnPacketSizeWrite(value); });
}

void StreamChannel::Start() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error("stream channel: no socket");
    // Port 0 lets the system choose a free port; it is read back below and published in the source
    // port register.
    const sockaddr_in any = Address(INADDR_ANY, 0);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        throw std::runtime_error("stream channel: bind failed");
    // Packets larger than the path MTU fail instead of being fragmented, as the
    // do-not-fragment bit of SCPS asks.
    const int discover = IP_PMTUDISC_DO;
    ::setsockopt(socket_, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof discover);
    // SO_SNDBUFFORCE can exceed the system's limit but needs the CAP_NET_ADMIN privilege. The
    // result is ignored, so without it the channel runs with the default buffer.
    const int sendBuffer = 8 * 1024 * 1024;
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUFFORCE, &sendBuffer, sizeof sendBuffer);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length);
    registers_.Poke(reg::kStreamSourcePort, ntohs(bound.sin_port));
}

void StreamChannel::Stop() {
    if (socket_ >= 0) ::close(socket_);
    // With -1 a second Stop, such as the destructor's, does nothing, and SendFrames and Resend
    // return early.
    socket_ = -1;
}

void StreamChannel::SetFaults(StreamFaults faults) {
    std::lock_guard lock(mutex_);
    // Reseeding on every call makes the same seed repeat the same sequence of loss draws.
    random_.seed(faults.seed);
    faults_ = std::move(faults);
}

void StreamChannel::SetEventSource(EventSource source) {
    std::lock_guard lock(mutex_);
    eventSource_ = std::move(source);
}

void StreamChannel::SetFirstBlockId(uint64_t blockId) {
    std::lock_guard lock(mutex_);
    nextBlockId_ = blockId;
}

void StreamChannel::SetPayloadType(uint16_t payloadType) {
    std::lock_guard lock(mutex_);
    payloadType_ = payloadType;
}

void StreamChannel::SetWellFormedChunks(bool wellFormed) {
    std::lock_guard lock(mutex_);
    wellFormedChunks_ = wellFormed;
}

bool StreamChannel::ExtendedIds() const {
    return (registers_.Peek(reg::kGvspConfiguration) & kExtendedIdsEnabled) != 0;
}

uint32_t StreamChannel::PacketSize() const { return registers_.Peek(reg::kStreamPacketSize) & 0xFFFF; }

// The caller holds mutex_, since the payload type, chunk setting and faults are read here. Peek
// takes the register space's own lock inside it. The result is a snapshot: later register writes
// do not change a block already built.
GvspBlock StreamChannel::BlockFor(uint64_t blockId) const {
    GvspBlock block;
    block.blockId = blockId;
    block.extendedIds = ExtendedIds();
    block.payloadType = payloadType_;
    block.pixelFormat = registers_.Peek(feature::kPixelFormat);
    block.width = registers_.Peek(feature::kWidth);
    block.height = registers_.Peek(feature::kHeight);
    block.trailerHeight = block.height;
    block.timestamp = 1000 + blockId;
    // PFNC codes carry their bits per pixel in bits 16 to 23.
    const uint64_t bits = uint64_t{block.width} * block.height * ((block.pixelFormat >> 16) & 0xFF);
    const auto image = static_cast<uint32_t>(std::min<uint64_t>(bits / 8, UINT32_MAX));
    const bool chunks = payloadType_ == 0x0004 || payloadType_ == 0x4001;
    if (chunks && wellFormedChunks_)
        block.chunkTail = BuildChunkTail(payloadType_, blockId, payloadType_ == 0x0004 ? 0 : image,
                                         faults_.corruptCrc.count(blockId) != 0);
    const uint32_t tail = block.chunkTail.empty() ? kChunkBytes : static_cast<uint32_t>(block.chunkTail.size());
    // With a 460800-byte image and a 16-byte tail, type 0x0004 announces 16 bytes, 0x4001
    // announces 460816 and other types 460800.
    block.payloadBytes = payloadType_ == 0x0004 ? tail : payloadType_ == 0x4001 ? image + tail : image;
    block.chunkLayoutId = payloadType_ == 0x0001 ? 0 : 7;
    return block;
}

GvspBlock StreamChannel::NextBlock() const {
    std::lock_guard lock(mutex_);
    // Does not advance nextBlockId_, so asking again before a frame is sent gives the same id.
    return BlockFor(nextBlockId_);
}

// Reads the destination registers for each packet, so a change of address or port takes effect in
// the middle of a frame.
void StreamChannel::SendPacket(std::span<const uint8_t> bytes) {
    const uint32_t address = registers_.Peek(reg::kStreamDestination);
    const uint16_t port = static_cast<uint16_t>(registers_.Peek(reg::kStreamChannelPort));
    const sockaddr_in to = Address(address, port);
    // A full send queue is retried until the packet gets through, so that the simulator adds no
    // losses of its own; other errors, such as a packet above the path MTU, are not retried.
    while (::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0 &&
           (errno == ENOBUFS || errno == EAGAIN))
        std::this_thread::yield();
    packetsSent_.fetch_add(1);
}

void StreamChannel::SendRaw(std::span<const uint8_t> datagram) { SendPacket(datagram); }

// Opens a socket for this one datagram, because the sender's address is fixed by bind and the
// channel's own socket must keep its address. The datagram is not counted in packetsSent_.
void StreamChannel::SendRawFrom(uint32_t sourceAddress, std::span<const uint8_t> datagram) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in from = Address(sourceAddress, 0);
    const sockaddr_in to = Address(registers_.Peek(reg::kStreamDestination),
                                   static_cast<uint16_t>(registers_.Peek(reg::kStreamChannelPort)));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("stream channel: cannot bind the other sender's address");
    }
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(fd);
}

void StreamChannel::OnPacketSizeWrite(uint32_t value) {
    // Without the test bit the write just changes the packet size, which WriteBlock has already
    // stored.
    if ((value & kFireTestPacket) == 0) return;
    // Clears the test bit, so that it reads back as 0. Poke does not call observers, so this does
    // not run the handler again.
    registers_.Poke(reg::kStreamPacketSize, value & ~kFireTestPacket);
    const uint32_t size = value & 0xFFFF;
    if (socket_ < 0 || size <= 28 || registers_.Peek(reg::kStreamChannelPort) == 0) return;
    // The packet size includes the 20-byte IPv4 and 8-byte UDP headers: a size of 1500 sends 1472
    // zero bytes. The test above keeps the subtraction from wrapping.
    std::vector<uint8_t> test(size - 28, 0);
    const uint32_t address = registers_.Peek(reg::kStreamDestination);
    const sockaddr_in to = Address(address, static_cast<uint16_t>(registers_.Peek(reg::kStreamChannelPort)));
    // Too large for the link: the send fails and no test packet arrives.
    if (::sendto(socket_, test.data(), test.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(test.size()))
        testPackets_.fetch_add(1);
}

// Waits for the packet delay register, counted in ticks of the timestamp clock: 1000 ticks at
// 125000000 Hz are 8000 ns. A frequency of 0 means no wait, which also avoids dividing by zero.
void StreamChannel::Pace() {
    const uint32_t delay = registers_.Peek(reg::kStreamPacketDelay);
    if (delay == 0) return;
    const uint64_t frequency =
        uint64_t{registers_.Peek(reg::kTickFrequencyHigh)} << 32 | registers_.Peek(reg::kTickFrequencyLow);
    if (frequency == 0) return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(uint64_t{delay} * 1'000'000'000 / frequency));
}

// Payload packet ids start at 1, as id 0 is the leader. With 1000 bytes per packet and 2500 in the
// block, packet 3 starts at offset 2000 and carries 500 bytes; packet 4 would start past the end
// and is not sent.
void StreamChannel::SendPayload(const GvspBlock& block, const GvspLayout& layout, uint32_t packetId, uint16_t status) {
    const uint64_t offset = uint64_t{packetId - 1} * layout.payloadPerPacket;
    if (offset >= block.payloadBytes) return;
    std::vector<uint8_t> bytes(std::min<uint64_t>(layout.payloadPerPacket, block.payloadBytes - offset));
    FillPayload(block, offset, bytes);
    SendPacket(BuildPayload(block, packetId, bytes, status));
    Pace();
}

void StreamChannel::SendOtherIdForm(const StreamFaults& faults, const GvspBlock& block, uint8_t format,
                                    uint32_t packetId) {
    if (!faults.otherIdForm.count(format)) return;
    GvspBlock other = block;
    other.extendedIds = !block.extendedIds;
    other.width = block.width + 8;  // taken as the frame's leader, it would change the image
    other.height = block.height / 2;
    other.trailerHeight = 1;
    if (format == 1) {
        SendPacket(BuildLeader(other));
    } else if (format == 2) {
        SendPacket(BuildTrailer(other, packetId));
    } else {
        // Sized by the layout of the other id form, whose header length differs from the block's.
        const std::vector<uint8_t> junk(LayoutFor(other, PacketSize()).payloadPerPacket, 0xEE);
        SendPacket(BuildPayload(other, packetId, junk));
    }
}

// Sends one block as leader, payload packets and trailer. The send order is worked out first and
// carried out afterwards, so that losses, swaps and extra copies can be combined.
void StreamChannel::SendBlock(const GvspBlock& block) {
    const GvspLayout layout = LayoutFor(block, PacketSize());
    StreamFaults faults;
    {
        std::lock_guard lock(mutex_);
        // Works on a copy, so the lock is not held while packets are paced, and a SetFaults call
        // during the block applies from the next one.
        faults = faults_;
    }
    std::bernoulli_distribution lose(faults.lossRatio);
    // A dropped leader takes its impostor with it; the trailer below is treated the same way.
    if (!faults.dropLeader.count(block.blockId)) {
        SendOtherIdForm(faults, block, 1, 0);
        SendPacket(BuildLeader(block));
    }
    const auto tail = faults.dropTail.find(block.blockId);
    // Of 10 packets with a tail of 3, the last one sent is 7. The minimum stops a tail longer than
    // the block from wrapping below 0.
    const uint32_t lastSent = tail == faults.dropTail.end() ? layout.dataPackets
                                                            : layout.dataPackets - std::min(tail->second, layout.dataPackets);
    const auto dropped = faults.dropPayload.find(block.blockId);
    std::vector<std::pair<uint32_t, bool>> order;  // packet id, sent for real
    for (uint32_t id = 1; id <= layout.dataPackets; ++id) {
        // A random draw is made only for packets not already lost by the other rules, so those
        // rules shift which packets later draws hit.
        const bool lost = id > lastSent || (dropped != faults.dropPayload.end() && dropped->second.count(id)) ||
                          (faults.lossRatio > 0 && lose(random_));
        // Lost packets stay in the list when a foreign source is set, since its copy is still sent
        // for them.
        if (!lost || faults.foreignSource != 0) order.emplace_back(id, !lost);
    }
    // Packets 1 2 3 4 5 leave as 2 1 4 3 5; an odd last one keeps its place.
    if (faults.reorder)
        for (size_t i = 0; i + 1 < order.size(); i += 2) std::swap(order[i], order[i + 1]);
    for (const auto& [id, real] : order) {
        if (faults.foreignSource != 0) {
            const std::vector<uint8_t> junk(layout.payloadPerPacket, 0xEE);
            SendRawFrom(faults.foreignSource, BuildPayload(block, id, junk));
        }
        if (!real) continue;
        SendOtherIdForm(faults, block, 3, id);
        SendPayload(block, layout, id, 0);
        if (faults.duplicate) SendPayload(block, layout, id, 0);
    }
    if (!faults.dropTrailer.count(block.blockId)) {
        SendOtherIdForm(faults, block, 2, layout.TrailerId());
        SendPacket(BuildTrailer(block, layout.TrailerId()));
    }
}

bool StreamChannel::SendFrames(uint32_t count, double frameRate) {
    if (socket_ < 0 || registers_.Peek(reg::kStreamChannelPort) == 0) return false;
    const auto period = frameRate > 0 ? std::chrono::duration<double>(1.0 / frameRate) : std::chrono::duration<double>(0);
    // Due times add up from the start rather than from the end of each send, so sending time does
    // not slow the rate: at 50 frames per second they are 20, 40 and 60 ms. At rate 0 the due time
    // stays at the start and no sleep happens.
    auto due = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < count; ++i) {
        GvspBlock block;
        {
            std::lock_guard lock(mutex_);
            block = BlockFor(nextBlockId_);
            if (eventSource_) {
                // The source runs with mutex_ held, so it must not call this channel's setters or
                // NextBlock, which would deadlock. The bytes are kept with the block, so a resend
                // repeats them without asking the source again.
                block.payload = std::make_shared<const std::vector<uint8_t>>(eventSource_(block.blockId));
                block.payloadBytes = static_cast<uint32_t>(block.payload->size());
                block.pixelFormat = 0x01080001;
                block.width = 1;
                block.height = block.trailerHeight = block.payloadBytes;
            }
            // Stored before sending, so that a resend request arriving while the block is still
            // going out finds it.
            recent_.push_back(block);
            if (recent_.size() > kRecentBlocks) recent_.pop_front();
            // Block id 0 is never used: 16-bit ids wrap from 0xFFFF to 1.
            nextBlockId_ = block.extendedIds ? (nextBlockId_ == UINT64_MAX ? 1 : nextBlockId_ + 1)
                                             : (nextBlockId_ >= 0xFFFF ? 1 : nextBlockId_ + 1);
        }
        SendBlock(block);
        due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(due);
    }
    return true;
}

// Answers from the stored block, with the resend status in each packet. A block that has left
// recent_ gets no answer, and the loss, order and duplicate faults are not applied.
void StreamChannel::Resend(const ResendRecord& record) {
    GvspBlock block;
    {
        std::lock_guard lock(mutex_);
        if (faults_.neverResend) return;
        // The id form must match too, as the same number can occur in both forms.
        const auto found = std::find_if(recent_.begin(), recent_.end(), [&](const GvspBlock& b) {
            return b.blockId == record.blockId && b.extendedIds == record.extendedIds;
        });
        if (found == recent_.end()) return;
        block = *found;
    }
    if (socket_ < 0) return;
    const GvspLayout layout = LayoutFor(block, PacketSize());
    // Cuts the range at the trailer, so a request up to 0xFFFFFFFF ends there. A first packet
    // beyond the last sends nothing.
    const uint32_t last = std::min(record.lastPacket, layout.TrailerId());
    for (uint32_t id = record.firstPacket; id <= last; ++id) {
        if (id == 0)
            SendPacket(BuildLeader(block, status::kPacketResend));
        else if (id == layout.TrailerId())
            SendPacket(BuildTrailer(block, id, status::kPacketResend));
        else
            SendPayload(block, layout, id, status::kPacketResend);
        resendsSent_.fetch_add(1);
    }
}

}  // namespace quarn::sim
