/*
 * Generates the GenApi XML document that describes a module's registers, and answers the URL and
 * the bytes through which a consumer fetches it. Modules describe their nodes as FeatureInfo and
 * RegisterInfo tables, the former with the help of the node functions; BuildDocument then writes
 * the features, the registers not already written as features, and the port they are read through.
 * NodeWriter appends to one string held by BuildDocument, so call order is document order. The
 * document's length goes into the URL, so the document has to be built before the URL.
 */
#include "producer/modules/ModuleDescription.h"

#include "producer/api/Error.h"
#include "quarntl/GenTL.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace GenTL::Description {
namespace {

const char* AccessText(Access access)
{
    switch (access) {
    case Access::RO: return "RO";
    case Access::WO: return "WO";
    case Access::RW: return "RW";
    }
    // Reached just for a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new enumerator is not handled.
    return "RO";
}

const char* VisibilityText(Visibility visibility)
{
    switch (visibility) {
    case Visibility::Beginner: return "Beginner";
    case Visibility::Expert: return "Expert";
    case Visibility::Guru: return "Guru";
    case Visibility::Invisible: return "Invisible";
    }
    return "Beginner";
}

// Gives the XML element for a node kind; WriteFeature uses the same text to open and to close the
// node.
const char* NodeElement(NodeKind kind)
{
    switch (kind) {
    case NodeKind::Category: return "Category";
    case NodeKind::Integer: return "Integer";
    case NodeKind::Enumeration: return "Enumeration";
    case NodeKind::Command: return "Command";
    case NodeKind::StringReg: return "StringReg";
    case NodeKind::String: return "String";
    case NodeKind::Boolean: return "Boolean";
    }
    return "Integer";
}

// Replaces the characters that would end text or a quoted attribute. Each input character is
// handled once, so the ampersands it inserts are not escaped again: "a<b & c" gives "a&lt;b &amp;
// c". The text must not be null; Optional checks that before calling.
std::string Escaped(const char* text)
{
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += *c;
        }
    }
    return out;
}

std::string HexAddress(uint64_t address)
{
    char text[32];
    // Pads to at least eight digits, so 0x1000 becomes 0x00001000; a longer address keeps all its
    // digits, and even sixteen fit the buffer.
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
    return text;
}

// Writes elements of one node with a fixed indentation.
class NodeWriter {
public:
    // Keeps a reference, so the string must outlive the writer; BuildDocument also appends to it
    // directly between nodes.
    explicit NodeWriter(std::string& out) : m_out(out) {}

    // The name goes into the attribute unescaped and so must be a plain node name. Each Open needs
    // a Close with the same element, as the writer keeps no stack.
    void Open(const char* element, const char* name, bool custom)
    {
        m_out += "  <";
        m_out += element;
        m_out += " Name=\"";
        m_out += name;
        m_out += "\" NameSpace=\"";
        m_out += custom ? "Custom" : "Standard";
        m_out += "\">\n";
    }
    void Close(const char* element)
    {
        m_out += "  </";
        m_out += element;
        m_out += ">\n";
    }
    // Writes the text as it is; text that may hold markup characters has to go through Escaped
    // first, as Optional does.
    void Element(const char* element, const std::string& text)
    {
        m_out += "    <";
        m_out += element;
        m_out += ">";
        m_out += text;
        m_out += "</";
        m_out += element;
        m_out += ">\n";
    }
    // Null means that the element is left out, which is how unset FeatureInfo fields disappear
    // from the document; an empty string still writes an empty element.
    void Optional(const char* element, const char* text)
    {
        if (text != nullptr)
            Element(element, Escaped(text));
    }
    void EnumEntry(const EnumEntryInfo& entry)
    {
        m_out += "    <EnumEntry Name=\"";
        m_out += entry.name;
        m_out += "\" NameSpace=\"Standard\">\n      <Value>";
        m_out += std::to_string(entry.value);
        m_out += "</Value>\n    </EnumEntry>\n";
    }

private:
    std::string& m_out;
};

// Writes what the node kinds have in common. Visibility is written for each feature, while the
// other elements depend on the field being set.
void WriteNodeBase(NodeWriter& writer, const FeatureInfo& feature)
{
    writer.Optional("ToolTip", feature.toolTip);
    writer.Optional("DisplayName", feature.displayName);
    writer.Element("Visibility", VisibilityText(feature.visibility));
    writer.Optional("ImposedAccessMode", feature.imposedAccess);
    writer.Optional("pIsImplemented", feature.pIsImplemented);
    writer.Optional("pIsAvailable", feature.pIsAvailable);
}

