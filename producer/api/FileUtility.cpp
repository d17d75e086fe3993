/*
 * Asks the dynamic loader which file GCInitLib was loaded from and cuts the library's file name
 * out of that path.
 */
#include "producer/api/FileUtility.h"

#include <dlfcn.h>

#include <iostream>

#include "quarntl/GenTL.h"

namespace GenTL {

std::string GetGenTLFilePath()
{
    Dl_info info{};
    const int found = dladdr(reinterpret_cast<void*>(&GCInitLib), &info);
    if (found == 0 || info.dli_fname == nullptr) {
        std::cerr << "anonymous::GetGenTLFilePath dladdr returned err code: " << 0 << "\n";
        return "undefined";
    }
    return info.dli_fname;
}

std::string GenTLFileNameFromPath(const std::string& path)
{
    // From /opt/lib/libquarntl.so.1 this keeps libquarntl.so.1; everything after the first match
    // stays, later directories included.
    const size_t start = path.find("libquarntl");
    return start == std::string::npos ? std::string("libquarntl.so") : path.substr(start);
}

std::string GetGenTLFileName()
{
    return GenTLFileNameFromPath(GetGenTLFilePath());
}

} // namespace GenTL
