#pragma once
// The plan of one scattered batch read of a GVSP block: the first entries
// read the packets expected next straight into their places in the block's
// memory (the GVSP header into the entry's scratch slot, the payload of packet
// id at (id - 1) x payload-per-packet), the remaining entries read whole
// datagrams into their scratch slots. After the read, an entry that did not
// bring the packet it was planned for is made whole again (its payload copied
// back behind its header) and handled like any datagram.
//
// The plan never points a read past the memory it is given: only packets
// whose full payload-per-packet fits are read in place. Used by one receive
// thread at a time; no locking.
#include <array>
#include <cstdint>
#include <vector>

#include "producer/gvsp/IHALGvsp.h"

namespace GenTL {

class ScatterPlan {
public:
    static constexpr int32_t kMaxEntries = 64;

    // slotSize: bytes of each scratch slot, at least the largest datagram taken whole.
    explicit ScatterPlan(int32_t slotSize);

    // Plans reads of packet ids first .. last straight into memory (size bytes),
    // as far as their payloads fit whole and at most kMaxEntries of them, then
    // `whole` whole reads (as far as the entries go). Answers the number
    // planned in place.
    int32_t Plan(uint8_t* memory, uint64_t size, uint32_t first, uint32_t last, uint64_t payloadPerPacket,
                 int32_t headerSize, int32_t whole);
    // Plans whole reads only.
    void PlanWhole(int32_t entries);

    ScatterRead* Reads() { return m_reads.data(); }
    int32_t Entries() const { return m_entries; }
    int32_t InPlace() const { return m_inPlace; }
    // The packet id entry (below InPlace()) was planned for.
    uint32_t PlannedId(int32_t entry) const { return m_first + static_cast<uint32_t>(entry); }
    // The entry as one datagram in its slot; an entry read in place has its
    // payload copied back from the memory first (once).
    GvspDatagram Whole(int32_t entry);

private:
    void PlanSlot(int32_t entry);

    std::vector<uint8_t> m_scratch;
    int32_t m_slotSize;
    std::array<ScatterRead, kMaxEntries> m_reads{};
    std::array<bool, kMaxEntries> m_copiedBack{};
    int32_t m_entries = 0;
    int32_t m_inPlace = 0;
    uint32_t m_first = 0;
};

} // namespace GenTL