// Serves both StringReg features and plain registers, so the two describe address, length and
// access in the same way.
void WriteRegisterBody(NodeWriter& writer, const RegisterInfo& reg, const char* portName)
{
    writer.Element("Address", HexAddress(reg.address));
    writer.Element("Length", std::to_string(reg.length));
    writer.Element("AccessMode", AccessText(reg.access));
    writer.Element("pPort", portName);
    // Makes the consumer read the port on each access, for registers whose value can change
    // without a write through the node graph.
    if (reg.noCache)
        writer.Element("Cachable", "NoCache");
    // Sign and byte order have a meaning for integers alone. Unsigned matters for values with the
    // top bit set: a 4-byte 0xC0A80001 is 3232235521 unsigned but -1062731775 signed. "Endianess"
    // here and "Cachable" above are spelled as the GenApi schema spells them; corrected spellings
    // would not be recognised.
    if (reg.kind == RegisterKind::Integer) {
        writer.Element("Sign", reg.isUnsigned ? "Unsigned" : "Signed");
        writer.Element("Endianess", "LittleEndian");
    }
}

// Compares the text of the names, not the pointers. The result points into the caller's vector and
// holds as long as that is not modified.
const RegisterInfo* FindRegister(const std::vector<RegisterInfo>& registers, const char* name)
{
    auto found = std::find_if(registers.begin(), registers.end(),
                              [name](const RegisterInfo& reg) { return std::strcmp(reg.name, name) == 0; });
    return found == registers.end() ? nullptr : &*found;
}

// Register name -> the features whose change invalidates what it caches.
using Invalidators = std::map<std::string, std::vector<const char*>>;

// The register that holds a feature's value: a StringReg feature is its own
// register; the others read theirs through pValue.
const char* ValueRegister(const FeatureInfo& feature)
{
    return feature.kind == NodeKind::StringReg ? feature.name : feature.pValue;
}

// A selected feature reads a fixed register whose answer the register map
// picks by the selector, so nothing in the node graph ties the two: the
// selector is named as invalidator of that register, so that a selector
// write drops the value cached for the entry selected before.
Invalidators SelectorInvalidators(const std::vector<FeatureInfo>& features)
{
    Invalidators invalidators;
    for (const FeatureInfo& selector : features) {
        for (const char* selectedName : selector.selected) {
            const auto selected = std::find_if(features.begin(), features.end(), [&](const FeatureInfo& feature) {
                return std::strcmp(feature.name, selectedName) == 0;
            });
            // Selected names without a feature, and features with a constant instead of a
            // register, have nothing cached to drop. For a selector S with selected feature F that
            // reads register R through pValue, this records R -> S.
            if (selected != features.end() && ValueRegister(*selected) != nullptr)
                invalidators[ValueRegister(*selected)].push_back(selector.name);
        }
    }
    return invalidators;
}

// Comes on top of the fixed invalidator a RegisterInfo can name itself; a register no selector
// affects gets nothing here.
void WriteInvalidators(NodeWriter& writer, const Invalidators& invalidators, const char* registerName)
{
    const auto found = invalidators.find(registerName);
    if (found == invalidators.end())
        return;
    for (const char* invalidator : found->second)
        writer.Element("pInvalidator", invalidator);
}

