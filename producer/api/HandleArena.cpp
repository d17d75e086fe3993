/*
 * Hands out records by moving an offset forward through large reserved regions, and never moves it
 * back. Freeing only counts records per page; once a page's count is full its memory goes back to
 * the system while its addresses stay reserved.
 */
#include "producer/api/HandleArena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace GenTL {

HandleArena::HandleArena(size_t recordSize, size_t regionBytes)
    : m_recordSize(recordSize), m_regionBytes(regionBytes), m_pageBytes(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
{
}

void HandleArena::ReserveRegion()
{
    // Reserved without backing store: pages get memory when first written.
    void* base = mmap(nullptr, m_regionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
    if (base == MAP_FAILED)
        throw std::bad_alloc();
    Region region;
    region.base = static_cast<char*>(base);
    region.freedPerPage.assign(m_regionBytes / m_pageBytes, 0);
    m_regions.push_back(std::move(region));
}

void* HandleArena::Allocate()
{
    // With 16-byte records and the default 64 MiB region, 4,194,304 records fit and the next one
    // opens a new region. The empty test comes first because back() needs an element.
    if (m_regions.empty() || m_regions.back().used + m_recordSize > m_regionBytes)
        ReserveRegion();
    Region& region = m_regions.back();
    void* record = region.base + region.used;
    region.used += m_recordSize;
    return record;
}

HandleArena::Region* HandleArena::RegionOf(const char* record)
{
    // The newest region first: most records freed are young.
    for (auto it = m_regions.rbegin(); it != m_regions.rend(); ++it) {
        // The bound is used, not the region size, so an address not yet handed out belongs to no
        // region.
        if (record >= it->base && record < it->base + it->used)
            return &*it;
    }
    return nullptr;
}

void HandleArena::Free(void* record)
{
    auto* bytes = static_cast<char*>(record);
    Region* region = RegionOf(bytes);
    if (region == nullptr)
        return;
#if defined(__SANITIZE_ADDRESS__)
    // A read through a freed handle inside the library is then reported.
    ASAN_POISON_MEMORY_REGION(record, m_recordSize);
#endif
    // With 4096-byte pages and 16-byte records, offset 4800 lies in page 1, and the 256th free
    // there drops the page's memory. A page still being filled cannot reach that count, so records
    // yet to be handed out from it are unaffected.
    const size_t page = static_cast<size_t>(bytes - region->base) / m_pageBytes;
    const size_t recordsPerPage = m_pageBytes / m_recordSize;
    if (++region->freedPerPage[page] == recordsPerPage)
        madvise(region->base + page * m_pageBytes, m_pageBytes, MADV_DONTNEED);
}

} // namespace GenTL
