#include "metavision/ColorPalette.h"

namespace Metavision {
namespace {

// Background, ON and OFF colours of each palette, in ColorPalette order.
constexpr PaletteColor kPalettes[4][3] = {
    {{255, 255, 255}, {200, 126, 64}, {52, 37, 30}},    // Light
    {{52, 37, 30}, {255, 255, 255}, {200, 143, 255}},   // Dark
    {{237, 224, 217}, {117, 113, 255}, {198, 123, 87}}, // CoolWarm
    {{128, 128, 128}, {255, 255, 255}, {0, 0, 0}},      // Gray
};

} // namespace

PaletteColor get_color(ColorPalette palette, ColorType type)
{
    const auto p = static_cast<unsigned>(palette);
    const auto t = static_cast<unsigned>(type);
    if (p >= 4 || t >= 3)
        return {0, 0, 0};
    return kPalettes[p][t];
}

} // namespace Metavision
