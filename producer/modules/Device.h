/*
 * Lets several users share one set of device fields: GetInfo reads them for the application, the
 * register map reaches the action-command values through the getters and setters, and a derived
 * class fills the protected members. Streams and channels are held as raw pointers, so the derived
 * class has to destroy them before the vectors go.
 */
#pragma once
// Base of the device modules: the streams and message channels an open device
// owns, the device information fields, the action-command values and the
// register map. Its own operations answer that only GigE Vision devices are
// supported; DeviceGev is the module an interface opens.
#include <cstdint>
#include <string>
#include <vector>

#include "producer/api/BaseModule.h"
#include "producer/api/InfoUtility.h"
#include "producer/api/ModuleInterfaces.h"
#include "producer/modules/DeviceRegImpl.h"

namespace GenTL {

// The vendor, model, ID, type and version that GetInfo reports are not declared here; they sit in
// the inherited m_portInfo.
class Device : public IDevice, public BaseModule {
public:
    Device();
    ~Device() override;

    int32_t ReadPort(uint64_t address, void* buffer, size_t* size) override;
    int32_t WritePort(uint64_t address, const void* buffer, size_t* size) override;
    int32_t GetPortURL(char* url, size_t* size) const override;
    int32_t GetPortInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) override;
    int32_t RegisterEvent(int32_t eventType, void** phEvent) override;
    int32_t UnregisterEvent(int32_t eventType) override;
    int32_t GetNumPortURLs(uint32_t* count) override;
    int32_t GetPortURLInfo(uint32_t index, int32_t cmd, int32_t* type, void* buffer, size_t* size) override;
    int32_t ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count) override;
    int32_t WritePortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count) override;

    int32_t Open(int32_t accessFlags, void* hDevice) override;
    int32_t Close() override;
    // DEVICE_INFO 0 to 9 from the fields.
    int32_t GetInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t GetPort(void** phRemoteDevice) override;
    int32_t GetNumDataStreams(uint32_t* count) const override;
    int32_t GetDataStreamID(uint32_t index, char* id, size_t* size) const override;
    int32_t OpenDataStream(const char* id, void** phDataStream) const override;
    // Takes the stream layer from the caller. The overload without it is the public GenTL form;
    // DeviceGev implements that one by calling this with a null layer.
    virtual int32_t OpenDataStream(const char* id, void** phDataStream, IHALGvsp* streamLayer) const;
    int32_t GetParentIF(void** phIface) const override;
    int32_t SetInfo(int32_t cmd, int32_t type, const void* buffer, size_t size) override;
    int32_t SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                              uint64_t actionTime) const override;

    // Action-command values, read and written by the register map.
    int32_t GetActionCommandDeviceKey(uint32_t* value) const;
    int32_t SetActionCommandDeviceKey(uint32_t* value);
    int32_t GetActionCommandGroupKey(uint32_t* value) const;
    int32_t SetActionCommandGroupKey(uint32_t* value);
    int32_t GetActionCommandGroupMask(uint32_t* value) const;
    int32_t SetActionCommandGroupMask(uint32_t* value);
    int32_t GetActionCommandTargetIP(uint32_t* value) const;
    int32_t SetActionCommandTargetIP(uint32_t* value);
    int32_t GetActionCommandExecuteTime(uint64_t* value) const;
    int32_t SetActionCommandExecuteTime(uint64_t* value);

    // Points into this object: the caller must not delete it or use it after the device is gone.
    DeviceReg* RegisterMap() { return &m_registers; }

protected:
    // Destroying the vector does not destroy the streams. The position in it is the stream's
    // index, which DeviceGev also uses as the stream ID.
    std::vector<IDataStream*> m_streams;
    std::vector<IMessageChannel*> m_channels;
    std::string m_displayName;
    // More than a reported value: DeviceGev::Close gives the control privilege back only when this
    // is READWRITE.
    int32_t m_accessStatus = DEVICE_ACCESS_STATUS_UNKNOWN;
    std::string m_userDefinedName;
    std::string m_serialNumber;
    // Stays 0 when the camera's tick frequency cannot be read.
    uint64_t m_timestampFrequency = 0;
    uint32_t m_actionDeviceKey = 0;
    uint32_t m_actionGroupKey = 0;
    uint32_t m_actionGroupMask = 0;
    uint32_t m_actionTargetIp = 0;
    uint64_t m_actionExecuteTime = 0;
    InfoUtility m_info;
    // Keep this member last, because it is constructed with a pointer to the device whose fields
    // it works on.
    DeviceRegImpl m_registers;
};

} // namespace GenTL
