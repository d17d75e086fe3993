// The example programs run as an application runs them: as processes in the
// host namespace of a test network, with the camera simulator streaming on its
// own in the camera namespace. The saved PNG files are decoded with libpng and
// compared with the simulator's test pattern pixel by pixel.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "PngReader.h"
#include "sim/GvspPackets.h" // the simulator's test pattern (inline, nothing linked)
#include "support/TemporaryDirectory.h"
#include "support/TestNetwork.h"

namespace {

const char kSerial[] = "EXAMPLE01";
const char kCameraAddress[] = "@camera-address@"; // replaced by the link's camera address

class ExamplesOnSimulator : public testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        m_directory.emplace("quarn-examples");
        m_network.emplace(1);
        std::vector<std::string> simulator{QUARN_CAMSIM_PATH, "-i", m_network->Link(0).cameraInterface, "-s",
                                           kSerial, "-r", "50"};
        const std::vector<std::string> more = MoreSimulatorOptions();
        simulator.insert(simulator.end(), more.begin(), more.end());
        m_network->SpawnInCamera(0, simulator);
    }

    virtual std::vector<std::string> MoreSimulatorOptions() const { return {}; }

    // Runs an example in the host namespace, in this test's working directory.
    quarn::test::CommandResult Run(const std::string& program, std::vector<std::string> args)
    {
        for (std::string& arg : args)
            if (arg == kCameraAddress)
                arg = m_network->Link(0).cameraAddress;
        args.insert(args.begin(), {std::string(QUARN_EXAMPLES_DIR) + "/" + program, "--discovery", "300"});
        return m_network->RunInHost(args);
    }

    std::optional<quarn::test::TemporaryDirectory> m_directory;
    std::optional<quarn::test::TestNetwork> m_network;
};

size_t CountMatches(const std::string& text, const std::regex& pattern)
{
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), {}));
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The example's output names "image.png" in the working directory as the saved
// frame, and the file holds that frame of the simulator's pattern, grey in
// every channel.
void ExpectSavedPattern(const std::string& output, uint32_t width, uint32_t height)
{
    std::smatch saved;
    ASSERT_TRUE(std::regex_search(output, saved, std::regex("Saved frame ([0-9]+) as RGB8 to (.*)\n"))) << output;
    const uint64_t frame = std::stoull(saved[1]);
    EXPECT_EQ(std::filesystem::path(saved[2].str()), std::filesystem::current_path() / "image.png");

    std::string error;
    const auto png = examples_test::DecodePng(examples_test::ReadFileBytes("image.png"), &error);
    ASSERT_TRUE(png) << error;
    ASSERT_EQ(png->storedFormat, PNG_FORMAT_RGB);
    ASSERT_EQ(png->width, width);
    ASSERT_EQ(png->height, height);
    size_t wrong = 0;
    for (uint64_t offset = 0; offset < uint64_t{width} * height; ++offset) {
        const uint8_t expected = quarn::sim::PatternByte(frame, offset);
        for (int channel = 0; channel < 3; ++channel)
            wrong += png->pixels[offset * 3 + channel] != expected ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << "of frame " << frame;
}

struct AcquisitionCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    uint32_t width; // what the camera accepts of the requested size
    uint32_t height;
};

void PrintTo(const AcquisitionCase& c, std::ostream* out)
{
    *out << c.name;
}

class AcquisitionExamples : public ExamplesOnSimulator, public testing::WithParamInterface<AcquisitionCase> {};

