/*
 * Plays a camera that is controlled over GVCP, with its state held mostly in a register space that
 * the constructor maps, fills from the configuration and then watches. Handle takes a request,
 * notes its sender as alive and passes it to the method for its command, which works on the
 * registers and returns a reply or nothing. Observers turn register writes into effects: a new
 * payload size, acquisition on or off, a reset or latched timestamp. The privilege object decides
 * who may read and write, and its state is copied into a register after it changes. Between Start
 * and Stop a thread can send frames at a fixed rate while the acquisition register is set, and
 * Tick takes control away from an application that has fallen silent.
 */
#include "sim/CameraSimulator.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "sim/ChunkLayout.h"
#include "sim/WireBytes.h"

namespace quarn::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kStreamChannelCount = 1;
constexpr uint32_t kMessageChannelCount = 1;
constexpr uint32_t kTimestampReset = 0x1;
constexpr uint32_t kTimestampLatch = 0x2;

std::vector<uint8_t> TextBytes(const std::string& text, size_t width) { return WireWriter().Text(text, width).Take(); }

// The body stays empty unless the caller passes one; the register write and memory commands give
// their acknowledge a body even when they fail.
GvcpReply Fail(uint16_t code, std::vector<uint8_t> body = {}) { return GvcpReply{code, std::move(body)}; }

}  // namespace

CameraSimulator::CameraSimulator(SimulatorConfig config)
    : config_(std::move(config)),
      description_(DeviceDescription::Build(config_.model, config_.manufacturer,
                                            config_.extraFeatures + (config_.chunks ? ChunkFeaturesXml() : ""))),
      registers_(DeviceDescription::kMemoryEnd),
      server_(*this, faults_),
      timestampEpoch_(Clock::now().time_since_epoch().count()) {
    // Observers come last, so none of them runs while the registers are being filled. That is why
    // FillRegisters works out the payload size itself.
    MapRegisters();
    FillRegisters();
    WatchRegisters();
    stream_.Attach();
    stream_.SetWellFormedChunks(config_.chunks);
}

CameraSimulator::~CameraSimulator() { Stop(); }

// The free-running thread starts last because it sends through the stream started first.
void CameraSimulator::Start() {
    stream_.Start();
    server_.Start(config_.bindAddress, config_.port);
    messages_.Start(config_.bindAddress);
    // A rate of 0 starts no thread, which also keeps FreeRun from dividing by zero.
    if (config_.frameRate > 0) {
        // Cleared for a start that follows a Stop. No lock is needed, since the thread that reads
        // the flag does not exist yet.
        freeRunStop_ = false;
        freeRun_ = std::thread([this] { FreeRun(); });
    }
}

// The frame thread is joined before the stream it sends through is stopped. The destructor calls
// this again after an explicit Stop; the joinable check then skips the thread.
void CameraSimulator::Stop() {
    if (freeRun_.joinable()) {
        {
            // Set under the mutex, or the change could fall between FreeRun's check of the flag
            // and its going to sleep, and the notification would be lost. The lock is released
            // before the join because FreeRun needs it to finish.
            std::lock_guard lock(freeRunMutex_);
            freeRunStop_ = true;
        }
        freeRunWake_.notify_all();
        freeRun_.join();
    }
    messages_.Stop();
    server_.Stop();
    stream_.Stop();
}