// Writes one feature as a complete node: the common elements, then those of its kind, then the
// features it selects. StringReg is the one kind that carries a register body; value-bearing nodes
// of other kinds refer to theirs by name, and WriteRegister writes that register separately.
void WriteFeature(NodeWriter& writer, const FeatureInfo& feature, const std::vector<RegisterInfo>& registers,
                  const Invalidators& invalidators, const char* portName)
{
    const char* element = NodeElement(feature.kind);
    writer.Open(element, feature.name, feature.custom);
    WriteNodeBase(writer, feature);
    switch (feature.kind) {
    case NodeKind::Category:
        for (const char* child : feature.features)
            writer.Element("pFeature", child);
        break;
    case NodeKind::StringReg: {
        // The feature and its register share one name, which is the link between the two tables.
        // Without a match the node gets no address or port.
        const RegisterInfo* reg = FindRegister(registers, feature.name);
        if (reg != nullptr) {
            writer.Optional("pInvalidator", reg->invalidator);
            WriteInvalidators(writer, invalidators, feature.name);
            WriteRegisterBody(writer, *reg, portName);
        }
        break;
    }
    case NodeKind::Integer:
        writer.Optional("pValue", feature.pValue);
        // Tested as an optional, so a constant of 0 is still written.
        if (feature.value)
            writer.Element("Value", std::to_string(*feature.value));
        writer.Optional("pMin", feature.pMin);
        writer.Optional("pMax", feature.pMax);
        writer.Optional("Representation", feature.representation);
        break;
    case NodeKind::Enumeration:
        for (const EnumEntryInfo& entry : feature.entries)
            writer.EnumEntry(entry);
        writer.Optional("pValue", feature.pValue);
        if (feature.value)
            writer.Element("Value", std::to_string(*feature.value));
        break;
    case NodeKind::Command:
        writer.Optional("pValue", feature.pValue);
        writer.Element("CommandValue", std::to_string(feature.commandValue));
        break;
    case NodeKind::String:
    case NodeKind::Boolean:
        writer.Optional("pValue", feature.pValue);
        break;
    }
    for (const char* selected : feature.selected)
        writer.Element("pSelected", selected);
    writer.Close(element);
}

// Writes a register as a node of its own, invisible to users, which features reach through pValue,
// pMin, pMax or availability references.
void WriteRegister(NodeWriter& writer, const RegisterInfo& reg, const Invalidators& invalidators,
                   const char* portName)
{
    const char* element = reg.kind == RegisterKind::Integer ? "IntReg" : "StringReg";
    writer.Open(element, reg.name, false);
    writer.Element("Visibility", "Invisible");
    writer.Optional("pInvalidator", reg.invalidator);
    WriteInvalidators(writer, invalidators, reg.name);
    WriteRegisterBody(writer, reg, portName);
    writer.Close(element);
}

// Leaves the root element open; BuildDocument closes it after the port. The schema version appears
// in the version attributes, the namespace and the schema location, so these have to change
// together. The text is fixed, so documents of different modules share the same model name and
// GUIDs.
void WriteRootOpen(std::string& out)
{
    out += "<RegisterDescription\n"
           "  ModelName=\"SFNC_Camera\"\n"
           "  VendorName=\"Generic\"\n"
           "  ToolTip=\"Reference SFNC camera XML (autogenerated)\"\n"
           "  StandardNameSpace=\"None\"\n"
           "  SchemaMajorVersion=\"1\"\n"
           "  SchemaMinorVersion=\"1\"\n"
           "  SchemaSubMinorVersion=\"0\"\n"
           "  MajorVersion=\"1\"\n"
           "  MinorVersion=\"0\"\n"
           "  SubMinorVersion=\"0\"\n"
           "  ProductGuid=\"11111111-2222-3333-4444-555555555555\"\n"
           "  VersionGuid=\"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\"\n"
           "  xmlns=\"http://www.genicam.org/GenApi/Version_1_1\"\n"
           "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
           "  xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
           "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n";
}

} // namespace

// The child names are kept as pointers, so the strings must live until the document is built;
// literals do.
FeatureInfo CategoryNode(const char* name, const char* displayName, Visibility visibility, const char* imposed,
                         std::vector<const char*> features, bool custom)
{
    FeatureInfo node;
    node.kind = NodeKind::Category;
    node.name = name;
    node.custom = custom;
    node.displayName = displayName;
    node.visibility = visibility;
    node.imposedAccess = imposed;
    node.features = std::move(features);
    return node;
}

// Needs a register of the same name in the table given to BuildDocument, since address and length
// come from there and not from this node.
FeatureInfo StringRegNode(const char* name, const char* toolTip, const char* available)
{
    FeatureInfo node;
    node.kind = NodeKind::StringReg;
    node.name = name;
    node.toolTip = toolTip;
    node.imposedAccess = "RO";
    node.pIsAvailable = available;
    return node;
}

// Sets no kind and so relies on FeatureInfo's default being Integer. The value parameter names the
// register to read; it is not the number itself.
FeatureInfo ReadOnlyIntegerNode(const char* name, const char* value, const char* toolTip,
                                const char* representation, const char* available)
{
    FeatureInfo node;
    node.name = name;
    node.toolTip = toolTip;
    node.imposedAccess = "RO";
    node.pIsAvailable = available;
    node.pValue = value;
    node.representation = representation;
    return node;
}

