#pragma once
// Facts of the Bayer grids shared by the demosaics.
#include "imageprims/ImagePrims.h"

namespace imgprim::detail {

enum class Colour { Red = 0, Green = 1, Blue = 2 };

bool ValidGrid(BayerGrid grid);

// Colour of the filter over pixel (x, y); any integer x and y, the grid
// repeating in both directions.
Colour ColourAt(BayerGrid grid, int x, int y);

// Index of the pixel that stands for index i of a line of n >= 2 pixels:
// mirrored across the first and the last pixel, repeatedly if needed. The
// result has the parity of i, so it lies under a filter of the same colour.
int Mirror(int i, int n);

} // namespace imgprim::detail