void CameraSimulator::MapRegisters() {
    using A = RegisterSpace::Access;
    // The access kinds bind requests from outside. The simulator's own Peek and Poke pass them by:
    // it pokes the read-only payload size and peeks at the write-only action device key.
    const struct {
        uint32_t address;
        uint32_t length;
        A access;
    } map[] = {
        {reg::kVersion, 0x14, A::kReadOnly},  // version, device mode, MAC, interface capability
        {reg::kInterfaceConfiguration, 4, A::kReadWrite},
        {reg::kCurrentIp, 4, A::kReadOnly},
        {reg::kCurrentMask, 4, A::kReadOnly},
        {reg::kCurrentGateway, 4, A::kReadOnly},
        {reg::kManufacturerName, reg::kUserDefinedName - reg::kManufacturerName, A::kReadOnly},
        {reg::kUserDefinedName, 16, A::kReadWrite},
        {reg::kFirstUrl, 0x400, A::kReadOnly},
        {reg::kInterfaceCount, 4, A::kReadOnly},
        {reg::kPersistentIp, 4, A::kReadWrite},
        {reg::kPersistentMask, 4, A::kReadWrite},
        {reg::kPersistentGateway, 4, A::kReadWrite},
        {reg::kLinkSpeed, 4, A::kReadOnly},
        {reg::kMessageChannelCount, 12, A::kReadOnly},  // message and stream channels, action signals
        {reg::kActionDeviceKey, 4, A::kWriteOnly},
        {reg::kActiveLinkCount, 4, A::kReadOnly},
        {reg::kGvspCapability, 12, A::kReadOnly},  // GVSP, message channel and GVCP capabilities
        {reg::kHeartbeatTimeout, 4, A::kReadWrite},
        {reg::kTickFrequencyHigh, 8, A::kReadOnly},
        {reg::kTimestampControl, 4, A::kWriteOnly},
        {reg::kTimestampValueHigh, 8, A::kReadOnly},
        {reg::kDiscoveryAckDelay, 8, A::kReadWrite},  // discovery acknowledge delay, GVCP configuration
        {reg::kPendingTimeout, 4, A::kReadOnly},
        {reg::kSwitchoverKey, 4, A::kWriteOnly},
        {reg::kGvspConfiguration, 4, A::kReadWrite},
        {reg::kPhysicalLinkCapability, 4, A::kReadOnly},
        {reg::kPhysicalLinkConfiguration, 4, A::kReadWrite},
        {reg::kScheduledActionQueueSize, 4, A::kReadOnly},
        {reg::kControlPrivilege, 4, A::kReadWrite},
        {reg::kMessageChannelPort, 4, A::kReadWrite},
        {reg::kMessageChannelAddress, 12, A::kReadWrite},  // address, timeout, retry count
        {reg::kMessageChannelSourcePort, 4, A::kReadOnly},
        {reg::kStreamChannelPort, 12, A::kReadWrite},  // port, packet size, packet delay
        {reg::kStreamDestination, 4, A::kReadWrite},
        {reg::kStreamSourcePort, 8, A::kReadOnly},  // source port, capability
        {reg::kStreamConfiguration, 4, A::kReadWrite},
        {reg::kStreamMaxBlockSizeHigh, 8, A::kReadOnly},
        {feature::kWidth, feature::kAreaEnd - feature::kWidth, A::kReadWrite},
        {feature::kPayloadSize, 4, A::kReadOnly},
        {feature::kAcquisitionStart, 8, A::kWriteOnly},
        {feature::kWidthMax, 8, A::kReadOnly},
        {feature::kAcquisitionActive, 4, A::kReadOnly},
    };
    for (const auto& region : map) registers_.Map(region.address, region.length, region.access);
    // The signals lie 0x10 apart, so signal 2 starts at kActionGroupKey0 + 0x20. The 8 bytes hold
    // its group key and group mask.
    for (uint32_t i = 0; i < config_.actionSignals; ++i) registers_.Map(reg::kActionGroupKey0 + 0x10 * i, 8, A::kReadWrite);
    if (config_.manifest) registers_.Map(reg::kManifestTable, 16, A::kReadOnly);
    // One region spans both forms of the description, which requires the zipped one to lie above
    // the plain one. The length is rounded up to whole words, for example from 1001 to 1004 bytes,
    // because ReadMem accepts only multiples of 4 and must still reach the last bytes.
    const uint32_t end = description_.zippedAddress + static_cast<uint32_t>(description_.zipped.size());
    registers_.Map(description_.plainAddress, (end - description_.plainAddress + 3) & ~3u, A::kReadOnly);
}

