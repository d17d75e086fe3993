/*
 * Runs a GigE Vision camera on top of the IHALGev layer. Open creates the streams and the message
 * channel, takes the control privilege if asked, starts a thread that keeps it alive, and then
 * reads the capabilities and sets the timeouts; Close undoes this. GetPort, OpenDataStream and
 * RegisterEvent depend on what Open has filled in. The heartbeat thread uses the hal, the device
 * handle and m_heartbeatTimeout of the object, so it has to be joined before the device is closed
 * or destroyed.
 */
#include "producer/modules/DeviceGev.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/GLogger.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/Persist.h"
#include "producer/api/ProtectedDeviceRegistry.h"
#include "producer/gvcp/IHALGev.h"
#include "producer/modules/DeviceChannelFactory.h"
#include "producer/modules/DeviceReg.h"
#include "producer/modules/ThreadPriority.h"
#include "producer/stream/DataStream.h"

namespace GenTL {
namespace {

constexpr uint32_t kGvcpCapabilityRegister = 0x0934;
constexpr uint32_t kHeartbeatTimeoutRegister = 0x0938;
constexpr uint32_t kTickFrequencyHigh = 0x093C;
constexpr uint32_t kTickFrequencyLow = 0x0940;
constexpr uint32_t kGvcpConfigRegister = 0x0954;
constexpr uint32_t kPendingTimeoutRegister = 0x0958;
constexpr uint32_t kSwitchoverKeyRegister = 0x095C;
constexpr uint32_t kPendingAckEnable = 0x2;
// Used by ConfigureDeviceTimeout when the camera's own pending timeout cannot be read.
constexpr int kDefaultAckTimeoutMs = 200;
// RegisterEvent announces and queues this many buffers of the size below, 100 x 576 = 57600 bytes
// in all, before the channel starts listening.
constexpr size_t kRemoteEventBuffers = 100;
constexpr size_t kRemoteEventBufferSize = 576;

const char kAccessFlagList[] =
    "device can be opened with one of the following flags only:\n"
    "GenTL::DEVICE_ACCESS_UNKNOWN, GenTL::DEVICE_ACCESS_NONE, \n"
    "GenTL::DEVICE_ACCESS_READONLY, GenTL::DEVICE_ACCESS_CONTROL, \n"
    "GenTL::DEVICE_ACCESS_EXCLUSIVE";

// Records an error under the name of the step that failed, which need not be the function that
// records it: Open uses it to report a failure under "InitializeStreams".
int32_t RecordUnder(const char* operation, int32_t code, const std::string& text)
{
    return RecordChain(code, OperationText(operation, __LINE__, text));
}

// Deletes from the back, so the objects go in the reverse order of their creation. The list is
// empty afterwards, which makes a second call harmless.
template <class T>
void DeleteAll(std::vector<T*>& list)
{
    while (!list.empty()) {
        delete list.back();
        list.pop_back();
    }
}

// Streams are given up through DestroyStream instead of a plain delete, which is why DeleteAll is
// not used here. As the vector ends up empty, both a failed Open and a later Close may call this.
int32_t CleanupStreams(std::vector<IDataStream*>& streams)
{
    while (!streams.empty()) {
        DestroyStream(streams.back());
        streams.pop_back();
    }
    return 0;
}

int32_t CleanupMessageChannels(std::vector<IMessageChannel*>& channels)
{
    DeleteAll(channels);
    return 0;
}

// Joins the two 32-bit halves of the tick frequency. If either read fails, the caller's frequency
// is left as it was, so a half-read value never reaches it.
int32_t GetTimestampTickFrequency(IHALGev* hal, void* device, uint64_t& frequency)
{
    uint32_t high = 0;
    uint32_t low = 0;
    for (const auto& [address, text] :
         {std::pair{kTickFrequencyHigh, ":IGNORABLE:failed to write to Timestamp Tick Frequency (0x093C) register"},
          std::pair{kTickFrequencyLow, ":IGNORABLE:failed to read Timestamp Tick Frequency (0x0940) register"}}) {
        // The conditional yields a reference to one of the two variables, so ReadReg writes
        // straight into the half that belongs to the address.
        const int32_t code = hal->ReadReg(device, address, address == kTickFrequencyHigh ? high : low);
        if (code != 0) {
            GLogger::Error("anonymous::GetTimestampTickFrequency ReadReg  failed with", code);
            const bool pending = ErrorCache::GetErrorCache()->Count() != 0;
            RecordUnder("GetTimestampTickFrequency", code, text);
            return pending ? code : 0;
        }
    }
    // High is widened before the shift, as shifting a 32-bit value by 32 is undefined. For example
    // high 1 and low 2 give 0x100000002, which is 4294967298.
    frequency = (uint64_t{high} << 32) | low;
    return 0;
}

// A camera refuses the heartbeat of an application that no longer holds its
// control: it dropped the privilege (our heartbeat came too late, as after a
// pause of the process) or another application took it over. The device then
// counts as disconnected, as a camera that stopped answering does, so that
// the application's recovery runs. Logged once.
void NoteRefusedHeartbeat(IHALGev* hal, void* device, int32_t code, bool& controlLost)
{
    if (code != GC_ERR_ACCESS_DENIED)
        return;
    // Repeated on each refusal, while the log entry below is written only for the first one.
    hal->SetConnected(device, false);
    if (!controlLost)
        GLogger::Error("anonymous::HeartbeatThread the camera refused the heartbeat: control is lost", code);
    // Stays set for the life of the thread and keeps RestoreConnection from reconnecting. A new
    // Open starts a new thread with the flag cleared.
    controlLost = true;
}

// One heartbeat pass, made with the heartbeat timeout guard's pass hold taken:
// reads the camera's heartbeat timeout into `timeout` and writes it back; true
// when the camera accepted both. The hold keeps the application's writes of
// that register (through the remote device port) out of the pass, where the
// write-back would put the older value over theirs.
bool KeepAlive(IHALGev* hal, void* device, uint32_t& timeout, bool& controlLost)
{
    uint32_t current = 0;
    int32_t code = hal->ReadReg(device, kHeartbeatTimeoutRegister, current);
    if (code != 0) {
        GLogger::Error(
            loc::al("anonymous::HeartbeatThread ReadReg  failed with : {0}", {std::to_string(code).c_str()}).c_str());
        GENTL_CHAIN(code, ":IGNORABLE: failed to read heartbeat timeout (0x0938) register");
        NoteRefusedHeartbeat(hal, device, code, controlLost);
        return false;
    }
    // Taken over before the write, so the next wait follows the camera's current timeout even if
    // the write-back fails. After a failed read the older value stays in use for the wait.
    timeout = current;
    code = hal->WriteReg(device, kHeartbeatTimeoutRegister, timeout);
    if (code != 0) {
        GLogger::Error("anonymous::HeartbeatThread WriteReg  failed with", code);
        GENTL_CHAIN(code, ":IGNORABLE: failed to write to heartbeat timeout (0x0938) register");
        NoteRefusedHeartbeat(hal, device, code, controlLost);
        return false;
    }
    return true;
}

// After the GVCP layer gave the camera up, a heartbeat pass that the camera
// accepted shows it answering again, as after a stall shorter than its
// heartbeat timeout: the device is connected again when the camera's
// privilege register still shows control. A camera that restarted shows
// none, and one that refused the heartbeat for lack of control does not give
// it back by itself: both stay lost.
void RestoreConnection(IHALGev* hal, void* device, bool controlLost)
{
    bool connected = true;
    // Leaves early in the normal case: a device still marked connected needs no further register
    // read, and one whose state cannot be asked is left alone.
    if (controlLost || hal->IsConnected(device, connected) != 0 || connected)
        return;
    uint32_t privilege = 0;
    // Either bit is enough, since the privilege may have been taken as exclusive or as plain
    // control access.
    if (hal->ReadReg(device, DeviceGev::kCcpRegister, privilege) != 0 ||
        (privilege & (DeviceGev::kCcpExclusive | DeviceGev::kCcpControl)) == 0)
        return;
    if (hal->SetConnected(device, true) == 0)
        GLogger::Info("anonymous::HeartbeatThread the camera answers again and keeps our control: connected again");
}

// Keeps the control privilege alive: reads the camera's heartbeat timeout and
// writes it back every half timeout (never faster than the minimum period)
// until the thread is interrupted. The application's write of that timeout
// through the remote device port ends the wait: the next pass follows it at
// once, so that a lowered timeout is kept from then on, not half of the older
// one later.
void HeartbeatThread(IHALGev* hal, void* device, HeartbeatTimeoutGuard* guard, bool running)
{
    ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::m_priorityHeartbeatThread);
    uint32_t timeout = 0;
    // The first reading sets the length of the first wait. Without it there is no period to work
    // with, so the thread ends here.
    const int32_t code = hal->ReadReg(device, kHeartbeatTimeoutRegister, timeout);
    if (code != 0) {
        GLogger::Error(loc::al("anonymous::HeartbeatThread ReadReg  failed with: {0}",
                               {std::to_string(code).c_str()})
                           .c_str());
        GENTL_REPLACE(code, "failed to read heartbeat timeout (0x0938) register");
        return;
    }
    bool controlLost = false;
    try {
        // The flag is a copy made when the thread started, so clearing m_heartbeatRunning does not
        // end this loop. The interruption thrown in the wait does.
        while (running) {
            // The hold is taken before the wait and passed to it, and is still owned when
            // KeepAlive reads and writes the timeout register.
            std::unique_lock<std::mutex> pass = guard->HoldForPass();
            guard->AwaitNextPass(pass, boost::chrono::milliseconds(DeviceGev::HeartbeatPeriodMs(timeout)));
            const bool accepted = KeepAlive(hal, device, timeout, controlLost);
            // Released before the connection is checked, so that an application's write of the
            // timeout does not have to wait for the privilege read.
            pass.unlock();
            if (accepted)
                RestoreConnection(hal, device, controlLost);
        }
    } catch (const boost::thread_interrupted&) {
        // Close or a failed Open stops the heartbeat in its wait.
    }
}

} // namespace

