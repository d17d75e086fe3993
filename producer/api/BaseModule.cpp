/*
 * Gives GenTL modules their default behaviour: port descriptions and the schema version are
 * answered from stored fields, while register access, events and stacked access are refused until
 * a derived class overrides them. Information queries pick a field by command and leave the reply
 * to InfoUtility. GetPortURLInfo calls the virtual GetPortURL, so overriding that one method also
 * makes URL_INFO_URL work. A failure found here replaces the thread's recorded error, while one
 * returned by GetPortURL is chained onto what that call recorded.
 */
#include "producer/api/BaseModule.h"

#include "producer/api/Error.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/InfoUtility.h"

namespace GenTL {

namespace {

// Message recorded when GetPortInfo gets a command outside this list, so it needs extending
// together with the switch there.
const char kPortInfoCommands[] =
    "PORT_INFO_CMD must be one of :\n"
    "GenTL::PORT_INFO_ID, GenTL::PORT_INFO_VENDOR, GenTL::PORT_INFO_MODEL, \n"
    "GenTL::PORT_INFO_TLTYPE, GenTL::PORT_INFO_MODULE, GenTL::PORT_INFO_LITTLE_ENDIAN, \n"
    "GenTL::PORT_INFO_BIG_ENDIAN, GenTL::PORT_INFO_ACCESS_READ, GenTL::PORT_INFO_ACCESS_WRITE, \n"
    "GenTL::PORT_INFO_ACCESS_NA, GenTL::PORT_INFO_ACCESS_NI, GenTL::PORT_INFO_VERSION , \n"
    "GenTL::PORT_INFO_PORTNAME";

// Names the commands that are recognised, including those GetPortURLInfo refuses as not
// implemented.
const char kUrlInfoCommands[] =
    "URL_INFO_CMD must be one of :\n"
    "GenTL::URL_INFO_URL, GenTL::URL_INFO_SCHEMA_VER_MAJOR, GenTL::URL_INFO_SCHEMA_VER_MINOR, \n"
    "GenTL::URL_INFO_FILE_VER_MAJOR, GenTL::URL_INFO_FILE_VER_MINOR, GenTL::URL_INFO_FILE_VER_SUBMINOR, \n"
    "GenTL::URL_INFO_FILE_SHA1_HASH, GenTL::URL_INFO_FILE_REGISTER_ADDRESS, GenTL::URL_INFO_FILE_SIZE, \n"
    "GenTL::URL_INFO_SCHEME, GenTL::URL_INFO_FILENAME, GenTL::URL_INFO_CUSTOM_ID";

// URL_INFO commands that the base knows but does not answer.
const char* NotImplementedUrlInfoName(int32_t command)
{
    // Null means the command is not known at all, which GetPortURLInfo reports as
    // GC_ERR_INVALID_INDEX rather than GC_ERR_NOT_IMPLEMENTED.
    switch (command) {
    case URL_INFO_FILE_VER_MAJOR: return "URL_INFO_FILE_VER_MAJOR";
    case URL_INFO_FILE_VER_MINOR: return "URL_INFO_FILE_VER_MINOR";
    case URL_INFO_FILE_VER_SUBMINOR: return "URL_INFO_FILE_VER_SUBMINOR";
    case URL_INFO_FILE_SHA1_HASH: return "URL_INFO_FILE_SHA1_HASH";
    case URL_INFO_FILE_REGISTER_ADDRESS: return "URL_INFO_FILE_REGISTER_ADDRESS";
    case URL_INFO_FILE_SIZE: return "URL_INFO_FILE_SIZE";
    case URL_INFO_SCHEME: return "URL_INFO_SCHEME";
    case URL_INFO_FILENAME: return "URL_INFO_FILENAME";
    case URL_INFO_CUSTOM_ID: return "URL_INFO_CUSTOM_ID";
    default: return nullptr;
    }
}

// Callers pass their own __LINE__, so the recorded text points to the refused operation and not to
// this helper. The message part is the code's name, "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)", and
// the code is returned for the caller to pass on.
int32_t NotImplemented(const char* operation, int line)
{
    const int32_t code = GC_ERR_NOT_IMPLEMENTED;
    return RecordReplace(code, OperationText(operation, line, Error::NameOf(code)));
}

} // namespace

// Replaces only the port description; both schema version numbers keep their default of 0 until a
// derived class sets them.
BaseModule::BaseModule(const PortInfo& portInfo) : m_portInfo(portInfo) {}

BaseModule::~BaseModule()
{
    // The address handed over is that of the BaseModule part, which can differ from the address of
    // the whole module when this is not its first base.
    DetachHandlesOf(static_cast<const BaseModule*>(this));
}

int32_t BaseModule::ReadPort(uint64_t, void*, size_t*)
{
    return NotImplemented("ReadPort", __LINE__);
}

int32_t BaseModule::WritePort(uint64_t, const void*, size_t*)
{
    return NotImplemented("WritePort", __LINE__);
}

int32_t BaseModule::GetPortURL(char*, size_t*) const
{
    // Reached through GetPortURLInfo as well, so a module without its own URL refuses URL_INFO_URL
    // with this same code.
    return NotImplemented("GetPortURL", __LINE__);
}

int32_t BaseModule::RegisterEvent(int32_t, void**)
{
    return NotImplemented("RegisterEvent", __LINE__);
}

int32_t BaseModule::UnregisterEvent(int32_t)
{
    return NotImplemented("UnregisterEvent", __LINE__);
}

int32_t BaseModule::GetNumPortURLs(uint32_t*)
{
    return NotImplemented("GetNumPortURLs", __LINE__);
}

int32_t BaseModule::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return NotImplemented("ReadPortStacked", __LINE__);
}

