/*
 * Builds a constant array of format facts during compilation and searches it by code. The name
 * list from Quarn/PixelFormat.h supplies a row for every code; after sorting, the two lists below
 * fill in channels and packing steps for the formats they cover. FindPixelFormat then does a
 * binary search in the finished array, so the order by code must hold from the sort onward. An
 * unknown or repeated code in the lists breaks the build instead of failing at run time.
 */
#pragma once
// One table of pixel-format facts, looked up by code at compile time or run
// time: the name of every code the library knows, its bits per pixel, and, for
// the formats the property queries serve, channels, bits per channel and the
// packing step. Code that generates per-format classes or kernels iterates the
// X-lists below or asks FindPixelFormat.
#include <algorithm>
#include <array>
#include <cstdint>

#include "Quarn/PixelFormat.h"

// Formats with a known packing step, as X(name, channels, bits per channel,
// bytes per step, pixels per step). A step of so many bytes carries so many pixels.
#define QUARN_PIXEL_FORMAT_STEPS(X) \
    X(Mono8, 1, 8, 1, 1) \
    X(BayerGR8, 1, 8, 1, 1) \
    X(BayerRG8, 1, 8, 1, 1) \
    X(BayerGB8, 1, 8, 1, 1) \
    X(BayerBG8, 1, 8, 1, 1) \
    X(PolarizeMono8, 1, 8, 1, 1) \
    X(PolarizedDolp_Mono8, 1, 8, 1, 1) \
    X(PolarizedAolp_Mono8, 1, 8, 1, 1) \
    X(PolarizedDolp_BayerRG8, 1, 8, 1, 1) \
    X(PolarizedAolp_BayerRG8, 1, 8, 1, 1) \
    X(Mono10p, 1, 10, 5, 4) \
    X(BayerGR10p, 1, 10, 5, 4) \
    X(BayerRG10p, 1, 10, 5, 4) \
    X(BayerGB10p, 1, 10, 5, 4) \
    X(BayerBG10p, 1, 10, 5, 4) \
    X(Mono10Packed, 1, 10, 3, 2) \
    X(BayerGR10Packed, 1, 10, 3, 2) \
    X(BayerRG10Packed, 1, 10, 3, 2) \
    X(BayerGB10Packed, 1, 10, 3, 2) \
    X(BayerBG10Packed, 1, 10, 3, 2) \
    X(Mono12Packed, 1, 12, 3, 2) \
    X(BayerGR12Packed, 1, 12, 3, 2) \
    X(BayerRG12Packed, 1, 12, 3, 2) \
    X(BayerGB12Packed, 1, 12, 3, 2) \
    X(BayerBG12Packed, 1, 12, 3, 2) \
    X(Mono12p, 1, 12, 3, 2) \
    X(BayerGR12p, 1, 12, 3, 2) \
    X(BayerRG12p, 1, 12, 3, 2) \
    X(BayerGB12p, 1, 12, 3, 2) \
    X(BayerBG12p, 1, 12, 3, 2) \
    X(PolarizeMono12Packed, 1, 12, 3, 2) \
    X(PolarizeMono12p, 1, 12, 3, 2) \
    X(PolarizedDolp_Mono12p, 1, 12, 3, 2) \
    X(PolarizedAolp_Mono12p, 1, 12, 3, 2) \
    X(PolarizedDolp_BayerRG12p, 1, 12, 3, 2) \
    X(PolarizedAolp_BayerRG12p, 1, 12, 3, 2) \
    X(Mono10, 1, 10, 2, 1) \
    X(BayerGR10, 1, 10, 2, 1) \
    X(BayerRG10, 1, 10, 2, 1) \
    X(BayerGB10, 1, 10, 2, 1) \
    X(BayerBG10, 1, 10, 2, 1) \
    X(Mono12, 1, 12, 2, 1) \
    X(BayerGR12, 1, 12, 2, 1) \
    X(BayerRG12, 1, 12, 2, 1) \
    X(BayerGB12, 1, 12, 2, 1) \
    X(BayerBG12, 1, 12, 2, 1) \
    X(PolarizeMono12, 1, 12, 2, 1) \
    X(Mono16, 1, 16, 2, 1) \
    X(BayerGR16, 1, 16, 2, 1) \
    X(BayerRG16, 1, 16, 2, 1) \
    X(BayerGB16, 1, 16, 2, 1) \
    X(BayerBG16, 1, 16, 2, 1) \
    X(Coord3D_C16, 1, 16, 2, 1) \
    X(Confidence16, 1, 16, 2, 1) \
    X(PolarizeMono16, 1, 16, 2, 1) \
    X(Coord3D_C16s, 1, 16, 2, 1) \
    X(Mono24, 1, 24, 3, 1) \
    X(BayerGR24, 1, 24, 3, 1) \
    X(BayerRG24, 1, 24, 3, 1) \
    X(BayerGB24, 1, 24, 3, 1) \
    X(BayerBG24, 1, 24, 3, 1) \
    X(YUV411_8_UYYVYY, 3, 8, 6, 4) \
    X(YCbCr411_8_CbYYCrYY, 3, 8, 6, 4) \
    X(YCbCr411_8, 3, 8, 6, 4) \
    X(YUV422_8_UYVY, 3, 8, 4, 2) \
    X(YUV422_8, 3, 8, 4, 2) \
    X(YCbCr422_8, 3, 8, 4, 2) \
    X(YCbCr422_8_CbYCrY, 3, 8, 4, 2) \
    X(RGB8, 3, 8, 3, 1) \
    X(BGR8, 3, 8, 3, 1) \
    X(YUV8_UYV, 3, 8, 3, 1) \
    X(YCbCr8_CbYCr, 3, 8, 3, 1) \
    X(YCbCr8, 3, 8, 3, 1) \
    X(RGBa8, 4, 8, 4, 1) \
    X(BGRa8, 4, 8, 4, 1) \
    X(PolarizedAngles_0d_45d_90d_135d_Mono8, 4, 8, 4, 1) \
    X(PolarizedAngles_0d_45d_90d_135d_BayerRG8, 4, 8, 4, 1) \
    X(PolarizedStokes_S0_S1_S2_S3_Mono8, 4, 8, 4, 1) \
    X(PolarizedStokes_S0_S1_S2_S3_BayerRG8, 4, 8, 4, 1) \
    X(RGB12p, 3, 12, 9, 2) \
    X(BGR12p, 3, 12, 9, 2) \
    X(PolarizedStokes_S0_S1_S2_Mono12p, 3, 12, 9, 2) \
    X(PolarizedStokes_S0_S1_S2_BayerRG12p, 3, 12, 9, 2) \
    X(RGB16, 3, 16, 6, 1) \
    X(BGR16, 3, 16, 6, 1) \
    X(Coord3D_ABC16, 3, 16, 6, 1) \
    X(Coord3D_ABC16s, 3, 16, 6, 1) \
    X(PolarizedStokes_S0_S1_S2_Mono16, 3, 16, 6, 1) \
    X(RGBa16, 4, 16, 8, 1) \
    X(BGRa16, 4, 16, 8, 1) \
    X(Coord3D_ABCY16, 4, 16, 8, 1) \
    X(Coord3D_ABCY16s, 4, 16, 8, 1) \
    X(PolarizedStokes_S0_S1_S2_S3_Mono16, 4, 16, 8, 1) \
    X(RGB24, 3, 24, 9, 1) \
    X(BGR24, 3, 24, 9, 1) \
    X(PolarizedDolpAolp_Mono8, 2, 8, 2, 1) \
    X(PolarizedDolpAolp_BayerRG8, 2, 8, 2, 1) \
    X(PolarizedDolpAolp_Mono12p, 2, 12, 3, 1) \
    X(PolarizedDolpAolp_BayerRG12p, 2, 12, 3, 1) \
    X(PolarizedStokes_S0_S1_S2_Mono8, 3, 8, 3, 3) \
    X(PolarizedStokes_S0_S1_S2_BayerRG8, 3, 8, 3, 3) \
    X(PolarizedAngles_0d_45d_90d_135d_Mono12p, 4, 12, 6, 1) \
    X(PolarizedAngles_0d_45d_90d_135d_BayerRG12p, 4, 12, 6, 1) \
    X(PolarizedStokes_S0_S1_S2_S3_Mono12p, 4, 12, 6, 1) \
    X(PolarizedStokes_S0_S1_S2_S3_BayerRG12p, 4, 12, 6, 1) \
    X(YCbCr411_16_CbYYCrYY, 3, 16, 12, 4) \
    X(YCbCr422_16_CbYCrY, 3, 16, 8, 2) \
    X(YCbCr411_24_CbYYCrYY, 3, 24, 18, 4) \
    X(YCbCr422_24_CbYCrY, 3, 24, 12, 2)

