/*
 * Turns the register elements of a node description into an address, a length and a port, and
 * moves bytes through that port with a one-entry cache. ConfigureElement gathers the parts one
 * element at a time and Finish then checks that the required ones arrived. Address and length are
 * worked out anew on each access, since they may depend on other nodes. The integer functions are
 * built on Read and Write and add the byte order. No lock is taken here, so the owning node has to
 * hold the map's lock.
 */
#include "platform/genapi/src/RegisterBlock.h"

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"
#include "platform/genapi/src/PortNode.h"

namespace GenApi_3_3_TAVIX::detail {

bool RegisterBlock::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    // Address elements of all four kinds may be mixed and repeated; each appends one part, and
    // Address() adds them up. A value that fails to parse marks the owner broken but still appends
    // a part with zero, so parsing carries on.
    if (tag == "Address") {
        AddressPart part;
        const auto value = ParseInt64(TextOf(child));
        if (!value)
            m_owner.MarkBroken("bad Address");
        part.constant = value.value_or(0);
        m_addressParts.push_back(part);
    } else if (tag == "pAddress") {
        AddressPart part;
        part.node = builder.Reference(&m_owner, child);
        m_addressParts.push_back(part);
    } else if (tag == "IntSwissKnife") {
        AddressPart part;
        // The part's position keeps nested names distinct: the second address part of a node Gain
        // becomes Gain_Address1.
        part.node = builder.CreateNested(child, m_owner.Name() + "_Address" + std::to_string(m_addressParts.size()));
        if (part.node)
            part.node->AddDependent(&m_owner);
        else
            m_owner.MarkBroken("bad embedded address formula");
        m_addressParts.push_back(part);
    } else if (tag == "pIndex") {
        AddressPart part;
        part.index = builder.Reference(&m_owner, child);
        // The stride is chosen in this order: a fixed Offset, a pOffset node, and otherwise the
        // register's own length, which suits elements packed back to back.
        if (pugi::xml_attribute offset = child.attribute("Offset")) {
            const auto value = ParseInt64(offset.value());
            if (!value)
                m_owner.MarkBroken("bad pIndex Offset");
            part.offset = value.value_or(0);
        } else if (pugi::xml_attribute offsetNode = child.attribute("pOffset")) {
            part.offsetNode = builder.ReferenceByName(&m_owner, Trimmed(offsetNode.value()));
        } else {
            part.offsetIsLength = true;
        }
        m_addressParts.push_back(part);
    } else if (tag == "Length") {
        const auto value = ParseInt64(TextOf(child));
        // An unreadable Length leaves m_hasLength false, so Finish reports it as missing.
        m_hasLength = value.has_value();
        m_length = value.value_or(0);
    } else if (tag == "pLength") {
        m_lengthNode = builder.Reference(&m_owner, child);
        m_hasLength = true;
    } else if (tag == "pPort") {
        Node* port = builder.Reference(&m_owner, child);
        m_port = dynamic_cast<PortNode*>(port);
        if (port && !m_port)
            m_owner.MarkBroken("pPort names a node that is not a Port");
    } else if (tag == "AccessMode") {
        const auto mode = ParseAccessMode(TextOf(child));
        if (!mode)
            m_owner.MarkBroken("bad AccessMode");
        m_access = mode.value_or(RO);
    } else if (tag == "Endianess") {
        // Any text other than BigEndian selects little endian.
        m_endianess = TextOf(child) == "BigEndian" ? BigEndian : LittleEndian;
    } else {
        return false;
    }
    return true;
}

// Runs after the elements have been read, because they may come in any order and a missing one
// shows only at the end.
void RegisterBlock::Finish()
{
    if (!m_port)
        m_owner.MarkBroken("register without a port");
    if (!m_hasLength)
        m_owner.MarkBroken("register without a length");
    if (m_addressParts.empty())
        m_owner.MarkBroken("register without an address");
}

int64_t RegisterBlock::CheckedLength()
{
    // A length node takes precedence over a constant length. Zero and exactly kMaxLength are
    // accepted. The check is repeated on each call because the node's value can change, and Read
    // sizes its buffer from the result.
    const int64_t length = m_lengthNode ? m_lengthNode->GetIntRaw(false) : m_length;
    if (length < 0 || length > kMaxLength)
        GENAPI_THROW(OutOfRangeException,
                     "Node '" + m_owner.Name() + "': register length " + std::to_string(length) + " is out of range");
    return length;
}

int64_t RegisterBlock::Length()
{
    return CheckedLength();
}

