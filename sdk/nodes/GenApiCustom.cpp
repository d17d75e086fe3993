/*
 * Gives typed access by name to the nodes of a GenApi node map, and turns two GenApi enumerations
 * into text and back. A call first passes CheckedNode, which settles the arguments and the access
 * mode, then a check of the node's principal interface type, and only then reaches the GenApi
 * pointer that does the work. Writes and command execution also hold an OwnThreadCall while they
 * touch the node. Every refusal made here goes through Fail and leaves as a GenICam exception, so
 * a normal return means that the checks passed. Apart from constant tables the code keeps no state
 * between calls.
 */
#include "Quarn/GenApiCustom.h"

#include <array>
#include <string>
#include <type_traits>

#include "sdk/device/OwnThreadCall.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn {
namespace {

namespace ga = GenApi_3_3_TAVIX;

constexpr char kSourceFile[] = "GenApiCustom";

enum class Need { Read, Write };

// The caller hands in the function name and line, so the message names the public function that
// was called, while the line is that of the check that failed, often inside a helper.
[[noreturn]] void Fail(ExceptionClass exceptionClass, const std::string& text, const char* function, unsigned line)
{
    ThrowError(exceptionClass, text, kSourceFile, function, line);
}

// `rest` is appended as it stands, so it has to bring its own leading space.
std::string NodeText(const gcstring& name, const char* rest)
{
    return "Node " + name.str() + rest;
}

// The common checks of every node access function; the node when they pass.
ga::INode* CheckedNode(ga::INodeMap* pNodeMap, const gcstring& nodeName, Need need, const char* function)
{
    if (pNodeMap == nullptr)
        Fail(ExceptionClass::InvalidArgument, "Node map is null", function, __LINE__);
    if (nodeName.empty())
        Fail(ExceptionClass::InvalidArgument, "Node name invalid", function, __LINE__);
    ga::INode* node = pNodeMap->GetNode(nodeName);
    // A name the map does not know gives a null node, which is treated like a node of mode NI.
    // Both end in "not implemented", and past that check the node is not null, so callers may use
    // it without a test.
    const ga::EAccessMode mode = node != nullptr ? node->GetAccessMode() : ga::NI;
    if (mode == ga::NI)
        Fail(ExceptionClass::Runtime, NodeText(nodeName, " not implemented"), function, __LINE__);
    if (mode == ga::NA)
        Fail(ExceptionClass::Runtime, NodeText(nodeName, " not available"), function, __LINE__);
    // NI and NA are gone by now, so a read is refused for WO and, two lines on, a write is refused
    // for RO. RW passes both.
    if (need == Need::Read && mode != ga::RO && mode != ga::RW)
        Fail(ExceptionClass::Runtime, NodeText(nodeName, " not readable"), function, __LINE__);
    if (need == Need::Write && mode != ga::WO && mode != ga::RW)
        Fail(ExceptionClass::Runtime, NodeText(nodeName, " not writable"), function, __LINE__);
    return node;
}

// The value interfaces of typed access: each takes exactly one value type.
struct ValueInterface {
    ga::EInterfaceType type;
    const char* interfaceName;
    // Compared by content with TypeWord<T>() and also shown in the refusal message, so the
    // spelling here and in TypeWord must stay identical.
    const char* typeWord;
};

// Strings and enumerations share one value type, so the type word alone cannot tell them apart;
// SetNodeValue looks at the row's `type` for that. Node types without a row, such as registers and
// commands, are refused by typed access as unsupported.
constexpr std::array<ValueInterface, 5> kValueInterfaces{{
    {ga::intfIBoolean, "GenApi::IBoolean", "bool"},
    {ga::intfIInteger, "GenApi::IInteger", "int64_t"},
    {ga::intfIFloat, "GenApi::IFloat", "double"},
    {ga::intfIString, "GenApi::IString", "GenICam::gcstring"},
    {ga::intfIEnumeration, "GenApi::IEnumeration", "GenICam::gcstring"},
}};

// Any type other than the first three falls through to the gcstring word. That holds because the
// explicit instantiations further down use only bool, int64_t, double and gcstring.
template <class T>
constexpr const char* TypeWord()
{
    if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else if constexpr (std::is_same_v<T, int64_t>)
        return "int64_t";
    else if constexpr (std::is_same_v<T, double>)
        return "double";
    else
        return "GenICam::gcstring";
}

// Null means that the type has no single typed value; CheckedValueType turns that into a
// LogicalError.
const ValueInterface* FindValueInterface(ga::EInterfaceType type)
{
    for (const ValueInterface& row : kValueInterfaces)
        if (row.type == type)
            return &row;
    return nullptr;
}

// The node's value interface when it takes T; otherwise the refusal of the
// typed access (`verb` is "return" for reads, "set" for writes).
template <class T>
const ValueInterface& CheckedValueType(ga::INode* node, const gcstring& nodeName, const char* verb,
                                       const char* function)
{
    const ValueInterface* row = FindValueInterface(node->GetPrincipalInterfaceType());
    if (row == nullptr)
        Fail(ExceptionClass::LogicalError, NodeText(nodeName, " unsupported node type"), function, __LINE__);
    // The words are compared as std::string because comparing the two char pointers would compare
    // addresses. Reading an integer node called Width as double gives "Node Width of type
    // GenApi::IInteger must return type int64_t".
    if (std::string(row->typeWord) != TypeWord<T>())
        Fail(ExceptionClass::InvalidArgument,
             NodeText(nodeName, " of type ") + row->interfaceName + " must " + verb + " type " + row->typeWord,
             function, __LINE__);
    return *row;
}

// Returns the register's own length, not the caller's. A length above it is not judged here,
// because the two callers differ: the read shortens it and the write refuses it. The zero message
// reports the register's length, to show what would fit, while the negative message reports the
// value passed in.
int64_t CheckedRegisterLength(ga::INode* node, const gcstring& nodeName, int64_t length, const char* function)
{
    const int64_t registerLength = ga::CRegisterPtr(node)->GetLength();
    if (length == 0)
        Fail(ExceptionClass::InvalidArgument,
             "Buffer length cannot be zero. " + nodeName.str() + " length = " + std::to_string(registerLength),
             function, __LINE__);
    if (length < 0)
        Fail(ExceptionClass::InvalidArgument,
             "Buffer length cannot be negative. " + nodeName.str() + " length = " + std::to_string(length), function,
             __LINE__);
    return registerLength;
}

enum class Limit { Min, Max, Inc };

// Shared body of GetNodeMin, GetNodeMax and GetNodeInc. Limits are reads, so a node that can only
// be written is refused.
template <class T>
T GetLimit(ga::INodeMap* pNodeMap, const gcstring& nodeName, Limit limit, const char* function)
{
    ga::INode* node = CheckedNode(pNodeMap, nodeName, Need::Read, function);
    const ga::EInterfaceType type = node->GetPrincipalInterfaceType();
    // Has to come before CheckedValueType. A boolean node asked for an int64_t limit would
    // otherwise be told that it must return bool, as an InvalidArgument, although it has no limits
    // in any type.
    if (type != ga::intfIInteger && type != ga::intfIFloat)
        Fail(ExceptionClass::LogicalError, NodeText(nodeName, " unsupported node type"), function, __LINE__);
    // A limit is returned only as the node's own value type, never converted.
    CheckedValueType<T>(node, nodeName, "return", function);
    if constexpr (std::is_same_v<T, int64_t>) {
        ga::CIntegerPtr integer(node);
        return limit == Limit::Min ? integer->GetMin() : limit == Limit::Max ? integer->GetMax() : integer->GetInc();
    } else {
        ga::CFloatPtr floating(node);
        if (limit == Limit::Min)
            return floating->GetMin();
        if (limit == Limit::Max)
            return floating->GetMax();
        // A float node need not have an increment, so HasInc is asked before GetInc. The integer
        // branch needs no such question.
        if (!floating->HasInc())
            Fail(ExceptionClass::LogicalError, NodeText(nodeName, " unsupported increment"), function, __LINE__);
        return ga::CFloatPtr(node)->GetInc();
    }
}

// The position in the table is the enumerator's value, so "fixedIncrement" at index 1 becomes the
// enumerator with value 1. The match is exact, including case. On a null `value` or an unknown
// name the result is false and nothing is written.
template <class Name, size_t N>
bool NameToValue(const std::array<const char*, N>& names, const gcstring& name, Name* value)
{
    if (value == nullptr)
        return false;
    for (size_t i = 0; i < N; ++i) {
        if (name == names[i]) {
            *value = static_cast<Name>(i);
            return true;
        }
    }
    return false;
}

template <size_t N>
const char* ValueToName(const std::array<const char*, N>& names, int32_t value, const char* unknown)
{
    // The cast to unsigned lets one comparison catch both ends: -1 becomes 4294967295, which is
    // not below N, and so yields `unknown` instead of an index outside the table.
    return static_cast<uint32_t>(value) < N ? names[static_cast<size_t>(value)] : unknown;
}

// The order must follow the numeric values of the enumerators, since both lookups use the index as
// the value. Inserting or sorting entries would shift the names after them.
constexpr std::array<const char*, 12> kInterfaceTypeNames{
    "intfIValue",    "intfIBase",     "intfIInteger",     "intfIBoolean",   "intfICommand", "intfIFloat",
    "intfIString",   "intfIRegister", "intfICategory",    "intfIEnumeration", "intfIEnumEntry", "intfIPort"};
constexpr std::array<const char*, 3> kIncModeNames{"noIncrement", "fixedIncrement", "listIncrement"};

} // namespace

