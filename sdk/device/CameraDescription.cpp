/*
 * Locates and fetches a camera's XML description through a GenTL port, and writes a description to
 * disk under the camera's serial number. GetRemotePort wraps the device's port, GetUrlInfo asks
 * such a port for a URL, and ReadXML splits that URL into address and length before making its
 * single port read. SaveCameraDescription works apart from this chain: it takes text the caller
 * already holds. No state is kept between calls, and failures leave as exceptions.
 */
#include "sdk/device/CameraDescription.h"

#include <limits.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "common/AtomicFile.h"
#include "sdk/runtime/GenTLError.h"

#include "quarntl/GenTL.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "Device";
constexpr size_t kUrlBufferSize = 512;
constexpr char kLocalScheme[] = "local";
constexpr char kDescriptionSuffix[] = ".xml";

std::string TextOf(const char* buffer, size_t size)
{
    // The scan is bounded by the buffer size, so a URL that fills all 512 bytes without a
    // terminator is still read within bounds.
    return std::string(buffer, strnlen(buffer, size));
}

std::string SingleUrl(TLBase* port)
{
    char buffer[kUrlBufferSize] = {};
    size_t size = sizeof buffer;
    const int32_t code = port->GetPortURL(buffer, &size);
    if (code != 0)
        ThrowGenTLError(code, "Unable to get port", kSourceFile, "GetUrlInfo", "GCGetPortURL", __LINE__);
    return TextOf(buffer, sizeof buffer);
}

// One row per version number: the command to query, the XmlUrlInfo member that receives it, and
// the two texts reported when the query fails.
struct VersionQuery {
    int32_t command;
    int32_t XmlUrlInfo::*field;
    const char* what;
    const char* label;
};

constexpr VersionQuery kVersionQueries[] = {
    {GenTL::URL_INFO_SCHEMA_VER_MAJOR, &XmlUrlInfo::schemaVersionMajor, "Unable to get port URL schema version major",
     "GCGetPortURLInfo, URL_INFO_SCHEMA_VER_MAJOR"},
    {GenTL::URL_INFO_SCHEMA_VER_MINOR, &XmlUrlInfo::schemaVersionMinor, "Unable to get port URL schema version minor",
     "GCGetPortURLInfo, URL_INFO_SCHEMA_VER_MINOR"},
    {GenTL::URL_INFO_FILE_VER_MAJOR, &XmlUrlInfo::fileVersionMajor, "Unable to get port URL file version major",
     "GCGetPortURLInfo, URL_INFO_FILE_VER_MAJOR"},
    {GenTL::URL_INFO_FILE_VER_MINOR, &XmlUrlInfo::fileVersionMinor, "Unable to get port URL file version minor",
     "GCGetPortURLInfo, URL_INFO_FILE_VER_MINOR"},
    {GenTL::URL_INFO_FILE_VER_SUBMINOR, &XmlUrlInfo::fileVersionSubminor,
     "Unable to get port URL file version subminor", "GCGetPortURLInfo, URL_INFO_FILE_VER_SUBMINOR"},
};

// URL index 0 of the port's URL list with its versions.
XmlUrlInfo FirstListedUrl(TLBase* port)
{
    XmlUrlInfo info;
    int32_t type = 0;
    char buffer[kUrlBufferSize] = {};
    size_t size = sizeof buffer;
    const int32_t code = port->GetPortURLInfo(0, GenTL::URL_INFO_URL, &type, buffer, &size);
    if (code != 0)
        ThrowGenTLError(code, "Unable to get port URL", kSourceFile, "GetUrlInfo", "GCGetPortURLInfo, URL_INFO_URL",
                        __LINE__);
    info.url = TextOf(buffer, sizeof buffer);
    for (const VersionQuery& query : kVersionQueries) {
        // Reset for each query because the call receives the size by pointer and may change it.
        size = sizeof(int32_t);
        // The value is written straight into the member, so every field named in the table must
        // stay an int32_t.
        const int32_t versionCode = port->GetPortURLInfo(0, query.command, &type, &(info.*query.field), &size);
        if (versionCode != 0)
            ThrowGenTLError(versionCode, query.what, kSourceFile, "GetUrlInfo", query.label, __LINE__);
    }
    return info;
}

bool IsLocalScheme(const std::string& scheme)
{
    return strcasecmp(scheme.c_str(), kLocalScheme) == 0;
}