void CameraSimulator::FillRegisters() {
    const SimulatorConfig& c = config_;
    // The resend bit follows the same setting that makes Handle refuse resend requests, so the
    // camera announces only what it will do.
    const uint32_t capability = gvcpbit::kCapUserDefinedName | gvcpbit::kCapSerialNumber |
                                gvcpbit::kCapHeartbeatDisable | gvcpbit::kCapLinkSpeed |
                                gvcpbit::kCapDiscoveryAckDelay | gvcpbit::kCapDiscoveryAckDelayWritable |
                                gvcpbit::kCapScheduledAction | gvcpbit::kCapAction | gvcpbit::kCapPendingAck |
                                (c.packetResend ? gvcpbit::kCapPacketResend : 0) | gvcpbit::kCapWriteMem |
                                gvcpbit::kCapConcatenation;
    // Values wider or narrower than a register are split or packed here. Version 2.1 becomes
    // 0x00020001, and the MAC 0x001122334455 becomes 0x0011 in the high word and 0x22334455 in the
    // low one.
    const std::pair<uint32_t, uint32_t> words[] = {
        {reg::kVersion, static_cast<uint32_t>(c.versionMajor) << 16 | c.versionMinor},
        {reg::kDeviceMode, 0x80000001},  // big-endian registers, transmitter, UTF-8 texts
        {reg::kMacHigh, static_cast<uint32_t>(c.mac >> 32) & 0xFFFF},
        {reg::kMacLow, static_cast<uint32_t>(c.mac)},
        {reg::kInterfaceCapability, 0x7},
        {reg::kInterfaceConfiguration, c.ipConfigOptions},
        {reg::kCurrentIp, c.ip},
        {reg::kCurrentMask, c.mask},
        {reg::kCurrentGateway, c.gateway},
        {reg::kInterfaceCount, 1},
        {reg::kPersistentIp, c.ip},
        {reg::kPersistentMask, c.mask},
        {reg::kPersistentGateway, c.gateway},
        {reg::kLinkSpeed, 1000},
        {reg::kMessageChannelCount, kMessageChannelCount},
        {reg::kStreamChannelCount, kStreamChannelCount},
        {reg::kActionSignalCount, c.actionSignals},
        {reg::kActiveLinkCount, 1},
        {reg::kGvcpCapability, capability},
        {reg::kHeartbeatTimeout, c.heartbeatTimeoutMs},
        {reg::kTickFrequencyHigh, static_cast<uint32_t>(c.tickFrequency >> 32)},
        {reg::kTickFrequencyLow, static_cast<uint32_t>(c.tickFrequency)},
        {reg::kPendingTimeout, c.pendingTimeoutMs},
        {reg::kScheduledActionQueueSize, 4},
        {reg::kStreamPacketSize, 1500},
        {reg::kStreamMaxBlockSizeHigh, static_cast<uint32_t>(c.maxBlockSize >> 32)},
        {reg::kStreamMaxBlockSizeLow, static_cast<uint32_t>(c.maxBlockSize)},
        {feature::kWidth, c.width},
        {feature::kHeight, c.height},
        {feature::kPixelFormat, feature::kPixelFormatMono8},
        {feature::kWidthMax, c.widthMax},
        {feature::kHeightMax, c.heightMax},
    };
    for (const auto& [address, value] : words) registers_.Poke(address, value);
    // Must follow the loop above, which has written the capability word without the manifest bit;
    // here the word is replaced by one that has it.
    if (c.manifest) {
        registers_.Poke(reg::kGvcpCapability, capability | gvcpbit::kCapManifestTable);
        registers_.Poke(reg::kManifestTable, 1u << 26);  // one entry
        // File version 1.2.3 in bits 31-14, schema version 1.1 in bits 13-2.
        registers_.Poke(reg::kManifestTable + 8, 1u << 26 | 2u << 20 | 3u << 14 | 1u << 8 | 1u << 2);
        // The entry points at the first URL register, so a client that goes through the manifest
        // ends at the same description as one that reads that URL directly.
        registers_.Poke(reg::kManifestTable + 12, reg::kFirstUrl);
    }
    // Each entry is an address with a text and the width of its field. The second URL gets the
    // form that the first does not use, so both forms are on offer whatever the configuration.
    const std::pair<uint32_t, std::pair<std::string, size_t>> texts[] = {
        {reg::kManufacturerName, {c.manufacturer, 32}},
        {reg::kModelName, {c.model, 32}},
        {reg::kDeviceVersion, {c.deviceVersion, 32}},
        {reg::kManufacturerInfo, {c.manufacturerInfo, 48}},
        {reg::kSerialNumber, {c.serial, 16}},
        {reg::kUserDefinedName, {c.userName, 16}},
        {reg::kFirstUrl, {description_.Url(c.firstUrl), 512}},
        {reg::kSecondUrl,
         {description_.Url(c.firstUrl == DescriptionForm::kZipped ? DescriptionForm::kPlain : DescriptionForm::kZipped),
          512}},
    };
    for (const auto& [address, text] : texts) registers_.PokeBytes(address, TextBytes(text.first, text.second));
    const auto* xml = reinterpret_cast<const uint8_t*>(description_.xml.data());
    registers_.PokeBytes(description_.plainAddress, std::span(xml, description_.xml.size()));
    registers_.PokeBytes(description_.zippedAddress, description_.zipped);
    // Needs the width, height and pixel format written above. No observer is attached yet that
    // would do this.
    UpdatePayloadSize();
}

