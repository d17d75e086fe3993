#pragma once
// Where the loaded producer library lives.
#include <string>

namespace GenTL {

// Full path of the loaded library file that holds GCInitLib; "undefined" when
// the loader cannot tell.
std::string GetGenTLFilePath();
// The path from its first "libquarntl" on; "libquarntl.so" when absent.
std::string GetGenTLFileName();
// The rule of GetGenTLFileName applied to any path.
std::string GenTLFileNameFromPath(const std::string& path);

} // namespace GenTL