// A serial number usable as the base of a file name in the working directory:
// one path component, no parent reference, no control characters, short
// enough for the file-name limit.
bool IsPlainFileBase(const std::string& serial)
{
    // The suffix counts as four characters without its terminator, so where NAME_MAX is 255 a
    // serial number may have at most 251 bytes.
    if (serial.empty() || serial.size() + sizeof kDescriptionSuffix - 1 > NAME_MAX)
        return false;
    if (serial.find('/') != std::string::npos || serial.find("..") != std::string::npos)
        return false;
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
    // count as control characters.
    for (unsigned char c : serial)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

[[noreturn]] void ThrowDownloadFailure(const std::string& text, unsigned line)
{
    ThrowError(ExceptionClass::Runtime, text, kSourceFile, "DownloadXml", line);
}

} // namespace

XmlUrlInfo GetUrlInfo(TLBase* port)
{
    uint32_t count = 0;
    const int32_t counted = port->GetNumPortURLs(&count);
    // A failed count is not reported by itself; it leads to the single-URL query just as an empty
    // list does, and only a failure there throws.
    if (counted != 0 || count == 0) {
        XmlUrlInfo info;
        info.url = SingleUrl(port);
        return info;
    }
    return FirstListedUrl(port);
}

TLBase* GetRemotePort(TLDevice* device)
{
    void* handle = nullptr;
    const int32_t code = device->GetPort(&handle);
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to get remote device", "DevGetPort");
    return new TLBase(handle);
}

std::string getNextItem(const std::string& text, char delimiter, size_t& position)
{
    // Callers must stop once position is npos: npos + 1 wraps to 0, and another call would return
    // the first item again.
    const size_t start = position == 0 ? 0 : position + 1;
    if (start > text.size()) {
        position = std::string::npos;
        return {};
    }
    position = text.find(delimiter, start);
    return text.substr(start, position == std::string::npos ? std::string::npos : position - start);
}

uint32_t strToInt(const std::string& text)
{
    std::istringstream stream(text);
    uint32_t value = 0;
    stream >> std::hex >> value;
    return value;
}

std::vector<char> ReadXML(TLBase* module, const XmlUrlInfo& info)
{
    if (module == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Module is null");
    const std::string& url = info.url;
    // For "local:cam.xml;1F0;200?x" position goes 5, 13, 17, then npos; the address is 0x1F0 (496)
    // and the length 0x200 (512), as hex parsing stops at the "?".
    size_t position = 0;
    const std::string scheme = getNextItem(url, ':', position);
    if (position == std::string::npos || !IsLocalScheme(scheme))
        QUARN_THROW_ERROR(Runtime, "Camera description URL does not name the camera's register space: " + url);
    getNextItem(url, ';', position); // the file name: plain and zipped descriptions are read alike
    const std::string addressText = position == std::string::npos ? std::string() : getNextItem(url, ';', position);
    // Reaching the end here means no ";" follows the address, so there is no length to parse.
    if (position == std::string::npos)
        QUARN_THROW_ERROR(Runtime, "Camera description URL names no address and length: " + url);
    const std::string lengthText = getNextItem(url, ';', position);
    const uint32_t address = strToInt(addressText);
    const uint32_t length = strToInt(lengthText);
    // A length without digits parses as 0 and one too big for 32 bits as 0xFFFFFFFF, so this range
    // check refuses both.
    if (length == 0 || length > kMaxCameraDescriptionLength)
        QUARN_THROW_ERROR(InvalidArgument,
                          "Camera description length " + std::to_string(length) + " is not within 1 to the limit: " + url);
    std::vector<char> document(length, '\0');
    size_t size = document.size();
    const int32_t code = module->ReadPort(address, document.data(), &size);
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to read port", "GCReadPort");
    // The port may report fewer bytes than asked for; the minimum trims the document to them and
    // keeps a larger report from growing it.
    document.resize(std::min(size, document.size()));
    return document;
}

void SaveCameraDescription(const std::string& serialNumber, const std::string& description)
{
    if (!IsPlainFileBase(serialNumber))
        ThrowDownloadFailure(kDescriptionDownloadFailure, __LINE__);
    const std::string fileName = serialNumber + kDescriptionSuffix;
    // A returned value means failure and carries the cause; an empty result means the file was
    // written.
    if (const auto failure = atomicfile::write(fileName, description))
        ThrowDownloadFailure(std::string(kDescriptionDownloadFailure) + " to " + fileName + ": " + failure->cause,
                             __LINE__);
}

} // namespace Quarn
