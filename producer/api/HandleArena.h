#pragma once
// Memory for handle records whose addresses are never handed out twice while
// the process runs, so that a stale handle can never name a later object.
//
// Records come from address space that is reserved in regions and never given
// back. A page whose records have all been freed returns its memory to the
// system but keeps its addresses. Memory in use so follows the live records
// (a record that lives long keeps its page), while the reserved address space
// grows by the record size for every record ever made: 64 MiB per four
// million 16-byte records. Not thread-safe: the caller serialises the calls.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace GenTL {

class HandleArena {
public:
    explicit HandleArena(size_t recordSize, size_t regionBytes = size_t{64} << 20);
    HandleArena(const HandleArena&) = delete;
    HandleArena& operator=(const HandleArena&) = delete;

    // A record's worth of zeroed memory at an address never handed out
    // before. Throws std::bad_alloc when no address space can be reserved.
    void* Allocate();
    // Gives back a record that Allocate handed out and that was not freed yet.
    void Free(void* record);

private:
    struct Region {
        char* base = nullptr;
        size_t used = 0;                      // bytes handed out from the start
        std::vector<uint32_t> freedPerPage;   // records freed in each page
    };

    void ReserveRegion();
    Region* RegionOf(const char* record);

    size_t m_recordSize;
    size_t m_regionBytes;
    size_t m_pageBytes;
    std::vector<Region> m_regions;
};

} // namespace GenTL
