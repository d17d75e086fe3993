#pragma once
// The system module: root of the module tree behind the TL handle. It owns the
// GVCP layer, keeps the list of the host's interface IDs, opens interface
// modules and closes every registered interface and device when it closes.
//
// Any call may come from any thread: the interface list is read and renewed
// under m_interfacesMutex, which also keeps the GVCP layer's own interface
// listing (renewed by a listing, read by an interface open) to one call at a time.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "producer/api/BaseModule.h"
#include "producer/api/InfoUtility.h"
#include "producer/api/ModuleInterfaces.h"
#include "producer/modules/SystemRegImpl.h"

namespace GenTL {

class IHALGev;

class System : public ISystem, public BaseModule {
public:
    System();
    explicit System(IHALGev* hal);
    ~System() override;

    // IBaseModule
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

    // ISystem
    int32_t Open() override;
    int32_t Close() override;
    int32_t GetInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) override;
    int32_t GetNumInterfaces(uint32_t* count) override;
    int32_t GetInterfaceID(uint32_t index, char* id, size_t* size) override;
    int32_t GetInterfaceInfo(const char* id, int32_t cmd, int32_t* type, void* buffer, size_t* size) override;
    int32_t OpenInterface(const char* sIfaceID, void* hParentTL, void** phIface) override;
    int32_t UpdateInterfaceList(bool8_t* changed, uint64_t timeoutMs) override;
    // The same with a bool flag (the register map's form).
    int32_t UpdateInterfaceList(bool* changed, uint64_t timeoutMs);

    // Transport-layer action command, fired without opening a device. The
    // limited broadcast (0xFFFFFFFF) leaves once through every up, running,
    // non-loopback interface; any other target gets one datagram, from the
    // interface whose network holds it, else as the routing table sends it.
    // No acknowledge is awaited.
    int32_t SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint32_t targetIp,
                              uint64_t executeTime);
    int32_t GetActionCommandDeviceKey(uint32_t* value);
    int32_t SetActionCommandDeviceKey(uint32_t* value);
    int32_t GetActionCommandGroupKey(uint32_t* value);
    int32_t SetActionCommandGroupKey(uint32_t* value);
    int32_t GetActionCommandGroupMask(uint32_t* value);
    int32_t SetActionCommandGroupMask(uint32_t* value);
    int32_t GetActionCommandTargetIP(uint32_t* value);
    int32_t SetActionCommandTargetIP(uint32_t* value);
    int32_t GetActionCommandExecuteTime(uint64_t* value);
    int32_t SetActionCommandExecuteTime(uint64_t* value);

    // Driver-log operations: this producer has no network driver of its own.
    int32_t GetDriverLogFilename(char* buffer, size_t size);
    int32_t SetDriverLogFilename(const char* name);
    int32_t WriteDriverLogToFile();
    int32_t ClearDriverLog();
    int32_t GetDriverVersion(char* buffer, size_t size);
    int32_t GetLwfDriverLogLevel(uint32_t* level);
    int32_t SetLwfDriverLogLevel(uint32_t* level);

    IHALGev* Hal() const { return m_hal; }

private:
    int32_t RunStacked(S_PORT_REGISTER_STACK_ENTRY* entries, const size_t* count, bool write);
    // The callers hold m_interfacesMutex.
    bool IsListed(const std::string& id) const;
    std::string NotListedText(const std::string& id) const;
    int32_t CloseRegisteredInterfaces();
    int32_t CloseRegisteredDevices();

    IHALGev* m_hal = nullptr;
    InfoUtility m_info;
    mutable std::mutex m_interfacesMutex;
    std::vector<std::string> m_interfaces;
    SystemRegImpl m_registers;
    std::string m_fileName;
    std::string m_filePath;
    std::string m_displayName;
    int32_t m_charEncoding = 0;
    uint32_t m_genTLMajor = 0;
    uint32_t m_genTLMinor = 0;
    uint32_t m_actionDeviceKey = 0;
    uint32_t m_actionGroupKey = 0;
    uint32_t m_actionGroupMask = 0;
    uint32_t m_actionTargetIp = 0xFFFFFFFF;
    uint64_t m_actionExecuteTime = 0;
};

} // namespace GenTL
