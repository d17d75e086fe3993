// The files the SDK writes whole, feature files (FeatureStream::Write) and
// camera descriptions (the device's description download), each put through
// the same trials: a full disk, a symbolic link planted at the name, a save
// loop killed at random moments and two processes saving one name at once.
// After each the file holds one whole save, never a cut or mixed one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Quarn/FeatureStream.h"
#include "sdk/device/CameraDescription.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "support/SaveScenarios.h"
#include "support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using nodetest::Outcome;

enum class Writer { kFeatureFile, kCameraDescription };

// The old file, and two saves of different lengths, each larger than the
// small file system below.
enum Content { kOld, kLargeA, kLargeB, kContentCount };

constexpr size_t kSmallFilesystemBytes = 64 * 1024;
constexpr char kSerial[] = "CAM0001";

std::string Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Listing(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names)
        listing += (listing.empty() ? "" : " ") + name;
    return listing;
}

// Long names make a large file of few features.
std::string FeatureName(int index)
{
    return "SensorChannelExposureCorrection" + std::to_string(index);
}

// `count` streamable integers with the values base, base + 1, ...
genapi_test::NodeMapPtr FeatureMap(int count, int64_t base)
{
    std::string nodes;
    for (int i = 0; i < count; ++i)
        nodes += "<Integer Name=\"" + FeatureName(i) + "\"><Streamable>Yes</Streamable><Value>" +
                 std::to_string(base + i) + "</Value></Integer>\n";
    return genapi_test::MapFromXml(genapi_test::Description(nodes));
}

std::string DescriptionText(const std::string& tag, int lines)
{
    std::string text = "<?xml version=\"1.0\"?>\n<RegisterDescription>\n";
    for (int i = 0; i < lines; ++i)
        text += "<!-- " + tag + " line " + std::to_string(i) + " -->\n";
    return text + "</RegisterDescription>\n";
}

class SavedFileTest : public ::testing::TestWithParam<Writer> {
protected:
    void SetUp() override
    {
        m_directory.emplace("quarn-saved-files");
        if (GetParam() == Writer::kFeatureFile) {
            const int counts[kContentCount] = {100, 2000, 1800};
            const int64_t base[kContentCount] = {1000000, 3000000, 5000000};
            // Every feature selected: a save writes the file without first
            // storing the map, so that a kill finds it writing more often.
            for (int content = 0; content < kContentCount; ++content) {
                m_maps.push_back(FeatureMap(counts[content], base[content]));
                m_streams.push_back(std::make_unique<Quarn::FeatureStream>(m_maps.back().get()));
                for (int feature = 0; feature < counts[content]; ++feature)
                    m_streams.back()->Select(FeatureName(feature).c_str());
            }
        } else {
            m_descriptions = {DescriptionText("old", 200), DescriptionText("A", 4000), DescriptionText("B", 3500)};
        }
        // What a whole save of each content gives.
        for (int content = 0; content < kContentCount; ++content) {
            Save(static_cast<Content>(content));
            m_expected.push_back(Contents(FileName()));
        }
        fs::remove(FileName());
    }

    std::string FileName() const
    {
        return GetParam() == Writer::kFeatureFile ? "feat.txt" : std::string(kSerial) + ".xml";
    }

    void Save(Content content)
    {
        if (GetParam() == Writer::kFeatureFile)
            m_streams[content]->Write(FileName().c_str());
        else
            Quarn::SaveCameraDescription(kSerial, m_descriptions[content]);
    }

    // The exception text when the disk fills up.
    std::string FullDiskFailure() const
    {
        if (GetParam() == Writer::kFeatureFile)
            return "RuntimeException: Unable to write feature file feat.txt: No space left on device "
                   "(FeatureStream, Write)";
        return "RuntimeException: Unable to download XML to CAM0001.xml: No space left on device "
               "(Device, DownloadXml)";
    }

    bool IsWholeSave(const std::string& text) const
    {
        return std::find(m_expected.begin(), m_expected.end(), text) != m_expected.end();
    }

    std::optional<quarn::test::TemporaryDirectory> m_directory;
    std::vector<genapi_test::NodeMapPtr> m_maps;
    std::vector<std::unique_ptr<Quarn::FeatureStream>> m_streams;
    std::vector<std::string> m_descriptions;
    std::vector<std::string> m_expected;
};

TEST_P(SavedFileTest, AFullDiskKeepsTheOldFileAndTheFailureNamesTheCause)
{
    ASSERT_GT(m_expected[kLargeA].size(), kSmallFilesystemBytes);
    fs::create_directory("small");
    const quarn::test::SmallFilesystemRun run =
        quarn::test::RunOnSmallFilesystem("small", kSmallFilesystemBytes, [&] {
            fs::current_path("small");
            Save(kOld);
            const std::string outcome = Outcome([&] { Save(kLargeA); }, false);
            const bool kept = Contents(FileName()) == m_expected[kOld];
            return outcome + "\n" + (kept ? "old file kept" : "old file changed") + "\n" + Listing(".");
        });
    if (!run.mounted)
        GTEST_SKIP() << "Needs a small file system to fill, which could not be mounted: " << run.text;
    EXPECT_EQ(run.text, FullDiskFailure() + "\nold file kept\n" + FileName());
}

TEST_P(SavedFileTest, ASymbolicLinkAtTheNameIsReplacedAndItsTargetLeftAlone)
{
    const quarn::test::TemporaryDirectory outside("quarn-saved-outside", false);
    const fs::path target = outside.Path() / "secret";
    std::ofstream(target) << "not to be overwritten";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, FileName());

    Save(kOld);
    EXPECT_EQ(Contents(target), "not to be overwritten");
    EXPECT_EQ(fs::symlink_status(FileName()).type(), fs::file_type::regular);
    EXPECT_EQ(Contents(FileName()), m_expected[kOld]);
    EXPECT_EQ(fs::status(FileName()).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << "the new file is no wider than what the link led to";
}

TEST_P(SavedFileTest, ASaveLoopKilledAtRandomLeavesAWholeFile)
{
    Save(kOld);
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 20000);
    for (int kill = 0; kill < 20; ++kill) {
        quarn::test::KillDuringSaves(
            [&] {
                for (;;) {
                    Save(kLargeA);
                    Save(kLargeB);
                }
            },
            std::chrono::microseconds(delayMicroseconds(random)));
        const std::string text = Contents(FileName());
        EXPECT_TRUE(IsWholeSave(text)) << "after kill " << kill << ": " << text.size() << " bytes, no whole save";
    }
}

TEST_P(SavedFileTest, TwoProcessesSavingOneNameLeaveOneWholeSave)
{
    Save(kOld);
    int partial = 0;
    size_t partialSize = 0;
    const bool saved = quarn::test::SaveConcurrently([&](int writer) { Save(writer == 0 ? kLargeA : kLargeB); }, 30,
                                                     [&] {
                                                         const std::string text = Contents(FileName());
                                                         if (!IsWholeSave(text)) {
                                                             ++partial;
                                                             partialSize = text.size();
                                                         }
                                                     });
    EXPECT_TRUE(saved) << "every save of both processes reports success";
    EXPECT_EQ(partial, 0) << "readers saw files that were no whole save, the last of " << partialSize << " bytes";
    const std::string last = Contents(FileName());
    EXPECT_TRUE(last == m_expected[kLargeA] || last == m_expected[kLargeB]) << last.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Writers, SavedFileTest,
                         ::testing::Values(Writer::kFeatureFile, Writer::kCameraDescription),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                             return info.param == Writer::kFeatureFile ? std::string("FeatureFile")
                                                                       : std::string("CameraDescription");
                         });

} // namespace
