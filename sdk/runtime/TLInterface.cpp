/*
 * Passes interface calls to the GenTL producer with m_handle in front and returns its code as it
 * came. Device lookup has an order: UpdateDeviceList refreshes the producer's list, GetNumDevices
 * and GetDeviceID read that list, and the ID found goes to GetDeviceInfo or OpenDevice.
 */
#include "sdk/runtime/TLInterface.h"

namespace Quarn {

// Forgets the handle without calling Close, so closing the module is up to the owner.
TLInterface::~TLInterface()
{
    m_handle = nullptr;
}

int32_t TLInterface::Close()
{
    return GenTL::IFClose(m_handle);
}

int32_t TLInterface::UpdateDeviceList(bool* changed, uint64_t timeoutMs)
{
    // The producer answers in a GenTL bool8_t; the caller's bool sees only 0 or 1.
    GenTL::bool8_t answer = 0;
    // A null changed is passed on as null, so the producer is never asked for an answer nobody
    // reads.
    const int32_t code = GenTL::IFUpdateDeviceList(m_handle, changed ? &answer : nullptr, timeoutMs);
    // After an error *changed keeps the caller's old value; on success an answer of 1 becomes
    // true.
    if (code == GenTL::GC_ERR_SUCCESS && changed != nullptr)
        *changed = answer != 0;
    return code;
}

int32_t TLInterface::GetInfo(int32_t infoCmd, int32_t* type, void* buffer, size_t* size)
{
    return GenTL::IFGetInfo(m_handle, infoCmd, type, buffer, size);
}

int32_t TLInterface::GetNumDevices(uint32_t* num)
{
    return GenTL::IFGetNumDevices(m_handle, num);
}

int32_t TLInterface::GetDeviceID(uint32_t index, char* id, size_t* size)
{
    return GenTL::IFGetDeviceID(m_handle, index, id, size);
}

int32_t TLInterface::GetDeviceInfo(const char* id, int32_t infoCmd, int32_t* type, void* buffer, size_t* size)
{
    return GenTL::IFGetDeviceInfo(m_handle, id, infoCmd, type, buffer, size);
}

int32_t TLInterface::OpenDevice(const char* id, int32_t openFlags, void** deviceHandle)
{
    return GenTL::IFOpenDevice(m_handle, id, openFlags, deviceHandle);
}

int32_t TLInterface::ForceIp(uint64_t mac, uint32_t ip, uint32_t subnetMask, uint32_t gateway)
{
    return GenTL::IFForceIp(m_handle, mac, ip, subnetMask, gateway);
}

int32_t TLInterface::AddUnicastDiscoveryDevice(uint32_t ip)
{
    return GenTL::IFAddUnicastDiscoveryDevice(m_handle, ip);
}

int32_t TLInterface::RemoveUnicastDiscoveryDevice(uint32_t ip)
{
    return GenTL::IFRemoveUnicastDiscoveryDevice(m_handle, ip);
}

int32_t TLInterface::GetUnicastDiscoveryDevices(uint32_t* list, uint32_t* count)
{
    return GenTL::IFGetUnicastDiscoveryDevices(m_handle, list, count);
}

} // namespace Quarn
