#include "sdk/convert/ConvertDirect.h"

#include <map>
#include <utility>

#include "Quarn/PixelFormat.h"
#include "sdk/convert/ConvertPrimitives.h"
#include "sdk/convert/ConvertShortcuts.h"
#include "sdk/imaging/PFNCCustom.h"

namespace Quarn::conversion {
namespace {

using DirectKernel = bool (*)(const uint8_t* src, uint8_t* dst, int width, int height, _EBayerAlgorithm algorithm,
                              GenericBayerPattern pattern);

struct DirectRoad {
    DirectKernel kernel;
    GenericBayerPattern pattern; // of a Bayer source
};

// The grid with red and blue sites exchanged, by grid number.
constexpr GenericBayerPattern kRedBlueExchanged[] = {BayerPatternRGGB, BayerPatternBGGR, BayerPatternGRBG,
                                                     BayerPatternGBRG};

// The demosaic written straight into the target. The generic road demosaics
// into a pool and reorders twice, to BGRa and on to the target, which leaves
// the demosaic's values as they are. Both demosaics treat red and blue alike,
// so B, G, R is the demosaic of the grid with red and blue exchanged.
template <bool Bgr>
bool DemosaicDirect(const uint8_t* mosaic, uint8_t* colour, int width, int height, _EBayerAlgorithm algorithm,
                    GenericBayerPattern pattern)
{
    if (algorithm != BayerAlgorithmCfa && algorithm != BayerAlgorithmAhd)
        return false;
    return convertBayer(mosaic, colour, width, height, Bgr ? kRedBlueExchanged[pattern] : pattern,
                        algorithm == BayerAlgorithmAhd);
}

// Luma straight from the source's pixels. The generic road first reorders
// them into BGRa with alpha 0, which the luma ignores.
template <int Channels, imgprim::ColourOrder Order>
bool GreyDirect(const uint8_t* colour, uint8_t* grey, int width, int height, _EBayerAlgorithm, GenericBayerPattern)
{
    const imgprim::Size size = SizeOf(width, height);
    const imgprim::Status status =
        Channels == 3 ? imgprim::ColourToGrey(colour, 3 * width, grey, width, size, Order)
                      : imgprim::ColourWithAlphaToGrey(colour, 4 * width, grey, width, size, Order);
    return status == imgprim::Status::Ok;
}

const std::map<ShortcutKey, DirectRoad>& DirectRoads()
{
    static const std::map<ShortcutKey, DirectRoad> roads = [] {
        std::map<ShortcutKey, DirectRoad> table;
        // The 8-bit Bayer sources the generic road demosaics, polarised ones as RGGB.
        const std::pair<uint32_t, GenericBayerPattern> bayerSources[] = {
            {BayerBG8, BayerPatternBGGR},
            {BayerRG8, BayerPatternRGGB},
            {BayerGB8, BayerPatternGBRG},
            {BayerGR8, BayerPatternGRBG},
            {PolarizedDolp_BayerRG8, BayerPatternRGGB},
            {PolarizedAolp_BayerRG8, BayerPatternRGGB},
        };
        for (const auto& [source, pattern] : bayerSources) {
            table[{source, RGB8}] = {DemosaicDirect<false>, pattern};
            table[{source, BGR8}] = {DemosaicDirect<true>, pattern};
        }
        table[{RGB8, Mono8}] = {GreyDirect<3, imgprim::ColourOrder::Rgb>, {}};
        table[{BGR8, Mono8}] = {GreyDirect<3, imgprim::ColourOrder::Bgr>, {}};
        table[{BGRa8, Mono8}] = {GreyDirect<4, imgprim::ColourOrder::Bgr>, {}};
        return table;
    }();
    return roads;
}

} // namespace

bool convertDirect(uint32_t source, const uint8_t* in, uint8_t* out, uint32_t target, int width, int height,
                   _EBayerAlgorithm algorithm)
{
    const auto& roads = DirectRoads();
    const auto it = roads.find({source, target});
    return it != roads.end() && it->second.kernel(in, out, width, height, algorithm, it->second.pattern);
}

} // namespace Quarn::conversion