// Half the timeout leaves room for a late pass before the camera gives up: 3000 ms gives a period
// of 1500 ms, provided the minimum is not larger. A timeout of 0 gives the minimum, which keeps
// the thread from spinning.
uint32_t DeviceGev::HeartbeatPeriodMs(uint32_t heartbeatTimeoutMs)
{
    return std::max(heartbeatTimeoutMs / 2, kMinimumHeartbeatPeriodMs);
}

// Collects the camera's identity before the device is opened. Each fact is read through a member
// pointer into its field; a failed read is logged and replaced by a readable fallback, so
// construction goes on without it. The handles are stored for later calls.
DeviceGev::DeviceGev(IHALGev* hal, const std::string& interfaceId, void* hParentIF, void* hDevice)
    : m_hal(hal), m_parentInterface(hParentIF), m_device(hDevice), m_interfaceId(interfaceId)
{
    struct Fact {
        int32_t (IHALGev::*read)(void*, std::string&) const;
        std::string* target;
        const char* fallback;
        const char* logText;
    };
    // The serial number's entry does double duty, because the loop also derives the device ID from
    // it. Another fact needs only a new line here.
    const Fact facts[] = {
        {&IHALGev::GetModelName, &m_portInfo.m_model, "Unknown Model Name",
         "DeviceGev::DeviceGev could not get model name"},
        {&IHALGev::GetVendorName, &m_portInfo.m_vendor, "Unknown Vendor Name",
         "DeviceGev::DeviceGev could not get vendor name"},
        {&IHALGev::GetSerialNumber, &m_serialNumber, "Unknown Serial Number",
         "DeviceGev::DeviceGev could not get serial number"},
        {&IHALGev::GetUserDefinedName, &m_userDefinedName, "Unknown User Defined Name",
         "DeviceGev::DeviceGev could not get user defined name"},
        {&IHALGev::GetDeviceVersion, &m_portInfo.m_version, "Unknown Device Version",
         "DeviceGev::DeviceGev could not get version"},
    };
    for (const Fact& fact : facts) {
        const int32_t code = (m_hal->*fact.read)(m_device, *fact.target);
        if (code != 0) {
            GLogger::Error(fact.logText, code);
            *fact.target = fact.fallback;
            // The ID gets its own fallback instead of the serial number's, so the two texts differ
            // when the serial is unknown. Close uses this ID to remove the device from the
            // registry of opened devices.
            if (fact.target == &m_serialNumber)
                m_portInfo.m_id = "Unknown Device ID";
        } else if (fact.target == &m_serialNumber) {
            m_portInfo.m_id = m_serialNumber;
        }
    }
    m_portInfo.m_module = "TLDevice";
    m_portInfo.m_portName = "DevicePort";
    // Built after the loop because it needs the final model and serial, fallbacks included. Model
    // "CamA" with serial "123" gives "CamA ( 123 ) ", with a space at the end.
    m_displayName = m_portInfo.m_model + " ( " + m_serialNumber + " ) ";
}

