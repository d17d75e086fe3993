#include "sdk/runtime/Port.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

// What went wrong, for the exception's first part: the newest entry of the
// error stack that the status check fetched (such as the camera's refusal of
// the access), or, when it fetched none, the producer's answer to a second
// query.
std::string FailureText(const std::string& fetched)
{
    constexpr std::string_view kStackStart = "Error Stack:\n";
    constexpr std::string_view kMessageStart = " :\n      ";
    const size_t message = fetched.find(kMessageStart);
    if (fetched.rfind(kStackStart, 0) != 0 || message == std::string::npos)
        return GetLastErrorMessage();
    const size_t begin = message + kMessageStart.size();
    return fetched.substr(begin, fetched.find('\n', begin) - begin);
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
        QUARN_THROW_GENTL_ERROR(
            code, [](const std::string& fetched) { return "Unable to read port: " + FailureText(fetched); },
            "GCReadPort");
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
        QUARN_THROW_GENTL_ERROR(
            code, [](const std::string& fetched) { return "Unable to write port: " + FailureText(fetched); },
            "GCWritePort");
}

} // namespace Quarn