int64_t RegisterBlock::Address()
{
    // Unsigned arithmetic: a hostile description may overflow, which must not be undefined.
    uint64_t address = 0;
    // Each part adds an index times its stride, a node's value or a constant. For example, a
    // constant 0x1000 plus index 3 with stride 0x10 gives 0x1030. Negative values work too, since
    // unsigned wrap-around gives the same bits as a signed addition.
    for (const AddressPart& part : m_addressParts) {
        if (part.index) {
            const int64_t offset = part.offsetNode ? part.offsetNode->GetIntRaw(false)
                                                   : part.offsetIsLength ? CheckedLength() : part.offset;
            address += static_cast<uint64_t>(part.index->GetIntRaw(false)) * static_cast<uint64_t>(offset);
        } else if (part.node) {
            address += static_cast<uint64_t>(part.node->GetIntRaw(false));
        } else {
            address += static_cast<uint64_t>(part.constant);
        }
    }
    return static_cast<int64_t>(address);
}

EAccessMode RegisterBlock::Access()
{
    if (!m_port)
        return NI;
    // The register's declared mode is combined with the port's current one, so the result follows
    // the port being connected or disconnected.
    return CombineAccess(m_access, m_port->AccessRaw());
}

const std::vector<uint8_t>& RegisterBlock::Read(bool ignoreCache)
{
    const int64_t address = Address();
    const int64_t length = CheckedLength();
    // The cached bytes count only for the same address and length: when a selector moves the
    // register, the address differs and the port is read again.
    if (!ignoreCache && m_cacheValid && m_cachedAddress == address &&
        static_cast<int64_t>(m_cache.size()) == length && m_owner.GetCachingMode() != NoCache)
        return m_cache;
    if (!m_port)
        GENAPI_THROW(AccessException, "Node '" + m_owner.Name() + "' has no port");
    // Cleared before the buffer is touched, so a read that throws cannot leave half-filled bytes
    // marked as valid. The returned reference is to m_cache itself, so a later Read or Write may
    // change what it shows.
    m_cacheValid = false;
    m_cache.resize(static_cast<size_t>(length));
    if (length > 0)
        m_port->ReadRaw(m_cache.data(), address, length);
    m_cachedAddress = address;
    m_cacheValid = m_owner.GetCachingMode() != NoCache;
    return m_cache;
}

void RegisterBlock::Write(const uint8_t* data, int64_t length)
{
    const int64_t address = Address();
    if (length != CheckedLength())
        GENAPI_THROW(InvalidArgumentException, "Node '" + m_owner.Name() + "': write of " + std::to_string(length) +
                                                   " bytes to a register of " + std::to_string(CheckedLength()));
    if (!m_port)
        GENAPI_THROW(AccessException, "Node '" + m_owner.Name() + "' has no port");
    // If the port throws, the device content is unknown, so the old bytes must not be served
    // again.
    m_cacheValid = false;
    if (length > 0)
        m_port->WriteRaw(data, address, length);
    // Only WriteThrough keeps the written bytes; in the other modes the next Read goes to the
    // port.
    if (m_owner.GetCachingMode() == WriteThrough) {
        m_cache.assign(data, data + length);
        m_cachedAddress = address;
        m_cacheValid = true;
    }
    m_owner.Changed();
}

uint64_t RegisterBlock::ReadUnsigned(bool ignoreCache)
{
    const std::vector<uint8_t>& bytes = Read(ignoreCache);
    if (bytes.size() > 8)
        GENAPI_THROW(OutOfRangeException, "Node '" + m_owner.Name() + "': an integer register holds at most 8 bytes");
    uint64_t value = 0;
    const size_t count = bytes.size();
    for (size_t i = 0; i < count; ++i) {
        // Takes the most significant byte first in either order: the bytes 34 12 in little endian
        // are visited as 12, 34 and give 0x1234. An empty register gives 0.
        const uint8_t byte = m_endianess == LittleEndian ? bytes[count - 1 - i] : bytes[i];
        value = (value << 8) | byte;
    }
    return value;
}

void RegisterBlock::WriteUnsigned(uint64_t value)
{
    const int64_t length = CheckedLength();
    if (length > 8)
        GENAPI_THROW(OutOfRangeException, "Node '" + m_owner.Name() + "': an integer register holds at most 8 bytes");
    uint8_t bytes[8] = {};
    for (int64_t i = 0; i < length; ++i) {
        // Takes the low byte first and places it from the front for little endian or from the back
        // for big endian: 0x1234 in two bytes is stored as 34 12 or 12 34. Only the low length
        // bytes of the value are stored.
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        bytes[m_endianess == LittleEndian ? i : length - 1 - i] = byte;
    }
    Write(bytes, length);
}

} // namespace GenApi_3_3_TAVIX::detail