TEST_P(AcquisitionExamples, SaveTheLastImageWithTheSimulatorsPattern)
{
    const AcquisitionCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--count", "5", "--output", "image.png"});
    const auto result = Run(c.program, args);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
    EXPECT_NE(result.output.find("Image format: " + size + " Mono8"), std::string::npos) << result.output;
    EXPECT_EQ(CountMatches(result.output, std::regex("frame [0-9]+: " + size + " Mono8\n")), 5u) << result.output;
    ExpectSavedPattern(result.output, c.width, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, AcquisitionExamples,
    testing::Values(AcquisitionCase{"GetImageBySerialNumber", "quarn-acquire",
                                    {"--camera", kSerial, "--width", "160", "--height", "120"}, 160, 120},
                    AcquisitionCase{"CallbackByAddressWithSizeFitted", "quarn-acquire-callback",
                                    {"--camera", kCameraAddress, "--width", "163", "--height", "121"}, 160, 120},
                    AcquisitionCase{"FirstCameraWithLargestSize", "quarn-acquire", {}, 1280, 1024}),
    [](const testing::TestParamInfo<AcquisitionCase>& info) { return info.param.name; });

// How an example meets the loss: with packet resend, without it by its own
// choice, or with a camera that cannot resend, which the stream finds at the
// start and the example must report.
struct LossCase {
    const char* name;
    std::vector<std::string> simulatorOptions; // besides the loss
    std::vector<std::string> args;
    const char* resendLine;
    bool recovers; // every packet comes, asked for again where lost
};

void PrintTo(const LossCase& c, std::ostream* out)
{
    *out << c.name;
}

using LossVariant = std::tuple<const char*, LossCase>; // program

// The simulator loses 5% of the payload packets' first transmissions (the same
// packets on every run: its loss draws are seeded); 640 x 480 Mono8 frames are
// some 220 packets, so that every frame loses some. It describes a resend
// window of 100 frame periods, so that the host gives each frame 2 s: frames
// must not expire while a loaded machine keeps the receiver from packets that
// wait in its socket.
class AcquisitionUnderLoss : public ExamplesOnSimulator, public testing::WithParamInterface<LossVariant> {
protected:
    std::vector<std::string> MoreSimulatorOptions() const override
    {
        std::vector<std::string> options{"-l", "0.05", "-w", "100"};
        const LossCase& c = std::get<1>(GetParam());
        options.insert(options.end(), c.simulatorOptions.begin(), c.simulatorOptions.end());
        return options;
    }
};

// The closing line's counts: images incomplete, missed packets, lost frames.
struct ClosingCounts {
    uint64_t incomplete;
    uint64_t missedPackets;
    uint64_t lostFrames;
};

std::optional<ClosingCounts> ReadClosingCounts(const std::string& output)
{
    std::smatch counts;
    if (!std::regex_search(output, counts,
                           std::regex("(Acquired|Received) 5 images, ([0-9]+) incomplete, ([0-9]+) missed packets, "
                                      "([0-9]+) lost frames\n")))
        return std::nullopt;
    return ClosingCounts{std::stoull(counts[2]), std::stoull(counts[3]), std::stoull(counts[4])};
}

TEST_P(AcquisitionUnderLoss, TheResendLineAndTheCountsTellWhatTheStreamDid)
{
    const auto& [program, c] = GetParam();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--count", "5", "--width", "640", "--height", "480", "--output", "image.png"});
    const auto result = Run(program, args);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(CountMatches(result.output, std::regex("Packet resend: ")), 1u) << result.output;
    EXPECT_NE(result.output.find(c.resendLine), std::string::npos) << result.output;
    const auto counts = ReadClosingCounts(result.output);
    ASSERT_TRUE(counts) << result.output;
    if (c.recovers) {
        EXPECT_EQ(CountMatches(result.output, std::regex("frame [0-9]+: 640 x 480 Mono8\n")), 5u) << result.output;
        EXPECT_EQ(counts->incomplete, 0u) << result.output;
        EXPECT_EQ(counts->missedPackets, 0u) << result.output;
        EXPECT_EQ(counts->lostFrames, 0u) << result.output;
        ExpectSavedPattern(result.output, 640, 480);
        return;
    }
    EXPECT_GT(counts->incomplete, 0u) << result.output;
    EXPECT_EQ(CountMatches(result.output, std::regex("frame [0-9]+: 640 x 480 Mono8, incomplete\n")),
              counts->incomplete)
        << result.output;
    EXPECT_GT(counts->missedPackets, 0u) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, AcquisitionUnderLoss,
    testing::Combine(testing::Values("quarn-acquire", "quarn-acquire-callback"),
                     testing::Values(LossCase{"ResendOn", {}, {}, "Packet resend: on\n", true},
                                     LossCase{"NoResendOption", {}, {"--no-resend"}, "Packet resend: off\n", false},
                                     LossCase{"CameraWithoutResend", {"-n"}, {},
                                              "Packet resend: off, not offered by the camera\n", false})),
    [](const testing::TestParamInfo<LossVariant>& info) {
        return std::regex_replace(std::get<0>(info.param), std::regex("-"), "_") + "_" +
               std::get<1>(info.param).name;
    });

TEST_F(ExamplesOnSimulator, ListShowsTheInterfaceAndTheCamera)
{
    const auto result = Run("quarn-list-cameras", {});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto& link = m_network->Link(0);
    EXPECT_NE(result.output.find("1 network interface(s):\n  " + link.hostAddress), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("1 camera(s) answered"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(std::string(kSerial) + "  Quarn Test Devices CamSim"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("IP " + link.cameraAddress + " mask " + link.subnetMask), std::string::npos)
        << result.output;
}

TEST_F(ExamplesOnSimulator, FeatureFilesRoundTripAndCarrySelectedFeaturesOnly)
{
    const auto roundTrip = Run("quarn-feature-file", {"--file", "all.txt"});
    ASSERT_EQ(roundTrip.exitCode, 0) << roundTrip.output;
    std::smatch width;
    ASSERT_TRUE(std::regex_search(roundTrip.output, width, std::regex("Width after loading: ([0-9]+)\n")));
    const std::string all = ReadText("all.txt");
    EXPECT_EQ(all.rfind("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n", 0), 0u) << all;
    EXPECT_NE(all.find("\nWidth\t" + width[1].str() + "\n"), std::string::npos) << all;
    EXPECT_NE(all.find("\nPixelFormat\tMono8"), std::string::npos) << all;

    // A file written by hand is loaded, and a selected save shows its value.
    std::ofstream("width.txt") << "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t200\n";
    const auto load = Run("quarn-feature-file", {"--load", "--file", "width.txt"});
    ASSERT_EQ(load.exitCode, 0) << load.output;
    const auto save = Run("quarn-feature-file", {"--save", "--feature", "Width", "--feature", "Height", "--file",
                                                 "selected.txt"});
    ASSERT_EQ(save.exitCode, 0) << save.output;
    EXPECT_NE(save.output.find("Saved 2 feature(s) to selected.txt"), std::string::npos) << save.output;
    EXPECT_EQ(ReadText("selected.txt"), "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t200\nHeight\t480\n");
}

struct FailureCase {
    const char* program;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
};

void ExpectFailures(const std::vector<FailureCase>& cases,
                    const std::function<quarn::test::CommandResult(const FailureCase&)>& run)
{
    for (const FailureCase& c : cases) {
        const auto result = run(c);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.program << " " << c.message << "\n" << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
}

TEST_F(ExamplesOnSimulator, FailuresWithACameraEndWithTheReasonAndStatusOne)
{
    ExpectFailures(
        {
            {"quarn-acquire", {"--camera", "NOSUCHCAM"}, 1, "no camera NOSUCHCAM found among the 1 cameras"},
            {"quarn-acquire", {"--pixel-format", "Mono12"}, 1, "Mono12"},
            {"quarn-acquire-callback", {"--count", "1", "--output", "/nonexistent-quarn-folder/x.png"}, 1,
             "cannot write /nonexistent-quarn-folder/x.png"},
            {"quarn-feature-file", {"--save", "--feature", "NoSuchFeature"}, 1,
             "Selected feature NoSuchFeature not found"},
        },
        [this](const FailureCase& c) { return Run(c.program, c.args); });
}

TEST_F(ExamplesOnSimulator, BadCommandLinesEndWithStatusTwoBeforeTheLibraryOpens)
{
    ExpectFailures(
        {
            {"quarn-acquire", {"--count", "0"}, 2, "--count 0: must be at least 1"},
            {"quarn-acquire-callback", {"--width", "wide"}, 2, "--width wide: not a whole number"},
            {"quarn-list-cameras", {"--bogus"}, 2, "unknown option --bogus"},
            {"quarn-feature-file", {"--file"}, 2, "--file needs a value"},
        },
        [this](const FailureCase& c) {
            const auto result = Run(c.program, c.args);
            EXPECT_EQ(result.output.find("Quarn "), std::string::npos) << "the library opened:\n" << result.output;
            return result;
        });
}

} // namespace
