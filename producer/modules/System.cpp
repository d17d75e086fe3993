/*
 * Implements the system module: it keeps the list of interface IDs that the HAL finds, opens
 * interfaces from it, serves info and register queries, and sends action commands over UDP. Open
 * has to come first for listing and opening, because it creates the HAL when none was supplied and
 * makes the first listing. Opened interfaces are entered in a registry shared with Close, which
 * closes what it finds there and then deletes the HAL. m_interfacesMutex guards the ID list and
 * also the HAL calls that read or renew the HAL's own listing.
 */
#include "producer/modules/System.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/ScopedDescriptor.h"
#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/FileUtility.h"
#include "producer/api/GLogger.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/ProtectedDeviceRegistry.h"
#include "producer/api/SystemModuleFactory.h"
#include "producer/gvcp/GvcpPacket.h"
#include "producer/gvcp/HALGev.h"
#include "producer/modules/InterfaceGev.h"

namespace GenTL {
namespace {

// TLOpen makes its system module through this factory.
ISystem* MakeSystemModule()
{
    // The null HAL makes Open create a real one.
    return new System(nullptr);
}

// The initialiser runs during static initialisation and installs the factory as a side effect; the
// bool merely gives it a variable to fill.
const bool kFactoryRegistered = [] {
    SetSystemModuleFactory(&MakeSystemModule);
    return true;
}();

const char kInfoCommandList[] =
    "iInfoCmd must be one of :\n"
    "GenTL::TL_INFO_ID, GenTL::TL_INFO_VENDOR, GenTL::TL_INFO_MODEL, \n"
    "GenTL::TL_INFO_VERSION, GenTL::TL_INFO_TLTYPE, GenTL::TL_INFO_NAME, \n"
    "GenTL::TL_INFO_PATHNAME, GenTL::TL_INFO_DISPLAYNAME, GenTL::TL_INFO_CHAR_ENCODING, \n"
    "GenTL::TL_INFO_GENTL_VER_MAJOR, GenTL::TL_INFO_GENTL_VER_MINOR";

const char kInterfaceInfoCommandList[] =
    "iInfoCmd must be one of :\n"
    "GenTL::INTERFACE_INFO_ID, GenTL::INTERFACE_INFO_DISPLAYNAME, \n"
    "GenTL::INTERFACE_INFO_TLTYPE, GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS, \n"
    "GenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, GenTL::INTERFACE_INFO_GEV_SUBNET_MASK";

// True when both lists hold the same IDs equally often, in any order.
bool SameIdsInAnyOrder(std::vector<std::string> a, std::vector<std::string> b)
{
    if (a.size() != b.size())
        return false;
    // Both lists came by value, so sorting leaves the callers' order alone. Duplicates count: {A,
    // A, B} and {A, B, B} have equal sizes but still compare as different.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

int32_t SetSocketFlag(int fd, int option, const char* failureText)
{
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, option, &on, sizeof on) == 0)
        return 0;
    // errno is saved at once, because logging may make calls that overwrite it.
    const int error = errno;
    GLogger::Error(failureText, error);
    return RecordReplace(GC_ERR_ABORT, std::string(failureText) + " : " + std::to_string(error));
}

// Sends one action datagram from a fresh socket bound to a local address.
int32_t SendActionFrom(in_addr local, in_addr target, const gvcp::Message& datagram)
{
    ScopedDescriptor socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (socket.get() < 0) {
        GLogger::Error("GenTL::System::SendActionCommand socket() failed");
        return RecordReplaceDefault(GC_ERR_ERROR);
    }
    // Without SO_BROADCAST the system refuses datagrams to a broadcast address, and as the result
    // of sendto is dropped below, that refusal would go unnoticed.
    int32_t code = SetSocketFlag(socket.get(), SO_BROADCAST, "GenTL::CommSocket Setting SO_BROADCAST Failed");
    if (code == 0)
        code = SetSocketFlag(socket.get(), SO_REUSEADDR, "GenTL::CommSocket Setting SO_REUSEADDR Failed");
    if (code != 0)
        return code;
    // The port stays zero, so bind picks a free one. Binding to the local address fixes the source
    // address the datagram carries.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = local;
    if (bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        GLogger::Error("GenTL::System::SendActionCommand bind() failed");
        return RecordReplaceDefault(GC_ERR_ERROR);
    }
    // The same structure now becomes the destination, which is why the port is filled in only
    // after bind.
    address.sin_addr = target;
    address.sin_port = htons(gvcp::kPort);
    // No acknowledge is awaited: the send's outcome is not looked at.
    (void)sendto(socket.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                 sizeof address);
    return 0;
}

// Accepts an IPv4 address of an interface that is both enabled (IFF_UP) and operational
// (IFF_RUNNING). getifaddrs may list an entry without an address, so the null test has to precede
// the look at its family.
bool QualifiesForAction(const ifaddrs& entry)
{
    const unsigned flags = entry.ifa_flags;
    return entry.ifa_addr != nullptr && entry.ifa_addr->sa_family == AF_INET && (flags & IFF_UP) != 0 &&
           (flags & IFF_LOOPBACK) == 0 && (flags & IFF_RUNNING) != 0;
}

// An address of an up, running, non-loopback interface, both in network order.
struct ActionSource {
    uint32_t address = 0;
    uint32_t netmask = 0;
};

// Gives the address in network order, or absent unchanged when there is no IPv4 address, so absent
// must suit network order too.
uint32_t IPv4Of(const sockaddr* socketAddress, uint32_t absent)
{
    if (socketAddress == nullptr || socketAddress->sa_family != AF_INET)
        return absent;
    sockaddr_in address{};
    // Copying the bytes avoids reading the generic structure through a pointer to another type.
    std::memcpy(&address, socketAddress, sizeof address);
    return address.sin_addr.s_addr;
}

std::vector<ActionSource> ActionSources(const ifaddrs* list)
{
    // An address without a netmask holds no network but itself.
    std::vector<ActionSource> sources;
    // INADDR_BROADCAST is all ones, so as the stand-by netmask it reads the same in either byte
    // order. An interface with several IPv4 addresses yields one source for each.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (QualifiesForAction(*entry))
            sources.push_back({IPv4Of(entry->ifa_addr, 0), IPv4Of(entry->ifa_netmask, INADDR_BROADCAST)});
    }
    return sources;
}

