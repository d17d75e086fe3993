/*
 * Binds the abstract register map to one Interface and adds the little state that the registers
 * need themselves. The public overrides are thin; the private helpers carry the common paths for
 * reading an interface integer, reading info of the selected device and answering availability.
 * Accesses that need the interface go through a raw pointer set at construction, and the selector
 * decides which device the device getters describe.
 */
#pragma once
// The interface module's register map: the device selector of its own,
// everything else forwarded to the interface module.
#include <cstdint>

#include "producer/modules/InterfaceReg.h"
#include "producer/modules/ListSelector.h"

namespace GenTL {

// A pointer member needs no full type, so users of this header do not pull in Interface.h; the
// .cpp includes it.
class Interface;

class InterfaceRegImpl : public InterfaceReg {
public:
    // Leaves m_interface null. Accessors with a fixed answer still work then, but those that query
    // the interface dereference it unchecked.
    InterfaceRegImpl() = default;
    // The owner is borrowed: it must outlive this map, which does not delete it.
    explicit InterfaceRegImpl(Interface* owner);
    virtual ~InterfaceRegImpl() = default;

    int32_t GetInterfaceID(void* buffer, size_t* size) override;
    int32_t GetInterfaceDisplayName(void* buffer, size_t* size) override;
    int32_t GetInterfaceType_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceGatewaySelector_Reg(void* buffer, size_t* size) override;
    int32_t SetGevInterfaceGatewaySelector_Reg(const void* buffer, size_t* size) override;
    int32_t GetGevInterfaceGatewaySelector_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceGateway_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceGateway_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceMACAddress_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceSubnetSelector_Reg(void* buffer, size_t* size) override;
    int32_t SetGevInterfaceSubnetSelector_Reg(const void* buffer, size_t* size) override;
    int32_t GetGevInterfaceSubnetSelector_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceSubnetIPAddress_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceSubnetMask_Reg(void* buffer, size_t* size) override;
    int32_t SetDeviceUpdateList_Reg(const void* buffer, size_t* size) override;
    int32_t GetDeviceSelector_Reg(void* buffer, size_t* size) override;
    int32_t SetDeviceSelector_Reg(const void* buffer, size_t* size) override;
    int32_t GetDeviceSelector_Min_Reg(void* buffer, size_t* size) override;
    int32_t GetDeviceSelector_Max_Reg(void* buffer, size_t* size) override;
    int32_t GetDeviceID(void* buffer, size_t* size) override;
    int32_t GetDeviceID_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetDeviceVendorName(void* buffer, size_t* size) override;
    int32_t GetDeviceVendorName_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetDeviceModelName(void* buffer, size_t* size) override;
    int32_t GetDeviceModelName_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetDeviceAccessStatus_Reg(void* buffer, size_t* size) override;
    int32_t GetDeviceAccessStatus_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetDeviceSerialNumber(void* buffer, size_t* size) override;
    int32_t GetDeviceSerialNumber_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetDeviceUserID(void* buffer, size_t* size) override;
    int32_t GetDeviceUserID_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetGevDeviceIPAddress_Reg(void* buffer, size_t* size) override;
    int32_t GetGevDeviceIPAddress_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetGevDeviceSubnetMask_Reg(void* buffer, size_t* size) override;
    int32_t GetGevDeviceSubnetMask_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetGevDeviceMACAddress_Reg(void* buffer, size_t* size) override;
    int32_t GetGevDeviceMACAddress_Available_Reg(void* buffer, size_t* size) override;

private:
    // Asks the interface again on each call; callers pass the result straight on to the selector.
    ListLength CountDevices() const;
    // The buffer may be the caller's or a local one, as ReadSelectedDeviceInteger uses it.
    int32_t ReadSelectedDevice(int32_t command, void* buffer, size_t* size);
    // The width is the register's length in bytes, 4 or 8.
    int32_t ReadSelectedDeviceInteger(int32_t command, size_t width, void* buffer, size_t* size);
    int32_t AnswerSelectedAvailable(void* buffer, size_t* size);
    // Answers as an 8-byte register in each case, unlike the device integers, which choose their
    // width.
    int32_t ReadInterfaceInteger(int32_t command, void* buffer, size_t* size);

    // Has no setter, so the binding to an interface lasts for the life of the map.
    Interface* m_interface = nullptr;
    // Holds an atomic, which makes the whole map non-copyable. It starts at 0, so the first device
    // is selected before any write.
    ListSelector m_deviceSelector;
};

} // namespace GenTL