// Deletes the remote port only if Close has not done so already, which it marks by setting the
// pointer to null. The thread is not stopped here: that is the work of Close or of a failed Open,
// and detaching a boost thread that has already been joined does nothing.
DeviceGev::~DeviceGev()
{
    m_heartbeatRunning = false;
    if (m_remotePort != nullptr) {
        delete m_remotePort;
        DeleteHandle(m_remotePortHandle);
    }
    // Close or the failed Open has already ended the thread.
    m_heartbeatThread.detach();
}

// Creates the streams in index order and turns an exception from a maker into a GenTL code.
// Streams made before a failure stay in m_streams, and Open destroys them when it sees the code.
int32_t DeviceGev::InitializeStreams(int32_t accessFlags, void* hDevice)
{
    try {
        // With the room reserved up front, adding a stream to the fresh vector cannot throw and
        // lose the stream just made.
        m_streams.reserve(kDeviceStreamKinds);
        for (unsigned index = 0; index < kDeviceStreamKinds; ++index) {
            const DataStreamMaker make = GetDataStreamMaker(index);
            // Stops at the first gap instead of skipping it, so that a stream's position in
            // m_streams equals its index. With makers for 0, 1 and 3 only, the device offers two
            // streams.
            if (make == nullptr)
                break;
            IDataStream* stream = make(m_hal, m_device, hDevice, index, accessFlags);
            if (stream == nullptr)
                break;
            m_streams.push_back(stream);
        }
        return 0;
    } catch (const std::bad_alloc& error) {
        GLogger::Error(loc::al("DeviceGev::Open exception creating stream = {0}", {error.what()}).c_str());
        return GC_ERR_OUT_OF_MEMORY;
    } catch (const std::out_of_range& error) {
        GLogger::Error(loc::al("DeviceGev::Open exception inserting stream = {0}", {error.what()}).c_str());
        return GC_ERR_INVALID_INDEX;
    } catch (const std::exception& error) {
        GLogger::Error(
            loc::al("DeviceGev::Open exception caught while initializing streams = {0}", {error.what()}).c_str());
        return GC_ERR_ERROR;
    }
}

// A device without a message channel still opens: a missing maker, or one that returns null,
// counts as success. RegisterEvent later answers GC_ERR_NOT_AVAILABLE in that case.
int32_t DeviceGev::InitializeMessageChannels(int32_t accessFlags)
{
    const MessageChannelMaker make = GetMessageChannelMaker();
    if (make == nullptr)
        return 0;
    try {
        m_channels.reserve(1);
        if (IMessageChannel* channel = make(m_hal, m_device, 0, accessFlags))
            m_channels.push_back(channel);
        return 0;
    } catch (const std::bad_alloc& error) {
        GLogger::Error(loc::al("DeviceGev::Open exception creating stream = {0}", {error.what()}).c_str());
        return GC_ERR_OUT_OF_MEMORY;
    } catch (const std::out_of_range& error) {
        GLogger::Error(loc::al("DeviceGev::Open exception inserting stream = {0}", {error.what()}).c_str());
        return GC_ERR_INVALID_INDEX;
    } catch (const std::exception& error) {
        GLogger::Error(loc::al("DeviceGev::Open exception caught while initializing message channels = {0}",
                               {error.what()})
                           .c_str());
        return GC_ERR_ERROR;
    }
}

