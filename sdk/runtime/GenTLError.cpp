/*
 * Builds the messages for failed GenTL calls and for the SDK's own checks, and throws them as
 * GenICam exceptions. A GenTL status code is first looked up in a table that gives its exception
 * class and printable name; an own check names its class directly. Both paths put the class name
 * in front of the text and end in ThrowException, the one place that picks the C++ type to throw.
 * The producer's error text is fetched separately, before the message is put together.
 */
#include "sdk/runtime/GenTLError.h"

#include <GCBase/GCException.h>

#include <array>

#include "quarntl/GenTL.h"

namespace Quarn {
namespace {

using GenICam_3_3_TAVIX::GenericException;

struct CodeRow {
    int32_t code;
    GenTLCodeInfo info;
};

// The array size must equal the number of rows. Too many rows do not compile, but too few would
// leave zeroed rows at the end, with code 0 and a null name that the message code would then read.
constexpr std::array<CodeRow, 21> kCodeTable{{
    {GenTL::GC_ERR_NOT_INITIALIZED, {ExceptionClass::LogicalError, "GC_ERR_NOT_INITIALIZED"}},
    {GenTL::GC_ERR_NOT_IMPLEMENTED, {ExceptionClass::LogicalError, "GC_ERR_NOT_IMPLEMENTED"}},
    {GenTL::GC_ERR_RESOURCE_IN_USE, {ExceptionClass::LogicalError, "GC_ERR_RESOURCE_IN_USE"}},
    {GenTL::GC_ERR_ACCESS_DENIED, {ExceptionClass::Access, "GC_ERR_ACCESS_DENIED"}},
    {GenTL::GC_ERR_INVALID_HANDLE, {ExceptionClass::InvalidArgument, "GC_ERR_INVALID_HANDLE"}},
    {GenTL::GC_ERR_INVALID_ID, {ExceptionClass::InvalidArgument, "GC_ERR_INVALID_ID"}},
    {GenTL::GC_ERR_NO_DATA, {ExceptionClass::Runtime, "GC_ERR_NO_DATA"}},
    {GenTL::GC_ERR_INVALID_PARAMETER, {ExceptionClass::InvalidArgument, "GC_ERR_INVALID_PARAMETER"}},
    {GenTL::GC_ERR_IO, {ExceptionClass::Runtime, "GC_ERR_IO"}},
    {GenTL::GC_ERR_TIMEOUT, {ExceptionClass::Timeout, "GC_ERR_TIMEOUT"}},
    {GenTL::GC_ERR_ABORT, {ExceptionClass::Runtime, "GC_ERR_ABORT"}},
    {GenTL::GC_ERR_INVALID_BUFFER, {ExceptionClass::InvalidArgument, "GC_ERR_INVALID_BUFFER"}},
    {GenTL::GC_ERR_NOT_AVAILABLE, {ExceptionClass::LogicalError, "GC_ERR_NOT_AVAILABLE"}},
    {GenTL::GC_ERR_INVALID_ADDRESS, {ExceptionClass::InvalidArgument, "GC_ERR_INVALID_ADDRESS"}},
    {GenTL::GC_ERR_BUFFER_TOO_SMALL, {ExceptionClass::InvalidArgument, "GC_ERR_BUFFER_TOO_SMALL"}},
    {GenTL::GC_ERR_INVALID_INDEX, {ExceptionClass::OutOfRange, "GC_ERR_INVALID_INDEX"}},
    {GenTL::GC_ERR_PARSING_CHUNK_DATA, {ExceptionClass::Runtime, "GC_ERR_PARSING_CHUNK_DATA"}},
    {GenTL::GC_ERR_INVALID_VALUE, {ExceptionClass::InvalidArgument, "GC_ERR_INVALID_VALUE"}},
    {GenTL::GC_ERR_RESOURCE_EXHAUSTED, {ExceptionClass::Runtime, "GC_ERR_RESOURCE_EXHAUSTED"}},
    {GenTL::GC_ERR_OUT_OF_MEMORY, {ExceptionClass::Runtime, "GC_ERR_OUT_OF_MEMORY"}},
    {GenTL::GC_ERR_BUSY, {ExceptionClass::Runtime, "GC_ERR_BUSY"}},
}};

// Answer for any code without a row, including 0 and codes a producer defines itself.
constexpr GenTLCodeInfo kOtherCode{ExceptionClass::Generic, "GC_ERR_ERROR"};
constexpr size_t kErrorTextSize = 2048;

} // namespace

GenTLCodeInfo LookUpGenTLCode(int32_t code)
{
    for (const CodeRow& row : kCodeTable)
        if (row.code == code)
            return row.info;
    return kOtherCode;
}

// The names must stay in step with the switch in ThrowException, so that the class named in a
// message is the class thrown. Generic and values outside the enumeration share the last return.
const char* ExceptionClassName(ExceptionClass exceptionClass)
{
    switch (exceptionClass) {
    case ExceptionClass::InvalidArgument: return "InvalidArgumentException";
    case ExceptionClass::OutOfRange: return "OutOfRangeException";
    case ExceptionClass::Runtime: return "RuntimeException";
    case ExceptionClass::LogicalError: return "LogicalErrorException";
    case ExceptionClass::Access: return "AccessException";
    case ExceptionClass::Timeout: return "TimeoutException";
    case ExceptionClass::Generic: break;
    }
    return "GenericException";
}

void ThrowException(ExceptionClass exceptionClass, const std::string& message, const char* file, unsigned line)
{
    namespace gc = GenICam_3_3_TAVIX;
    const char* text = message.c_str();
    switch (exceptionClass) {
    case ExceptionClass::InvalidArgument: throw gc::InvalidArgumentException(text, file, line);
    case ExceptionClass::OutOfRange: throw gc::OutOfRangeException(text, file, line);
    case ExceptionClass::Runtime: throw gc::RuntimeException(text, file, line);
    case ExceptionClass::LogicalError: throw gc::LogicalErrorException(text, file, line);
    case ExceptionClass::Access: throw gc::AccessException(text, file, line);
    case ExceptionClass::Timeout: throw gc::TimeoutException(text, file, line);
    case ExceptionClass::Generic: break;
    }
    // Reached for Generic and for values outside the enumeration, so the function never returns,
    // as its [[noreturn]] declaration requires.
    throw GenericException(text, file, line);
}

std::string FetchGenTLErrorText()
{
    char buffer[kErrorTextSize];
    // Goes in as the capacity of the buffer, which tells the producer how much it may write.
    size_t size = sizeof buffer;
    GenTL::GC_ERROR errorCode = 0;
    // The code delivered with the text is not used; the exception is chosen by the status code the
    // caller already holds. If the fetch itself fails, a fixed sentence takes its place, so that
    // the original error is still reported.
    if (GenTL::GCGetLastError(&errorCode, buffer, &size) != GenTL::GC_ERR_SUCCESS)
        return "Unable to get error from GenTL layer.";
    // Ends the text even if the producer filled the whole buffer, so at most 2047 characters are
    // kept.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

// With GC_ERR_TIMEOUT, what "Wait failed", file "Stream", function "Next", label "EventGetData"
// and producer text "no data", the message is "TimeoutException (GC_ERR_TIMEOUT): Wait failed
// (Stream, Next; GenTL::EventGetData); no data".
void ThrowGenTLMessage(int32_t code, const std::string& what, const std::string& producerText, const char* file,
                       const char* function, const char* label, unsigned line)
{
    const GenTLCodeInfo info = LookUpGenTLCode(code);
    std::string message = std::string(ExceptionClassName(info.exceptionClass)) + " (" + info.codeName + "): " + what +
                          " (" + file + ", " + function;
    // Without a label the producer's text is left out as well, not just the name of the call. Null
    // is tested first, so the dereference is sound.
    if (label == nullptr || *label == '\0')
        message += ")";
    else
        message += std::string("; GenTL::") + label + "); " + producerText;
    ThrowException(info.exceptionClass, message, file, line);
}

void ThrowError(ExceptionClass exceptionClass, const std::string& text, const char* file, const char* function,
                unsigned line)
{
    const std::string message = std::string(ExceptionClassName(exceptionClass)) + ": " + text + " (" + file + ", " +
                                function + ")";
    // File and line are also handed to the exception apart from the text; the function name
    // appears only in the text.
    ThrowException(exceptionClass, message, file, line);
}

} // namespace Quarn
