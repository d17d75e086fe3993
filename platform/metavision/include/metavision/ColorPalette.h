#pragma once
// The colour themes of rendered contrast-detection frames: a background
// colour and the colours of ON and OFF events, as the three components of a
// BGR pixel. A grey (single-channel) frame uses the first component.
#include <array>
#include <cstdint>

namespace Metavision {

enum class ColorPalette { Light = 0, Dark = 1, CoolWarm = 2, Gray = 3 };
enum class ColorType { Background = 0, Positive = 1, Negative = 2 };

using PaletteColor = std::array<std::uint8_t, 3>;

// The colour of one role in a palette.
PaletteColor get_color(ColorPalette palette, ColorType type);

} // namespace Metavision
