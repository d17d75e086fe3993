#pragma once
// Pixel-format names. The property queries are declared in Quarn/PixelFormat.h.
#include "Quarn/PixelFormat.h"

namespace Quarn {

// The name of a code as a static text: "InvalidPixelFormat" for 0,
// "UnknownPixelFormat" for a code the library does not name. Never null.
const char* GetPixelFormatName(PfncFormat_ code);

} // namespace Quarn
