// Network interface listing, interface handles and device discovery.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "producer/gvcp/HALGev.h"
#include "producer/gvcp/SysHelpers.h"
#include "quarntl/GenTL.h"

namespace GenTL {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1, host order
// The value has the same bytes in host and network order, so it needs no conversion before it is
// compared.
constexpr uint32_t kRemoveAllAddresses = 0xFFFFFFFF;

// Undoes the conversion made in OpenInterface, which hands the handle out as a BaseHandle*. Null
// stays null, so each caller tests the result before using it.
AdapterHandle* AsAdapter(void* handle)
{
    return static_cast<AdapterHandle*>(static_cast<BaseHandle*>(handle));
}

// Twelve lower-case digits and the terminator fill the 13 characters: 00 11 22 AA BB CC becomes
// "001122aabbcc". Interface ids start with this text, so changing the format changes the ids
// callers use.
std::string MacDigits(const uint8_t (&mac)[6])
{
    char text[13];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// The ID of a further address of an adapter already listed: ":1", ":2", ...
std::string NumberedId(const std::vector<AdapterData>& listed, const std::string& digits)
{
    // The last record with these digits carries the highest number so far, since numbers are given
    // in list order. With "001122aabbcc" listed the next id is "001122aabbcc:1", and after that
    // "001122aabbcc:2".
    const AdapterData* last = nullptr;
    for (const AdapterData& record : listed) {
        if (record.id.compare(0, digits.size(), digits) == 0)
            last = &record;
    }
    if (!last)
        return digits;
    unsigned long number = 0;
    // The extra 1 steps over the colon. An id of bare digits is not long enough to have a number,
    // so it counts as 0 and its successor gets 1.
    if (last->id.size() > digits.size() + 1)
        number = std::strtoul(last->id.c_str() + digits.size() + 1, nullptr, 10);
    return digits + ":" + std::to_string(number + 1);
}

// Brings a long into the range the socket calls take: negative values become 0 and larger ones
// INT_MAX, instead of wrapping in the cast.
int ClampToInt(long value)
{
    if (value > INT_MAX)
        return INT_MAX;
    return value < 0 ? 0 : static_cast<int>(value);
}

// Fractions are cut off, so the last part of a millisecond already counts as 0. A deadline that
// has passed gives 0, never a negative wait.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : ClampToInt(static_cast<long>(left));
}

// Copies a full payload from behind the header without a length check, so the datagram must have
// passed IsDiscoveryAck first. The device id is the text of the serial number field, which is what
// later deviceId lookups compare with.
DeviceData MakeDeviceData(const AdapterHandle& adapter, const uint8_t* datagram, bool unicast)
{
    DeviceData record;
    record.adapterAddress = adapter.m_adapter.address;
    std::memcpy(record.payload.data(), datagram + gvcp::kHeaderSize, record.payload.size());
    record.id = gvcp::PayloadText(record.payload.data(), gvcp::discovery::kSerialNumber,
                                  gvcp::discovery::kShortTextWidth);
    record.unicast = unicast;
    return record;
}

// One mutex guards both lists, because two receiving threads call this with the same result
// vector. Nothing is merged: a camera that answers twice gets two entries in each list.
void AppendDevice(AdapterHandle& adapter, std::vector<DiscoveredDevice>& result, DeviceData record)
{
    boost::lock_guard<boost::mutex> lock(adapter.m_devicesMutex);
    // Must come before the push_back, which moves the record's contents away.
    result.emplace_back(record.id, record.CameraAddress());
    adapter.m_devices.push_back(std::move(record));
}

// Collects discovery acknowledges on one socket until the budget is spent.
// Only whole acknowledges of this discovery, sent from port 3956, are kept.
void ProcessDiscoveryAck(AdapterHandle* adapter, CommSocket* socket, std::vector<DiscoveredDevice>* result,
                         long budgetMs, uint16_t requestId)
{
    // Fixed once, and each receive gets only what is left, so a steady flow of datagrams cannot
    // prolong the discovery.
    const auto deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    uint8_t buffer[gvcp::kDiscoveryAckSize];
    for (;;) {
        int received = 0;
        sockaddr_in sender{};
        const int32_t code = socket->ReceiveFrom(reinterpret_cast<char*>(buffer), sizeof(buffer),
                                                 RemainingMs(deadline), received, sender, true);
        // The usual way out: the receive times out when the budget is spent. Other receive errors
        // end the collecting as well, and devices appended so far stay listed.
        if (code != GC_ERR_SUCCESS) {
            HLogger::Error("GenTL::HALGev::GetDevices Receive Failed", code);
            return;
        }
        // sin_port is in network order, hence htons. The request identifier keeps late answers to
        // an earlier discovery out of this one.
        if (sender.sin_port != htons(gvcp::kPort) ||
            !gvcp::IsDiscoveryAck(buffer, static_cast<size_t>(received), requestId)) {
            HLogger::Error(loc::al("GenTL::HALGev::GetDevices ignored a datagram that is no discovery "
                                   "acknowledge from {0}",
                                   {DottedDecimal(sender.sin_addr.s_addr).c_str()})
                               .c_str());
            continue;
        }
        AppendDevice(*adapter, *result, MakeDeviceData(*adapter, buffer, false));
        // Leaves right after an answer that used up the budget. With a budget of 0 the socket is
        // still asked once, as the test comes after the receive.
        if (RemainingMs(deadline) <= 0)
            return;
    }
}

// Asks one address for its discovery acknowledge; false when none came.
bool AskUnicast(CommSocket& socket, const gvcp::Message& command, uint32_t address, long budgetMs,
                uint16_t requestId, uint8_t (&buffer)[gvcp::kDiscoveryAckSize])
{
    const std::string dotted = DottedDecimal(address);
    // Address 0 is refused before it reaches Send, because the broadcast in GetDevices passes 0
    // there to mean no particular camera.
    if (address == 0 ||
        socket.Send(reinterpret_cast<const char*>(command.data()), static_cast<int>(command.size()), address) !=
            GC_ERR_SUCCESS) {
        HLogger::Error(loc::al("GenTL::HALGev::GetDevices(): Unicast discovery send failed. Remote IP: [{0}]",
                               {dotted.c_str()})
                           .c_str());
        return false;
    }
    // Starts anew for each address, after its send. Three silent cameras with a budget of 200 ms
    // thus add about 600 ms to a discovery.
    const auto deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    for (;;) {
        int received = 0;
        sockaddr_in sender{};
        if (socket.ReceiveFrom(reinterpret_cast<char*>(buffer), sizeof(buffer), RemainingMs(deadline), received,
                               sender, true) != GC_ERR_SUCCESS) {
            HLogger::Error(
                loc::al("GenTL::HALGev::GetDevices(): Unicast discovery receive failed. Remote IP: [{0}]",
                        {dotted.c_str()})
                    .c_str());
            return false;
        }
        // The sender's address is compared too, because one socket and one request identifier
        // serve all unicast addresses: a late answer from the previous camera would otherwise be
        // taken for this one's. Datagrams that do not match are dropped and the wait goes on with
        // the time left.
        if (sender.sin_port == htons(gvcp::kPort) && sender.sin_addr.s_addr == address &&
            gvcp::IsDiscoveryAck(buffer, static_cast<size_t>(received), requestId))
            return true;
    }
}

} // namespace