int32_t BaseModule::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return NotImplemented("WritePortStacked", __LINE__);
}

int32_t BaseModule::GetPortInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize)
{
    const InfoUtility answer;
    const PortInfo& info = m_portInfo;
    // Each command selects one PortInfo field and returns the result of SetInfo unchanged. An
    // unknown command is refused without touching any output argument.
    switch (iInfoCmd) {
    case PORT_INFO_ID: return answer.SetInfo(info.m_id, piType, pBuffer, piSize, false);
    case PORT_INFO_VENDOR: return answer.SetInfo(info.m_vendor, piType, pBuffer, piSize, false);
    case PORT_INFO_MODEL: return answer.SetInfo(info.m_model, piType, pBuffer, piSize, false);
    case PORT_INFO_TLTYPE: return answer.SetInfo(info.m_tlType, piType, pBuffer, piSize, false);
    case PORT_INFO_MODULE: return answer.SetInfo(info.m_module, piType, pBuffer, piSize, false);
    case PORT_INFO_LITTLE_ENDIAN: return answer.SetInfo(info.m_littleEndian, piType, pBuffer, piSize, false);
    case PORT_INFO_BIG_ENDIAN: return answer.SetInfo(info.m_bigEndian, piType, pBuffer, piSize, false);
    case PORT_INFO_ACCESS_READ: return answer.SetInfo(info.m_accessRead, piType, pBuffer, piSize, false);
    case PORT_INFO_ACCESS_WRITE: return answer.SetInfo(info.m_accessWrite, piType, pBuffer, piSize, false);
    case PORT_INFO_ACCESS_NA: return answer.SetInfo(info.m_accessNA, piType, pBuffer, piSize, false);
    case PORT_INFO_ACCESS_NI: return answer.SetInfo(info.m_accessNI, piType, pBuffer, piSize, false);
    case PORT_INFO_VERSION: return answer.SetInfo(info.m_version, piType, pBuffer, piSize, false);
    case PORT_INFO_PORTNAME: return answer.SetInfo(info.m_portName, piType, pBuffer, piSize, false);
    default: return RecordReplace(GC_ERR_INVALID_INDEX, OperationText("GetPortInfo", __LINE__, kPortInfoCommands));
    }
}

int32_t BaseModule::GetPortURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                                   size_t* piSize)
{
    const char* operation = "GetPortURLInfo";
    // The index is tested before the command, so index 1 with an unknown command is reported as a
    // bad index. Being unsigned, it needs no check for negative values.
    if (iURLIndex != 0) {
        return RecordReplace(GC_ERR_INVALID_INDEX, OperationText(operation, __LINE__, "iURLIndex is out of range"));
    }
    const InfoUtility answer;
    switch (iInfoCmd) {
    case URL_INFO_URL: {
        // GetPortURL has no type argument, so the type is written here after it succeeds. Checking
        // the pointer first means a null piType is refused before the buffer is filled.
        if (piType == nullptr) {
            return RecordReplace(GC_ERR_INVALID_PARAMETER, OperationText(operation, __LINE__, "piType==nullptr"));
        }
        const int32_t result = GetPortURL(static_cast<char*>(pBuffer), piSize);
        if (result != GC_ERR_SUCCESS) {
            // Chaining keeps the cause: if the base GetPortURL refused, its entry stays in the
            // stack and this one is added as the newest, both with GC_ERR_NOT_IMPLEMENTED.
            return RecordChain(result, OperationText(operation, __LINE__, Error::NameOf(result)));
        }
        *piType = INFO_DATATYPE_STRING;
        return GC_ERR_SUCCESS;
    }
    case URL_INFO_SCHEMA_VER_MAJOR: return answer.SetInfo(m_schemaVersionMajor, piType, pBuffer, piSize, false);
    case URL_INFO_SCHEMA_VER_MINOR: return answer.SetInfo(m_schemaVersionMinor, piType, pBuffer, piSize, false);
    default: break;
    }
    // Separates a valid but unsupported command from an unknown one: URL_INFO_FILE_SIZE gives
    // GC_ERR_NOT_IMPLEMENTED with its name in the text, a number outside the list gives
    // GC_ERR_INVALID_INDEX.
    if (const char* name = NotImplementedUrlInfoName(iInfoCmd)) {
        return RecordReplace(GC_ERR_NOT_IMPLEMENTED,
                             OperationText(operation, __LINE__, std::string("URL_INFO_CMD ") + name + " is not implemented"));
    }
    return RecordReplace(GC_ERR_INVALID_INDEX, OperationText(operation, __LINE__, kUrlInfoCommands));
}

} // namespace GenTL
