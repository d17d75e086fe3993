// Shortcut kernels between the deep monochrome layouts (Mono10 ... Mono16) and
// RGB16/BGR16, at 16-bit precision: every kernel widens its source to
// top-aligned 16-bit working samples, turns colour into grey (BT.601 luma) or
// grey into colour (the value in all three channels) where needed, and narrows
// the result to the target layout. Generated from those stages, one kernel per
// pair of the table.
#include <array>
#include <string>
#include <utility>

#include "Quarn/PixelFormat.h"
#include "sdk/convert/ConvertShortcuts.h"

namespace Quarn::conversion {
namespace {

// This count sizes the two arrays below, the record arrays and the index sequences that generate
// the kernels. It must equal the number of MonoLayout values, because every index below it is cast
// to a MonoLayout.
constexpr size_t kLayoutCount = 7;

// Indexed by MonoLayout.
constexpr std::array<uint32_t, kLayoutCount> kLayoutCodes{Mono10,  Mono10p, Mono10Packed, Mono12,
                                                          Mono12p, Mono12Packed, Mono16};
// Kept in the same order as the codes above; the names serve only to build the kernel name in a
// conversion error.
constexpr std::array<const char*, kLayoutCount> kLayoutNames{"mono10",  "mono10p", "mono10Packed", "mono12",
                                                             "mono12p", "mono12Packed", "mono16"};

enum class Colour { Rgb, Bgr };

constexpr uint32_t CodeOf(Colour colour)
{
    return colour == Colour::Rgb ? RGB16 : BGR16;
}

constexpr const char* NameOf(Colour colour)
{
    return colour == Colour::Rgb ? "rgb16" : "bgr16";
}

// The result is a temporary at its call sites, so the c_str() pointer taken from it holds only for
// the Check call it is passed to.
std::string KernelName(const char* source, const char* target)
{
    return std::string(source) + "_" + target;
}

// The address must be even. convert() copies an image at an odd address into an aligned buffer
// first, and pool buffers come from new[], which aligns them well enough.
const uint16_t* Words(const uint8_t* bytes)
{
    return reinterpret_cast<const uint16_t*>(bytes);
}

uint16_t* Words(uint8_t* bytes)
{
    return reinterpret_cast<uint16_t*>(bytes);
}

// Mono16 already is the working form, so a pair with Mono16 on one side needs a single stage and
// neither pool nor lock. Other pairs go through pool A: a Mono10 sample of 1023 widens to 65472
// and narrows to 4092 in Mono12.
template <MonoLayout Source, MonoLayout Target>
void MonoToMono(const uint8_t* src, uint8_t* dst, int width, int height)
{
    const size_t pixels = PixelCount(width, height);
    if constexpr (Source == MonoLayout::Mono16) {
        Narrow(Target, src, dst, pixels);
    } else if constexpr (Target == MonoLayout::Mono16) {
        Widen(Source, src, dst, pixels);
    } else {
        PoolLease pools;
        uint8_t* words = pools.Take(PoolLease::A, Mono16, pixels);
        Widen(Source, src, words, pixels);
        Narrow(Target, words, dst, pixels);
    }
}

// The row steps are in bytes: 6 × width for three 16-bit channels, 2 × width for one grey word. A
// Mono16 target receives the grey plane directly; a narrower one needs a pool to hold the full
// words until they are packed.
template <Colour Order, MonoLayout Target>
void ColourToMono(const uint8_t* src, uint8_t* dst, int width, int height)
{
    const size_t pixels = PixelCount(width, height);
    const auto order = Order == Colour::Rgb ? imgprim::ColourOrder::Rgb : imgprim::ColourOrder::Bgr;
    const auto grey = [&](uint8_t* plane) {
        Check(imgprim::ColourToGrey(Words(src), 6 * width, Words(plane), 2 * width, SizeOf(width, height), order),
              KernelName(NameOf(Order), kLayoutNames[static_cast<size_t>(Target)]).c_str());
    };
    if constexpr (Target == MonoLayout::Mono16) {
        grey(dst);
    } else {
        // The lease must outlive Narrow, because the plane belongs to the pool and another thread
        // could overwrite it once the lock is released.
        PoolLease pools;
        uint8_t* plane = pools.Take(PoolLease::A, Mono16, pixels);
        grey(plane);
        Narrow(Target, plane, dst, pixels);
    }
}

// RGB16 and BGR16 differ only in the kernel's name: grey fills all three channels.
template <MonoLayout Source, Colour Order>
void MonoToColour(const uint8_t* src, uint8_t* dst, int width, int height)
{
    // Writes to dst whichever plane it is given: the source itself for Mono16, or the widened copy
    // in pool A for the other layouts.
    const auto colour = [&](const uint8_t* plane) {
        Check(imgprim::GreyToColour(Words(plane), 2 * width, Words(dst), 6 * width, SizeOf(width, height)),
              KernelName(kLayoutNames[static_cast<size_t>(Source)], NameOf(Order)).c_str());
    };
    if constexpr (Source == MonoLayout::Mono16) {
        colour(src);
    } else {
        PoolLease pools;
        const size_t pixels = PixelCount(width, height);
        uint8_t* plane = pools.Take(PoolLease::A, Mono16, pixels);
        Widen(Source, src, plane, pixels);
        colour(plane);
    }
}

// It has to be constexpr because its results are used as template arguments.
constexpr MonoLayout LayoutAt(size_t index)
{
    return static_cast<MonoLayout>(index);
}

// Every ordered pair of two different layouts.
template <size_t... Pair>
constexpr auto MonoPairRecords(std::index_sequence<Pair...>)
{
    // Seven layouts with six possible targets each give 42 records.
    std::array<ShortcutRecord, kLayoutCount*(kLayoutCount - 1)> records{};
    size_t next = 0;
    // Pair runs from 0 to 48 and splits into source Pair / 7 and target Pair % 7: 9 means Mono10p
    // to Mono10Packed, while 8 pairs Mono10p with itself and is skipped. Skipping the seven equal
    // pairs leaves exactly the 42 records the array holds; convert() copies equal formats without
    // a kernel.
    const auto add = [&](size_t source, size_t target, Kernel kernel) {
        if (source != target)
            records[next++] = {kLayoutCodes[source], kLayoutCodes[target], kernel};
    };
    (add(Pair / kLayoutCount, Pair % kLayoutCount,
         &MonoToMono<LayoutAt(Pair / kLayoutCount), LayoutAt(Pair % kLayoutCount)>),
     ...);
    return records;
}

// Each layout from RGB16 and BGR16, and to them.
template <size_t... Layout>
constexpr auto ColourRecords(std::index_sequence<Layout...>)
{
    // Four directions for each of the seven layouts, 28 records, filled by the four folds below.
    std::array<ShortcutRecord, 4 * kLayoutCount> records{};
    size_t next = 0;
    const auto add = [&](uint32_t source, uint32_t target, Kernel kernel) { records[next++] = {source, target, kernel}; };
    (add(RGB16, kLayoutCodes[Layout], &ColourToMono<Colour::Rgb, LayoutAt(Layout)>), ...);
    (add(BGR16, kLayoutCodes[Layout], &ColourToMono<Colour::Bgr, LayoutAt(Layout)>), ...);
    (add(kLayoutCodes[Layout], CodeOf(Colour::Rgb), &MonoToColour<LayoutAt(Layout), Colour::Rgb>), ...);
    (add(kLayoutCodes[Layout], CodeOf(Colour::Bgr), &MonoToColour<LayoutAt(Layout), Colour::Bgr>), ...);
    return records;
}

// Joins both lists into 70 records at compile time, so the table is ready before any code runs,
// static initialisers included.
constexpr auto kRecords = [] {
    const auto mono = MonoPairRecords(std::make_index_sequence<kLayoutCount * kLayoutCount>());
    const auto colour = ColourRecords(std::make_index_sequence<kLayoutCount>());
    std::array<ShortcutRecord, mono.size() + colour.size()> all{};
    size_t next = 0;
    for (const ShortcutRecord& record : mono)
        all[next++] = record;
    for (const ShortcutRecord& record : colour)
        all[next++] = record;
    return all;
}();

} // namespace

std::span<const ShortcutRecord> MonoShortcutRecords()
{
    // The span refers to a constant with static storage, so it stays valid for the whole run.
    return kRecords;
}

} // namespace Quarn::conversion
