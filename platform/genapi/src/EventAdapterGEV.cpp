#include "GenApi/EventAdapterGEV.h"

#include <vector>

#include "platform/genapi/src/PortBindings.h"

namespace GenApi_3_3_TAVIX {

namespace {

constexpr size_t kCommandHeaderSize = 8;
constexpr uint8_t kCommandKey = 0x42;
constexpr uint8_t kFlagExtendedIds = 0x10;
constexpr uint16_t kEventCommand = 0x00C0;
constexpr uint16_t kEventDataCommand = 0x00C2;
constexpr size_t kItemSize = 16;
constexpr size_t kExtendedItemSize = 24;

struct EventItem {
    uint16_t id;
    std::vector<uint8_t> bytes; // standard 16-byte item header, then the event's data
};

uint16_t BigEndian16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

EventItem StandardItem(const uint8_t* item, size_t size)
{
    return {BigEndian16(item + 2), std::vector<uint8_t>(item, item + size)};
}

// An extended item (size, ID, stream channel, reserved, 64-bit block ID, 64-bit
// timestamp, data) in the standard layout the descriptions address.
EventItem ExtendedItem(const uint8_t* item, size_t size)
{
    std::vector<uint8_t> bytes(kItemSize + (size - kExtendedItemSize), 0);
    std::copy(item + 2, item + 6, bytes.begin() + 2);   // event ID, stream channel
    std::copy(item + 14, item + 16, bytes.begin() + 6); // low 16 bits of the block ID
    std::copy(item + 16, item + size, bytes.begin() + 8); // timestamp and data
    return {BigEndian16(item + 2), std::move(bytes)};
}

// Walks extended items; false when one is malformed. EVENTDATA holds exactly one.
bool ParseExtendedItems(const uint8_t* payload, size_t length, bool single, std::vector<EventItem>& out)
{
    size_t offset = 0;
    while (offset < length) {
        if (length - offset < kExtendedItemSize)
            return false;
        const size_t size = BigEndian16(payload + offset);
        if (size < kExtendedItemSize || size > length - offset)
            return false;
        out.push_back(ExtendedItem(payload + offset, size));
        offset += size;
        if (single)
            return true;
    }
    return !out.empty();
}

// The events of one message; empty when the message is short or malformed.
std::vector<EventItem> ParseMessage(const uint8_t* msg, size_t size)
{
    std::vector<EventItem> items;
    if (!msg || size < kCommandHeaderSize || msg[0] != kCommandKey)
        return items;
    const bool extended = (msg[1] & kFlagExtendedIds) != 0;
    const uint16_t command = BigEndian16(msg + 2);
    const size_t length = BigEndian16(msg + 4);
    if (length > size - kCommandHeaderSize)
        return items;
    const uint8_t* payload = msg + kCommandHeaderSize;
    bool valid = false;
    if (command == kEventCommand && extended) {
        valid = ParseExtendedItems(payload, length, false, items);
    } else if (command == kEventCommand) {
        valid = length > 0 && length % kItemSize == 0;
        for (size_t offset = 0; valid && offset < length; offset += kItemSize)
            items.push_back(StandardItem(payload + offset, kItemSize));
    } else if (command == kEventDataCommand && extended) {
        valid = ParseExtendedItems(payload, length, true, items);
    } else if (command == kEventDataCommand) {
        valid = length >= kItemSize;
        if (valid)
            items.push_back(StandardItem(payload, length));
    }
    if (!valid)
        items.clear();
    return items;
}

} // namespace

struct CEventAdapterGEV::Impl {
    detail::PortBindings bindings{detail::PortBindings::IdKind::Event};
};

CEventAdapterGEV::CEventAdapterGEV(INodeMap* pNodeMap) : m_impl(std::make_unique<Impl>())
{
    m_impl->bindings.Attach(pNodeMap);
}

CEventAdapterGEV::~CEventAdapterGEV()
{
    DetachNodeMap();
}

void CEventAdapterGEV::AttachNodeMap(INodeMap* pNodeMap)
{
    m_impl->bindings.Attach(pNodeMap);
}

void CEventAdapterGEV::DetachNodeMap()
{
    m_impl->bindings.Detach();
}

void CEventAdapterGEV::DeliverMessage(const uint8_t msg[], uint32_t numBytes)
{
    detail::NodeMap* map = m_impl->bindings.Map();
    if (!map)
        return;
    for (EventItem& item : ParseMessage(msg, numBytes)) {
        // One lock per event, so that callbacks outside the lock see each event in turn.
        detail::MapLock lock(*map);
        for (detail::PortNode* port : m_impl->bindings.PortsWithId(item.id))
            m_impl->bindings.Bind(port, std::make_unique<detail::BufferPort>(item.bytes));
    }
}

} // namespace GenApi_3_3_TAVIX
