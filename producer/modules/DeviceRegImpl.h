/*
 * Declares accessors that exchange register contents through a caller's buffer and size: the
 * reading ones fill a void*, the writing ones take a const void*. Behind them stand three private
 * helpers, for text, integer reads and integer writes, which take a command number along with that
 * same pair. The state kept between calls is a raw Device pointer and a signed selector, and the
 * class declares no lock for either.
 */
#pragma once
// The device module's register map: the stream selector of its own, everything
// else forwarded to the device module.
#include <cstdint>

#include "producer/modules/DeviceReg.h"

namespace GenTL {

// A forward declaration is enough while the class holds just a pointer; code that calls through
// m_device needs the full type.
class Device;

class DeviceRegImpl : public DeviceReg {
public:
    // The member initializers leave m_device null and the selector at -1, so an object built this
    // way has no device to forward to.
    DeviceRegImpl() = default;
    // explicit keeps a plain Device* from converting silently into a register map.
    explicit DeviceRegImpl(Device* device);
    // Does not delete m_device: the pointer is raw and the destructor defaulted.
    virtual ~DeviceRegImpl() = default;

    // override ties these signatures to DeviceReg, so a change there stops the build instead of
    // leaving a function that no longer overrides.
    int32_t GetDeviceID(void* buffer, size_t* size) override;
    int32_t GetDeviceSerialNumber(void* buffer, size_t* size) override;
    int32_t GetDeviceUserID(void* buffer, size_t* size) override;
    int32_t GetDeviceVendorName(void* buffer, size_t* size) override;
    int32_t GetDeviceModelName(void* buffer, size_t* size) override;
    int32_t GetDeviceVersion(void* buffer, size_t* size) override;
    int32_t GetDeviceType_Reg(void* buffer, size_t* size) override;
    int32_t GetDeviceDisplayName(void* buffer, size_t* size) override;
    int32_t GetDeviceAccessStatus_Reg(void* buffer, size_t* size) override;
    int32_t SetDeviceAccessStatus_Reg(const void* buffer, size_t* size) override;
    int32_t GetDeviceEndianessMechanism_Reg(void* buffer, size_t* size) override;
    int32_t SetDeviceEndianessMechanism_Reg(const void* buffer, size_t* size) override;
    int32_t GetGevDeviceIPAddress_Reg(void* buffer, size_t* size) override;
    int32_t GetGevDeviceSubnetMask_Reg(void* buffer, size_t* size) override;
    int32_t GetGevDeviceMACAddress_Reg(void* buffer, size_t* size) override;
    int32_t GetGevDeviceGateway_Reg(void* buffer, size_t* size) override;
    int32_t GetGevDeviceGateway_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamSelector_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamSelector_Reg(const void* buffer, size_t* size) override;
    int32_t GetStreamID(void* buffer, size_t* size) override;
    int32_t GetStreamID_Available_Reg(void* buffer, size_t* size) override;
    int32_t SetActionCommandFireCommand_Reg(const void* buffer, size_t* size) override;
    int32_t GetActionCommandDeviceKey_Reg(void* buffer, size_t* size) override;
    int32_t SetActionCommandDeviceKey_Reg(const void* buffer, size_t* size) override;
    int32_t GetActionCommandGroupKey_Reg(void* buffer, size_t* size) override;
    int32_t SetActionCommandGroupKey_Reg(const void* buffer, size_t* size) override;
    int32_t GetActionCommandGroupMask_Reg(void* buffer, size_t* size) override;
    int32_t SetActionCommandGroupMask_Reg(const void* buffer, size_t* size) override;
    int32_t GetActionCommandExecuteTime_Reg(void* buffer, size_t* size) override;
    int32_t SetActionCommandExecuteTime_Reg(const void* buffer, size_t* size) override;
    int32_t GetMultipartFeatures_Implemented_Enable_Reg(void* buffer, size_t* size) override;
    int32_t SetMultipartFeatures_Implemented_Enable_Reg(const void* buffer, size_t* size) override;
    int32_t GetStreamMultipartEnable_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamMultipartEnable_Reg(const void* buffer, size_t* size) override;
    int32_t GetCcpSwitchoverKey_Reg(void* buffer, size_t* size) override;
    int32_t SetCcpSwitchoverKey_Reg(const void* buffer, size_t* size) override;

    // The stream selector (-1 when no stream is selected).
    int64_t StreamSelector() const { return m_streamSelector; }

private:
    int32_t ReadInfoText(int32_t command, void* buffer, size_t* size);
    int32_t ReadInfoInteger(int32_t command, size_t width, void* buffer, size_t* size);
    // size points to const here, unlike in the public setters, so no length is reported back
    // through it.
    int32_t WriteInfoInteger(int32_t command, const void* buffer, const size_t* size);

    // Not owned; the Device must outlive its use here, and copies of this object share the same
    // pointer.
    Device* m_device = nullptr;
    // Signed, so that the -1 marker stays apart from non-negative selectors.
    int64_t m_streamSelector = -1;
};

} // namespace GenTL
