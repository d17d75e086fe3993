#pragma once
// The common interface of every producer module (port access, port
// description, URL information, event registration, stacked access) and the
// base that answers port and URL information and refuses the rest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "quarntl/GenTL.h"

namespace GenTL {

class IBaseModule {
public:
    virtual ~IBaseModule() = default;

    virtual int32_t ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) = 0;
    virtual int32_t WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) = 0;
    virtual int32_t GetPortURL(char* pURL, size_t* piSize) const = 0;
    virtual int32_t GetPortInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) = 0;
    virtual int32_t RegisterEvent(int32_t iEventID, void** phEvent) = 0;
    virtual int32_t UnregisterEvent(int32_t iEventID) = 0;
    virtual int32_t GetNumPortURLs(uint32_t* piNumURLs) = 0;
    virtual int32_t GetPortURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                                   size_t* piSize) = 0;
    virtual int32_t ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) = 0;
    virtual int32_t WritePortStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) = 0;
};

// Description of a module's port, one field per PORT_INFO command 0..12.
struct PortInfo {
    std::string m_id = "Unknown ID";
    std::string m_vendor = "Tavix";
    std::string m_model = "GenTL Producer";
    std::string m_tlType = "GEV";
    std::string m_module = "Unknown Module";
    bool m_littleEndian = true;
    bool m_bigEndian = false;
    bool m_accessRead = true;
    bool m_accessWrite = true;
    bool m_accessNA = false;
    bool m_accessNI = false;
    std::string m_version = "0.1.104.0";
    std::string m_portName = "Unknown Port Name";
};

// Second base of every module class (first base of the remote device port).
// Derived constructors overwrite the port description and schema version.
// Its destructor detaches the module's GenTL handles, so a handle that
// outlives its module answers GC_ERR_INVALID_HANDLE instead of reaching freed
// memory.
class BaseModule : public IBaseModule {
public:
    BaseModule() = default;
    explicit BaseModule(const PortInfo& portInfo);
    BaseModule(const BaseModule&) = default;
    BaseModule& operator=(const BaseModule&) = default;
    ~BaseModule() override;

    // GC_ERR_NOT_IMPLEMENTED, recorded under the operation's name.
    int32_t ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    int32_t WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    int32_t GetPortURL(char* pURL, size_t* piSize) const override;
    int32_t RegisterEvent(int32_t iEventID, void** phEvent) override;
    int32_t UnregisterEvent(int32_t iEventID) override;
    int32_t GetNumPortURLs(uint32_t* piNumURLs) override;
    int32_t ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    int32_t WritePortStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    // Answered from the port description (PORT_INFO 0..12).
    int32_t GetPortInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) override;
    // URL index 0 only: the module's own GetPortURL and the schema version.
    int32_t GetPortURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                           size_t* piSize) override;

    const PortInfo& GetPortInfoRecord() const { return m_portInfo; }

protected:
    // Schema version of the module's description document (URL_INFO 1 and 2).
    int32_t m_schemaVersionMajor = 0;
    int32_t m_schemaVersionMinor = 0;
    PortInfo m_portInfo;
};

} // namespace GenTL