// Takes the privilege in the camera's CCP register and starts keeping it alive. The register is
// read first so that its other bits can be carried over into the request. On failure Open passes
// the code to FailOpen, which undoes what was reached.
int32_t DeviceGev::TakeControl(int32_t accessFlags)
{
    uint32_t value = 0;
    int32_t code = m_hal->ReadReg(m_device, kCcpRegister, value);
    if (code != 0) {
        GLogger::Error("DeviceGev::Open ReadReg address  0x0A00 failed with", code);
        return RecordUnder("Open", code, "failed to read CCP (0x0A00) register");
    }
    // Exclusive access adds its bits to what was read. Control access first clears the three
    // privilege bits, so an old exclusive or switchover setting is not carried into the new
    // request.
    if (accessFlags == DEVICE_ACCESS_EXCLUSIVE)
        value |= kCcpExclusive | kCcpControl;
    else
        value = ControlRequest(value & ~(kCcpExclusive | kCcpControl | kCcpSwitchoverEnable));
    m_accessStatus = DEVICE_ACCESS_STATUS_READWRITE;
    code = m_hal->WriteReg(m_device, kCcpRegister, value);
    if (code != 0) {
        GLogger::Error("DeviceGev::Open WriteReg address  0x0A00 failed with", code);
        return RecordUnder("Open", code, "failed to write to CCP (0x0A00) register");
    }
    // Set only after the camera accepted the write, so FailOpen gives back a privilege only when
    // this device took it.
    m_controlTaken = true;
    m_heartbeatRunning = true;
    // Started right after the privilege is granted, because the camera drops it when heartbeats
    // stay away. The thread gets a pointer to m_heartbeatTimeout, which the remote port shares.
    m_heartbeatThread = boost::thread(&HeartbeatThread, m_hal, m_device, &m_heartbeatTimeout, true);
    code = m_hal->SetConnected(m_device, true);
    if (code != 0) {
        GLogger::Error("DeviceGev::Open SetConnected failed with", code);
        // FailOpen stops the heartbeat again, which does nothing since the thread is no longer
        // joinable.
        StopHeartbeat();
        return RecordUnder("Open", code, "failed to set the device state to connected");
    }
    return 0;
}

// Control access alone unless a switchover key is set: only then may another
// application that presents the key take control over.
uint32_t DeviceGev::ControlRequest(uint32_t otherBits) const
{
    if (m_switchoverKey == 0)
        return otherBits | kCcpControl;
    // The key takes the upper 16 bits, so whatever stood there is masked off: other bits
    // 0xABCD0010 and key 0x1234 give 0x12340010 plus the two privilege bits. The key is widened
    // first, as a 16-bit key of 0x8000 or more would otherwise be shifted into the sign bit of an
    // int.
    return (otherBits & 0xFFFFu) | (uint32_t{m_switchoverKey} << 16) | kCcpControl | kCcpSwitchoverEnable;
}

// Interrupts the wait and joins, so after the return the thread no longer touches the hal, the
// device handle or the timeout guard. It may block until a pass already under way has finished.
// Without a running thread it does nothing.
void DeviceGev::StopHeartbeat()
{
    m_heartbeatRunning = false;
    if (m_heartbeatThread.joinable()) {
        m_heartbeatThread.interrupt();
        m_heartbeatThread.join();
    }
}

// Clears the exclusive and control bits and keeps the others. Errors are only logged, because the
// caller is already on its way out with an error of its own; the operation name serves the log
// text.
void DeviceGev::ReleaseControl(const char* operation)
{
    uint32_t value = 0;
    int32_t code = m_hal->ReadReg(m_device, kCcpRegister, value);
    if (code != 0) {
        GLogger::Error((std::string("DeviceGev::") + operation + " ReadReg address 0x0A00 failed with").c_str(),
                       code);
        // If the register cannot be read, zero is written instead: giving the privilege up matters
        // more than keeping the other bits.
        value = 0;
    }
    code = m_hal->WriteReg(m_device, kCcpRegister, value & ~(kCcpExclusive | kCcpControl));
    if (code != 0)
        GLogger::Error((std::string("DeviceGev::") + operation + " WriteReg address 0x0A00 failed with").c_str(),
                       code);
}

void DeviceGev::CleanUp()
{
    CleanupStreams(m_streams);
    CleanupMessageChannels(m_channels);
}

// A failed open leaves the camera as it found it: the heartbeat stops and a
// control privilege taken here is given back.
int32_t DeviceGev::FailOpen(int32_t code)
{
    // The heartbeat has to end before the privilege goes back. A pass made after the release could
    // be refused, and the device would then be marked as disconnected.
    StopHeartbeat();
    if (m_controlTaken) {
        ReleaseControl("Open");
        m_controlTaken = false;
    }
    CleanUp();
    return code;
}

// Sets the enable bit only if the capability word has bit 0x20, so Open has to read
// m_gvcpCapability first. Failures are logged and do not stop the open.
void DeviceGev::ConfigurePendingAck()
{
    if ((m_gvcpCapability & 0x20u) == 0)
        return;
    uint32_t config = 0;
    int32_t code = m_hal->ReadReg(m_device, kGvcpConfigRegister, config);
    if (code != 0) {
        GLogger::Error("DeviceGev::Open reading sk_gvcpConfigAddress failed with", code);
        // After a failed read the write goes out with the enable bit alone.
        config = 0;
    }
    code = m_hal->WriteReg(m_device, kGvcpConfigRegister, config | kPendingAckEnable);
    if (code != 0)
        GLogger::Error("DeviceGev::Open writing sk_gvcpConfigAddress failed with", code);
}