int32_t HALGev::GetInterfaces(std::vector<std::string>& interfaceIds)
{
    // Needed only as a descriptor for the hardware address queries below; nothing is sent on it,
    // and each path from here on closes it.
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    if (descriptor < 0) {
        HLogger::Error("GenTL::HALGev::GetInterfaces could't create socket", errno);
        return RecordReplaceDefault(GC_ERR_ERROR);
    }
    std::vector<HostInterfaceAddress> entries;
    int error = 0;
    if (!ListHostInterfaceAddresses(entries, error)) {
        HLogger::Error("GenTL::HALGev::GetInterfaces could't get socket conf", error);
        close(descriptor);
        return RecordReplaceDefault(GC_ERR_ERROR);
    }
    // Cleared only after the system's list was read, so a failed call leaves the earlier
    // interfaces open to OpenInterface.
    m_interfaces.clear();
    for (const HostInterfaceAddress& entry : entries) {
        if (entry.address.sin_addr.s_addr == htonl(kLoopbackAddress))
            continue;
        uint8_t mac[6];
        // An interface whose hardware address cannot be read is left out, and the others are still
        // listed. The call then succeeds, possibly with an empty list.
        if (!ReadHardwareAddress(descriptor, entry.name, mac, error)) {
            HLogger::Error("GenTL::HALGev::GetInterfaces could't get socket hw address", error);
            continue;
        }
        AdapterData record;
        record.address = entry.address;
        // Looks at the records already stored, so the id must be made before this record is
        // pushed. A second address on the same adapter gets the suffix ":1", which makes ids
        // depend on the order in which the system lists addresses.
        record.id = NumberedId(m_interfaces, MacDigits(mac));
        m_interfaces.push_back(record);
        interfaceIds.push_back(record.id);
    }
    close(descriptor);
    return GC_ERR_SUCCESS;
}

