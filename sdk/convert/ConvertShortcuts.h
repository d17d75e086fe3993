#pragma once
// The two shortcut tables of the conversion dispatcher: pairs (source code,
// target code) with a dedicated kernel that converts without the 8-bit BGRa
// road. Monochrome and 16-bit colour sources are looked up in ShortcutMap,
// Bayer sources in ShortcutBayerMap, never both. Both are filled once, on
// first use, from the record lists below, and only read afterwards; a record
// whose key is already present is skipped.
#include <cstdint>
#include <map>
#include <span>
#include <utility>

#include "sdk/convert/ConvertPrimitives.h"

namespace Quarn::conversion {

using ShortcutKey = std::pair<uint32_t, uint32_t>;

struct ShortcutRecord {
    uint32_t source;
    uint32_t target;
    Kernel kernel;
};

struct BayerShortcutRecord {
    uint32_t source;
    uint32_t target;
    BayerKernel kernel;
};

// The monochrome repacking kernels and the RGB16/BGR16 grey kernels.
std::span<const ShortcutRecord> MonoShortcutRecords();
// The Bayer kernels to monochrome layouts and to RGB16/BGR16
// (ConvertBayerKernels.cpp).
std::span<const BayerShortcutRecord> BayerShortcutRecords();

const std::map<ShortcutKey, Kernel>& ShortcutMap();
const std::map<ShortcutKey, BayerKernel>& ShortcutBayerMap();

// The 32 Bayer codes BayerGR8 ... BayerBG16 (layouts 8 to 16) whose pairs
// belong to ShortcutBayerMap.
bool IsBayerShortcutSource(uint32_t code);

} // namespace Quarn::conversion