// Hands the camera's pending timeout to the hal as its device timeout. A failed read falls back to
// 200 ms, but a hal that refuses the value makes Open fail.
int32_t DeviceGev::ConfigureDeviceTimeout()
{
    uint32_t timeout = 0;
    int32_t code = m_hal->ReadReg(m_device, kPendingTimeoutRegister, timeout);
    if (code != 0) {
        GLogger::Error("DeviceGev::Open reading sk_pendingTimeoutAddress failed with", code);
        timeout = kDefaultAckTimeoutMs;
    }
    // The hal takes an int, so larger register values are capped before the cast: 0xFFFFFFFF
    // becomes 2147483647 instead of a negative number.
    code = m_hal->SetDeviceTimeout(m_device, static_cast<int>(std::min<uint32_t>(timeout, 0x7FFFFFFF)));
    if (code != 0) {
        GLogger::Error("DeviceGev::Open failed setting timeout with err", code);
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    return 0;
}

// Asks the hal again instead of using m_serialNumber, which may hold the constructor's fallback
// text. That text must not become the name under which settings are kept; a failed read gives an
// empty string instead.
std::string DeviceGev::SerialFromCamera() const
{
    std::string serial;
    if (m_hal->GetSerialNumber(m_device, serial) != 0)
        serial.clear();
    return serial;
}

// Builds the device up in steps, each of which undoes the earlier ones when it fails. Streams and
// channels come first, as they can be dropped without touching the camera; once control may have
// been taken, errors have to leave through FailOpen.
int32_t DeviceGev::Open(int32_t accessFlags, void* hDevice)
{
    // The cast turns negative flags into large numbers, so one comparison refuses both ends: -1
    // becomes 4294967295.
    if (static_cast<uint32_t>(accessFlags) > DEVICE_ACCESS_EXCLUSIVE)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, kAccessFlagList);
    int32_t code = InitializeStreams(accessFlags, hDevice);
    if (code != 0) {
        GLogger::Error("DeviceGev::Open failed to initialize streams", code);
        CleanupStreams(m_streams);
        RecordUnder("InitializeStreams", code, "failed to create a DataStreamGev instance");
        return GENTL_CHAIN(code, "failed to initialize streams");
    }
    code = InitializeMessageChannels(accessFlags);
    if (code != 0) {
        GLogger::Error("DeviceGev::Open failed to initialize message channels", code);
        CleanupMessageChannels(m_channels);
        RecordUnder("InitializeMessageChannels", code, "failed to create a MessageChannelGev instance");
        CleanupStreams(m_streams);
        return GENTL_CHAIN(code, "failed to initialize message channels");
    }
    if (accessFlags == DEVICE_ACCESS_CONTROL || accessFlags == DEVICE_ACCESS_EXCLUSIVE) {
        code = TakeControl(accessFlags);
        if (code != 0)
            return FailOpen(code);
    } else {
        // Any other accepted flag ends up here too, so no privilege is taken and no heartbeat
        // runs.
        m_accessStatus = DEVICE_ACCESS_STATUS_READONLY;
    }
    code = GetTimestampTickFrequency(m_hal, m_device, m_timestampFrequency);
    if (code != 0) {
        GLogger::Error("DeviceGev::Open GetTimestampTickFrequency failed with", code);
        // Recorded but not fatal: the device opens without a tick frequency.
        GENTL_CHAIN(code, "IGNORABLE: field to get tick frequency");
    }
    // Needed by ConfigurePendingAck below and later by GetPort, which gives the word to the remote
    // port. Hence a failure here ends the open.
    code = m_hal->ReadReg(m_device, kGvcpCapabilityRegister, m_gvcpCapability);
    if (code != 0) {
        GLogger::Error("DeviceGev::Open reading sk_gvcpCapabilityAddress failed with", code);
        return FailOpen(GENTL_CHAIN(code, "failed to read GVCP Capability (0x0934) register"));
    }
    ConfigurePendingAck();
    // Comes after the streams exist and control is taken, because the persisted configuration is
    // given the register map of this device to work on.
    if (g_persist != nullptr)
        g_persist->ConfigureDevice(SerialFromCamera(), static_cast<DeviceReg*>(&m_registers));
    code = ConfigureDeviceTimeout();
    if (code != 0) {
        GLogger::Error("DeviceGev::Open ConfigureDeviceTimeout failed with", code);
        return FailOpen(GENTL_CHAIN(code, Error::DefaultMessageOf(code)));
    }
    return 0;
}