void CameraSimulator::WatchRegisters() {
    // The payload size depends on these three registers, so a write to any of them recomputes it
    // and a client that reads it next gets the matching value.
    for (uint32_t address : {feature::kWidth, feature::kHeight, feature::kPixelFormat})
        registers_.Observe(address, [this](uint32_t, uint32_t) { UpdatePayloadSize(); });
    // Start and stop act as commands: a nonzero value sets or clears the active flag, and writing
    // 0 changes nothing.
    registers_.Observe(feature::kAcquisitionStart,
                       [this](uint32_t, uint32_t value) { if (value != 0) registers_.Poke(feature::kAcquisitionActive, 1); });
    registers_.Observe(feature::kAcquisitionStop,
                       [this](uint32_t, uint32_t value) { if (value != 0) registers_.Poke(feature::kAcquisitionActive, 0); });
    // The reset is handled before the latch, so a write with both bits, 0x3, latches a time close
    // to zero and not the old one.
    registers_.Observe(reg::kTimestampControl, [this](uint32_t, uint32_t value) {
        if (value & kTimestampReset) timestampEpoch_ = Clock::now().time_since_epoch().count();
        if (value & kTimestampLatch) {
            // Read once and then split, so that the two latched halves belong to the same moment.
            const uint64_t now = Timestamp();
            registers_.Poke(reg::kTimestampValueHigh, static_cast<uint32_t>(now >> 32));
            registers_.Poke(reg::kTimestampValueLow, static_cast<uint32_t>(now));
        }
    });
}