// Formats whose channel count alone is known, as X(name, channels).
#define QUARN_PIXEL_FORMAT_CHANNELS_ONLY(X) \
    X(DualMono8, 2) \
    X(DualMono10, 2) \
    X(DualMono10p, 2) \
    X(DualMono10Packed, 2) \
    X(DualMono12, 2) \
    X(DualMono12p, 2) \
    X(DualMono12Packed, 2) \
    X(DualMono16, 2) \
    X(DualBayerGR8, 2) \
    X(DualBayerGR10, 2) \
    X(DualBayerGR10p, 2) \
    X(DualBayerGR10Packed, 2) \
    X(DualBayerGR12, 2) \
    X(DualBayerGR12p, 2) \
    X(DualBayerGR12Packed, 2) \
    X(DualBayerGR16, 2) \
    X(DualBayerRG8, 2) \
    X(DualBayerRG10, 2) \
    X(DualBayerRG10p, 2) \
    X(DualBayerRG10Packed, 2) \
    X(DualBayerRG12, 2) \
    X(DualBayerRG12p, 2) \
    X(DualBayerRG12Packed, 2) \
    X(DualBayerRG16, 2) \
    X(DualBayerGB8, 2) \
    X(DualBayerGB10, 2) \
    X(DualBayerGB10p, 2) \
    X(DualBayerGB10Packed, 2) \
    X(DualBayerGB12, 2) \
    X(DualBayerGB12p, 2) \
    X(DualBayerGB12Packed, 2) \
    X(DualBayerGB16, 2) \
    X(DualBayerBG8, 2) \
    X(DualBayerBG10, 2) \
    X(DualBayerBG10p, 2) \
    X(DualBayerBG10Packed, 2) \
    X(DualBayerBG12, 2) \
    X(DualBayerBG12p, 2) \
    X(DualBayerBG12Packed, 2) \
    X(DualBayerBG16, 2) \
    X(PolarizedDolpAngle_Mono8, 2) \
    X(PolarizedDolpAngle_BayerRG8, 2) \
    X(PolarizedDolpAngle_Mono12p, 2) \
    X(PolarizedDolpAngle_BayerRG12p, 2) \
    X(PolarizedDolpAngle_Mono16, 2) \
    X(PolarizedDolpAngle_BayerRG16, 2) \
    X(PolarizedDolpAolp_Mono12, 2) \
    X(PolarizedDolpAolp_BayerRG12, 2) \
    X(QuadMono8, 4) \
    X(QuadMono10, 4) \
    X(QuadMono10p, 4) \
    X(QuadMono10Packed, 4) \
    X(QuadMono12, 4) \
    X(QuadMono12p, 4) \
    X(QuadMono12Packed, 4) \
    X(QuadMono16, 4) \
    X(QuadBayerGR8, 4) \
    X(QuadBayerGR10, 4) \
    X(QuadBayerGR10p, 4) \
    X(QuadBayerGR10Packed, 4) \
    X(QuadBayerGR12, 4) \
    X(QuadBayerGR12p, 4) \
    X(QuadBayerGR12Packed, 4) \
    X(QuadBayerGR16, 4) \
    X(QuadBayerRG8, 4) \
    X(QuadBayerRG10, 4) \
    X(QuadBayerRG10p, 4) \
    X(QuadBayerRG10Packed, 4) \
    X(QuadBayerRG12, 4) \
    X(QuadBayerRG12p, 4) \
    X(QuadBayerRG12Packed, 4) \
    X(QuadBayerRG16, 4) \
    X(QuadBayerGB8, 4) \
    X(QuadBayerGB10, 4) \
    X(QuadBayerGB10p, 4) \
    X(QuadBayerGB10Packed, 4) \
    X(QuadBayerGB12, 4) \
    X(QuadBayerGB12p, 4) \
    X(QuadBayerGB12Packed, 4) \
    X(QuadBayerGB16, 4) \
    X(QuadBayerBG8, 4) \
    X(QuadBayerBG10, 4) \
    X(QuadBayerBG10p, 4) \
    X(QuadBayerBG10Packed, 4) \
    X(QuadBayerBG12, 4) \
    X(QuadBayerBG12p, 4) \
    X(QuadBayerBG12Packed, 4) \
    X(QuadBayerBG16, 4)