FeatureInfo EnumerationNode(const char* name, const char* value, const char* toolTip,
                            std::vector<EnumEntryInfo> entries)
{
    FeatureInfo node;
    node.kind = NodeKind::Enumeration;
    node.name = name;
    node.toolTip = toolTip;
    node.pValue = value;
    // Without a register the enumeration gets the constant 0, so one entry should have the value 0
    // to be the current one.
    if (value == nullptr)
        node.value = 0;
    node.entries = std::move(entries);
    return node;
}

// Builds the whole document in memory. The features go first because they determine which
// registers are still to be written.
std::string BuildDocument(const DocumentInfo& document, const std::vector<FeatureInfo>& features,
                          const std::vector<RegisterInfo>& registers)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    // File name and comment land inside an XML comment, where "--" is not allowed.
    out += "<!-- ";
    out += document.fileName;
    out += ": ";
    out += document.comment;
    out += " -->\n";
    WriteRootOpen(out);
    NodeWriter writer(out);
    // Computed before any node is written, because a selector may stand after the features it
    // selects.
    const Invalidators invalidators = SelectorInvalidators(features);
    std::set<std::string> servedAsFeature;
    for (const FeatureInfo& feature : features) {
        WriteFeature(writer, feature, registers, invalidators, document.portName);
        if (feature.kind == NodeKind::StringReg)
            servedAsFeature.insert(feature.name);
    }
    for (const RegisterInfo& reg : registers) {
        // Skips the register at kDocumentAddress, and registers already written as StringReg
        // features, since a second node of the same name would clash.
        if (reg.address != kDocumentAddress && servedAsFeature.count(reg.name) == 0)
            WriteRegister(writer, reg, invalidators, document.portName);
    }
    // The target of each pPort element above; its name has to be the same portName.
    writer.Open("Port", document.portName, false);
    writer.Element("Visibility", "Invisible");
    writer.Element("ImposedAccessMode", "RW");
    writer.Close("Port");
    out += "</RegisterDescription>\n";
    return out;
}

// Composes a GenTL URL for a document in the module's own register space: file, address and
// length, the latter two in hexadecimal without prefix. A name "Foo" and 4096 bytes give
// "local:Foo.xml;F0F00000;1000?SchemaVersion=1.0.0". The file name comes without its extension.
std::string ModulePortUrl(const char* fileName, size_t documentLength)
{
    char length[32];
    std::snprintf(length, sizeof length, "%zX", documentLength);
    return std::string("local:") + fileName + ".xml;F0F00000;" + length + "?SchemaVersion=1.0.0";
}

// Follows the usual GenTL two-call pattern: a call with a null buffer learns the size, a second
// one fetches the URL. The caller chooses how many zero bytes follow the text, and they count
// towards the size: 50 characters and 1 zero need 51 bytes.
int32_t AnswerPortUrl(const std::string& url, size_t terminatingZeros, char* buffer, size_t* size)
{
    if (size == nullptr)
        return RecordReplace(GC_ERR_INVALID_PARAMETER, OperationText("GetPortURL", __LINE__, "piSize==nullptr"));
    const size_t required = url.size() + terminatingZeros;
    if (buffer == nullptr) {
        *size = required;
        return 0;
    }
    // Refuses instead of truncating; the buffer and *size stay as they were, and the needed length
    // is in the recorded message.
    if (*size < required) {
        return RecordReplace(GC_ERR_BUFFER_TOO_SMALL,
                             OperationText("GetPortURL", __LINE__,
                                           "*piSize=" + std::to_string(*size) + " < len=" +
                                               std::to_string(required) + ". iSize must be >= len"));
    }
    std::memcpy(buffer, url.data(), url.size());
    std::memset(buffer + url.size(), 0, terminatingZeros);
    *size = required;
    return 0;
}

// Copies at most the document's length, so a larger buffer keeps its remaining bytes and a smaller
// one gets the beginning. Buffer and size must not be null; the size is const, so the number of
// bytes copied is not reported back.
int32_t CopyDocument(const std::string& document, void* buffer, const size_t* size)
{
    std::memcpy(buffer, document.data(), std::min(*size, document.size()));
    return 0;
}

} // namespace GenTL::Description
