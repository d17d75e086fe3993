#pragma once
// Where a camera keeps its GenApi description and how the device reads it: the
// URL (and versions) that the remote-device port names, and one port read of
// the whole document out of the camera's register space; and the copy of the
// description that the device saves to a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/runtime/TLBase.h"
#include "sdk/runtime/TLDevice.h"

namespace Quarn {

struct XmlUrlInfo {
    std::string url;
    int32_t schemaVersionMajor = 0;
    int32_t schemaVersionMinor = 0;
    int32_t fileVersionMajor = 0;
    int32_t fileVersionMinor = 0;
    int32_t fileVersionSubminor = 0;
};

// Longest description the device reads; a longer length in a URL is refused
// before anything is allocated.
inline constexpr uint32_t kMaxCameraDescriptionLength = 64 * 1024 * 1024;

// The URL of the port's first description with its versions (from the URL
// list when the port offers one, otherwise the single URL with versions 0).
XmlUrlInfo GetUrlInfo(TLBase* port);

// Opens the device's remote-device port; the caller owns the wrapper.
TLBase* GetRemotePort(TLDevice* device);

// Reads the description that a "local:" URL names (scheme in any letter case):
// "local:<file name>;<hex address>;<hex length>[?...]". URLs of other schemes,
// URLs without the three items, a length of 0 and lengths above the limit are
// refused before the port is read.
std::vector<char> ReadXML(TLBase* module, const XmlUrlInfo& info);

// The next item of `text` up to `delimiter` (or the end), starting one past
// the delimiter that ended the previous item; `position` 0 starts at the
// beginning and receives the delimiter's position (npos at the end).
std::string getNextItem(const std::string& text, char delimiter, size_t& position);

// The hexadecimal number at the start of the text (blanks skipped, "0x"
// accepted): 0 without digits, 0xFFFFFFFF when it does not fit 32 bits.
uint32_t strToInt(const std::string& text);

// What the device's description download reports when it fails.
inline constexpr char kDescriptionDownloadFailure[] = "Unable to download XML";

// Saves the description as "<serial number>.xml" in the working directory
// through the whole-file writer (common/AtomicFile.h): on failure the old file
// stays, a symbolic link at the name is replaced, never written through, and
// a device or FIFO at the name is written through, never replaced.
// A serial number that is not one plain file-name component (empty, "/",
// "..", control characters, too long) is refused before anything is written.
// Failures throw RuntimeException in the device's download form, naming the
// system's cause when the file could not be written.
void SaveCameraDescription(const std::string& serialNumber, const std::string& description);

} // namespace Quarn
