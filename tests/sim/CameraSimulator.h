#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/ControlPrivilege.h"
#include "sim/DeviceDescription.h"
#include "sim/FaultScript.h"
#include "sim/GvcpProtocol.h"
#include "sim/GvcpServer.h"
#include "sim/MessageChannel.h"
#include "sim/RegisterSpace.h"
#include "sim/StreamChannel.h"

namespace quarn::sim {

// Moves the camera's interface to a new address (host byte order); false on failure.
using AddressChanger = std::function<bool(uint32_t ip, uint32_t mask, uint32_t gateway)>;

struct SimulatorConfig {
    std::string manufacturer = "Quarn Test Devices";
    std::string model = "CamSim";
    std::string deviceVersion = "1.0.0";
    std::string manufacturerInfo = "GigE Vision camera simulator";
    std::string serial = "SIM00001";
    std::string userName;
    uint64_t mac = 0x02005E000001;  // 48 bits, locally administered
    uint32_t ip = 0;                // current address, mask and gateway (host byte order)
    uint32_t mask = 0;
    uint32_t gateway = 0;
    uint32_t ipConfigOptions = 0x7;  // persistent IP, DHCP and link-local address enabled
    uint32_t ipConfigCurrent = 0x1;  // the current address is the persistent one
    uint16_t versionMajor = 2;
    uint16_t versionMinor = 0;
    uint32_t bindAddress = 0;  // INADDR_ANY
    uint16_t port = kGvcpPort;
    DescriptionForm firstUrl = DescriptionForm::kZipped;  // the second URL register holds the other form
    // A manifest table with one entry (file version 1.2.3, schema 1.1) that names the
    // first URL register; without it the camera offers no manifest.
    bool manifest = false;
    // Further GenApi nodes for the description, placed in it as they are; their
    // registers may use feature::kFreeArea up to feature::kAreaEnd.
    std::string extraFeatures;
    // When it passes without a command from the application that holds control,
    // the camera drops that control, stops acquiring and closes its stream channel.
    uint32_t heartbeatTimeoutMs = 3000;
    uint32_t pendingTimeoutMs = 200;
    uint64_t tickFrequency = 1'000'000'000;
    uint32_t actionSignals = 2;
    // Writes (other than to the privilege register) need the control privilege, as the
    // standard asks; tests of raw register traffic may turn it off.
    bool writesNeedControl = true;
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t widthMax = 1280;
    uint32_t heightMax = 1024;
    uint64_t maxBlockSize = 0x10000;  // GVSP stream channel maximum block size (0x0D34, 0x0D38)
    AddressChanger changeAddress;  // FORCEIP; without it only the registers change
    // The description offers ChunkDataControl with ChunkFrameID and ChunkCRC, and chunk
    // payloads end in those chunks (sim/ChunkLayout.h).
    bool chunks = false;
    // Frames per second the camera sends on its own while acquisition is active
    // (AcquisitionStart until AcquisitionStop); 0: only the frames a test sends.
    double frameRate = 0.0;
    // The camera resends lost stream packets on request. Without, its GVCP
    // capability register says so and PACKETRESEND is refused as not implemented.
    bool packetResend = true;
};

struct ActionRecord {
    uint32_t deviceKey = 0;
    uint32_t groupKey = 0;
    uint32_t groupMask = 0;
    std::optional<uint64_t> actionTime;
    uint32_t firedSignals = 0;  // bit i: action signal i matched
    uint16_t requestId = 0;
    Endpoint from;
};

struct ResendRecord {
    uint16_t streamChannel = 0;
    uint64_t blockId = 0;
    uint32_t firstPacket = 0;
    uint32_t lastPacket = 0;
    bool extendedIds = false;
    uint16_t requestId = 0;
    Endpoint from;
};

// A GigE Vision camera's control side: bootstrap registers, a GenApi description in
// its memory, DISCOVERY, READREG/WRITEREG/READMEM/WRITEMEM, FORCEIP, ACTION and
// PACKETRESEND, the control privilege with its heartbeat, and scripted faults.
// Start() binds the GVCP port in the calling thread's network namespace.
class CameraSimulator : private GvcpHandler {
public:
    explicit CameraSimulator(SimulatorConfig config);
    ~CameraSimulator() override;

    void Start();
    void Stop();
    uint16_t Port() const { return server_.Port(); }

    const SimulatorConfig& Config() const { return config_; }
    const DeviceDescription& Description() const { return description_; }
    RegisterSpace& Registers() { return registers_; }
    FaultScript& Faults() { return faults_; }
    const ControlPrivilege& Privilege() const { return privilege_; }
    // Drops the control privilege, as a camera does that restarts: the holder's
    // next write, heartbeat included, is refused.
    void DropControl();
    const GvcpServer& Server() const { return server_; }
    StreamChannel& Stream() { return stream_; }
    MessageChannel& Messages() { return messages_; }

    uint32_t CurrentIp() const { return registers_.Peek(reg::kCurrentIp); }
    uint64_t Timestamp() const;
    std::vector<ActionRecord> Actions() const;
    std::vector<ResendRecord> Resends() const;

private:
    std::optional<GvcpReply> Handle(const GvcpRequest& request) override;
    void Tick() override;

    void MapRegisters();
    void FillRegisters();
    void WatchRegisters();
    void UpdatePayloadSize();
    std::string ReadText(uint32_t address, size_t width) const;
    bool InOurSubnet(uint32_t address) const;
    void SyncPrivilegeRegister();
    // Sends frames at the configured rate while acquisition is active, until Stop.
    void FreeRun();

    GvcpReply Discovery(const GvcpRequest& request);
    GvcpReply ReadReg(const GvcpRequest& request);
    GvcpReply WriteReg(const GvcpRequest& request);
    GvcpReply ReadMem(const GvcpRequest& request);
    GvcpReply WriteMem(const GvcpRequest& request);
    std::optional<GvcpReply> ForceIp(const GvcpRequest& request);
    std::optional<GvcpReply> Action(const GvcpRequest& request);
    void PacketResend(const GvcpRequest& request);

    SimulatorConfig config_;
    DeviceDescription description_;
    RegisterSpace registers_;
    FaultScript faults_;
    ControlPrivilege privilege_;
    GvcpServer server_;
    StreamChannel stream_{registers_};
    MessageChannel messages_{registers_};
    std::atomic<std::chrono::steady_clock::rep> timestampEpoch_;  // when the timestamp counter was 0
    mutable std::mutex recordMutex_;
    std::vector<ActionRecord> actions_;
    std::vector<ResendRecord> resends_;
    std::thread freeRun_;
    std::mutex freeRunMutex_;
    std::condition_variable freeRunWake_;
    bool freeRunStop_ = false;
};

}  // namespace quarn::sim
