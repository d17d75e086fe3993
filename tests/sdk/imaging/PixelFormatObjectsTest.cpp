// The pixel-format operation objects: which codes have one, what each binds
// (the 8-bit format its scaled results carry, whether it maps lookup
// tables), the refusal texts, and the warnings of the refusing kinds.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quarn/IImplementation.h"
#include "Quarn/QLogger.h"
#include "sdk/imaging/ImageOperationsTestSupport.h"
#include "sdk/imaging/ImageSize.h"
#include "sdk/imaging/PFNCCustom.h"
#include "sdk/imaging/PixelFormatTable.h"
#include "sdk/runtime/SdkLogTestSupport.h"
#include "sdk/runtime/SdkLogger.h"

namespace {

using namespace Quarn;
using namespace quarn::test;

class PixelFormatObjectsTest : public FactoryTest {};

// Objects from GetPixelFormat go back through DestroyPixelFormat, not through delete.
struct DestroyObject {
    void operator()(IImplementation* object) const { DestroyPixelFormat(object); }
};
using ObjectPtr = std::unique_ptr<IImplementation, DestroyObject>;

// Empty text means that the code has an object, which is destroyed again at once; the test over
// all classes uses this to skip codes without one. Exceptions other than logic errors pass
// through.
std::string LogicError(uint32_t code)
{
    try {
        ObjectPtr object(GetPixelFormat(static_cast<PfncFormat_>(code)));
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "";
}

// The format a class's scaled results carry, worked out from its name: QOI_
// dropped, the depth replaced by 8.
std::string EightBitMember(std::string name)
{
    if (name.rfind("QOI_", 0) == 0)
        name = name.substr(4);
    // A depth counts only before an underscore or at the end of the name, and $2 puts that
    // underscore back: YCbCr422_16_CbYCrY becomes YCbCr422_8_CbYCrY and Mono10Packed becomes
    // Mono8. Coord3D_C16s has no such match and stays as it is.
    static const std::regex kDepth("(10Packed|12Packed|10p|12p|10|12|16|24)(_|$)");
    return std::regex_replace(name, kDepth, "8$2", std::regex_constants::format_first_only);
}

TEST(PixelFormatObjectsRefusalTest, CodesWithoutAClassThrowALogicErrorNamingTheCode)
{
    // The code appears in decimal: 0x01010037 is 16842807. It must be printed unsigned, as codes
    // with bit 31 set, like the 2182086911 below, would otherwise come out negative.
    EXPECT_EQ(LogicError(Mono1p), "pixel format 16842807, Mono1p not implemented");
    EXPECT_EQ(LogicError(0), "pixel format 0, InvalidPixelFormat not implemented");
    EXPECT_EQ(LogicError(0x12345678), "pixel format 305419896, UnknownPixelFormat not implemented");
    EXPECT_EQ(LogicError(PolarizedDolpAngle_Mono8),
              "pixel format 2182086911, PolarizedDolpAngle_Mono8 not implemented");
    for (uint32_t code : {DualMono10p, QuadBayerRG12Packed, DualMono8_2ch, CFA_RBGG8, Coord3D_CY16, YCbCr16_CbYCr,
                          PolarizedDolp_Mono16, TavixXYTP128f})
        EXPECT_NE(LogicError(code), "") << code;
    EXPECT_EQ(LogicError(RGB12), "");
    // Null must be accepted. ObjectPtr cannot show this, because unique_ptr does not call its
    // deleter on null.
    DestroyPixelFormat(nullptr);
}

// Every class's scaled result carries its 8-bit member, and exactly the listed
// classes refuse lookup tables; the Coord3D and Confidence classes refuse
// scaling.
TEST_F(PixelFormatObjectsTest, EachClassBindsTheKindsItsNameCallsFor)
{
    // Both sets are checked in both directions: a listed class that accepts and an unlisted one
    // that refuses fail alike, so a class that changes its kind has to be moved here too.
    const std::set<std::string> noTable = {
        "Mono10Packed", "BayerGR10Packed", "BayerRG10Packed", "BayerGB10Packed", "BayerBG10Packed", "Mono12Packed",
        "BayerGR12Packed", "BayerRG12Packed", "BayerGB12Packed", "BayerBG12Packed", "PolarizeMono12Packed", "RGB12",
        "BGR12", "PolarizedDolpAolp_BayerRG12"};
    const std::set<std::string> noScale = {"Coord3D_C16",   "Confidence16",    "Coord3D_C16s",   "Coord3D_ABC16",
                                           "Coord3D_ABC16s", "Coord3D_ABCY16", "Coord3D_ABCY16s"};
    // One byte is enough, since only the refusal text is looked at. A class that maps tables may
    // still throw over the length, and that does not count as a refusal.
    std::vector<uint8_t> lut(1);
    for (const PixelFormatFacts& facts : kPixelFormatFacts) {
        if (!LogicError(facts.code).empty())
            continue;
        SCOPED_TRACE(facts.name);
        ObjectPtr object(GetPixelFormat(static_cast<PfncFormat_>(facts.code)));
        ImagePtr image(ImageFactory::CreateEmpty(*ImageLength(4, 2, facts.code), 4, 2, facts.code));
        const std::string scaled = Thrown([&] {
            ImagePtr result(object->SelectBitsAndScale(image.get(), 8, 0));
            // Reached only if scaling did not throw; the refusing classes are caught by the check
            // on the message after the lambda.
            EXPECT_EQ(GetPixelFormatName(static_cast<PfncFormat_>(result->GetPixelFormat())),
                      EightBitMember(facts.name));
        });
        EXPECT_EQ(scaled.empty(), noScale.count(facts.name) == 0) << scaled;
        const std::string mapped = Thrown([&] { object->ProcessSoftwareLUT(image.get(), lut.data(), lut.size()); });
        EXPECT_EQ(mapped.find("Process software LUT not available") != std::string::npos,
                  noTable.count(facts.name) != 0)
            << mapped;
    }
}

// An object keeps nothing: it serves any number of calls, and passes a bits
// value other than 8 on unread.
TEST_F(PixelFormatObjectsTest, AnObjectServesManyCallsAndIgnoresBits)
{
    ObjectPtr object(GetPixelFormat(Mono12));
    // Scaling by 2^(8 - 12) divides by 16: 0x100 becomes 0x10, and 0xFFF becomes 255.9, cut to
    // 0xFF. The first call passes 16 as bits and must still give these 8-bit values.
    ImagePtr image = MakeImage(Mono12, 2, 1, Encode(Layout::Word, {0x100, 0xFFF}));
    ImagePtr first(object->SelectBitsAndScale(image.get(), 16, 0));
    ImagePtr second(object->SelectBitsAndScale(image.get(), 8, 0));
    EXPECT_EQ(Bytes(first.get()), (std::vector<uint8_t>{0x10, 0xFF}));
    EXPECT_EQ(Bytes(second.get()), Bytes(first.get()));
}

TEST_F(PixelFormatObjectsTest, RefusingKindsLogAWarningNamingTheFormat)
{
    // Comes first because the configuration is written under a relative name below.
    logtest::ScopedWorkDir directory;
    // Ports of this suite alone, apart from the logger tests' ranges.
    logtest::SdkPorts ports{0};
    // Steps of 5 give each remainder of the process id its own five ports, so parallel runs rarely
    // collide. The highest is 61500 + 699 x 5 + 4 = 64999, within the 16-bit port range.
    ports.quarnIn = 61500 + (getpid() % 700) * 5;
    ports.oxIn = ports.quarnIn + 1;
    ports.quarnOut = ports.quarnIn + 2;
    ports.gentlOut = ports.quarnIn + 3;
    ports.halOut = ports.quarnIn + 4;
    logtest::writeFile("tavix_log.conf",
                       logtest::sdkConfig(ports, "\"console\": false, \"json\": false, \"file\": false"));
    // Listens before the logger exists, so that no warning is sent with nobody there to receive
    // it.
    logtest::Capture received(ports.oxIn);
    ImagePtr confidence = MakeImage(Confidence16, 1, 1, {0, 0});
    ImagePtr packed = MakeImage(Mono10Packed, 2, 1, {0, 0, 0});
    // 1024 entries of two bytes, the full table for 10-bit samples, so the length gives no cause
    // for refusal.
    std::vector<uint8_t> lut(2048);
    {
        // The inner scope destroys the logger before the received texts are read. Each call must
        // throw as well as log.
        Quarn::SdkLogger logger;
        EXPECT_NE(Thrown([&] { ImageFactory::SelectBitsAndScale(confidence.get(), 8, 0); }), "");
        EXPECT_NE(Thrown([&] { ImageFactory::ProcessSoftwareLUT(packed.get(), lut.data(), lut.size()); }), "");
    }
    const std::vector<std::string> texts = received.texts();
    // Exactly one warning per call, in call order. The assertion is fatal because the loop below
    // indexes both texts.
    ASSERT_EQ(texts.size(), 2u);
    const std::vector<std::string> messages = {
        "Bit selection attempted but unavailable on pixel format Confidence16",
        "Process software LUT attempted but unavailable on pixel format Mono10Packed"};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(texts[i].find("\"level\":300"), std::string::npos) << texts[i];
        EXPECT_NE(texts[i].find("\"message\":\"" + messages[i] + "\""), std::string::npos) << texts[i];
    }
}

} // namespace