int32_t HALGev::OpenInterface(const std::string& interfaceId, void** hInterface) const
{
    // Points into m_interfaces, which GetInterfaces clears and refills, so the record is copied
    // into the handle below and the pointer is not kept.
    const AdapterData* listed = nullptr;
    for (const AdapterData& record : m_interfaces) {
        if (record.id == interfaceId) {
            listed = &record;
            break;
        }
    }
    // Tested before the output pointer: an unknown id with a null hInterface reports the id.
    if (!listed)
        return RecordReplaceDefault(GC_ERR_INVALID_ID);
    if (!hInterface)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    AdapterHandle* adapter = nullptr;
    try {
        adapter = new AdapterHandle();
    } catch (const std::bad_alloc& e) {
        HLogger::Error(loc::al("GenTL::HALGev::OpenInterface bad_alloc caught: {0}", {e.what()}).c_str());
        return RecordReplaceDefault(GC_ERR_OUT_OF_MEMORY);
    }
    // Binding to the interface's own address with the broadcast address as destination makes this
    // the socket for the discovery broadcast and for FORCEIP, which both send to destination 0.
    const int32_t opened =
        adapter->m_pSocket->OpenAndBindSocket(listed->address, "255.255.255.255", gvcp::kPort, true, m_timeoutMs);
    // The half-built handle is deleted and *hInterface stays untouched. The caller sees GC_ERR_IO
    // whatever the socket reported; the socket's code goes to the log.
    if (opened != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGev::OpenInterface failed to open and bind socket", opened);
        delete adapter;
        return RecordChainDefault(GC_ERR_IO);
    }
    adapter->m_id = listed->id;
    // From here on the handle does not depend on m_interfaces and outlives a new listing.
    adapter->m_adapter = *listed;
    *hInterface = static_cast<BaseHandle*>(adapter);
    return GC_ERR_SUCCESS;
}

int32_t HALGev::CloseInterface(void* hInterface) const
{
    AdapterHandle* adapter = AsAdapter(hInterface);
    if (!adapter)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    {
        // A discovery still running on the handle ends within its budget.
        std::lock_guard<std::mutex> wait(adapter->m_discoveryMutex);
    }
    // The lock above is released at the end of its block because the mutex belongs to the handle
    // deleted here. The caller must not start another call with this handle once closing has
    // begun.
    adapter->m_pSocket->Close();
    delete adapter;
    return GC_ERR_SUCCESS;
}

int32_t HALGev::GetInterfaceId(void* hInterface, std::string& id) const
{
    AdapterHandle* adapter = AsAdapter(hInterface);
    if (!adapter)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    id = adapter->m_id;
    return GC_ERR_SUCCESS;
}

int32_t HALGev::GetIPAddress(void* hInterface, long& ip) const
{
    AdapterHandle* adapter = AsAdapter(hInterface);
    if (!adapter)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    ip = static_cast<long>(ntohl(adapter->m_adapter.address.sin_addr.s_addr));
    return GC_ERR_SUCCESS;
}