// The product is formed in 64 bits: 65536 x 65536 at one byte per pixel is 2^32, which would wrap
// to 0 in 32 bits. What does not fit the register is capped at its largest value. An image of 640
// x 480 in Mono8 without chunks gives 307200.
void CameraSimulator::UpdatePayloadSize() {
    // With chunks the payload holds the chunks besides the image.
    const uint64_t size = uint64_t{registers_.Peek(feature::kWidth)} * registers_.Peek(feature::kHeight) *
                              BytesPerPixel(registers_.Peek(feature::kPixelFormat)) +
                          (config_.chunks ? chunk::kMaxTailBytes : 0);
    registers_.Poke(feature::kPayloadSize, static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
}

// Converts the time since the epoch into ticks of the configured frequency: 2 s at 125 MHz are
// 250,000,000 ticks. The product needs 128 bits, as nanoseconds times a frequency of 1 GHz would
// overflow 64 bits after about 18 s.
uint64_t CameraSimulator::Timestamp() const {
    const Clock::time_point epoch{Clock::duration(timestampEpoch_.load())};
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
    const unsigned __int128 ticks = static_cast<unsigned __int128>(elapsed) * config_.tickFrequency / 1'000'000'000u;
    return static_cast<uint64_t>(ticks);
}

// Returns a copy made under the lock, so the caller can go through it while further requests are
// being recorded.
std::vector<ActionRecord> CameraSimulator::Actions() const {
    std::lock_guard lock(recordMutex_);
    return actions_;
}

std::vector<ResendRecord> CameraSimulator::Resends() const {
    std::lock_guard lock(recordMutex_);
    return resends_;
}

// The text ends at the first zero byte or, if there is none, at the full width, so a 16-character
// name that fills its field is read whole.
std::string CameraSimulator::ReadText(uint32_t address, size_t width) const {
    const auto bytes = registers_.PeekBytes(address, width);
    return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
}

// Compares under the current mask: with 0xFFFFFF00 the upper 24 bits must agree. A camera whose
// address is 0 counts every requester as being in its subnet, so it does not choose to broadcast.
bool CameraSimulator::InOurSubnet(uint32_t address) const {
    const uint32_t ip = registers_.Peek(reg::kCurrentIp);
    const uint32_t mask = registers_.Peek(reg::kCurrentMask);
    return ip == 0 || (address & mask) == (ip & mask);
}

// The mutex guards only the stop flag and the wait. It is released for the send, so Stop can set
// the flag in the meantime.
void CameraSimulator::FreeRun() {
    // The due time moves on from the previous due time and not from the end of the send, so
    // sending does not slow the rate: at 50 frames per second the period is 20 ms, and after a
    // send of 5 ms the wait is 15 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / config_.frameRate));
    auto due = Clock::now();
    std::unique_lock lock(freeRunMutex_);
    while (!freeRunStop_) {
        lock.unlock();
        const bool sent = registers_.Peek(feature::kAcquisitionActive) != 0 && stream_.SendFrames(1);
        lock.lock();
        // Idle or behind: the next frame is due one period from now.
        due = sent ? std::max(due + period, Clock::now()) : Clock::now() + period;
        // The predicate ends the wait at once if Stop has set the flag during the send, and sends
        // a spurious wake-up back to sleep.
        freeRunWake_.wait_until(lock, due, [this] { return freeRunStop_; });
    }
}

// The register is only a copy for clients to read; decisions are made by privilege_. It has to be
// refreshed after Write, Expire or Drop, or clients would read an outdated owner.
void CameraSimulator::SyncPrivilegeRegister() { registers_.Poke(reg::kControlPrivilege, privilege_.Value()); }

// Takes away control and nothing else: unlike an expiry in Tick, it leaves the acquisition and the
// stream channel as they are.
void CameraSimulator::DropControl() {
    privilege_.Drop();
    SyncPrivilegeRegister();
}

// Meant to be called again and again. The timeout and the disable bit are read from the registers
// on each call, so a client's change counts from the next one. Unless Expire reports that control
// has just lapsed, nothing is touched.
void CameraSimulator::Tick() {
    const bool disabled = registers_.Peek(reg::kGvcpConfiguration) & gvcpbit::kConfigHeartbeatDisable;
    const std::chrono::milliseconds timeout(registers_.Peek(reg::kHeartbeatTimeout));
    if (!privilege_.Expire(timeout, disabled, Clock::now())) return;
    SyncPrivilegeRegister();
    // A camera whose controlling application fell silent stops acquiring and
    // closes its stream channel: no image reaches that application any more.
    registers_.Poke(feature::kAcquisitionActive, 0);
    registers_.Poke(reg::kStreamChannelPort, 0);
}

// An empty result means that no answer is sent. That happens for resend requests, for a forced
// address that names another camera and for an action that fires no signal here.
std::optional<GvcpReply> CameraSimulator::Handle(const GvcpRequest& request) {
    // Comes before the dispatch, so a request counts as a sign of life even if it is then refused.
    privilege_.Heard(request.from, Clock::now());
    switch (request.command) {
        case command::kDiscovery:
            return Discovery(request);
        case command::kReadReg:
            return ReadReg(request);
        case command::kWriteReg:
            return WriteReg(request);
        case command::kReadMem:
            return ReadMem(request);
        case command::kWriteMem:
            return WriteMem(request);
        case command::kForceIp:
            return ForceIp(request);
        case command::kAction:
            return Action(request);
        case command::kPacketResend:
            if (!config_.packetResend) return Fail(status::kNotImplemented);
            PacketResend(request);
            return std::nullopt;
        default:
            return Fail(status::kNotImplemented);
    }
}

// Answers from the registers where it can, so a user-defined name written by a client or an
// address set by ForceIp shows up in the next discovery.
GvcpReply CameraSimulator::Discovery(const GvcpRequest& request) {
    const uint64_t mac = uint64_t{registers_.Peek(reg::kMacHigh)} << 32 | registers_.Peek(reg::kMacLow);
    const uint32_t version = registers_.Peek(reg::kVersion);
    GvcpReply reply;
    // The order and widths are the wire format, 248 bytes in total. Each IPv4 value sits at the
    // end of a 16-byte field, hence the 12 zeros before it.
    reply.body = WireWriter()
                     .U16(static_cast<uint16_t>(version >> 16))
                     .U16(static_cast<uint16_t>(version))
                     .U32(registers_.Peek(reg::kDeviceMode))
                     .U16(0)
                     .U16(static_cast<uint16_t>(mac >> 32))
                     .U32(static_cast<uint32_t>(mac))
                     .U32(registers_.Peek(reg::kInterfaceConfiguration))
                     .U32(config_.ipConfigCurrent)
                     .Zeros(12)
                     .U32(registers_.Peek(reg::kCurrentIp))
                     .Zeros(12)
                     .U32(registers_.Peek(reg::kCurrentMask))
                     .Zeros(12)
                     .U32(registers_.Peek(reg::kCurrentGateway))
                     .Text(ReadText(reg::kManufacturerName, 32), 32)
                     .Text(ReadText(reg::kModelName, 32), 32)
                     .Text(ReadText(reg::kDeviceVersion, 32), 32)
                     .Text(ReadText(reg::kManufacturerInfo, 48), 48)
                     .Text(ReadText(reg::kSerialNumber, 16), 16)
                     .Text(ReadText(reg::kUserDefinedName, 16), 16)
                     .Take();
    // A camera outside the requester's subnet cannot be reached by unicast: it
    // broadcasts its answer when the command allows it.
    reply.broadcast = (request.flags & flag::kAllowBroadcastAck) && !InOurSubnet(request.from.address);
    // The register holds the longest delay, and the actual one is drawn from 0 up to and including
    // it: a value of 100 gives 0 to 100 ms. With 0 the reply keeps its default delay.
    if (const uint32_t maxDelay = registers_.Peek(reg::kDiscoveryAckDelay); maxDelay != 0) {
        // One generator per thread, seeded on first use, so no lock is needed.
        static thread_local std::minstd_rand random(std::random_device{}());
        reply.delay = std::chrono::milliseconds(random() % (maxDelay + 1));
    }
    return reply;
}

// The body is a list of 4-byte addresses, answered in the same order. Reading ends at the first
// address that fails.
GvcpReply CameraSimulator::ReadReg(const GvcpRequest& request) {
    if (request.body.empty() || request.body.size() % 4 != 0) return Fail(status::kInvalidParameter);
    if (!privilege_.MayRead(request.from)) return Fail(status::kAccessDenied);
    WireReader addresses(request.body);
    WireWriter values;
    while (addresses.Remaining() > 0) {
        uint32_t value = 0;
        const uint16_t result = registers_.ReadWord(addresses.U32(), value);
        if (result != status::kSuccess) return Fail(result, values.Take());  // the values read before the failure
        values.U32(value);
    }
    return GvcpReply{status::kSuccess, values.Take()};
}

// Pairs of address and value are applied in order up to the first failure, and earlier writes are
// not undone. If the second of three pairs fails, the first stays written, the third is not tried
// and the index is 1.
GvcpReply CameraSimulator::WriteReg(const GvcpRequest& request) {
    if (request.body.empty() || request.body.size() % 8 != 0) return Fail(status::kInvalidParameter, ErrorAckBody(command::kWriteReg, {}));
    WireReader pairs(request.body);
    uint16_t written = 0;
    uint16_t result = status::kSuccess;
    while (pairs.Remaining() > 0 && result == status::kSuccess) {
        const uint32_t address = pairs.U32();
        const uint32_t value = pairs.U32();
        // Handled before the check for write access, because an application that does not have
        // control yet asks for it through this very register. The value goes to privilege_, and
        // the register then takes over the resulting state.
        if (address == reg::kControlPrivilege) {
            result = privilege_.Write(request.from, value, registers_.Peek(reg::kSwitchoverKey), Clock::now());
            SyncPrivilegeRegister();
        } else if (config_.writesNeedControl && !privilege_.MayWrite(request.from)) {
            result = status::kAccessDenied;
        } else {
            result = registers_.WriteWord(address, value);
        }
        if (result == status::kSuccess) ++written;
    }
    // The index tells how many writes succeeded: all of them, or those before the failing one.
    return GvcpReply{result, WireWriter().U16(0).U16(written).Take()};
}

// The body is an address, two skipped bytes and a byte count. Refusals carry the address alone, a
// success the address and the data.
GvcpReply CameraSimulator::ReadMem(const GvcpRequest& request) {
    WireReader body(request.body);
    const uint32_t address = body.U32();
    body.Skip(2);
    const uint16_t count = body.U16();
    const std::vector<uint8_t> addressOnly = WireWriter().U32(address).Take();
    if (!body.Ok()) return Fail(status::kInvalidParameter, addressOnly);
    // The acknowledge puts 4 address bytes before the data, so the largest count is 4 below the
    // largest body.
    if (count % 4 != 0 || count > kMaxBody - 4) return Fail(status::kInvalidParameter, addressOnly);
    if (!privilege_.MayRead(request.from)) return Fail(status::kAccessDenied, addressOnly);
    std::vector<uint8_t> data(count);
    const uint16_t result = registers_.ReadBlock(address, data);
    if (result != status::kSuccess) return Fail(result, addressOnly);
    return GvcpReply{status::kSuccess, WireWriter().U32(address).Bytes(data).Take()};
}

// Whatever follows the address is data, so its length comes from the body. The index in the reply
// counts bytes, where WriteReg counts registers: 8 bytes written give 8, and any failure gives 0.
GvcpReply CameraSimulator::WriteMem(const GvcpRequest& request) {
    WireReader body(request.body);
    const uint32_t address = body.U32();
    const auto data = body.Bytes(body.Remaining());
    const auto index = [](size_t written) { return WireWriter().U16(0).U16(static_cast<uint16_t>(written)).Take(); };
    if (!body.Ok() || data.size() % 4 != 0 || data.size() > kMaxBody - 4) return Fail(status::kInvalidParameter, index(0));
    if (config_.writesNeedControl && !privilege_.MayWrite(request.from)) return Fail(status::kAccessDenied, index(0));
    const uint16_t result = registers_.WriteBlock(address, data);
    return GvcpReply{result, index(result == status::kSuccess ? data.size() : 0)};
}

std::optional<GvcpReply> CameraSimulator::ForceIp(const GvcpRequest& request) {
    WireReader body(request.body);
    body.Skip(2);
    // Read in a statement of its own because the operands of | have no fixed order of evaluation:
    // with both reads in one expression, the low part could be taken from the wire first.
    const uint64_t macHigh = body.U16();
    const uint64_t mac = macHigh << 32 | body.U32();
    body.Skip(12);
    const uint32_t ip = body.U32();
    body.Skip(12);
    const uint32_t mask = body.U32();
    body.Skip(12);
    const uint32_t gateway = body.U32();
    // The command names its target by MAC address, so a mismatch gets silence and not an error.
    // The configured value is cut to 48 bits because the wire carries no more.
    if (!body.Ok() || mac != (config_.mac & 0xFFFFFFFFFFFF)) return std::nullopt;  // meant for another camera
    GvcpReply reply;
    if (ip != 0) {  // 0.0.0.0 only asks the camera to restart its configuration: it keeps its address
        // The hook runs before the registers change, so if it fails they still show the old
        // address. Without a hook only the registers change.
        if (config_.changeAddress && !config_.changeAddress(ip, mask, gateway)) return Fail(status::kLocalProblem);
        registers_.Poke(reg::kCurrentIp, ip);
        registers_.Poke(reg::kCurrentMask, mask);
        registers_.Poke(reg::kCurrentGateway, gateway);
    }
    // Evaluated after the address has been replaced, so the subnet test uses the new address and
    // mask.
    reply.broadcast = (request.flags & flag::kAllowBroadcastAck) && !InOurSubnet(request.from.address);
    return reply;
}

// Works out which signals the request fires, records it and then chooses the answer. Well-formed
// requests are recorded even when they fire nothing or come too late.
std::optional<GvcpReply> CameraSimulator::Action(const GvcpRequest& request) {
    WireReader body(request.body);
    ActionRecord record;
    record.deviceKey = body.U32();
    record.groupKey = body.U32();
    record.groupMask = body.U32();
    // Only a scheduled action carries a time, as 8 further bytes. Otherwise the field stays empty
    // and the lateness check below is skipped.
    if (request.flags & flag::kScheduledAction) record.actionTime = body.U64();
    if (!body.Ok()) return Fail(status::kInvalidParameter);
    record.requestId = request.requestId;
    record.from = request.from;
    // The device key must match first. A signal then fires if its group key is equal and the two
    // masks share a bit: signal 1 with key 5 and mask 0x6, asked with key 5 and mask 0x2, sets bit
    // 1, so firedSignals becomes 0x2.
    if (record.deviceKey == registers_.Peek(reg::kActionDeviceKey)) {
        for (uint32_t i = 0; i < config_.actionSignals; ++i) {
            const uint32_t groupKey = registers_.Peek(reg::kActionGroupKey0 + 0x10 * i);
            const uint32_t groupMask = registers_.Peek(reg::kActionGroupMask0 + 0x10 * i);
            if (groupKey == record.groupKey && (groupMask & record.groupMask) != 0) record.firedSignals |= 1u << i;
        }
    }
    {
        std::lock_guard lock(recordMutex_);
        actions_.push_back(record);
    }
    if (record.firedSignals == 0) return std::nullopt;  // not for this camera: it stays silent
    // The time is in the camera's own ticks, so resetting the timestamp shifts what counts as
    // late. A time equal to the current one is still accepted.
    if (record.actionTime && *record.actionTime < Timestamp()) return Fail(status::kActionLate);
    return GvcpReply{};
}

// No reply goes out, so a body that is too short is dropped silently: it is neither recorded nor
// passed to the stream.
void CameraSimulator::PacketResend(const GvcpRequest& request) {
    WireReader body(request.body);
    ResendRecord record;
    record.streamChannel = body.U16();
    record.blockId = body.U16();
    record.firstPacket = body.U32();
    record.lastPacket = body.U32();
    record.extendedIds = (request.flags & flag::kExtendedIds) != 0;
    // With extended ids the 64-bit block id stands at the end of the body and replaces the 16-bit
    // one. The short field still has to be read above to reach the packet numbers.
    if (record.extendedIds) record.blockId = body.U64();
    if (!body.Ok()) return;
    record.requestId = request.requestId;
    record.from = request.from;
    {
        // Held only for the list, so a caller of Resends does not wait while the stream sends the
        // packets again.
        std::lock_guard lock(recordMutex_);
        resends_.push_back(record);
    }
    stream_.Resend(record);
}

}  // namespace quarn::sim