template <class T>
T GetNodeValue(ga::INodeMap* pNodeMap, const gcstring& nodeName)
{
    ga::INode* node = CheckedNode(pNodeMap, nodeName, Need::Read, "GetNodeValue");
    // The text is fetched before the type check, so an exception from the read itself comes ahead
    // of a refusal of the type. Only the bool and gcstring forms return something made from this
    // text; the numeric forms ask the typed interface again. The two false arguments switch off
    // verification and leave the cache in use.
    const gcstring text = ga::CValuePtr(node)->ToString(false, false);
    CheckedValueType<T>(node, nodeName, "return", "GetNodeValue");
    // GenApi writes a boolean node as "1" or "0", so no second read is needed.
    if constexpr (std::is_same_v<T, bool>)
        return text == "1";
    else if constexpr (std::is_same_v<T, int64_t>)
        return ga::CIntegerPtr(node)->GetValue(false, false);
    else if constexpr (std::is_same_v<T, double>)
        return ga::CFloatPtr(node)->GetValue(false, false);
    else
        return text;
}

// Here `length` goes both ways: on entry the size of the buffer, on return the number of bytes
// asked of the register.
void GetNodeValue(ga::INodeMap* pNodeMap, const gcstring& nodeName, uint8_t* pBuffer, int64_t& length)
{
    ga::INode* node = CheckedNode(pNodeMap, nodeName, Need::Read, "GetNodeValue");
    if (node->GetPrincipalInterfaceType() != ga::intfIRegister)
        Fail(ExceptionClass::InvalidArgument, "Unsupported node type: this overload is for GenApi::intfIRegister",
             "GetNodeValue", __LINE__);
    // A null buffer is a query for the size. It is answered before `length` is looked at, so the
    // caller may pass any value in it.
    if (pBuffer == nullptr) {
        length = ga::CRegisterPtr(node)->GetLength();
        return;
    }
    const int64_t registerLength = CheckedRegisterLength(node, nodeName, length, "GetNodeValue");
    // A buffer larger than needed is fine: 64 bytes offered for a 16-byte register reads 16 and
    // reports 16. With 8 offered, 8 are read.
    if (length > registerLength)
        length = registerLength;
    ga::CRegisterPtr(node)->Get(pBuffer, length, false, false);
}