// Finds the interface name by the socket's local address and asks the system for that interface's
// hardware address, so the answer is current rather than remembered from the listing.
int32_t HALGev::GetMACAddress(void* hInterface, long& mac) const
{
    // Interface and device sockets are both bound to the adapter's address, so
    // either handle leads to the adapter.
    auto* handle = static_cast<BaseHandle*>(hInterface);
    if (!handle)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    if (descriptor < 0) {
        HLogger::Error("GenTL::HALGev::GetMacAddress could't create socket", errno);
        return RecordReplaceDefault(GC_ERR_ERROR);
    }
    std::string name;
    uint32_t netmask = 0;
    if (!FindInterfaceByAddress(handle->m_pSocket->LocalAddress().sin_addr.s_addr, name, netmask)) {
        close(descriptor);
        return RecordReplaceDefault(GC_ERR_ERROR);
    }
    uint8_t bytes[6];
    int error = 0;
    const bool read = ReadHardwareAddress(descriptor, name, bytes, error);
    // Closed before the result is tested, so that both outcomes release the descriptor.
    close(descriptor);
    if (!read)
        return RecordReplaceDefault(GC_ERR_IO);
    long value = 0;
    // Each step moves the earlier bytes up by eight bits: 00 11 22 33 44 55 ends as
    // 0x001122334455, the same layout GetDevMACAddress uses for cameras.
    for (uint8_t byte : bytes)
        value = (value << 8) | byte;
    mac = value;
    return GC_ERR_SUCCESS;
}

int32_t HALGev::GetSubnetMask(void* hInterface, long& mask) const
{
    AdapterHandle* adapter = AsAdapter(hInterface);
    if (!adapter)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    std::string name;
    uint32_t netmask = 0;
    if (!FindInterfaceByAddress(adapter->m_adapter.address.sin_addr.s_addr, name, netmask))
        return RecordReplaceDefault(GC_ERR_ERROR);
    mask = static_cast<long>(ntohl(netmask));
    return GC_ERR_SUCCESS;
}

// Works in two phases: one broadcast whose answers two threads collect on two sockets, then one
// question after another to the registered unicast addresses. Both phases append to devices and to
// the handle's own list.
int32_t HALGev::GetDevices(void* hInterface, std::vector<DiscoveredDevice>& devices, long timeoutMs) const
{
    AdapterHandle* adapter = AsAdapter(hInterface);
    if (!adapter)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    // One discovery in the process at a time.
    static std::mutex localMtx;
    // Taken before the handle's mutex in each discovery, and this order must stay. The handle's
    // mutex is what CloseInterface waits for.
    std::lock_guard<std::mutex> processLock(localMtx);
    std::lock_guard<std::mutex> handleLock(adapter->m_discoveryMutex);
    // A negative timeout becomes 0, and larger values are cut so that they fit the int waits of
    // the sockets.
    const long budgetMs = timeoutMs < 0 ? 0 : std::min<long>(timeoutMs, INT_MAX);

    // The wildcard socket shares the interface socket's port, so it receives
    // the acknowledges that cameras broadcast back to that port.
    adapter->m_pDiscoverySocket = new CommSocket();
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // LocalAddress holds the port in network order, while this call takes it in host order like
    // gvcp::kPort. The interface socket must be bound already, or there would be no port to share.
    int32_t code = adapter->m_pDiscoverySocket->OpenAndBindFromPort(
        any, "255.255.255.255", gvcp::kPort, true, ClampToInt(budgetMs),
        ntohs(adapter->m_pSocket->LocalAddress().sin_port));
    // Used on each way out once the socket exists, so that the handle's pointer is null between
    // discoveries. After the threads have started it may run only when both are joined, since one
    // of them receives on this socket.
    auto dropDiscoverySocket = [adapter] {
        adapter->m_pDiscoverySocket->Close();
        delete adapter->m_pDiscoverySocket;
        adapter->m_pDiscoverySocket = nullptr;
    };
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGev::GetDevices Failed to set up broadcast socket.", code);
        dropDiscoverySocket();
        return code;
    }
    // One identifier serves the whole discovery, including the unicast questions, so answers from
    // both phases are matched against the same number.
    const uint16_t requestId = GetReqID(adapter);
    gvcp::Message command = gvcp::BuildDiscovery(gvcp::kFlagAckRequired | gvcp::kFlagBroadcastAck, requestId);
    code = adapter->m_pSocket->Send(reinterpret_cast<const char*>(command.data()), static_cast<int>(command.size()),
                                    0);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGev::GetDevices Send Failed", code);
        dropDiscoverySocket();
        return code;
    }
    {
        // The previous discovery stays readable until the new command has been sent, so a failed
        // send does not empty it. Answers that arrive before the threads start wait in the
        // sockets' buffers.
        boost::lock_guard<boost::mutex> lock(adapter->m_devicesMutex);
        adapter->m_devices.clear();
    }
    // The threads receive bare pointers to the handle and to the caller's vector. Both joins below
    // must come before anything that returns or drops a socket.
    boost::thread adapterThread(ProcessDiscoveryAck, adapter, adapter->m_pSocket, &devices, budgetMs, requestId);
    boost::thread wildcardThread(ProcessDiscoveryAck, adapter, adapter->m_pDiscoverySocket, &devices, budgetMs,
                                 requestId);
    adapterThread.join();
    wildcardThread.join();
    dropDiscoverySocket();

    // Held through the whole unicast phase, so adding, removing or listing addresses from another
    // thread waits until the last camera has answered or timed out.
    std::lock_guard<std::mutex> unicastLock(adapter->m_unicastMutex);
    if (adapter->m_unicastAddresses.empty())
        return GC_ERR_SUCCESS;
    CommSocket unicast;
    code = unicast.OpenAndBindSocket(adapter->m_adapter.address, "", gvcp::kPort, false, ClampToInt(budgetMs));
    // Cameras found by the broadcast remain in devices although an error is returned.
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGev::GetDevices failed to open and bind unicast socket", code);
        return GENTL_CHAIN(code, "failed to open and bind unicast socket.");
    }
    // Without the broadcast flag, because these cameras are asked directly and should answer to
    // the sender.
    command = gvcp::BuildDiscovery(gvcp::kFlagAckRequired, requestId);
    uint8_t buffer[gvcp::kDiscoveryAckSize];
    // A silent address costs its budget and is skipped; it does not turn the result into an error.
    for (uint32_t address : adapter->m_unicastAddresses) {
        if (AskUnicast(unicast, command, address, budgetMs, requestId, buffer))
            AppendDevice(*adapter, devices, MakeDeviceData(*adapter, buffer, true));
    }
    unicast.Close();
    return GC_ERR_SUCCESS;
}