// Takes the device down in dependency order: streams and channels first, then the heartbeat, the
// privilege, the remote port and finally the hal's device handle. A failing step does not stop the
// later ones; its code is kept and returned at the end.
int32_t DeviceGev::Close()
{
    CleanUp();
    StopHeartbeat();
    int32_t releaseCode = 0;
    // Goes by the access status, which SetInfo can change after Open, so a device switched to
    // read-only in the meantime does not write the register again.
    if (m_accessStatus == DEVICE_ACCESS_STATUS_READWRITE) {
        uint32_t value = 0;
        int32_t code = m_hal->ReadReg(m_device, kCcpRegister, value);
        if (code != 0) {
            GLogger::Error("DeviceGev::Close ReadReg address 0x0A00 failed with", code);
            value = 0;
        }
        releaseCode = m_hal->WriteReg(m_device, kCcpRegister, value & ~(kCcpExclusive | kCcpControl));
        if (releaseCode != 0)
            GLogger::Error("DeviceGev::Close WriteReg address 0x0A00 failed with", releaseCode);
    }
    if (m_remotePort != nullptr) {
        delete m_remotePort;
        // Cleared so that the destructor does not delete the port a second time.
        m_remotePort = nullptr;
        const int32_t code = DeleteHandle(m_remotePortHandle);
        m_remotePortHandle = nullptr;
        if (code != 0)
            GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    const int32_t closeCode = m_hal->CloseDevice(m_device);
    if (closeCode != 0)
        GENTL_CHAIN(closeCode, Error::DefaultMessageOf(closeCode));
    // The entry goes even if the release or the close failed, so that the registry does not go on
    // listing this device as open.
    g_openedDevicesRegistry.PopDeviceEntry(m_portInfo.m_id);
    // When both steps failed, the caller gets the code of the privilege release.
    if (releaseCode != 0)
        return GENTL_CHAIN(releaseCode, Error::DefaultMessageOf(releaseCode));
    if (closeCode != 0)
        return GENTL_CHAIN(closeCode, Error::DefaultMessageOf(closeCode));
    return 0;
}

// Answers in three stages: numbers and flags that the hal is asked for on each call, then the
// fields kept by this class, and last the general fields of Device. Values from the hal are
// therefore current, while the others are as last stored.
int32_t DeviceGev::GetInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    using ByHandle = int32_t (IHALGev::*)(void*, long&) const;
    using FlagByHandle = int32_t (IHALGev::*)(void*, bool&) const;
    struct NumberSource {
        int32_t command;
        ByHandle read;
        int32_t answerType;
    };
    // The answer type is listed per command because the hal returns all four values as long. A new
    // numeric command needs a line here and, for another type, a cast in the loop below.
    static const NumberSource kNumbers[] = {
        {DEVICE_INFO_GEV_IP_ADDRESS, &IHALGev::GetDevIPAddress, INFO_DATATYPE_INT64},
        {DEVICE_INFO_GEV_SUBNET_MASK, &IHALGev::GetDevSubnetMask, INFO_DATATYPE_UINT32},
        {DEVICE_INFO_GEV_MAC_ADDRESS, &IHALGev::GetDevMACAddress, INFO_DATATYPE_UINT64},
        {DEVICE_INFO_GEV_DEFAULT_GATEWAY, &IHALGev::GetDevDefaultGateway, INFO_DATATYPE_UINT32},
    };
    static const std::pair<int32_t, FlagByHandle> kFlags[] = {
        {DEVICE_INFO_GEV_CONFIG_DHCP, &IHALGev::GetDevIpConfigDHCP},
        {DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP, &IHALGev::GetDevIpConfigPersistentIp},
        {DEVICE_INFO_GEV_CONFIG_LLA, &IHALGev::GetDevIpConfigLLA},
        {DEVICE_INFO_IS_CONNECTED, &IHALGev::IsConnected},
    };
    for (const NumberSource& source : kNumbers) {
        if (source.command != cmd)
            continue;
        long value = 0;
        const int32_t code = (m_hal->*source.read)(m_device, value);
        if (code != 0)
            return RecordReplaceDefault(code);
        if (source.answerType == INFO_DATATYPE_INT64)
            return m_info.SetInfo(static_cast<int64_t>(value), type, buffer, size, false);
        if (source.answerType == INFO_DATATYPE_UINT64)
            return m_info.SetInfo(static_cast<uint64_t>(value), type, buffer, size, false);
        // The cast chooses which SetInfo runs and undoes a sign that long may have added: -256
        // becomes 4294967040.
        return m_info.SetInfo(static_cast<uint32_t>(value), type, buffer, size, false);
    }
    for (const auto& [command, read] : kFlags) {
        if (command != cmd)
            continue;
        bool value = false;
        const int32_t code = (m_hal->*read)(m_device, value);
        if (code != 0)
            return RecordReplaceDefault(code);
        return m_info.SetInfo(value, type, buffer, size, false);
    }
    switch (cmd) {
    case DEVICE_INFO_ENDIANESS_MECHANISM: return m_info.SetInfo(m_endianessMechanism, type, buffer, size, false);
    case DEVICE_INFO_STREAM_MULTIPART_ENABLE: return m_info.SetInfo(m_streamMultipart, type, buffer, size, false);
    case DEVICE_INFO_MULTIPART_FEATURES_IMPLEMENTED_ENABLE:
        return m_info.SetInfo(m_multipartFeatures, type, buffer, size, false);
    default: return Device::GetInfo(cmd, type, buffer, size);
    }
}

// Changes the access status of an open device. The value is stored here and in the remote port, if
// there is one, and then the camera's CCP register is written to match.
int32_t DeviceGev::SetAccessStatus(int32_t type, const void* buffer, size_t size)
{
    int64_t value = 0;
    int32_t code = m_info.GetInfo(type, buffer, size, value, false);
    if (code != 0)
        return RecordReplaceDefault(code);
    m_accessStatus = static_cast<int32_t>(value);
    if (m_remotePort != nullptr)
        m_remotePort->SetAccessStatus(static_cast<long>(m_accessStatus));
    uint32_t ccp = 0;
    if (value == DEVICE_ACCESS_STATUS_READWRITE) {
        // Starts from zero instead of the register's content, so the request is for control
        // access, with the switchover key if one is set, and not for exclusive access.
        ccp = ControlRequest(0);
    } else if (value != DEVICE_ACCESS_STATUS_READONLY) {
        // A status other than READWRITE or READONLY is kept as UNKNOWN, and the camera is not
        // written. For READONLY the value stays 0, so the write below gives the privilege up.
        m_accessStatus = DEVICE_ACCESS_STATUS_UNKNOWN;
        if (m_remotePort != nullptr)
            m_remotePort->SetAccessStatus(DEVICE_ACCESS_STATUS_UNKNOWN);
        return 0;
    }
    code = m_hal->WriteReg(m_device, kCcpRegister, ccp);
    if (code != 0) {
        // The device stays registered, so TLClose and GCCloseLib still close it.
        GLogger::Error("DeviceGev::SetInfo writing the control privilege failed with", code);
        return RecordReplaceDefault(code);
    }
    return 0;
}