template <class T>
void SetNodeValue(ga::INodeMap* pNodeMap, const gcstring& nodeName, const T& value)
{
    ga::INode* node = CheckedNode(pNodeMap, nodeName, Need::Write, "SetNodeValue");
    // Only the gcstring branch uses the row, hence maybe_unused for the other instantiations.
    [[maybe_unused]] const ValueInterface& row = CheckedValueType<T>(node, nodeName, "set", "SetNodeValue");
    // Made after the checks, so a refused call never creates it, and it lives until the function
    // returns, so it covers the whole write.
    const OwnThreadCall writing(pNodeMap, OwnThreadCall::Kind::FeatureWrite, "SetNodeValue");
    if constexpr (std::is_same_v<T, bool>) {
        ga::CBooleanPtr(node)->SetValue(value, true);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        ga::CIntegerPtr(node)->SetValue(value, true);
    } else if constexpr (std::is_same_v<T, double>) {
        ga::CFloatPtr(node)->SetValue(value, true);
    } else if (row.type == ga::intfIEnumeration) {
        // Runs before FromString so that a wrong name is answered with the list of valid ones.
        _throwLogicExceptionIfNotValidEnumEntry(ga::CEnumerationPtr(node), value);
        ga::CValuePtr(node)->FromString(value, true);
    } else {
        ga::CStringPtr(node)->SetValue(value, true);
    }
}