namespace Quarn {

// The rows and search keys are written as positional braces, for example {code, name} or {code}
// alone, so the order of the fields is part of the contract. Fields left out take the defaults
// below.
struct PixelFormatFacts {
    // The sort and search key. Its bits 16 to 23 also carry the size of a pixel, which
    // BitsPerPixel reads.
    uint32_t code = 0;
    // Points at a string literal made from the listed name, so nobody frees it. It is null in a
    // bare search key but set in every table entry.
    const char* name = nullptr;
    // 0 where the channel query does not know the format.
    uint8_t channels = 0;
    // 0 where the depth and step queries do not know the format.
    uint8_t bitsPerChannel = 0;
    // A step ends on a whole byte even where a pixel does not. Four Mono10p pixels are 40 bits,
    // hence 5 bytes per 4 pixels; Mono10Packed spends 3 bytes on 2 pixels, so 4 of its 24 bits
    // carry no sample data.
    uint8_t bytesPerStep = 0;
    // Zero without a step, so test HasStep before dividing by it. Chroma may be shared within a
    // step: YCbCr411_8 has 4 pixels in 6 bytes, which is 12 bits per pixel and not 3 channels
    // times 8.
    uint8_t pixelsPerStep = 0;

    // Comes from the code itself, so it also works for formats with no step row. The code
    // 0x01080001 gives 0x08, or 8 bits. This is the stored size, padding included, and can exceed
    // bitsPerChannel times channels.
    constexpr uint32_t BitsPerPixel() const { return (code >> 16) & 0xFF; }
    // True for formats of either list above; a format found in the name list alone answers false.
    constexpr bool HasChannels() const { return channels != 0; }
    // One field can answer for all three, because a step row sets depth, bytes and pixels together
    // and none of them is zero. DualMono8 has channels but no step.
    constexpr bool HasStep() const { return bitsPerChannel != 0; }
};

namespace pixel_format_detail {

// Swallows whatever arguments a row has and leaves +1, so the rows add up to a sum.
#define QUARN_PIXEL_FORMAT_COUNT_ONE(...) +1
// The leading 0 starts the expression 0 +1 +1 and so on. Taking the size from the list keeps the
// array exactly as long as its rows, with no empty entries that would sort to the front.
inline constexpr size_t kFormatCount = 0 QUARN_PIXEL_FORMATS(QUARN_PIXEL_FORMAT_COUNT_ONE);
#undef QUARN_PIXEL_FORMAT_COUNT_ONE

// Looks at the code alone, which lets a key with its other fields defaulted be compared with a
// full entry. The sort and both searches must use this same order.
constexpr auto ByCode = [](const PixelFormatFacts& a, const PixelFormatFacts& b) { return a.code < b.code; };

// Throwing in a constant expression stops the build: every listed name must be
// a distinct code of the name list.
constexpr PixelFormatFacts& Entry(std::array<PixelFormatFacts, kFormatCount>& facts, uint32_t code)
{
    // Binary search, so the array must already be sorted by code when this is called.
    auto it = std::lower_bound(facts.begin(), facts.end(), PixelFormatFacts{code}, ByCode);
    // For an absent code lower_bound stops at the next greater entry or at the end, so the end is
    // tested before the entry is read.
    if (it == facts.end() || it->code != code)
        throw "pixel format missing from the name list";
    // Refers into the caller's array so that the caller can write the entry in place; the code
    // must stay the same or the order is lost.
    return *it;
}

// The order of work matters: fill from the name list, sort, reject duplicates, and then look
// entries up to add their facts.
constexpr std::array<PixelFormatFacts, kFormatCount> BuildTable()
{
    // Each row sets code and name, leaving the counts at 0, which means unknown until a later list
    // fills them.
    std::array<PixelFormatFacts, kFormatCount> facts{{
#define QUARN_PIXEL_FORMAT_NAME_ROW(name, code) {code, #name},
        QUARN_PIXEL_FORMATS(QUARN_PIXEL_FORMAT_NAME_ROW)
#undef QUARN_PIXEL_FORMAT_NAME_ROW
    }};
    // The name list may therefore be in any order.
    std::sort(facts.begin(), facts.end(), ByCode);
    // Equal codes are neighbours after the sort, so one pass over adjacent pairs finds every
    // repeat. The index starts at 1 because each entry is compared with the one before it.
    for (size_t i = 1; i < facts.size(); ++i)
        if (facts[i - 1].code == facts[i].code)
            throw "pixel format code listed twice";
// The bare name is the numeric code and #name its text. The row for Mono10p replaces the whole
// entry with {Mono10p, "Mono10p", 1, 10, 5, 4}; code and name come out as they were, so the sort
// order holds.
#define QUARN_PIXEL_FORMAT_STEP_ROW(name, ch, bits, bytes, pixels) \
    Entry(facts, name) = {name, #name, ch, bits, bytes, pixels};
    // Runs before the channel rows, since it assigns whole entries while a channel row changes one
    // field and leaves the step at 0.
    QUARN_PIXEL_FORMAT_STEPS(QUARN_PIXEL_FORMAT_STEP_ROW)
#undef QUARN_PIXEL_FORMAT_STEP_ROW
#define QUARN_PIXEL_FORMAT_CHANNEL_ROW(name, ch) Entry(facts, name).channels = ch;
    QUARN_PIXEL_FORMAT_CHANNELS_ONLY(QUARN_PIXEL_FORMAT_CHANNEL_ROW)
#undef QUARN_PIXEL_FORMAT_CHANNEL_ROW
    return facts;
}

} // namespace pixel_format_detail

// Every named code with its facts, sorted by code.
inline constexpr std::array<PixelFormatFacts, pixel_format_detail::kFormatCount> kPixelFormatFacts =
    pixel_format_detail::BuildTable();

// The facts of a code, matching all 64 bits; null for a code the library does not name.
constexpr const PixelFormatFacts* FindPixelFormat(uint64_t code)
{
    // Must precede the cast below. Without it 0x101080001 would lose its top bit, become
    // 0x01080001 and match a format it is not.
    if (code > UINT32_MAX)
        return nullptr;
    // The cast loses nothing here, as the value is known to fit in 32 bits.
    const auto it = std::lower_bound(kPixelFormatFacts.begin(), kPixelFormatFacts.end(),
                                     PixelFormatFacts{static_cast<uint32_t>(code)}, pixel_format_detail::ByCode);
    // The search may stop at a larger code, so equality is checked too. The pointer refers to the
    // constant table, stays valid for the whole program and must not be freed.
    return it != kPixelFormatFacts.end() && it->code == code ? &*it : nullptr;
}

} // namespace Quarn