int32_t DeviceGev::SetInfo(int32_t cmd, int32_t type, const void* buffer, size_t size)
{
    switch (cmd) {
    case DEVICE_INFO_ACCESS_STATUS: return SetAccessStatus(type, buffer, size);
    case DEVICE_INFO_ENDIANESS_MECHANISM: {
        int64_t value = 0;
        const int32_t code = m_info.GetInfo(type, buffer, size, value, false);
        if (code != 0)
            return RecordReplaceDefault(code);
        // Kept as well as passed on, because the remote port may not exist yet: GetPort gives it
        // this value when it creates the port.
        m_endianessMechanism = value;
        if (m_remotePort != nullptr)
            m_remotePort->SetEndianessMechanism(static_cast<long>(value));
        return 0;
    }
    // Both commands carry a flag, so they share the decoding, and the command then decides which
    // field receives it.
    case DEVICE_INFO_STREAM_MULTIPART_ENABLE:
    case DEVICE_INFO_MULTIPART_FEATURES_IMPLEMENTED_ENABLE: {
        bool value = false;
        const int32_t code = m_info.GetInfo(type, buffer, size, value, false);
        if (code != 0)
            return RecordReplaceDefault(code);
        (cmd == DEVICE_INFO_STREAM_MULTIPART_ENABLE ? m_streamMultipart : m_multipartFeatures) = value;
        return 0;
    }
    default: return Device::SetInfo(cmd, type, buffer, size);
    }
}

// Stores the key even without control, so a key set before Open is used when TakeControl builds
// its request. The camera is written at once only while this device has read-write access. A key
// of 0 switches the switchover request off, see ControlRequest.
int32_t DeviceGev::SetCcpSwitchoverKey(uint16_t* key)
{
    if (key == nullptr)
        return GC_ERR_INVALID_HANDLE;
    m_switchoverKey = *key;
    if (m_accessStatus != DEVICE_ACCESS_STATUS_READWRITE)
        return 0;
    const int32_t code = m_hal->WriteReg(m_device, kSwitchoverKeyRegister, m_switchoverKey);
    if (code != 0) {
        GLogger::Error("DeviceGev::SetCcpSwitchoverKey writing the switchover key failed with", code);
        return GENTL_CHAIN(code, "failed to write to CCP Switchover Key (0x095C) register");
    }
    return 0;
}

int32_t DeviceGev::GetCcpSwitchoverKey(uint16_t* key) const
{
    if (key == nullptr)
        return GC_ERR_INVALID_HANDLE;
    *key = m_switchoverKey;
    return 0;
}

// Creates the remote port on the first call and reuses it afterwards. It is built from the
// capabilities, endianness and access status of that moment; SetInfo forwards later changes of the
// last two. The device owns the port, and Close deletes it.
int32_t DeviceGev::GetPort(void** phRemoteDevice)
{
    if (phRemoteDevice == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "phRemoteDevice==nullptr");
    if (m_remotePort == nullptr) {
        // Sharing m_heartbeatTimeout lets a timeout write through this port wait for a running
        // heartbeat pass and then wake the thread.
        m_remotePort = new RemoteDeviceGev(m_hal, m_device, GvcpCapabilities{m_gvcpCapability},
                                           static_cast<long>(m_endianessMechanism), m_portInfo,
                                           static_cast<long>(m_accessStatus), &m_heartbeatTimeout);
    }
    const int32_t code = AllocateHandle(&m_remotePortHandle, m_remotePort);
    if (code != 0)
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    *phRemoteDevice = m_remotePortHandle;
    return 0;
}

int32_t DeviceGev::GetNumDataStreams(uint32_t* count) const
{
    if (count == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piNumDataStreams==nullptr");
    *count = static_cast<uint32_t>(m_streams.size());
    return 0;
}

// The ID is the index in decimal. With a null buffer the call only reports the size needed,
// terminating zero included: index 3 gives "3" and a size of 2.
int32_t DeviceGev::GetDataStreamID(uint32_t index, char* id, size_t* size) const
{
    if (size == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    if (index >= m_streams.size())
        return GENTL_REPLACE(GC_ERR_INVALID_INDEX, "iIndex >= m_streams.size()");
    const std::string text = std::to_string(index);
    if (id == nullptr) {
        *size = text.size() + 1;
        return 0;
    }
    if (*size < text.size() + 1)
        return GENTL_REPLACE(GC_ERR_BUFFER_TOO_SMALL, "*piSize < minBufferSize");
    std::memcpy(id, text.c_str(), text.size() + 1);
    return 0;
}

int32_t DeviceGev::OpenDataStream(const char* id, void** phDataStream) const
{
    return OpenDataStream(id, phDataStream, nullptr);
}

// Turns the ID back into an index, opens that stream and wraps it in a handle. The stream was
// created by Open and still belongs to the device, so the handle does not pass on ownership.
int32_t DeviceGev::OpenDataStream(const char* id, void** phDataStream, IHALGvsp* streamLayer) const
{
    if (id == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "sDataStreamID==nullptr");
    if (phDataStream == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "phDataStream==nullptr");
    uint32_t index = 0;
    // Builds the number digit by digit, so "2" gives index 2. An ID that does not start with a
    // digit leaves the pointer at its start and is refused, as is an index beyond the streams
    // present.
    const char* digit = id;
    for (; std::isdigit(static_cast<unsigned char>(*digit)); ++digit)
        index = index * 10 + static_cast<uint32_t>(*digit - '0');
    if (digit == id || index >= m_streams.size())
        return GENTL_REPLACE(GC_ERR_INVALID_ID, std::string(id) + " is not a valid ID");
    IDataStream* stream = m_streams[index];
    int32_t code = stream->Open(streamLayer);
    if (code != 0)
        return RecordReplaceDefault(code);
    code = AllocateHandle(phDataStream, stream);
    if (code != 0)
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    return 0;
}

int32_t DeviceGev::GetParentIF(void** phIface) const
{
    if (phIface == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "pHParentIF==nullptr");
    *phIface = m_parentInterface;
    return 0;
}

// Uses the arguments only, not the stored action-command fields, and returns the hal's code
// without recording an error text.
int32_t DeviceGev::SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                     uint64_t actionTime) const
{
    return m_hal->SendActionCommand(m_device, deviceKey, groupKey, groupMask, actionTime);
}

// Reaches the module's own register map. The camera's registers are read through the port that
// GetPort returns.
int32_t DeviceGev::ReadPort(uint64_t address, void* buffer, size_t* size)
{
    return m_registers.DispatchRead(address, buffer, size);
}

// Writes to the register map first, then tells the persisted configuration about the change.
int32_t DeviceGev::WritePort(uint64_t address, const void* buffer, size_t* size)
{
    const int32_t code = m_registers.DispatchWrite(address, buffer, size);
    // Only a value the map accepted is kept for the next open of this camera.
    if (code == 0 && g_persist != nullptr && g_persist->IsSaveable(address)) {
        // The stored configuration gets the address and the current stream selector, not the
        // written buffer. The selector is read after the write, so a write that changes it is
        // already taken into account.
        const int64_t selector = m_registers.StreamSelector();
        g_persist->UpdateConfig(SerialFromCamera(), address, &selector, sizeof selector);
    }
    return code;
}

int32_t DeviceGev::GetPortURL(char* url, size_t* size) const
{
    return Description::AnswerPortUrl(DeviceReg::PortUrl(), 1, url, size);
}

int32_t DeviceGev::GetPortInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    return BaseModule::GetPortInfo(cmd, type, buffer, size);
}