void SetNodeValue(ga::INodeMap* pNodeMap, const gcstring& nodeName, const uint8_t* pBuffer, int64_t& length)
{
    ga::INode* node = CheckedNode(pNodeMap, nodeName, Need::Write, "SetNodeValue");
    if (node->GetPrincipalInterfaceType() != ga::intfIRegister)
        Fail(ExceptionClass::InvalidArgument, "Unsupported node type this overload is for GenApi::intfIRegister",
             "SetNodeValue", __LINE__);
    // As in the read overload, null asks for the size only; the node must still be writable.
    if (pBuffer == nullptr) {
        length = ga::CRegisterPtr(node)->GetLength();
        return;
    }
    const int64_t registerLength = CheckedRegisterLength(node, nodeName, length, "SetNodeValue");
    // Unlike the read, a length that is too large is an error and is not cut, since cutting would
    // silently drop the caller's data. 20 bytes for a 16-byte register ends the message with "20 >
    // 16".
    if (length > registerLength)
        Fail(ExceptionClass::InvalidArgument,
             "Buffer length is greater than the length of the destination node, " + nodeName.str() + "; " +
                 std::to_string(length) + " > " + std::to_string(registerLength),
             "SetNodeValue", __LINE__);
    const OwnThreadCall writing(pNodeMap, OwnThreadCall::Kind::FeatureWrite, "SetNodeValue");
    ga::CRegisterPtr(node)->Set(pBuffer, length, true);
}

// A command counts as a write, so it needs WO or RW. The function does not poll for completion; it
// returns once Execute does.
void ExecuteNode(ga::INodeMap* pNodeMap, const gcstring& nodeName)
{
    ga::INode* node = CheckedNode(pNodeMap, nodeName, Need::Write, "ExecuteNode");
    if (node->GetPrincipalInterfaceType() != ga::intfICommand)
        Fail(ExceptionClass::LogicalError, NodeText(nodeName, " unsupported node type"), "ExecuteNode", __LINE__);
    const OwnThreadCall writing(pNodeMap, OwnThreadCall::Kind::FeatureWrite, "ExecuteNode");
    ga::CCommandPtr(node)->Execute(true);
}

template <class T>
T GetNodeMin(ga::INodeMap* pNodeMap, const gcstring& nodeName)
{
    return GetLimit<T>(pNodeMap, nodeName, Limit::Min, "GetNodeMin");
}

