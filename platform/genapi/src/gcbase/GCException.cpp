/*
 * Stores the description and source position of an error and hands them back through accessors
 * that do not throw. Null texts become empty strings, so the returned pointers are never null, but
 * they are valid only as long as the exception object.
 */
#include "GCBase/GCException.h"

namespace GenICam_3_3_TAVIX {

GenericException::GenericException(const char* description, const char* sourceFileName, unsigned int sourceLine)
    : m_description(description ? description : ""),
      m_sourceFileName(sourceFileName ? sourceFileName : ""),
      m_sourceLine(sourceLine)
{
}

// Delegates to the constructor above, so both fill the fields alike.
GenericException::GenericException(const gcstring& description, const char* sourceFileName, unsigned int sourceLine)
    : GenericException(description.c_str(), sourceFileName, sourceLine)
{
}

GenericException::~GenericException() = default;

const char* GenericException::GetDescription() const noexcept
{
    return m_description.c_str();
}

const char* GenericException::what() const noexcept
{
    return m_description.c_str();
}

const char* GenericException::GetSourceFileName() const noexcept
{
    return m_sourceFileName.c_str();
}

unsigned int GenericException::GetSourceLine() const noexcept
{
    return m_sourceLine;
}

} // namespace GenICam_3_3_TAVIX