int32_t DeviceGev::GetNumPortURLs(uint32_t* count)
{
    if (count == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    *count = 1;
    return 0;
}

int32_t DeviceGev::GetPortURLInfo(uint32_t index, int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    return BaseModule::GetPortURLInfo(index, cmd, type, buffer, size);
}

// Overrides the base refusal because its text, that only GEV devices are supported, would mislead
// on a GEV device.
int32_t DeviceGev::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t DeviceGev::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

// Brings the message channel up in one call: open, supply buffers, register the event, listen. The
// first failing step skips the rest, and its code is returned.
int32_t DeviceGev::RegisterEvent(int32_t eventType, void** phEvent)
{
    if (eventType != EVENT_REMOTE_DEVICE)
        return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, "only EVENT_REMOTE_DEVICE is implemented");
    if (m_channels.empty())
        return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE, "message channels size==0");
    IMessageChannel* channel = m_channels[0];
    if (channel->IsOpen())
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE, "message channel 0 is already open");
    // Stays false without streams. Otherwise the channel follows the multicast setting of stream
    // 0, so that both are opened in the same mode.
    bool multicast = false;
    if (!m_streams.empty()) {
        int32_t type = 0;
        size_t flagSize = sizeof multicast;
        m_streams[0]->GetInfo(STREAM_INFO_MULTICAST_ENABLE, &type, &multicast, &flagSize);
    }
    int32_t code = channel->Open(nullptr, multicast);
    // The code is part of the loop condition, so the first buffer that cannot be announced or
    // queued ends the loop.
    for (size_t i = 0; code == 0 && i < kRemoteEventBuffers; ++i) {
        void* buffer = nullptr;
        code = channel->AllocAndAnnounceBuffer(kRemoteEventBufferSize, nullptr, &buffer);
        if (code == 0)
            code = channel->QueueBuffer(buffer);
    }
    if (code == 0)
        code = channel->RegisterEvent(EVENT_REMOTE_DEVICE, phEvent);
    // Listening starts last, when the buffers are queued and the event is registered, so that an
    // arriving message finds both in place.
    if (code == 0)
        code = channel->StartListening();
    if (code != 0)
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    return 0;
}

// Takes the channel down in the opposite order: stop listening, flush, revoke the buffers,
// unregister the event, close. Stopping first keeps new messages from using buffers that are about
// to be revoked.
int32_t DeviceGev::UnregisterEvent(int32_t eventType)
{
    if (eventType != EVENT_REMOTE_DEVICE)
        return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, "only GenTL::EVENT_REMOTE_DEVICE is implemented");
    if (m_channels.empty())
        return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE, "no message channels were found");
    IMessageChannel* channel = m_channels[0];
    if (!channel->IsOpen())
        return GENTL_REPLACE(GC_ERR_NOT_INITIALIZED, "the message channel 0 is not open");
    int32_t code = channel->StopListening();
    if (code == 0)
        code = channel->Flush();
    // Asks for the count afresh in each round and revokes the buffer at index 0 until none is
    // left. This relies on a revoked buffer leaving the list, so that the next one moves to index
    // 0; 100 buffers take 100 rounds.
    while (code == 0) {
        int32_t type = 0;
        uint64_t announced = 0;
        size_t countSize = sizeof announced;
        const int32_t infoCode = channel->GetInfo(3, &type, &announced, &countSize);
        if (infoCode != 0) {
            GLogger::Error("MessageChannel::GetInfo failed with error", infoCode);
            // Leaves the code at 0, so the event is still unregistered and the channel closed when
            // the count cannot be read.
            break;
        }
        if (announced == 0)
            break;
        void* buffer = nullptr;
        code = channel->GetBufferID(0, &buffer);
        if (code == 0)
            code = channel->RevokeBuffer(buffer, nullptr);
    }
    if (code == 0)
        code = channel->UnregisterEvent(EVENT_REMOTE_DEVICE);
    if (code == 0)
        code = channel->Close();
    if (code != 0)
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    return 0;
}

} // namespace GenTL
