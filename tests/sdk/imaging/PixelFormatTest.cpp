// Pixel-format names and the five property queries, over every code the library names.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/Exceptions.h"
#include "Quarn/PixelFormat.h"
#include "sdk/imaging/PFNCCustom.h"
#include "sdk/imaging/PixelFormatTable.h"

namespace {

using namespace Quarn;

struct Named {
    const char* name;
    uint32_t code;
};

// Expands the library's own format list, so a format added there is tested without a change here.
// The macro turns each entry into its spelling and its code. The vector is static and built once,
// on the first call.
const std::vector<Named>& AllNamed()
{
    static const std::vector<Named> all{
#define NAMED_ROW(name, code) {#name, code},
        QUARN_PIXEL_FORMATS(NAMED_ROW)
#undef NAMED_ROW
    };
    return all;
}

uint32_t CodeOf(const std::string& name)
{
    for (const Named& named : AllNamed())
        if (name == named.name)
            return named.code;
    // Records a failure and goes on with 0, so one misspelt name in a table does not hide the
    // errors after it.
    ADD_FAILURE() << "no code named " << name;
    return 0;
}

// Two names sharing one code would fail here as well, because a code can yield only one name.
TEST(PixelFormatNames, EveryNamedCodeYieldsItsName)
{
    size_t pfnc = 0;
    size_t custom = 0;
    for (const Named& named : AllNamed()) {
        EXPECT_STREQ(GetPixelFormatName(static_cast<PfncFormat_>(named.code)), named.name);
        (named.code & 0x80000000u ? custom : pfnc)++;
    }
    // Bit 31 separates the two groups. These totals are fixed by hand and must change whenever a
    // format is added or removed.
    EXPECT_EQ(pfnc, 243u);
    EXPECT_EQ(custom, 234u);
}

TEST(PixelFormatNames, KnownCodesAndLookAlikes)
{
    // The lookup goes by the whole code, with no masking of bits: 0x81100005 differs from Mono12
    // only in bit 31 and must stay unknown, and so must codes one off from a named one, such as
    // 0xAA10AAAB.
    const std::vector<std::pair<uint32_t, const char*>> cases{
        {0, "InvalidPixelFormat"},
        {0x01080001, "Mono8"},
        {0x01080099, "UnknownPixelFormat"},  // monochrome, 8 bits, in neither list
        {0x81100008, "PolarizeMono12"},
        {0x81100005, "UnknownPixelFormat"},  // Mono12 with bit 31 set
        {0x81100007, "PolarizeMono16"},
        {0xAA10AAAA, "PolarizedDolp_Mono16"},
        {0xBB10BBBB, "PolarizedDolp_BayerRG16"},
        {0xAA10AAAB, "UnknownPixelFormat"},
        {0xBB10BBBA, "UnknownPixelFormat"},
        {0x82200507, "YCbCr422_16_CbYCrY"},
        {0x82300507, "YCbCr16_CbYCr"},
        {0x82100405, "Coord3D_Y16"},
        {0x82200405, "Coord3D_CY16"},
        {0x81081001, "DualMono8"},
        {0x81101001, "DualMono8_2ch"},
        {0x810C0060, "CFA1by2_RB12p"},
        {0x82804556, "TavixXYTP128f"},
        {0x01010037, "Mono1p"},
        {0xFFFFFFFF, "UnknownPixelFormat"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_STREQ(GetPixelFormatName(static_cast<PfncFormat_>(code)), name) << std::hex << code;
}

// The maker's derived code families follow their construction rules.
TEST(PixelFormatNames, DerivedFamiliesFollowTheirRules)
{
    const std::vector<std::string> depths{"8", "10", "10p", "10Packed", "12", "12p", "12Packed", "16"};
    for (const std::string base : {"Mono", "BayerGR", "BayerRG", "BayerGB", "BayerBG"}) {
        for (const std::string& depth : depths) {
            // Mono8, 0x01080001, gives DualMono8 as 0x81081001 and QuadMono8 as 0x81083001. The
            // bits-per-pixel field, bits 16 to 23, is left as it was, so these codes still state
            // the size of a single sample.
            const uint32_t code = CodeOf(base + depth);
            EXPECT_EQ(CodeOf("Dual" + base + depth), code | 0x80001000u) << base << depth;
            EXPECT_EQ(CodeOf("Quad" + base + depth), code | 0x80003000u) << base << depth;
            if (depth == "8" || depth == "10" || depth == "12" || depth == "16") {
                // The _2ch and _4ch codes do count all channels. Mono8 has 8 bits, so
                // DualMono8_2ch carries 16 and becomes 0x81101001, and QuadMono8_4ch carries 32
                // and becomes 0x81203001. Only depths stored in whole bytes have these forms.
                const uint32_t bits = (code >> 16) & 0xFF;
                EXPECT_EQ(CodeOf("Dual" + base + depth + "_2ch"), 0x81000000u | (2 * bits) << 16 | ((code & 0xFFFF) + 0x1000));
                EXPECT_EQ(CodeOf("Quad" + base + depth + "_4ch"), 0x81000000u | (4 * bits) << 16 | ((code & 0xFFFF) + 0x3000));
            }
        }
    }
    // For each depth, the low part of the first pattern's code and the stored bits per pixel. 10
    // and 12 sit in 16-bit words and 10Packed takes 12 bits, so the second number is not the
    // depth.
    const std::map<std::string, std::pair<uint32_t, uint32_t>> cfaDepth{
        {"8", {0x0C, 8}}, {"10p", {0x59, 10}}, {"10Packed", {0x2E, 12}}, {"12p", {0x5A, 12}},
        {"12Packed", {0x70, 12}}, {"10", {0x14, 16}}, {"12", {0x40, 16}}, {"16", {0x32, 16}}};
    // The offset is added to the depth's base: CFA1by2_RB12p is 0x81000000 + (12 << 16) + 0x5A + 6
    // = 0x810C0060.
    const std::vector<std::pair<std::string, uint32_t>> patterns{
        {"CFA_RBGG", 0}, {"CFA4by1_WBGR", 4}, {"CFA1by2_RB", 6}, {"CFA2by1_WB", 8}};
    for (const auto& [pattern, offset] : patterns)
        for (const auto& [depth, baseAndBits] : cfaDepth)
            EXPECT_EQ(CodeOf(pattern + depth), 0x81000000u + (baseAndBits.second << 16) + baseAndBits.first + offset)
                << pattern << depth;
}

// What the four table queries answer for a format; channelsOnly rows know no step.
struct Row {
    uint64_t channels;
    // Zero here and in the two fields below means that the query must refuse the format, not that
    // it answers 0.
    uint64_t bitsPerChannel;
    // A step is a run of whole bytes holding whole pixels: 10p needs 5 bytes for 4 pixels, and
    // 4:2:2 data at 8 bits needs 4 bytes for 2 pixels that share their colour values.
    uint64_t bytesPerStep;
    uint64_t pixelsPerStep;
    std::vector<std::string> names;
};

std::vector<std::string> Bayer(const std::string& depth)
{
    return {"BayerGR" + depth, "BayerRG" + depth, "BayerGB" + depth, "BayerBG" + depth};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Five bases times eight depths give 40 names for each kind. The _2ch and _4ch formats are left
// out, so the queries are expected to refuse them.
std::vector<std::string> MultiChannel(const std::string& kind)
{
    std::vector<std::string> names;
    for (const std::string base : {"Mono", "BayerGR", "BayerRG", "BayerGB", "BayerBG"})
        for (const std::string depth : {"8", "10", "10p", "10Packed", "12", "12p", "12Packed", "16"})
            names.push_back(kind + base + depth);
    return names;
}

// Written out by hand, independent of the library's own table, and grouped by equal answers. A
// format that is in no row, such as RGB12, must be refused by all four queries. The vector is
// static because the test below keeps pointers to its rows.
const std::vector<Row>& StepRows()
{
    // Bits per channel is the sample depth, not the storage: Mono10 has 10 bits in a 2-byte step.
    // Nor does channels times bits give the pixel size, since YUV422_8 has 3 channels of 8 bits
    // but only 16 bits per pixel.
    static const std::vector<Row> rows{
        {1, 8, 1, 1, Join({{"Mono8"}, Bayer("8"), {"PolarizeMono8", "PolarizedDolp_Mono8", "PolarizedAolp_Mono8",
                                                    "PolarizedDolp_BayerRG8", "PolarizedAolp_BayerRG8"}})},
        {1, 10, 5, 4, Join({{"Mono10p"}, Bayer("10p")})},
        {1, 10, 3, 2, Join({{"Mono10Packed"}, Bayer("10Packed")})},
        {1, 12, 3, 2, Join({{"Mono12Packed"}, Bayer("12Packed"), {"Mono12p"}, Bayer("12p"),
                            {"PolarizeMono12Packed", "PolarizeMono12p", "PolarizedDolp_Mono12p", "PolarizedAolp_Mono12p",
                             "PolarizedDolp_BayerRG12p", "PolarizedAolp_BayerRG12p"}})},
        {1, 10, 2, 1, Join({{"Mono10"}, Bayer("10")})},
        {1, 12, 2, 1, Join({{"Mono12"}, Bayer("12"), {"PolarizeMono12"}})},
        {1, 16, 2, 1, Join({{"Mono16"}, Bayer("16"), {"Coord3D_C16", "Confidence16", "PolarizeMono16", "Coord3D_C16s"}})},
        {1, 24, 3, 1, Join({{"Mono24"}, Bayer("24")})},
        {3, 8, 6, 4, {"YUV411_8_UYYVYY", "YCbCr411_8_CbYYCrYY", "YCbCr411_8"}},
        {3, 8, 4, 2, {"YUV422_8_UYVY", "YUV422_8", "YCbCr422_8", "YCbCr422_8_CbYCrY"}},
        {3, 8, 3, 1, {"RGB8", "BGR8", "YUV8_UYV", "YCbCr8_CbYCr", "YCbCr8"}},
        {4, 8, 4, 1, {"RGBa8", "BGRa8", "PolarizedAngles_0d_45d_90d_135d_Mono8", "PolarizedAngles_0d_45d_90d_135d_BayerRG8",
                      "PolarizedStokes_S0_S1_S2_S3_Mono8", "PolarizedStokes_S0_S1_S2_S3_BayerRG8"}},
        {3, 12, 9, 2, {"RGB12p", "BGR12p", "PolarizedStokes_S0_S1_S2_Mono12p", "PolarizedStokes_S0_S1_S2_BayerRG12p"}},
        {3, 16, 6, 1, {"RGB16", "BGR16", "Coord3D_ABC16", "Coord3D_ABC16s", "PolarizedStokes_S0_S1_S2_Mono16"}},
        {4, 16, 8, 1, {"RGBa16", "BGRa16", "Coord3D_ABCY16", "Coord3D_ABCY16s", "PolarizedStokes_S0_S1_S2_S3_Mono16"}},
        {3, 24, 9, 1, {"RGB24", "BGR24"}},
        {2, 8, 2, 1, {"PolarizedDolpAolp_Mono8", "PolarizedDolpAolp_BayerRG8"}},
        {2, 12, 3, 1, {"PolarizedDolpAolp_Mono12p", "PolarizedDolpAolp_BayerRG12p"}},
        {3, 8, 3, 3, {"PolarizedStokes_S0_S1_S2_Mono8", "PolarizedStokes_S0_S1_S2_BayerRG8"}},
        {4, 12, 6, 1, {"PolarizedAngles_0d_45d_90d_135d_Mono12p", "PolarizedAngles_0d_45d_90d_135d_BayerRG12p",
                       "PolarizedStokes_S0_S1_S2_S3_Mono12p", "PolarizedStokes_S0_S1_S2_S3_BayerRG12p"}},
        {3, 16, 12, 4, {"YCbCr411_16_CbYYCrYY"}},
        {3, 16, 8, 2, {"YCbCr422_16_CbYCrY"}},
        {3, 24, 18, 4, {"YCbCr411_24_CbYYCrYY"}},
        {3, 24, 12, 2, {"YCbCr422_24_CbYCrY"}},
        {2, 0, 0, 0, Join({MultiChannel("Dual"), {"PolarizedDolpAngle_Mono8", "PolarizedDolpAngle_BayerRG8",
                                                   "PolarizedDolpAngle_Mono12p", "PolarizedDolpAngle_BayerRG12p",
                                                   "PolarizedDolpAngle_Mono16", "PolarizedDolpAngle_BayerRG16",
                                                   "PolarizedDolpAolp_Mono12", "PolarizedDolpAolp_BayerRG12"}})},
        {4, 0, 0, 0, MultiChannel("Quad")},
    };
    return rows;
}

// The exact plain message a table query throws, or nothing when it answers.
std::optional<std::string> Refusal(uint64_t (*query)(uint64_t), uint64_t code, uint64_t* answer)
{
    // The answer is written only on success. Another type of exception is not caught, so it fails
    // the test instead of passing for a refusal.
    try {
        *answer = query(code);
        return std::nullopt;
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.GetSourceFileName(), "PFNCCustom");
        return std::string(e.GetDescription());
    }
}

void ExpectQuery(uint64_t (*query)(uint64_t), const char* queryName, uint64_t code, uint64_t expected)
{
    uint64_t answer = 0;
    const std::optional<std::string> refusal = Refusal(query, code, &answer);
    // The name comes from the low 32 bits alone, as in the library's message: Mono8 with bit 32
    // set is refused, yet the text says Mono8.
    const std::string formatName = GetPixelFormatName(static_cast<PfncFormat_>(static_cast<uint32_t>(code)));
    // Comparing the optional with a string covers two failures at once: a query that answers is
    // nullopt and never equals the text, and a refusal in other words differs from it.
    if (expected == 0)
        EXPECT_EQ(refusal, std::string(queryName) + " not implemented for " + formatName) << std::hex << code;
    else
        EXPECT_TRUE(!refusal && answer == expected) << queryName << " of " << formatName << ": " << answer << " "
                                                    << refusal.value_or("");
}

TEST(PixelFormatProperties, EveryCodeAnswersItsTableRowOrRefusesWithTheExactText)
{
    std::map<uint32_t, const Row*> rowOf;
    size_t stepCodes = 0;
    for (const Row& row : StepRows())
        for (const std::string& name : row.names) {
            // emplace leaves an existing entry alone and reports false, so a format listed in two
            // rows is caught instead of silently taking one of them.
            EXPECT_TRUE(rowOf.emplace(CodeOf(name), &row).second) << name << " listed twice";
            stepCodes += row.bitsPerChannel != 0;
        }
    // Totals against slips in the table: the 109 codes with a step and the 88 that know only their
    // channels, 48 dual ones with 2 and 40 quad ones with 4, make 197.
    EXPECT_EQ(rowOf.size(), 197u);
    EXPECT_EQ(stepCodes, 109u);

    // Codes beyond the named ones: one in neither list, Mono8 with bit 32 set, and all 64 bits
    // set.
    std::vector<uint64_t> codes{0x01080099, 0x01080001ull + (1ull << 32), 0xFFFFFFFFFFFFFFFFull};
    for (const Named& named : AllNamed())
        codes.push_back(named.code);
    for (const uint64_t code : codes) {
        // The range check must come before the cast, which would turn the second extra code into
        // Mono8 and expect answers where a refusal is due.
        const auto it = code <= UINT32_MAX ? rowOf.find(static_cast<uint32_t>(code)) : rowOf.end();
        const Row none{0, 0, 0, 0, {}};
        const Row& row = it == rowOf.end() ? none : *it->second;
        ExpectQuery(GetNumChannels, "GetNumChannels", code, row.channels);
        ExpectQuery(GetBitsPerChannel, "GetBitsPerChannel", code, row.bitsPerChannel);
        ExpectQuery(GetBytesPerStep, "GetBytesPerStep", code, row.bytesPerStep);
        ExpectQuery(GetPixelsPerStep, "GetPixelsPerStep", code, row.pixelsPerStep);
        // Unlike the other four, this query reads bits 16 to 23 of the code and needs no table, so
        // it answers for unknown codes too: 255 for the one with all bits set.
        EXPECT_EQ(GetBitsPerPixel(code), (code >> 16) & 0xFF);
    }
}

TEST(PixelFormatProperties, ExamplesAndEdgeCases)
{
    // The stored size and the sample depth part ways here: 10Packed spends 12 bits on a 10-bit
    // sample, 10p exactly 10, and plain Mono10 a 16-bit word.
    EXPECT_EQ(GetBitsPerPixel(Mono10Packed), 12u);
    EXPECT_EQ(GetBitsPerChannel(Mono10Packed), 10u);
    EXPECT_EQ(GetBitsPerPixel(Mono10p), 10u);
    EXPECT_EQ(GetBitsPerPixel(Mono10), 16u);
    EXPECT_EQ(GetBitsPerChannel(Mono10), 10u);
    EXPECT_EQ(GetBitsPerPixel(0), 0u);
    EXPECT_EQ(GetBitsPerPixel(Mono8 + (1ull << 32)), 8u);
    EXPECT_EQ(GetNumChannels(RGB12p), 3u);
    EXPECT_EQ(GetNumChannels(DualMono8), 2u);
    EXPECT_EQ(GetPixelsPerStep(PolarizedStokes_S0_S1_S2_Mono8), 3u);
    EXPECT_EQ(GetBytesPerStep(PolarizedStokes_S0_S1_S2_Mono8), 3u);
    EXPECT_EQ(GetBytesPerStep(YCbCr411_8), 6u);
    EXPECT_EQ(GetPixelsPerStep(YCbCr411_8), 4u);

    // Each lambda ignores its argument and has its own code built in, so calls to different
    // queries fit one function pointer type and can go through Refusal, which is then given a 0
    // that nobody reads.
    const std::vector<std::pair<uint64_t (*)(uint64_t), std::string>> refusals{
        {[](uint64_t) { return GetNumChannels(0); }, "GetNumChannels not implemented for InvalidPixelFormat"},
        {[](uint64_t) { return GetNumChannels(Mono8 + (1ull << 32)); }, "GetNumChannels not implemented for Mono8"},
        {[](uint64_t) { return GetBitsPerChannel(DualMono8); }, "GetBitsPerChannel not implemented for DualMono8"},
        {[](uint64_t) { return GetNumChannels(RGB12); }, "GetNumChannels not implemented for RGB12"},
        {[](uint64_t) { return GetNumChannels(QOI_RGB8); }, "GetNumChannels not implemented for QOI_RGB8"},
        {[](uint64_t) { return GetPixelsPerStep(0x01080099); }, "GetPixelsPerStep not implemented for UnknownPixelFormat"},
    };
    for (const auto& [query, message] : refusals) {
        uint64_t answer = 0;
        EXPECT_EQ(Refusal(query, 0, &answer), message);
    }
}

// Each step holds whole pixels: bytes x 8 = pixels x bits per pixel, except for
// the two 8-bit three-value Stokes formats, whose step is one byte per pixel.
TEST(PixelFormatProperties, StepsHoldWholePixels)
{
    for (const PixelFormatFacts& facts : kPixelFormatFacts) {
        if (!facts.HasStep() || facts.code == PolarizedStokes_S0_S1_S2_Mono8 ||
            facts.code == PolarizedStokes_S0_S1_S2_BayerRG8)
            continue;
        // RGB12p has 9 bytes for 2 pixels, 72 = 2 x 36 bits; YCbCr411_8 has 6 bytes for 4 pixels,
        // 48 = 4 x 12. Buffer sizes worked out from steps and from bits per pixel agree only while
        // this holds.
        EXPECT_EQ(facts.bytesPerStep * 8u, facts.pixelsPerStep * facts.BitsPerPixel()) << facts.name;
    }
}

} // namespace