// The address to send a datagram for one target from: that of the interface
// whose network holds the target (the narrowest network when several do), or
// the wildcard address, which leaves the choice to the routing table. Sending
// from every interface would make each copy reach the same camera, which would
// then act once per host interface.
uint32_t SourceFor(const std::vector<ActionSource>& sources, uint32_t target)
{
    const ActionSource* holder = nullptr;
    for (const ActionSource& source : sources) {
        const bool holds = (source.address & source.netmask) == (target & source.netmask);
        // In host order a longer prefix is a larger number: a 24-bit mask is 0xFFFFFF00, above the
        // 16-bit 0xFFFF0000. The strict comparison keeps the first listed source when masks are
        // equal.
        if (holds && (holder == nullptr || ntohl(source.netmask) > ntohl(holder->netmask)))
            holder = &source;
    }
    return holder != nullptr ? holder->address : htonl(INADDR_ANY);
}

// Serves getters and setters alike: a getter passes the member as from, a setter passes it as to.
// The pointer that can be null is therefore the caller's, and it is refused with
// GC_ERR_INVALID_HANDLE before anything is copied.
int32_t CopyAction32(const uint32_t* from, uint32_t* to)
{
    if (from == nullptr || to == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    *to = *from;
    return 0;
}

} // namespace

System::System() : m_registers(this) {}

// The HAL may be null, in which case Open creates one. A supplied HAL passes into this object's
// ownership, because Close and a failed Open delete it.
System::System(IHALGev* hal)
    : m_hal(hal), m_registers(this), m_fileName(GetGenTLFileName()), m_filePath(GetGenTLFilePath()),
      m_displayName("Tavix GenTL Module"), m_charEncoding(TL_CHAR_ENCODING_ASCII), m_genTLMajor(1), m_genTLMinor(5)
{
    m_portInfo.m_id = "TAVIX_GenTL_1_5";
    m_portInfo.m_module = "TLSystem";
    m_portInfo.m_portName = "TLPort";
    m_schemaVersionMajor = 1;
    m_schemaVersionMinor = 0;
}

// The HAL is released by Close, not here, so Close has to come before destruction.
System::~System() = default;