// Only stores the address; the camera is first asked in the next GetDevices on this interface.
int32_t HALGev::AddUnicastDiscoveryDevice(void* hInterface, uint32_t ip)
{
    AdapterHandle* adapter = AsAdapter(hInterface);
    if (!adapter)
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "failed to cast hInterface to AdapterHandle*");
    std::lock_guard<std::mutex> lock(adapter->m_unicastMutex);
    adapter->m_unicastAddresses.insert(ip);
    return GC_ERR_SUCCESS;
}

int32_t HALGev::RemoveUnicastDiscoveryDevice(void* hInterface, uint32_t ip)
{
    AdapterHandle* adapter = AsAdapter(hInterface);
    if (!adapter)
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "failed to cast hInterface to AdapterHandle*");
    std::lock_guard<std::mutex> lock(adapter->m_unicastMutex);
    // The special value empties the list and therefore cannot be removed as a single address.
    // Removing an address that is not listed still succeeds.
    if (ip == kRemoveAllAddresses)
        adapter->m_unicastAddresses.clear();
    else
        adapter->m_unicastAddresses.erase(ip);
    return GC_ERR_SUCCESS;
}

int32_t HALGev::GetUnicastDiscoveryDevices(void* hInterface, uint32_t* ips, uint32_t* count)
{
    if (!ips)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "null discovery list specified");
    if (!count)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "null discovery list size specified");
    AdapterHandle* adapter = AsAdapter(hInterface);
    if (!adapter)
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "failed to cast hInterface to AdapterHandle*");
    std::lock_guard<std::mutex> lock(adapter->m_unicastMutex);
    uint32_t written = 0;
    for (uint32_t address : adapter->m_unicastAddresses) {
        // A list that does not fit is cut without an error: with room for 2 and 3 addresses
        // stored, 2 are written and count becomes 2. A count equal to the capacity can thus mean
        // that there are more.
        if (written >= *count)
            break;
        // Addresses are stored in network order and returned in host order, so a value read here
        // must be converted back before it is passed to the remove call.
        ips[written++] = ntohl(address);
    }
    *count = written;
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
