/*
 * Defines exceptions that carry a message together with a source file name and line number. One
 * base class holds the three values and exposes them through virtual getters, while a macro
 * generates a sibling class per error category with the same two constructors. A handler can name
 * one category or the base.
 */
#pragma once
// Types of this library keep default visibility in code built with hidden visibility.
#pragma GCC visibility push(default)

#include <string>

#include "GCBase/GCString.h"

namespace GenICam_3_3_TAVIX {

// Base of every GenICam exception. Deliberately not derived from std::exception:
// callers catch these classes explicitly.
class GenericException {
public:
    // A string literal matches this overload exactly, so no temporary gcstring is built for it.
    GenericException(const char* description, const char* sourceFileName, unsigned int sourceLine);
    GenericException(const gcstring& description, const char* sourceFileName, unsigned int sourceLine);
    virtual ~GenericException();

    GenericException(const GenericException&) = default;
    GenericException& operator=(const GenericException&) = default;

    // The message the exception was built with.
    virtual const char* GetDescription() const noexcept;
    // The same text as GetDescription.
    virtual const char* what() const noexcept;
    virtual const char* GetSourceFileName() const noexcept;
    virtual unsigned int GetSourceLine() const noexcept;

private:
    // Held as owned strings, so the texts travel with the object as it is thrown and copied.
    std::string m_description;
    std::string m_sourceFileName;
    unsigned int m_sourceLine = 0;
};

// Constructors are not inherited by default, so both are repeated and simply forward. The final
// semicolon is left to each use.
#define GENICAM_DECLARE_EXCEPTION(Name)                                                           \
    class Name : public GenericException {                                                        \
    public:                                                                                       \
        Name(const char* description, const char* sourceFileName, unsigned int sourceLine)        \
            : GenericException(description, sourceFileName, sourceLine) {}                        \
        Name(const gcstring& description, const char* sourceFileName, unsigned int sourceLine)    \
            : GenericException(description, sourceFileName, sourceLine) {}                        \
    }

// These classes are siblings: a handler for OutOfRangeException does not catch
// InvalidArgumentException, while one for GenericException& catches both.
GENICAM_DECLARE_EXCEPTION(BadAllocException);
GENICAM_DECLARE_EXCEPTION(InvalidArgumentException);
GENICAM_DECLARE_EXCEPTION(OutOfRangeException);
GENICAM_DECLARE_EXCEPTION(PropertyException);
GENICAM_DECLARE_EXCEPTION(RuntimeException);
GENICAM_DECLARE_EXCEPTION(LogicalErrorException);
GENICAM_DECLARE_EXCEPTION(AccessException);
GENICAM_DECLARE_EXCEPTION(TimeoutException);
GENICAM_DECLARE_EXCEPTION(DynamicCastException);

#undef GENICAM_DECLARE_EXCEPTION

} // namespace GenICam_3_3_TAVIX

namespace GenICam = GenICam_3_3_TAVIX;

#pragma GCC visibility pop