int32_t System::Open()
{
    if (m_hal == nullptr)
        m_hal = new HALGev();
    bool8_t changed = 0;
    // The change flag is of no interest here; the call is made to fill the list. The timeout only
    // has to be nonzero to pass the check in UpdateInterfaceList.
    const int32_t code = UpdateInterfaceList(&changed, 1);
    // A failed first listing leaves m_hal null again, so the module counts as not open and a later
    // Open starts over with a new HAL.
    if (code != 0) {
        delete m_hal;
        m_hal = nullptr;
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    return 0;
}

int32_t System::CloseRegisteredInterfaces()
{
    int32_t failure = 0;
    for (const std::string& id : g_openedDevicesRegistry.AllInterfaceIDs()) {
        void* handle = g_openedDevicesRegistry.PeekInterfaceEntry(id).m_handle;
        // A registry entry may carry no handle, and then there is nothing to close.
        if (handle == nullptr)
            continue;
        const int32_t code = IFClose(handle);
        // One failing interface does not stop the others from being closed. Each failure is
        // recorded with its ID, and the last failing code is returned.
        if (code != 0) {
            RecordChain(code, "while closing the system, the interface " + id + " failed to close.");
            failure = code;
        }
    }
    return failure;
}

int32_t System::CloseRegisteredDevices()
{
    int32_t failure = 0;
    for (const std::string& id : g_openedDevicesRegistry.AllDeviceIDs()) {
        void* handle = g_openedDevicesRegistry.PeekDeviceEntry(id).m_handle;
        if (handle == nullptr)
            continue;
        const int32_t code = DevClose(handle);
        // As with the interfaces, the sweep continues after a failure and returns the last failing
        // code.
        if (code != 0) {
            RecordChain(code, "while closing the system, the device " + id + " failed to close.");
            failure = code;
        }
    }
    return failure;
}

int32_t System::Close()
{
    // Both sweeps run whatever the first one returns. They come before the HAL is deleted because
    // the interface modules were given that pointer in OpenInterface.
    const int32_t interfaceFailure = CloseRegisteredInterfaces();
    const int32_t deviceFailure = CloseRegisteredDevices();
    delete m_hal;
    m_hal = nullptr;
    // When both sweeps fail, the device's code is returned; the interface's failure has already
    // been recorded in its own sweep. The HAL is gone by now either way, so a failure code does
    // not mean that the module is still open.
    const int32_t failure = deviceFailure != 0 ? deviceFailure : interfaceFailure;
    if (failure != 0)
        return GENTL_CHAIN(failure, Error::DefaultMessageOf(failure));
    return 0;
}

int32_t System::GetInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    // No case uses the HAL or the interface list, so these queries need neither Open nor the lock.
    // An unknown command is refused with the list of accepted ones as its message.
    switch (cmd) {
    case TL_INFO_ID: return m_info.SetInfo(m_portInfo.m_id, type, buffer, size, false);
    case TL_INFO_VENDOR: return m_info.SetInfo(m_portInfo.m_vendor, type, buffer, size, false);
    case TL_INFO_MODEL: return m_info.SetInfo(m_portInfo.m_model, type, buffer, size, false);
    case TL_INFO_VERSION: return m_info.SetInfo(m_portInfo.m_version, type, buffer, size, false);
    case TL_INFO_TLTYPE: return m_info.SetInfo(m_portInfo.m_tlType, type, buffer, size, false);
    case TL_INFO_NAME: return m_info.SetInfo(m_fileName, type, buffer, size, false);
    case TL_INFO_PATHNAME: return m_info.SetInfo(m_filePath, type, buffer, size, false);
    case TL_INFO_DISPLAYNAME: return m_info.SetInfo(m_displayName, type, buffer, size, false);
    case TL_INFO_CHAR_ENCODING: return m_info.SetInfo(m_charEncoding, type, buffer, size, false);
    case TL_INFO_GENTL_VER_MAJOR: return m_info.SetInfo(m_genTLMajor, type, buffer, size, false);
    case TL_INFO_GENTL_VER_MINOR: return m_info.SetInfo(m_genTLMinor, type, buffer, size, false);
    default: return GENTL_REPLACE(GC_ERR_INVALID_INDEX, kInfoCommandList);
    }
}

