#pragma once
// The two forms in which the SDK reports a failure as a GenICam exception:
// the GenTL status check after a producer call returned a code other than 0,
// and the own-check form for the SDK's argument and state checks.
#include <cstdint>
#include <string>
#include <type_traits>

namespace Quarn {

// The GenICam exception classes the SDK throws.
enum class ExceptionClass {
    Generic,
    InvalidArgument,
    OutOfRange,
    Runtime,
    LogicalError,
    Access,
    Timeout,
};

// Class and code name of a GenTL status code, as the status check reports them.
struct GenTLCodeInfo {
    ExceptionClass exceptionClass;
    const char* codeName;
};
GenTLCodeInfo LookUpGenTLCode(int32_t code);

// Bare class name, such as "RuntimeException".
const char* ExceptionClassName(ExceptionClass exceptionClass);

// Throws the class, constructed with (message, file, line).
[[noreturn]] void ThrowException(ExceptionClass exceptionClass, const std::string& message, const char* file,
                                 unsigned line);

// Fetches the producer's pending error text of the calling thread (or a fixed
// text when the producer cannot give one), then throws the class the code
// calls for. `what` is a text or is called after the fetch, with the fetched
// text when it takes one, so that a text that asks the producer again sees
// the state the fetch left. `label` empty selects the short form, whose
// message ends after the function name.
template <class WhatText>
[[noreturn]] void ThrowGenTLError(int32_t code, WhatText&& what, const char* file, const char* function,
                                  const char* label, unsigned line);

// The producer's pending error text, as the status check fetches it.
std::string FetchGenTLErrorText();

[[noreturn]] void ThrowGenTLMessage(int32_t code, const std::string& what, const std::string& producerText,
                                    const char* file, const char* function, const char* label, unsigned line);

template <class WhatText>
void ThrowGenTLError(int32_t code, WhatText&& what, const char* file, const char* function, const char* label,
                     unsigned line)
{
    const std::string producerText = FetchGenTLErrorText();
    std::string whatText;
    if constexpr (std::is_invocable_v<WhatText, const std::string&>)
        whatText = what(producerText);
    else if constexpr (std::is_invocable_v<WhatText>)
        whatText = what();
    else
        whatText = what;
    ThrowGenTLMessage(code, whatText, producerText, file, function, label, line);
}

// Own-check form: "<class>: <text> (<file>, <function>)".
[[noreturn]] void ThrowError(ExceptionClass exceptionClass, const std::string& text, const char* file,
                             const char* function, unsigned line);

} // namespace Quarn

// Each source file that throws defines kSourceFile, the base name it reports.
#define QUARN_THROW_ERROR(exceptionClass, text) \
    ::Quarn::ThrowError(::Quarn::ExceptionClass::exceptionClass, (text), kSourceFile, __func__, __LINE__)
#define QUARN_THROW_GENTL_ERROR(code, what, label) \
    ::Quarn::ThrowGenTLError((code), (what), kSourceFile, __func__, (label), __LINE__)
