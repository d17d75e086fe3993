#include "sdk/system/InterfaceList.h"

#include <GenApi/GenApi.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "sdk/runtime/GenTLError.h"

namespace Quarn {
namespace {

using GenApi_3_3_TAVIX::CIntegerPtr;
using GenICam_3_3_TAVIX::gcstring;

constexpr char kSourceFile[] = "System";
constexpr size_t kInterfaceIdSize = 20;

gcstring ReadInterfaceId(TLSystem* tlSystem, uint32_t index)
{
    char id[kInterfaceIdSize] = {};
    size_t size = sizeof id;
    const int32_t code = tlSystem->GetInterfaceID(index, id, &size);
    if (code != 0)
        ThrowGenTLError(code, "Unable to get interface ID", kSourceFile, "EnumerateInterfaces", "TLGetInterfaceID",
                        __LINE__);
    return gcstring(id, strnlen(id, sizeof id));
}

// Takes the interface with this ID out of `previous`, or returns null.
Interface* TakeKnownInterface(std::vector<Interface*>& previous, const gcstring& id)
{
    const auto found =
        std::find_if(previous.begin(), previous.end(), [&id](Interface* iface) { return iface->GetId() == id; });
    if (found == previous.end())
        return nullptr;
    Interface* iface = *found;
    previous.erase(found);
    return iface;
}

// Opens the interface in the producer and appends its object; on failure the
// producer interface is closed again.
void OpenInterface(TLSystem* tlSystem, const gcstring& id, std::vector<Interface*>& interfaces)
{
    void* handle = nullptr;
    const int32_t code = tlSystem->OpenInterface(id.c_str(), &handle);
    if (code != 0)
        ThrowGenTLError(code, "Unable to open interface", kSourceFile, "EnumerateInterfaces", "TLOpenInterface",
                        __LINE__);
    // Closes the producer interface again when its objects, its wrapper among
    // them, cannot be made; on the stack it needs no allocation.
    TLInterface opened(handle);
    try {
        auto wrapper = std::make_unique<TLInterface>(handle);
        auto iface = std::make_unique<Interface>(wrapper.get(), id);
        interfaces.push_back(iface.get());
        iface.release();
        wrapper.release();
    } catch (...) {
        opened.Close(); // after the Interface, whose node map is connected to the interface, is gone
        throw;
    }
}

// Both nodes are looked up first; the IPv4 node is read only when the MAC
// address matches, so only then does its absence matter.
bool MatchesAddresses(Interface* iface, uint64_t macAddress, uint32_t ipAddress)
{
    GenApi_3_3_TAVIX::INodeMap* nodeMap = iface->GetNodeMap();
    CIntegerPtr macNode = nodeMap->GetNode("GevInterfaceMACAddress");
    CIntegerPtr ipNode = nodeMap->GetNode("GevInterfaceSubnetIPAddress");
    if (static_cast<uint64_t>(macNode->GetValue()) != macAddress)
        return false;
    return static_cast<uint32_t>(ipNode->GetValue()) == ipAddress;
}

// The matching rule for one interface; named so that its own check reports "operator()".
struct MatchesInterface {
    uint64_t macAddress;
    uint32_t ipAddress;
    bool skipUnreadable;

    bool operator()(Interface* iface) const
    {
        if (iface->GetNodeMap() == nullptr)
            QUARN_THROW_ERROR(Runtime, "TL Interface nodemap is null.");
        if (!skipUnreadable)
            return MatchesAddresses(iface, macAddress, ipAddress);
        try {
            return MatchesAddresses(iface, macAddress, ipAddress);
        } catch (const GenICam_3_3_TAVIX::GenericException&) {
            return false;
        }
    }
};

} // namespace

void EnumerateInterfaces(TLSystem* tlSystem, std::vector<Interface*>& interfaces)
{
    std::vector<Interface*> previous;
    previous.swap(interfaces);
    try {
        uint32_t count = 0;
        const int32_t code = tlSystem->GetNumInterfaces(&count);
        if (code != 0)
            QUARN_THROW_GENTL_ERROR(code, "Unable to get number of interfaces", "TLGetNumInterfaces");
        for (uint32_t index = 0; index < count; ++index) {
            const gcstring id = ReadInterfaceId(tlSystem, index);
            if (Interface* known = TakeKnownInterface(previous, id)) {
                try {
                    interfaces.push_back(known);
                } catch (...) {
                    previous.push_back(known);
                    throw;
                }
                continue;
            }
            OpenInterface(tlSystem, id, interfaces);
        }
    } catch (...) {
        CleanupInterfaces(previous);
        throw;
    }
    CleanupInterfaces(previous);
}

void CleanupInterfaces(std::vector<Interface*>& interfaces)
{
    while (!interfaces.empty()) {
        Interface* iface = interfaces.back();
        TLInterface* tlInterface = iface->GetTLInterface();
        tlInterface->Close();
        interfaces.pop_back();
        delete tlInterface;
        delete iface;
    }
}

Interface* FindInterface(const std::vector<Interface*>& interfaces, uint64_t macAddress, uint32_t ipAddress,
                         bool skipUnreadable)
{
    const MatchesInterface matches{macAddress, ipAddress, skipUnreadable};
    const auto found = std::find_if(interfaces.begin(), interfaces.end(), matches);
    return found == interfaces.end() ? nullptr : *found;
}

} // namespace Quarn