int32_t System::GetNumInterfaces(uint32_t* count)
{
    if (count == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piNumIfaces==nullptr");
    // The count comes from the last successful listing and starts no new search, so it is zero
    // until one has succeeded.
    std::lock_guard lock(m_interfacesMutex);
    *count = static_cast<uint32_t>(m_interfaces.size());
    return 0;
}

int32_t System::GetInterfaceID(uint32_t index, char* id, size_t* size)
{
    std::string text;
    size_t listed = 0;
    {
        // The ID and the count are copied under the lock, so the checks, messages and the copy to
        // the caller's buffer can run without it. A later update may put another ID at the same
        // index.
        std::lock_guard lock(m_interfacesMutex);
        listed = m_interfaces.size();
        if (index < listed)
            text = m_interfaces[index];
    }
    // The index is judged before the size pointer, so a bad index is reported as such even when
    // size is null too.
    if (index >= listed)
        return GENTL_REPLACE(GC_ERR_INVALID_INDEX, "interface index must between 0 <= and < " + std::to_string(listed));
    if (size == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    // The terminating NUL counts: an ID of 12 characters needs 13 bytes. A size query and a
    // successful copy both report 13, while a buffer of 12 is refused and its size left as it was.
    const size_t required = text.size() + 1;
    if (id == nullptr) {
        *size = required;
        return 0;
    }
    if (*size < required) {
        return GENTL_REPLACE(GC_ERR_BUFFER_TOO_SMALL, "*piSize=" + std::to_string(*size) + " < idLen=" +
                                                          std::to_string(required) + ". iSize must be >= idLen");
    }
    std::memcpy(id, text.c_str(), required);
    *size = required;
    return 0;
}

// Takes no lock itself, so the caller must hold m_interfacesMutex, as GetInterfaceInfo and
// OpenInterface do.
bool System::IsListed(const std::string& id) const
{
    return std::find(m_interfaces.begin(), m_interfaces.end(), id) != m_interfaces.end();
}

int32_t System::GetInterfaceInfo(const char* id, int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    if (id == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "sIfaceID==nullptr");
    bool listed = false;
    {
        // Only the membership test needs the lock; the answers below are made from the caller's ID
        // and fixed text.
        std::lock_guard lock(m_interfacesMutex);
        listed = IsListed(id);
    }
    if (!listed)
        return GENTL_REPLACE(GC_ERR_INVALID_ID, std::string(id) + " not found in the list of interfaces");
    switch (cmd) {
    case INTERFACE_INFO_ID: return m_info.SetInfo(std::string(id), type, buffer, size, false);
    case INTERFACE_INFO_DISPLAYNAME:
        return m_info.SetInfo("GigE Interface ( MAC:" + std::string(id) + " )", type, buffer, size, false);
    case INTERFACE_INFO_TLTYPE: return m_info.SetInfo(std::string("GEV"), type, buffer, size, false);
    // These are valid commands, so they get GC_ERR_NOT_AVAILABLE, which a caller can tell apart
    // from the GC_ERR_INVALID_INDEX of an unknown one.
    case INTERFACE_INFO_GEV_MAC_ADDRESS:
    case INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS:
    case INTERFACE_INFO_GEV_SUBNET_MASK:
        return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE,
                             "the info is not available until the interface is open via GenTL::TLOpenInterface()");
    default: return GENTL_REPLACE(GC_ERR_INVALID_INDEX, kInterfaceInfoCommandList);
    }
}

int32_t System::UpdateInterfaceList(bool* changed, uint64_t timeoutMs)
{
    if (timeoutMs == 0)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "input iTimeout==0");
    // The HAL exists between a successful Open and Close, so its absence means that the module is
    // not open.
    if (m_hal == nullptr)
        return GENTL_REPLACE(GC_ERR_NOT_INITIALIZED, "the system module is not open");
    std::vector<std::string> listed;
    // The lock covers the HAL call as well, because OpenInterface opens adapters from the HAL's
    // listing under the same lock. Other list queries wait while this one runs.
    std::unique_lock lock(m_interfacesMutex);
    // The result goes into a local list first, so a failure leaves the previous IDs in place.
    const int32_t code = m_hal->GetInterfaces(listed);
    if (code != 0) {
        lock.unlock();
        GLogger::Error("GenTL::System::UpdateInterfaceList failed to update interface list", code);
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    // Order does not count as a change: going from {A, B} to {B, A} reports false. The new order
    // is stored all the same, so the indexes that GetInterfaceID takes may shift even then.
    const bool differs = !SameIdsInAnyOrder(listed, m_interfaces);
    m_interfaces = std::move(listed);
    lock.unlock();
    // Written only on success; after a failure the caller's flag keeps its old value.
    if (changed != nullptr)
        *changed = differs;
    return 0;
}

int32_t System::UpdateInterfaceList(bool8_t* changed, uint64_t timeoutMs)
{
    bool flag = false;
    // The conditional has type bool*, so this calls the bool overload and not itself. A null
    // pointer is passed on as null, and the conversion to 0 or 1 happens only after success.
    const int32_t code = UpdateInterfaceList(changed != nullptr ? &flag : nullptr, timeoutMs);
    if (code == 0 && changed != nullptr)
        *changed = flag ? 1 : 0;
    return code;
}

// Reads the list without locking; OpenInterface calls it while it still holds m_interfacesMutex,
// which std::lock_guard must not take twice.
std::string System::NotListedText(const std::string& id) const
{
    std::string text = "interface ID=" + id + " not found in the list of interfaces.\n";
    if (m_interfaces.empty())
        return text + "\t\t\t\t\t  The list of interfaces is empty. No interfaces is connected this machine.";
    text += "\t\t\t\t\t  The list of interfaces has the following interface(s):\n";
    for (const std::string& listed : m_interfaces)
        text += "\t\t\t\t\t\t" + listed + "\n";
    return text;
}

int32_t System::OpenInterface(const char* sIfaceID, void* hParentTL, void** phIface)
{
    if (sIfaceID == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "sIfaceID==nullptr");
    if (phIface == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "phIface==nullptr");
    const std::string id(sIfaceID);
    void* adapter = nullptr;
    int32_t code = 0;
    {
        // The GVCP layer opens the adapter from its own listing, which a renewal replaces.
        std::lock_guard lock(m_interfacesMutex);
        // The test and the opening share one lock, so no renewal can remove the ID between them.
        if (!IsListed(id))
            return GENTL_REPLACE(GC_ERR_INVALID_ID, NotListedText(id));
        code = m_hal->OpenInterface(id, &adapter);
    }
    if (code != 0)
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    // From here on there is a module as well as an adapter to undo, so failures no longer return
    // directly but set code and meet in the cleanup below.
    auto* module = new InterfaceGev(m_hal, hParentTL, adapter);
    code = module->Open();
    if (code == 0)
        code = AllocateHandle(phIface, static_cast<IInterface*>(module));
    // The registry is where Close looks for interfaces to close. One that could not be entered
    // would be missed there, so its handle is taken back and the caller's pointer cleared.
    if (code == 0) {
        code = g_openedDevicesRegistry.AddInterfaceEntry(id, *phIface);
        if (code != 0) {
            // A failure to free the handle is recorded as well, but the registry's code remains
            // the one returned.
            const int32_t freeCode = DeleteHandle(*phIface);
            if (freeCode != 0)
                GENTL_CHAIN(freeCode, Error::DefaultMessageOf(freeCode));
            *phIface = nullptr;
        }
    }
    // Whichever step failed, the module is deleted first and the adapter it was built on is closed
    // after it.
    if (code != 0) {
        // The adapter handle was opened for this interface module alone.
        delete module;
        m_hal->CloseInterface(adapter);
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    return 0;
}

// Null arguments, unknown addresses and refused directions are handled by the shared dispatch, so
// nothing is checked here.
int32_t System::ReadPort(uint64_t address, void* buffer, size_t* size)
{
    return m_registers.DispatchRead(address, buffer, size);
}

int32_t System::WritePort(uint64_t address, const void* buffer, size_t* size)
{
    return m_registers.DispatchWrite(address, buffer, size);
}

int32_t System::GetPortURL(char* url, size_t* size) const
{
    // The answer carries the text, its NUL and one more zero byte.
    return Description::AnswerPortUrl(SystemReg::PortUrl(), 2, url, size);
}

int32_t System::GetPortInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    return BaseModule::GetPortInfo(cmd, type, buffer, size);
}

// Events are not supported on this module: registering and unregistering are both refused, and the
// arguments are ignored.
int32_t System::RegisterEvent(int32_t, void**)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t System::UnregisterEvent(int32_t)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t System::GetNumPortURLs(uint32_t* count)
{
    // Just one URL is announced, the one that GetPortURL answers.
    if (count == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    *count = 1;
    return 0;
}

int32_t System::GetPortURLInfo(uint32_t index, int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    return BaseModule::GetPortURLInfo(index, cmd, type, buffer, size);
}

// Shared loop of the stacked reads and writes; an empty stack succeeds without touching a
// register. Entries run in order and the first failure ends the run, with earlier writes staying
// in effect.
int32_t System::RunStacked(S_PORT_REGISTER_STACK_ENTRY* entries, const size_t* count, bool write)
{
    if (entries == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "pEntries==nullptr");
    if (count == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piNumEntries==nullptr");
    for (size_t i = 0; i < *count; ++i) {
        S_PORT_REGISTER_STACK_ENTRY& entry = entries[i];
        // Each entry's Size is passed by address, so an accessor that reports a byte count changes
        // it in the caller's entry.
        const int32_t code = write ? WritePort(entry.Address, entry.pBuffer, &entry.Size)
                                   : ReadPort(entry.Address, entry.pBuffer, &entry.Size);
        if (code != 0)
            return RecordReplaceDefault(code);
    }
    return 0;
}

int32_t System::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count)
{
    return RunStacked(entries, count, false);
}

int32_t System::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count)
{
    return RunStacked(entries, count, true);
}

int32_t System::SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint32_t targetIp,
                                  uint64_t executeTime)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return RecordReplaceDefault(GC_ERR_ERROR);
    // The addresses are copied out, so the system's list can be freed before anything is sent.
    const std::vector<ActionSource> sources = ActionSources(list);
    freeifaddrs(list);
    // With no qualifying interface nothing is sent, and the call still succeeds.
    if (sources.empty())
        return 0;
    const gvcp::Message datagram = gvcp::BuildAction(0xFFFF, deviceKey, groupKey, groupMask, executeTime);
    const auto send = [&](uint32_t local) {
        return SendActionFrom(in_addr{local}, in_addr{htonl(targetIp)}, datagram);
    };
    // A limited broadcast stays on the link it leaves by, so it goes out once
    // through every interface; any other target is reached by one datagram.
    if (targetIp != INADDR_BROADCAST)
        return send(SourceFor(sources, htonl(targetIp)));
    // A failure to prepare a socket ends the loop, and the remaining interfaces send nothing. A
    // failed sendto does not, because SendActionFrom ignores its result.
    for (const ActionSource& source : sources) {
        if (const int32_t code = send(source.address); code != 0)
            return code;
    }
    return 0;
}

