#include "sdk/runtime/Port.h"

#include <cstring>
#include <memory>
#include <string>

#include "sdk/runtime/GenTLError.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "Port";
constexpr size_t kFirstQuerySize = 250;

// The producer's pending error text, asked for a second time after the status
// check's own fetch; one retry with the size the producer asked for.
std::string GetLastErrorMessage()
{
    size_t size = kFirstQuerySize;
    auto buffer = std::make_unique_for_overwrite<char[]>(size);
    GenTL::GC_ERROR errorCode = 0;
    GenTL::GC_ERROR answer = GenTL::GCGetLastError(&errorCode, buffer.get(), &size);
    if (answer == GenTL::GC_ERR_BUFFER_TOO_SMALL && size > 0) {
        buffer = std::make_unique_for_overwrite<char[]>(size);
        answer = GenTL::GCGetLastError(&errorCode, buffer.get(), &size);
    }
    if (answer != GenTL::GC_ERR_SUCCESS || size == 0)
        return "Couldn't get last error from GenTL!";
    return std::string(buffer.get(), strnlen(buffer.get(), size));
}

} // namespace

GenApi_3_3_TAVIX::EAccessMode Port::GetAccessMode() const
{
    return GenApi_3_3_TAVIX::RW;
}

void Port::Read(void* pBuffer, int64_t address, int64_t length)
{
    if (m_pTLBase == nullptr)
        QUARN_THROW_ERROR(LogicalError, "Port has no module");
    if (length < 0)
        QUARN_THROW_ERROR(InvalidArgument, "Negative port access length " + std::to_string(length));
    size_t size = static_cast<size_t>(length);
    const int32_t code = m_pTLBase->ReadPort(static_cast<uint64_t>(address), pBuffer, &size);
    if (code != GenTL::GC_ERR_SUCCESS)
        QUARN_THROW_GENTL_ERROR(code, [] { return "Unable to read port: " + GetLastErrorMessage(); }, "GCReadPort");
}

void Port::Write(const void* pBuffer, int64_t address, int64_t length)
{
    if (m_pTLBase == nullptr)
        QUARN_THROW_ERROR(LogicalError, "Port has no module");
    if (length < 0)
        QUARN_THROW_ERROR(InvalidArgument, "Negative port access length " + std::to_string(length));
    size_t size = static_cast<size_t>(length);
    const int32_t code = m_pTLBase->WritePort(static_cast<uint64_t>(address), pBuffer, &size);
    if (code != GenTL::GC_ERR_SUCCESS)
        QUARN_THROW_GENTL_ERROR(code, [] { return "Unable to write port: " + GetLastErrorMessage(); }, "GCWritePort");
}

} // namespace Quarn
