/*
 * Decides before a batch read where each datagram's bytes land, and afterwards rejoins those that
 * landed in two places. Plan lays out whole reads into scratch slots, then redirects the leading
 * entries so that their payloads go into the block's memory. Once the caller has run the reads,
 * Whole makes one contiguous datagram of an entry. A new plan resets the entries it covers, so
 * results must be used before planning again.
 */
#include "producer/gvsp/ScatterPlan.h"

#include <algorithm>
#include <cstring>

namespace GenTL {

// Both initialisers clamp the argument because m_scratch is declared, and so built, before
// m_slotSize.
ScatterPlan::ScatterPlan(int32_t slotSize)
    : m_scratch(static_cast<size_t>(kMaxEntries) * static_cast<size_t>(std::max<int32_t>(slotSize, 1))),
      m_slotSize(std::max<int32_t>(slotSize, 1))
{
}

void ScatterPlan::PlanSlot(int32_t entry)
{
    ScatterRead& read = m_reads[static_cast<size_t>(entry)];
    read = ScatterRead{};
    read.header = m_scratch.data() + static_cast<size_t>(entry) * static_cast<size_t>(m_slotSize);
    read.headerSize = m_slotSize;
    m_copiedBack[static_cast<size_t>(entry)] = false;
}

void ScatterPlan::PlanWhole(int32_t entries)
{
    m_entries = std::clamp<int32_t>(entries, 1, kMaxEntries);
    m_inPlace = 0;
    for (int32_t i = 0; i < m_entries; ++i)
        PlanSlot(i);
}

int32_t ScatterPlan::Plan(uint8_t* memory, uint64_t size, uint32_t first, uint32_t last, uint64_t payloadPerPacket,
                          int32_t headerSize, int32_t whole)
{
    // Each early return below leaves this plan standing, so the caller still has at least one read
    // to run.
    PlanWhole(whole);
    m_first = first;
    // In place only what fits: a payload area within the memory, a header
    // within the slot, and the whole datagram within the slot if it is copied back.
    if (memory == nullptr || first == 0 || first > last || payloadPerPacket == 0 || headerSize <= 0 ||
        static_cast<uint64_t>(headerSize) + payloadPerPacket > static_cast<uint64_t>(m_slotSize) ||
        size < payloadPerPacket)
        return 0;
    const uint64_t fitting = size / payloadPerPacket;  // ids 1 .. fitting have their whole payload inside
    if (first > fitting)
        return 0;
    // With size 6500, payload 1000, first 5 and last 8, six packets fit, so min(4, 2) = 2 are read
    // in place, at offsets 4000 and 5000.
    const uint64_t wanted = std::min<uint64_t>(uint64_t{last} - first + 1, fitting - first + 1);
    const auto inPlace = static_cast<int32_t>(std::min<uint64_t>(wanted, kMaxEntries));
    PlanWhole(std::min<int32_t>(inPlace + std::max<int32_t>(whole, 0), kMaxEntries));
    m_inPlace = inPlace;
    for (int32_t i = 0; i < m_inPlace; ++i) {
        ScatterRead& read = m_reads[static_cast<size_t>(i)];
        read.headerSize = headerSize;
        read.payload = memory + (uint64_t{first} + static_cast<uint64_t>(i) - 1) * payloadPerPacket;
        read.payloadSize = static_cast<int32_t>(payloadPerPacket);
    }
    return m_inPlace;
}

GvspDatagram ScatterPlan::Whole(int32_t entry)
{
    ScatterRead& read = m_reads[static_cast<size_t>(entry)];
    if (read.payload != nullptr && !m_copiedBack[static_cast<size_t>(entry)]) {
        // headerReceived is headerSize whenever a payload came: it fits the slot (see Plan).
        std::memcpy(read.header + read.headerReceived, read.payload, static_cast<size_t>(read.payloadReceived));
        // A repeated call must not fetch the payload again, as the block memory may hold other
        // data by then.
        m_copiedBack[static_cast<size_t>(entry)] = true;
    }
    const int32_t length = read.headerReceived + (read.payload != nullptr ? read.payloadReceived : 0);
    return GvspDatagram{read.header, length, read.truncated};
}

} // namespace GenTL
