// Every primitive refuses bad arguments before it touches memory.
#include <gtest/gtest.h>

#include <string>

#include "ImagePrimsTestSupport.h"

namespace imgprim_test {
namespace {

using imgprim::Chroma422Order;
using imgprim::ColourOrder;

// One call of a primitive with arguments that may be spoiled: both images'
// pointers and steps, the size and the extra argument (grid, channel order).
struct Call {
    // Untyped pointers let one Call serve 8-bit and 16-bit primitives alike, and let the
    // misalignment spoils move a pointer by a single byte.
    const void* src;
    // Steps count bytes, not samples: a row of 8 grey 16-bit pixels has a step of 16.
    int srcStep;
    void* dst;
    int dstStep;
    Size size;
    // Only the demosaic entries read this, through Grid; the other lambdas ignore it.
    int extra;
};

// The channel counts and sample size must match what run passes on, because ExpectRefused derives
// both steps from them. Source and destination share one sample size here; MixedPrimitive covers
// the rest.
struct Primitive {
    const char* name;
    int srcChannels;
    int dstChannels;
    int sampleBytes;
    // Smallest width and height the primitive is expected to accept. The spoils pass one less, so
    // 5 becomes 4 and 1 becomes 0, and both must give BadSize.
    int minimumSide;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    Status (*run)(const Call&);
};

const uint8_t* Src8(const Call& c) { return static_cast<const uint8_t*>(c.src); }
uint8_t* Dst8(const Call& c) { return static_cast<uint8_t*>(c.dst); }
const uint16_t* Src16(const Call& c) { return static_cast<const uint16_t*>(c.src); }
uint16_t* Dst16(const Call& c) { return static_cast<uint16_t*>(c.dst); }
// The cast does no range check, which is how values such as -1 and 4 reach the primitives as
// grids.
BayerGrid Grid(const Call& c) { return static_cast<BayerGrid>(c.extra); }

// Kept at namespace scope so that the captureless lambdas below can name it.
const int kOrder3[3] = {2, 1, 0};

// A channel count that is too large here would leave the "one sample short" steps still long
// enough, and the refusal would not come. GreyToColour 8 writes 4 channels, so its destination
// step is 32 and the spoiled one 31. DemosaicsRefuseUnknownGrids picks its entries by the name
// prefix "Demosaic", so a new demosaic needs that prefix to be covered there.
const Primitive kPrimitives[] = {
    {"GreyToColour 8", 1, 4, 1, 1, [](const Call& c) { return imgprim::GreyToColour(Src8(c), c.srcStep, Dst8(c), c.dstStep, c.size, 0); }},
    {"GreyToColour 16", 1, 3, 2, 1, [](const Call& c) { return imgprim::GreyToColour(Src16(c), c.srcStep, Dst16(c), c.dstStep, c.size); }},
    {"ColourToGrey 8", 3, 1, 1, 1, [](const Call& c) { return imgprim::ColourToGrey(Src8(c), c.srcStep, Dst8(c), c.dstStep, c.size, ColourOrder::Rgb); }},
    {"ColourWithAlphaToGrey", 4, 1, 1, 1, [](const Call& c) { return imgprim::ColourWithAlphaToGrey(Src8(c), c.srcStep, Dst8(c), c.dstStep, c.size, ColourOrder::Bgr); }},
    {"ColourToGrey 16", 3, 1, 2, 1, [](const Call& c) { return imgprim::ColourToGrey(Src16(c), c.srcStep, Dst16(c), c.dstStep, c.size, ColourOrder::Rgb); }},
    {"ReorderChannels 8", 3, 3, 1, 1, [](const Call& c) { return imgprim::ReorderChannels(Src8(c), 3, c.srcStep, Dst8(c), 3, c.dstStep, c.size, kOrder3, 0); }},
    {"ReorderChannels 16", 3, 3, 2, 1, [](const Call& c) { return imgprim::ReorderChannels(Src16(c), 3, c.srcStep, Dst16(c), 3, c.dstStep, c.size, kOrder3, 0); }},
    {"DemosaicBilinear 8", 1, 3, 1, 2, [](const Call& c) { return imgprim::DemosaicBilinear(Src8(c), c.srcStep, Dst8(c), c.dstStep, c.size, Grid(c)); }},
    {"DemosaicBilinear 16", 1, 3, 2, 2, [](const Call& c) { return imgprim::DemosaicBilinear(Src16(c), c.srcStep, Dst16(c), c.dstStep, c.size, Grid(c)); }},
    {"DemosaicAhd 8", 1, 3, 1, 5, [](const Call& c) { return imgprim::DemosaicAhd(Src8(c), c.srcStep, Dst8(c), c.dstStep, c.size, Grid(c)); }},
    {"DemosaicAhd 16", 1, 3, 2, 5, [](const Call& c) { return imgprim::DemosaicAhd(Src16(c), c.srcStep, Dst16(c), c.dstStep, c.size, Grid(c)); }},
    {"RgbToYCbCr", 3, 3, 1, 1, [](const Call& c) { return imgprim::RgbToYCbCr(Src8(c), c.srcStep, Dst8(c), c.dstStep, c.size); }},
    {"YCbCrToRgb", 3, 3, 1, 1, [](const Call& c) { return imgprim::YCbCrToRgb(Src8(c), c.srcStep, Dst8(c), c.dstStep, c.size); }},
    {"BgrToYCbCr422", 4, 2, 1, 1, [](const Call& c) { return imgprim::BgrToYCbCr422(Src8(c), c.srcStep, Dst8(c), c.dstStep, c.size, Chroma422Order::CbYCrY); }},
    {"YCbCr422ToBgr", 2, 4, 1, 1, [](const Call& c) { return imgprim::YCbCr422ToBgr(Src8(c), c.srcStep, Dst8(c), c.dstStep, c.size, Chroma422Order::YCbYCr, 0); }},
};

// Images of mixed sample sizes: the scaling functions read one size and write
// the other.
struct MixedPrimitive {
    const char* name;
    int channels;
    // Kept apart from dstBytes because each image's step, and the choice of 16-bit spoils, depends
    // on its own sample size.
    int srcBytes;
    int dstBytes;
    Status (*run)(const Call&);
};

const MixedPrimitive kMixed[] = {
    {"ScaleRangeAlphaKept 8 to 16", 4, 1, 2, [](const Call& c) { return imgprim::ScaleRangeAlphaKept(Src8(c), c.srcStep, Dst16(c), c.dstStep, c.size); }},
    {"ScaleRangeAlphaKept 16 to 8", 4, 2, 1, [](const Call& c) { return imgprim::ScaleRangeAlphaKept(Src16(c), c.srcStep, Dst8(c), c.dstStep, c.size); }},
    {"ScaleRange 16 to 8", 1, 2, 1, [](const Call& c) { return imgprim::ScaleRange(Src16(c), c.srcStep, Dst8(c), c.dstStep, c.size); }},
};

// One change to an otherwise valid call, with the status that this change alone must cause.
struct Spoil {
    const char* what;
    Status expected;
    // Edits the call in place after its steps are computed, so shrinking the size leaves steps
    // that are still long enough and BadSize remains the only complaint.
    void (*apply)(Call&, int minimumSide, int srcBytes, int dstBytes);
};

// The short steps lose a whole sample, not a byte: a 16-bit step of 48 becomes 46, which is still
// even, so the refusal is for length and not for oddness. With a minimum side of 1, the "below
// minimum" spoils give 0.
const Spoil kSpoils[] = {
    {"null source", Status::NullPointer, [](Call& c, int, int, int) { c.src = nullptr; }},
    {"null destination", Status::NullPointer, [](Call& c, int, int, int) { c.dst = nullptr; }},
    {"zero width", Status::BadSize, [](Call& c, int, int, int) { c.size.width = 0; }},
    {"negative height", Status::BadSize, [](Call& c, int, int, int) { c.size.height = -3; }},
    {"width below minimum", Status::BadSize, [](Call& c, int minimum, int, int) { c.size.width = minimum - 1; }},
    {"height below minimum", Status::BadSize, [](Call& c, int minimum, int, int) { c.size.height = minimum - 1; }},
    {"source step one sample short", Status::BadStep, [](Call& c, int, int srcBytes, int) { c.srcStep -= srcBytes; }},
    {"destination step one sample short", Status::BadStep, [](Call& c, int, int, int dstBytes) { c.dstStep -= dstBytes; }},
    {"negative destination step", Status::BadStep, [](Call& c, int, int, int) { c.dstStep = -c.dstStep; }},
};

// Spoils that only 16-bit images can have.
const Spoil kSpoils16[] = {
    {"odd source step", Status::BadStep, [](Call& c, int, int, int) { c.srcStep += 1; }},
    {"odd destination step", Status::BadStep, [](Call& c, int, int, int) { c.dstStep += 1; }},
    {"misaligned source", Status::Misaligned, [](Call& c, int, int, int) { c.src = static_cast<const uint8_t*>(c.src) + 1; }},
    {"misaligned destination", Status::Misaligned, [](Call& c, int, int, int) { c.dst = static_cast<uint8_t*>(c.dst) + 1; }},
};

// Runs one spoiled call over images of 8 x 8 pixels and checks its status and
// that the destination bytes are as they were.
void ExpectRefused(const std::string& name, const Spoil& spoil, int srcChannels, int srcBytes, int dstChannels,
                   int dstBytes, int minimumSide, Status (*run)(const Call&))
{
    // At least as large as the biggest minimum side in the tables, 5, so the size is valid until a
    // spoil changes it.
    const int side = 8;
    const int srcStep = side * srcChannels * srcBytes;
    const int dstStep = side * dstChannels * dstBytes;
    // Room for the largest case, 8 x 8 pixels of 4 channels of 2 bytes, which is 512 bytes, plus 8
    // spare. The alignment makes sure that a misaligned address comes only from a spoil.
    alignas(8) static uint8_t src[8 * 8 * 4 * 2 + 8];
    alignas(8) static uint8_t dst[8 * 8 * 4 * 2 + 8];
    // The buffer is static and shared by all calls, so it is refilled each time; otherwise one
    // stray write would fail every later case too.
    std::fill(std::begin(dst), std::end(dst), 0x5A);
    // The extra argument 1 lies between the grids -1 and 4 that the grid test expects to be
    // refused, so BadPattern should not hide the expected status.
    Call call{src, srcStep, dst, dstStep, {side, side}, 1};
    spoil.apply(call, minimumSide, srcBytes, dstBytes);
    EXPECT_EQ(run(call), spoil.expected) << name << ": " << spoil.what;
    // Compares the whole buffer, spare bytes included. The source is all zeros, so a non-zero fill
    // is needed for written zeros to show.
    EXPECT_TRUE(std::all_of(std::begin(dst), std::end(dst), [](uint8_t b) { return b == 0x5A; }))
        << name << ": " << spoil.what << " wrote to the destination";
}

TEST(Arguments, EveryPrimitiveRefusesSpoiledArgumentsWithoutWriting)
{
    for (const Primitive& p : kPrimitives) {
        for (const Spoil& spoil : kSpoils) {
            ExpectRefused(p.name, spoil, p.srcChannels, p.sampleBytes, p.dstChannels, p.sampleBytes, p.minimumSide,
                          p.run);
        }
        // For 8-bit samples an odd step or address is legitimate, so these spoils would leave a
        // valid call.
        if (p.sampleBytes == 2) {
            for (const Spoil& spoil : kSpoils16) {
                ExpectRefused(p.name, spoil, p.srcChannels, 2, p.dstChannels, 2, p.minimumSide, p.run);
            }
        }
    }
    for (const MixedPrimitive& p : kMixed) {
        for (const Spoil& spoil : kSpoils) {
            ExpectRefused(p.name, spoil, p.channels, p.srcBytes, p.channels, p.dstBytes, 1, p.run);
        }
        for (const Spoil& spoil : kSpoils16) {
            // The spoil's text decides which image it concerns, so an entry of kSpoils16 must
            // contain "source" exactly when it alters the source. For "ScaleRange 16 to 8" the odd
            // source step runs, while the odd destination step is left out because that side has
            // 1-byte samples.
            const bool sourceSpoil = std::string(spoil.what).find("source") != std::string::npos;
            if ((sourceSpoil ? p.srcBytes : p.dstBytes) == 2) {
                ExpectRefused(p.name, spoil, p.channels, p.srcBytes, p.channels, p.dstBytes, 1, p.run);
            }
        }
    }
}

TEST(Arguments, DemosaicsRefuseUnknownGrids)
{
    alignas(8) uint8_t src[8 * 8 * 2] = {};
    alignas(8) uint8_t dst[8 * 8 * 6] = {};
    for (int grid : {-1, 4}) {
        // The steps fit 16-bit images, 8 * 2 = 16 and 8 * 3 * 2 = 48. For the 8-bit demosaics they
        // are merely longer than the 8 and 24 bytes needed, so one call serves both and only the
        // grid is wrong.
        const Call call{src, 16, dst, 48, {8, 8}, grid};
        for (const Primitive& p : kPrimitives) {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            if (std::string(p.name).rfind("Demosaic", 0) == 0) {
                EXPECT_EQ(p.run(call), Status::BadPattern) << p.name << " grid " << grid;
            }
        }
    }
}

TEST(Arguments, ReorderRefusesChannelsAndOrdersOutsideTheSource)
{
    uint8_t src[4 * 4] = {};
    uint8_t dst[4 * 4] = {};
    // Index 3 is one past the last channel of a 3-channel source.
    const int outside[4] = {0, 1, 3, 0};
    // A negative entry other than the fill marker must be refused, not taken as a request to fill.
    const int negative[4] = {0, -2, 1, 0};
    const int fine[4] = {0, 1, 2, 3};
    EXPECT_EQ(imgprim::ReorderChannels(src, 3, 12, dst, 3, 12, {4, 1}, outside, 0), Status::BadChannelOrder);
    EXPECT_EQ(imgprim::ReorderChannels(src, 3, 12, dst, 3, 12, {4, 1}, negative, 0), Status::BadChannelOrder);
    // The order that suits four channels asks for channel 2 here, which a 2-channel source lacks.
    // The 12-byte step is enough for four such pixels, so the step is not at fault.
    EXPECT_EQ(imgprim::ReorderChannels(src, 2, 12, dst, 3, 12, {4, 1}, fine, 0), Status::BadChannelOrder);
    // Only 3 pixels wide, so that five channels need 15 bytes and fit the step of 16; four pixels
    // would need 20 and could be refused for the step instead.
    EXPECT_EQ(imgprim::ReorderChannels(src, 4, 16, dst, 5, 16, {3, 1}, fine, 0), Status::BadChannelOrder);
    EXPECT_EQ(imgprim::ReorderChannels(src, 3, 12, dst, 3, 12, {4, 1}, nullptr, 0), Status::NullPointer);
    EXPECT_TRUE(std::all_of(std::begin(dst), std::end(dst), [](uint8_t b) { return b == 0; }));
    // The same order is accepted once source and destination both have four channels, which shows
    // that the refusals above come from the combination and not from the order itself.
    EXPECT_EQ(imgprim::ReorderChannels(src, 4, 16, dst, 4, 16, {4, 1}, fine, 0), Status::Ok);
}

TEST(Arguments, StatusesAreNegativeAndNamed)
{
    // Listed by hand, so a new error status must be added here to be checked for its sign and its
    // text.
    for (Status status : {Status::NullPointer, Status::BadSize, Status::BadStep, Status::Misaligned,
                          Status::BadChannelOrder, Status::BadPattern, Status::OutOfMemory}) {
        EXPECT_LT(static_cast<int>(status), 0);
        EXPECT_STRNE(imgprim::StatusText(status), "unknown status");
    }
    EXPECT_STREQ(imgprim::StatusText(Status::Ok), "ok");
    EXPECT_EQ(imgprim::Init(), Status::Ok);
}

} // namespace
} // namespace imgprim_test