// These accessors only store and return the values; SendActionCommand works from its parameters
// and does not read them. The setters take a pointer too, the form in which ReadOwnedValue and
// WriteOwnedValue call an owner's accessors.
int32_t System::GetActionCommandDeviceKey(uint32_t* value) { return CopyAction32(&m_actionDeviceKey, value); }
int32_t System::SetActionCommandDeviceKey(uint32_t* value) { return CopyAction32(value, &m_actionDeviceKey); }
int32_t System::GetActionCommandGroupKey(uint32_t* value) { return CopyAction32(&m_actionGroupKey, value); }
int32_t System::SetActionCommandGroupKey(uint32_t* value) { return CopyAction32(value, &m_actionGroupKey); }
int32_t System::GetActionCommandGroupMask(uint32_t* value) { return CopyAction32(&m_actionGroupMask, value); }
int32_t System::SetActionCommandGroupMask(uint32_t* value) { return CopyAction32(value, &m_actionGroupMask); }
int32_t System::GetActionCommandTargetIP(uint32_t* value) { return CopyAction32(&m_actionTargetIp, value); }
int32_t System::SetActionCommandTargetIP(uint32_t* value) { return CopyAction32(value, &m_actionTargetIp); }

// The execute time has 64 bits, so CopyAction32 cannot serve it; the rule for null is the same.
int32_t System::GetActionCommandExecuteTime(uint64_t* value)
{
    if (value == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    *value = m_actionExecuteTime;
    return 0;
}

int32_t System::SetActionCommandExecuteTime(uint64_t* value)
{
    if (value == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    m_actionExecuteTime = *value;
    return 0;
}

// The driver log, version and log level calls from here to the end are refused alike with
// GC_ERR_NOT_IMPLEMENTED, and they leave the caller's buffers and values untouched.
int32_t System::GetDriverLogFilename(char*, size_t)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t System::SetDriverLogFilename(const char*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t System::WriteDriverLogToFile()
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t System::ClearDriverLog()
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t System::GetDriverVersion(char*, size_t)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t System::GetLwfDriverLogLevel(uint32_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t System::SetLwfDriverLogLevel(uint32_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

} // namespace GenTL
