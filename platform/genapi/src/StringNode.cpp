/*
 * Serves text from one of three places, tried in this order: a register, another string node, or
 * the text held in the node itself. Reading, writing, access mode, cache state and maximum length
 * all follow that order. The public calls take the map lock and check access, then use GetTextRaw
 * and SetTextRaw, which pass the request along a chain of source nodes.
 */
#include "platform/genapi/src/StringNode.h"

#include <cstring>
#include <limits>

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

StringNode::StringNode(NodeMap& map, std::string name, pugi::xml_node element, bool isRegister)
    : ValueNode<IString>(map, std::move(name), element, intfIString)
{
    // The block exists only for register strings, and its presence is what the other methods test
    // to pick the register path.
    if (isRegister)
        m_register = std::make_unique<RegisterBlock>(*this);
}

bool StringNode::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    if (m_register && m_register->ConfigureElement(builder, child, tag))
        return true;
    if (tag == "Value") {
        m_text = std::string(child.text().get());
        m_hasValue = true;
    } else if (tag == "pValue") {
        Node* source = builder.Reference(this, child);
        m_source = dynamic_cast<StringNode*>(source);
        // A reference that resolves to a node of another type breaks this node; an unresolved one
        // is not reported here.
        if (source && !m_source)
            MarkBroken("pValue names a node that is not a string");
        m_hasValue = true;
    } else {
        return Node::ConfigureElement(builder, child, tag);
    }
    return true;
}

void StringNode::Finish(NodeMapBuilder&)
{
    if (m_register)
        m_register->Finish();
}

EAccessMode StringNode::BaseAccess()
{
    if (m_register)
        return m_register->Access();
    if (m_source)
        return m_source->AccessRaw();
    // Text held in the node itself has no port or source to limit it.
    return RW;
}

std::string StringNode::GetTextRaw(bool ignoreCache)
{
    EvaluationGuard guard(*this);
    ThrowIfBroken("read");
    if (m_register) {
        const std::vector<uint8_t>& bytes = m_register->Read(ignoreCache);
        // An empty vector may have a null data pointer, which must not reach memchr or the string
        // constructor.
        if (bytes.empty())
            return std::string();
        const auto* begin = reinterpret_cast<const char*>(bytes.data());
        // The text ends at the first zero byte, so 41 42 00 43 reads as AB. Without a zero, the
        // whole register is text.
        const void* end = std::memchr(begin, 0, bytes.size());
        return std::string(begin, end ? static_cast<const char*>(end) - begin : static_cast<ptrdiff_t>(bytes.size()));
    }
    if (m_source)
        return m_source->GetTextRaw(ignoreCache);
    return m_text;
}

void StringNode::SetTextRaw(const std::string& text)
{
    EvaluationGuard guard(*this);
    ThrowIfBroken("written");
    if (m_register) {
        const int64_t length = m_register->Length();
        if (static_cast<int64_t>(text.size()) > length)
            GENAPI_THROW(OutOfRangeException, "Node '" + m_name + "': text of " + std::to_string(text.size()) +
                                                  " characters exceeds the register length " + std::to_string(length));
        // The full register is written with zeros after the text, so no tail of a longer earlier
        // text remains. Text that exactly fills the register has no terminator, which GetTextRaw
        // allows for.
        std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
        std::memcpy(bytes.data(), text.data(), text.size());
        m_register->Write(bytes.data(), length);
    } else if (m_source) {
        m_source->SetTextRaw(text);
    } else {
        m_text = text;
        // The register path reports its change inside Write and the source path in the source
        // node, so only local text needs this call.
        Changed();
    }
}

void StringNode::InvalidateCache()
{
    if (m_register)
        m_register->Invalidate();
}

bool StringNode::CacheValidRaw()
{
    if (m_register)
        return m_register->CacheValid() && GetCachingMode() != NoCache;
    // Local text is never stale, so it counts as valid.
    return m_source ? m_source->CacheValidRaw() : true;
}

gcstring StringNode::ToString(bool verify, bool ignoreCache)
{
    return GetValue(verify, ignoreCache);
}

void StringNode::FromString(const gcstring& valueStr, bool verify)
{
    SetValue(valueStr, verify);
}

void StringNode::SetValue(const gcstring& value, bool)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckWritable();
    SetTextRaw(value.str());
}

IString& StringNode::operator=(const gcstring& value)
{
    SetValue(value);
    return *this;
}

gcstring StringNode::GetValue(bool, bool ignoreCache)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckReadable();
    return gcstring(GetTextRaw(ignoreCache));
}

int64_t StringNode::GetMaxLength()
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    if (m_register)
        return m_register->Length();
    if (m_source)
        return m_source->GetMaxLength();
    // Local text has no limit of its own, so the largest int64_t is reported.
    return std::numeric_limits<int64_t>::max();
}

} // namespace GenApi_3_3_TAVIX::detail
