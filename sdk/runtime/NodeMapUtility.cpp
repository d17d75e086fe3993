/*
 * Turns the description that a module's port URL names into a connected GenApi node map. The URL
 * is split into a document name and, for local ones, a hexadecimal address and length. The bytes
 * then come from the module's port or from a file, and either way their length is checked before
 * the factory gets them. The document name also selects the port name to connect under. Failures
 * throw, except a missing file, which gives null.
 */
#include "sdk/runtime/NodeMapUtility.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/RegularFile.h"
#include "sdk/runtime/GenTLError.h"
#include "sdk/runtime/TLDataStream.h"
#include "sdk/runtime/TLDevice.h"
#include "sdk/runtime/TLInterface.h"
#include "sdk/runtime/TLSystem.h"

namespace Quarn {
namespace {

using GenApi_3_3_TAVIX::CNodeMapFactory;
using GenApi_3_3_TAVIX::INodeMap;

constexpr char kSourceFile[] = "NodeMapUtility";
constexpr char kLocalScheme[] = "local:";
constexpr size_t kUrlBufferSize = 256;
// Far above any module or camera description; keeps a corrupt length from
// turning into a huge allocation.
constexpr size_t kMaxDocumentLength = 64 * 1024 * 1024;

struct PortNameRow {
    const char* documentPart;
    const char* portName;
};

constexpr std::array<PortNameRow, 4> kPortNames{{
    {"GenTLSystem", "TLPort"},
    {"GenTLInterface", "InterfacePort"},
    {"GenTLDevice", "DevicePort"},
    {"GenTLDataStream", "StreamPort"},
}};

std::string GetUrl(TLBase* pTLBase)
{
    std::vector<char> buffer(kUrlBufferSize, '\0');
    size_t size = buffer.size();
    const int32_t code = pTLBase->GetPortURL(buffer.data(), &size);
    // There is no second try with a larger buffer: any code but success throws, including the one
    // for a URL that does not fit.
    if (code != GenTL::GC_ERR_SUCCESS)
        QUARN_THROW_GENTL_ERROR(code, "Unable to get port URL", "");
    // The scan is bounded by the buffer, so a URL that came back without a terminator still gives
    // a string of at most 256 characters.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// The text between `from` (exclusive) and `to`, or to the end when `to` is npos.
std::string Between(const std::string& text, size_t from, size_t to)
{
    // `from` is the index of the delimiter itself, hence the step of one. A delimiter at the very
    // end gives an empty string; a start beyond the end would make substr throw.
    const size_t start = from + 1;
    if (start > text.size())
        return {};
    // An end that lies before the start counts as no end, as when the '?' comes ahead of the last
    // ';'.
    return text.substr(start, to == std::string::npos || to < start ? std::string::npos : to - start);
}

struct Description {
    std::string documentName;
    bool local = false;
    int64_t address = 0;
    int64_t length = 0;
};

// "local:Cam.zip;1000;2F0?SchemaVersion=1.1.0" gives the name "Cam.zip", address 4096 and length
// 752; both numbers are hexadecimal without needing a prefix. "file:Dev.xml?SchemaVersion=1.1.0"
// gives only the name "Dev.xml".
Description ParseUrl(const std::string& url)
{
    Description description;
    if (url.compare(0, sizeof kLocalScheme - 1, kLocalScheme) == 0) {
        description.local = true;
        const size_t s1 = url.find(';');
        const size_t s2 = s1 == std::string::npos ? std::string::npos : url.find(';', s1 + 1);
        const size_t q = url.find('?');
        // sizeof counts the terminating null and is 7 here, so minus 2 is index 5, the colon,
        // after which the name starts.
        description.documentName = Between(url, sizeof kLocalScheme - 2, s1);
        // When a ';' is missing, the text given to the number parser begins with "local:", and 'l'
        // is no hex digit. The URL is thus refused with std::invalid_argument instead of being
        // read as address or length 0.
        const std::string addressText = s1 == std::string::npos ? url : Between(url, s1, s2);
        const std::string lengthText = s2 == std::string::npos ? url.substr(0, q) : Between(url, s2, q);
        description.address = std::stoll(addressText, nullptr, 16);
        description.length = std::stoi(lengthText, nullptr, 16);
        return description;
    }
    const size_t colon = url.find(':');
    const size_t q = url.find('?');
    description.documentName = colon == std::string::npos ? url.substr(0, q) : Between(url, colon, q);
    return description;
}

void CheckDocumentLength(int64_t length, const std::string& url)
{
    // The test runs on the signed value, since a negative length converted to size_t would become
    // enormous. Zero is refused as well, which is how an empty description file is caught.
    if (length <= 0 || length > static_cast<int64_t>(kMaxDocumentLength))
        QUARN_THROW_ERROR(InvalidArgument,
                          "Invalid description length " + std::to_string(length) + " in port URL " + url);
}

// Only the producer's own modules may name a description file; a camera's port may not.
bool IsProducerModule(TLBase* pTLBase)
{
    // The runtime type of the wrapper decides, so a plain TLBase does not pass even if its handle
    // belongs to one of these modules.
    return dynamic_cast<TLSystem*>(pTLBase) != nullptr || dynamic_cast<TLInterface*>(pTLBase) != nullptr ||
           dynamic_cast<TLDevice*>(pTLBase) != nullptr || dynamic_cast<TLDataStream*>(pTLBase) != nullptr;
}

std::vector<char> ReadFromPort(TLBase* pTLBase, const Description& description)
{
    // Allocates whatever length the URL gave, so CheckDocumentLength must have run before.
    std::vector<char> document(static_cast<size_t>(description.length));
    size_t size = document.size();
    const int32_t code =
        GenTL::GCReadPort(pTLBase->GetHandle(), static_cast<uint64_t>(description.address), document.data(), &size);
    if (code != GenTL::GC_ERR_SUCCESS)
        QUARN_THROW_GENTL_ERROR(code, "Unable to read the description from the port", "GCReadPort");
    // `size` now holds the count the producer reported. A short read trims the document, and the
    // minimum keeps a larger count from extending it with zero bytes.
    document.resize(std::min(size, document.size()));
    return document;
}

// False when there is no such file. Only a regular file within the document
// limit is read, so that a FIFO cannot block the caller.
bool ReadFromFile(const std::string& path, const std::string& url, std::vector<char>& document)
{
    regularfile::Content file = regularfile::read(path, kMaxDocumentLength);
    if (file.outcome == regularfile::Content::Outcome::Missing)
        return false;
    if (file.outcome == regularfile::Content::Outcome::Refused)
        QUARN_THROW_ERROR(Runtime, "Unable to read description file " + path + ": it " + file.problem);
    CheckDocumentLength(static_cast<int64_t>(file.text.size()), url);
    document.assign(file.text.begin(), file.text.end());
    return true;
}

INodeMap* BuildNodeMap(const std::vector<char>& document, Port& port, const char* portName)
{
    CNodeMapFactory factory(GenApi_3_3_TAVIX::ContentType_Auto, document.data(), document.size(),
                            GenApi_3_3_TAVIX::CacheUsage_Automatic, false);
    INodeMap* nodeMap = factory.CreateNodeMap("Device", true);
    nodeMap->Connect(&port, portName);
    return nodeMap;
}

} // namespace

// Looks for the part anywhere in the name, case-sensitively, and the first matching row wins:
// "Quarn_GenTLDevice.xml" gives "DevicePort", while a name with none of the four parts gives
// "Port".
const char* PortNameForDocument(const std::string& documentName)
{
    for (const PortNameRow& row : kPortNames)
        if (documentName.find(row.documentPart) != std::string::npos)
            return row.portName;
    return "Port";
}

INodeMap* InitNodeMap(TLBase* pTLBase, Port& port)
{
    if (pTLBase == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Module is null");
    const std::string url = GetUrl(pTLBase);
    const Description description = ParseUrl(url);
    const char* portName = PortNameForDocument(description.documentName);
    std::vector<char> document;
    if (description.local) {
        CheckDocumentLength(description.length, url);
        document = ReadFromPort(pTLBase, description);
    } else {
        // Comes before the read, so for other ports the named path is not even looked up.
        if (!IsProducerModule(pTLBase))
            QUARN_THROW_ERROR(Access, "Port URL " + url + " names a file, which only a producer module may");
        if (!ReadFromFile(description.documentName, url, document))
            return nullptr;
    }
    return BuildNodeMap(document, port, portName);
}

// Taking the pointer by reference clears the caller's own variable, so a repeated release returns
// at once; other copies of the pointer are left dangling. The dynamic_cast is needed because
// Destroy belongs to IDestroy and is not called through INodeMap.
void ReleaseNodeMap(INodeMap*& nodeMap)
{
    if (nodeMap == nullptr)
        return;
    if (auto* destroy = dynamic_cast<GenApi_3_3_TAVIX::IDestroy*>(nodeMap))
        destroy->Destroy();
    nodeMap = nullptr;
}

} // namespace Quarn
