/*
 * Gives callers raw-byte and hex-text access to one register. The public calls that reach the
 * register take the map lock and an evaluation guard, and reads and writes also check access
 * before RegisterBlock does the transfer. FromString only parses and leaves locking and checks to
 * Set.
 */
#include "platform/genapi/src/RegisterNode.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

RegisterNode::RegisterNode(NodeMap& map, std::string name, pugi::xml_node element)
    : ValueNode<IRegister>(map, std::move(name), element, intfIRegister), m_register(*this)
{
}

bool RegisterNode::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    // The register part sees each element first; what it does not recognise goes to the common
    // node handling.
    if (m_register.ConfigureElement(builder, child, tag))
        return true;
    return Node::ConfigureElement(builder, child, tag);
}

void RegisterNode::Get(uint8_t* pBuffer, int64_t length, bool, bool ignoreCache)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckReadable();
    if (length < 0 || (length > 0 && !pBuffer))
        GENAPI_THROW(InvalidArgumentException, "Node '" + m_name + "': invalid buffer");
    const std::vector<uint8_t>& bytes = m_register.Read(ignoreCache);
    // The buffer need not match the register: a shorter one gets the leading bytes, a longer one
    // is padded with zeros. Asking for 6 bytes of a 4-byte register gives 4 bytes and two zeros.
    const size_t count = std::min(static_cast<size_t>(length), bytes.size());
    std::memcpy(pBuffer, bytes.data(), count);
    if (static_cast<size_t>(length) > count)
        std::memset(pBuffer + count, 0, static_cast<size_t>(length) - count);
}

void RegisterNode::Set(const uint8_t* pBuffer, int64_t length, bool)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckWritable();
    const int64_t registerLength = m_register.Length();
    if (length < 0 || length > registerLength || (length > 0 && !pBuffer))
        GENAPI_THROW(InvalidArgumentException, "Node '" + m_name + "': invalid buffer length " +
                                                   std::to_string(length) + " for a register of " +
                                                   std::to_string(registerLength) + " bytes");
    // A shorter buffer replaces the leading bytes; the rest keeps its current content.
    std::vector<uint8_t> bytes = length < registerLength ? m_register.Read(false)
                                                         : std::vector<uint8_t>(static_cast<size_t>(length));
    if (length > 0)
        std::memcpy(bytes.data(), pBuffer, static_cast<size_t>(length));
    m_register.Write(bytes.data(), registerLength);
}

int64_t RegisterNode::GetLength()
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    return m_register.Length();
}

int64_t RegisterNode::GetAddress()
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    return m_register.Address();
}

gcstring RegisterNode::ToString(bool, bool ignoreCache)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckReadable();
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::vector<uint8_t>& bytes = m_register.Read(ignoreCache);
    std::string text = "0x";
    // Bytes appear in register order whatever the endianness, two digits each, so 0A FF gives
    // 0x0AFF, which FromString accepts again.
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return gcstring(text);
}

void RegisterNode::FromString(const gcstring& valueStr, bool verify)
{
    std::string_view text = Trimmed(valueStr.str());
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // Each byte needs two digits, so 0x0A1 is refused. Checking all characters here also means
    // that std::stoi below meets only valid hex pairs.
    if (text.size() % 2 != 0 || !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        GENAPI_THROW(InvalidArgumentException, "Node '" + m_name + "': '" + valueStr.str() + "' is not a hex byte string");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    Set(bytes.data(), static_cast<int64_t>(bytes.size()), verify);
}

} // namespace GenApi_3_3_TAVIX::detail
