/*
 * Turns the kernel record lists into lookup maps and tells Bayer sources from the rest. The
 * dispatcher calls IsBayerShortcutSource first, because the answer decides which map it searches.
 * Each map is built on the first call of its accessor.
 */
#include "sdk/convert/ConvertShortcuts.h"

#include <algorithm>
#include <array>

#include "Quarn/PixelFormat.h"

namespace Quarn::conversion {
namespace {

// The end hint saves time only for records in key order; in any other order the map still sorts
// them correctly.
template <class Kernel, class Record>
std::map<ShortcutKey, Kernel> Fill(std::span<const Record> records)
{
    std::map<ShortcutKey, Kernel> map;
    for (const Record& record : records)
        map.emplace_hint(map.end(), ShortcutKey{record.source, record.target}, record.kernel);
    return map;
}

constexpr std::array<uint32_t, 32> kBayerSources = [] {
    std::array<uint32_t, 32> codes{
        BayerGR8,  BayerGR10,  BayerGR10p,  BayerGR10Packed,  BayerGR12,  BayerGR12p,  BayerGR12Packed,  BayerGR16,
        BayerRG8,  BayerRG10,  BayerRG10p,  BayerRG10Packed,  BayerRG12,  BayerRG12p,  BayerRG12Packed,  BayerRG16,
        BayerGB8,  BayerGB10,  BayerGB10p,  BayerGB10Packed,  BayerGB12,  BayerGB12p,  BayerGB12Packed,  BayerGB16,
        BayerBG8,  BayerBG10,  BayerBG10p,  BayerBG10Packed,  BayerBG12,  BayerBG12p,  BayerBG12Packed,  BayerBG16,
    };
    // The binary search below needs ascending codes, while the list is grouped by pattern.
    std::sort(codes.begin(), codes.end());
    return codes;
}();

} // namespace

const std::map<ShortcutKey, Kernel>& ShortcutMap()
{
    static const std::map<ShortcutKey, Kernel> map = Fill<Kernel>(MonoShortcutRecords());
    return map;
}

const std::map<ShortcutKey, BayerKernel>& ShortcutBayerMap()
{
    static const std::map<ShortcutKey, BayerKernel> map = Fill<BayerKernel>(BayerShortcutRecords());
    return map;
}

bool IsBayerShortcutSource(uint32_t code)
{
    return std::binary_search(kBayerSources.begin(), kBayerSources.end(), code);
}

} // namespace Quarn::conversion