template <class T>
T GetNodeMax(ga::INodeMap* pNodeMap, const gcstring& nodeName)
{
    return GetLimit<T>(pNodeMap, nodeName, Limit::Max, "GetNodeMax");
}

template <class T>
T GetNodeInc(ga::INodeMap* pNodeMap, const gcstring& nodeName)
{
    return GetLimit<T>(pNodeMap, nodeName, Limit::Inc, "GetNodeInc");
}

// The template bodies live in this source file, so other source files can link only against the
// instances made here. A new value type needs a line here as well as a row in kValueInterfaces and
// a branch in TypeWord.
#define QUARN_NODE_ACCESS_INSTANCES(T)                                             \
    template T GetNodeValue<T>(ga::INodeMap*, const gcstring&);                     \
    template void SetNodeValue<T>(ga::INodeMap*, const gcstring&, const T&);
QUARN_NODE_ACCESS_INSTANCES(bool)
QUARN_NODE_ACCESS_INSTANCES(int64_t)
QUARN_NODE_ACCESS_INSTANCES(double)
QUARN_NODE_ACCESS_INSTANCES(gcstring)
#undef QUARN_NODE_ACCESS_INSTANCES

#define QUARN_NODE_LIMIT_INSTANCES(T)                               \
    template T GetNodeMin<T>(ga::INodeMap*, const gcstring&);       \
    template T GetNodeMax<T>(ga::INodeMap*, const gcstring&);       \
    template T GetNodeInc<T>(ga::INodeMap*, const gcstring&);
QUARN_NODE_LIMIT_INSTANCES(int64_t)
QUARN_NODE_LIMIT_INSTANCES(double)
#undef QUARN_NODE_LIMIT_INSTANCES

bool EInterfaceTypeClass::FromString(const gcstring& name, ga::_EInterfaceType* value)
{
    return NameToValue(kInterfaceTypeNames, name, value);
}

void EInterfaceTypeClass::ToString(gcstring& name, ga::_EInterfaceType value)
{
    // The fallback text is not in the table, so FromString does not accept it back.
    name = ValueToName(kInterfaceTypeNames, value, "intfIUnknown");
}

gcstring EInterfaceTypeClass::ToString(ga::_EInterfaceType value)
{
    gcstring name;
    ToString(name, value);
    return name;
}

bool EIncModeClass::FromString(const gcstring& name, ga::_EIncMode* value)
{
    return NameToValue(kIncModeNames, name, value);
}

void EIncModeClass::ToString(gcstring& name, ga::_EIncMode value)
{
    name = ValueToName(kIncModeNames, value, "unknownIncrement");
}

gcstring EIncModeClass::ToString(ga::_EIncMode value)
{
    gcstring name;
    ToString(name, value);
    return name;
}

// Returns at the first entry whose symbolic name equals `value` and throws if none does. Only
// names are compared; an entry's access mode is not looked at.
void _throwLogicExceptionIfNotValidEnumEntry(ga::IEnumeration* enumeration, gcstring value)
{
    ga::NodeList_t entries;
    ga::CEnumerationPtr(enumeration)->GetEntries(entries);
    std::string validNames;
    for (ga::INode* entry : entries) {
        const gcstring symbolic = ga::CEnumEntryPtr(entry)->GetSymbolic();
        if (symbolic == value)
            return;
        // Collected on the way, so the full list is ready if the loop ends without a match.
        validNames += symbolic.str() + "\n";
    }
    const gcstring nodeName = ga::CNodePtr(enumeration)->GetName(false);
    Fail(ExceptionClass::LogicalError,
         "'" + value.str() + "' is invalid EnumEntry. " + nodeName.str() + " valid EnumEntries are:\n" + validNames,
         "_throwLogicExceptionIfNotValidEnumEntry", __LINE__);
}

} // namespace Quarn
