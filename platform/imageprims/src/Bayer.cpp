/*
 * Looks up the filter colour over a pixel in a 2 x 2 cell per grid, and folds out-of-range indices
 * back into a line.
 */
#include "Bayer.h"

#include <array>

namespace imgprim::detail {

namespace {

using Cell = std::array<std::array<Colour, 2>, 2>; // [row parity][column parity]

constexpr Colour R = Colour::Red;
constexpr Colour G = Colour::Green;
constexpr Colour B = Colour::Blue;

// Indexed by the BayerGrid number.
constexpr std::array<Cell, 4> kGrids{
    Cell{{{B, G}, {G, R}}},
    Cell{{{R, G}, {G, B}}},
    Cell{{{G, B}, {R, G}}},
    Cell{{{G, R}, {B, G}}},
};

} // namespace

bool ValidGrid(BayerGrid grid)
{
    const int number = static_cast<int>(grid);
    return number >= 0 && number < static_cast<int>(kGrids.size());
}

Colour ColourAt(BayerGrid grid, int x, int y)
{
    // The grid indexes unchecked, so ValidGrid must pass first; & 1 yields 0 or 1 for negative
    // coordinates too.
    return kGrids[static_cast<int>(grid)][y & 1][x & 1];
}

int Mirror(int i, int n)
{
    const int period = 2 * (n - 1);
    i %= period;
    if (i < 0) {
        i += period;
    }
    // With n = 5 the period is 8: -2 becomes 6, then 8 - 6 = 2.
    return i < n ? i : period - i;
}

} // namespace imgprim::detail
