#pragma once

#include <string>

#include "GCBase/GCException.h"

namespace GenApi_3_3_TAVIX::detail {

// Base name of a source path, so that exceptions carry "IntegerNode.cpp" rather than a build path.
constexpr const char* SourceBaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}

} // namespace GenApi_3_3_TAVIX::detail

// Throws a GenICam exception of the given class with the text and the place of the throw.
#define GENAPI_THROW(Class, text)                                                                        \
    throw ::GenICam_3_3_TAVIX::Class(::GenICam_3_3_TAVIX::gcstring(std::string(text)),                   \
                                     ::GenApi_3_3_TAVIX::detail::SourceBaseName(__FILE__), __LINE__)
