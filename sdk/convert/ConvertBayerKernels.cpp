// The Bayer shortcut kernels: each Bayer source layout (8 to 16 bits, four
// patterns) to the monochrome layouts at or above its depth and to RGB16 and
// BGR16, at working-sample precision. Until they are built, these pairs take
// the 8-bit BGRa road of the dispatcher, which serves every one of them.
#include "sdk/convert/ConvertShortcuts.h"

namespace Quarn::conversion {

std::span<const BayerShortcutRecord> BayerShortcutRecords()
{
    return {};
}

} // namespace Quarn::conversion
