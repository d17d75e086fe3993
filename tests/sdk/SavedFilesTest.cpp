// The files the SDK writes whole, feature files (FeatureStream::Write) and
// camera descriptions (the device's description download), each put through
// the same trials: a full disk, a symbolic link planted at the name, a save
// loop killed at random moments and two processes saving one name at once.
// After each the file holds one whole save, never a cut or mixed one. Then
// the names that are not replaced: devices and FIFOs, written through; files
// the user may not write, refused; files whose folder or mount forbids the
// replacement, written in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Quarn/FeatureStream.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/device/CameraDescription.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "support/FileContents.h"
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
constexpr uid_t kNobody = 65534;
constexpr char kPrevious[] = "the previous content\n";

using quarn::test::Contents;
using quarn::test::Listing;

const char* TypeOf(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return "nothing";
    if (S_ISREG(status.st_mode))
        return "a regular file";
    if (S_ISLNK(status.st_mode))
        return "a symbolic link";
    if (S_ISFIFO(status.st_mode))
        return "a FIFO";
    if (S_ISCHR(status.st_mode))
        return "a character device";
    return "something else";
}

// Why device nodes cannot be tried in the current folder; empty when they can.
std::string DeviceNodeProblem(const std::string& name)
{
    struct statvfs filesystem {};
    if (::statvfs(".", &filesystem) == 0 && (filesystem.f_flag & ST_NODEV) != 0)
        return "the temporary folder's file system is mounted nodev";
    if (::mknod(name.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        return std::string("making a device node needs root: ") + std::strerror(errno);
    return {};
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

    // The exception text when the file could not be written.
    std::string WriteFailure(const std::string& cause) const
    {
        if (GetParam() == Writer::kFeatureFile)
            return "RuntimeException: Unable to write feature file feat.txt: " + cause + " (FeatureStream, Write)";
        return "RuntimeException: Unable to download XML to CAM0001.xml: " + cause + " (Device, DownloadXml)";
    }

    // The exception text when the name cannot be opened for writing.
    std::string OpenFailure(const std::string& cause) const
    {
        if (GetParam() == Writer::kFeatureFile)
            return "RuntimeException: Unable to open feature file feat.txt for writing: " + cause +
                   " (FeatureStream, Write)";
        return "RuntimeException: Unable to download XML to CAM0001.xml: " + cause + " (Device, DownloadXml)";
    }

    std::string Describe(const std::string& text) const
    {
        if (text == m_expected[kOld])
            return "holding the save";
        if (text == kPrevious)
            return "holding the previous content";
        if (text.empty())
            return "holding nothing";
        return "holding " + std::to_string(text.size()) + " other bytes";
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
    const quarn::test::ChildRun run =
        quarn::test::RunOnSmallFilesystem("small", kSmallFilesystemBytes, [&] {
            fs::current_path("small");
            Save(kOld);
            const std::string outcome = Outcome([&] { Save(kLargeA); }, false);
            const bool kept = Contents(FileName()) == m_expected[kOld];
            return outcome + "\n" + (kept ? "old file kept" : "old file changed") + "\n" + Listing(".");
        });
    if (!run.ran)
        GTEST_SKIP() << "Needs a small file system to fill, which could not be mounted: " << run.text;
    EXPECT_EQ(run.text, WriteFailure("No space left on device") + "\nold file kept\n" + FileName());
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

// A reader that leaves a FIFO in the middle of a save fails the save, and
// the signal that the broken pipe raises does not end the process.
TEST_P(SavedFileTest, AFifoWhoseReaderLeavesFailsTheSaveWithoutEndingTheProcess)
{
    ASSERT_EQ(::mkfifo(FileName().c_str(), 0644), 0);
    const int reader = ::open(FileName().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    ASSERT_GT(m_expected[kLargeA].size(), static_cast<size_t>(capacity)) << "the save fills the FIFO";
    std::thread leaving([reader] {
        // Takes one byte, or gives up when none comes, then leaves.
        pollfd ready {reader, POLLIN, 0};
        char first = 0;
        while (::poll(&ready, 1, 10000) == 1 && ::read(reader, &first, 1) < 0) {
        }
        ::close(reader);
    });
    const std::string outcome = Outcome([&] { Save(kLargeA); });
    leaving.join();
    EXPECT_EQ(outcome, WriteFailure("Broken pipe"));
    EXPECT_STREQ(TypeOf(FileName()), "a FIFO");
}

TEST_P(SavedFileTest, ASuccessfulSaveRemovesTheTemporariesOfKilledSavesOnly)
{
    const std::string killed = "." + FileName() + ".Ab12Cd";
    const std::string inProgress = "." + FileName() + ".Xy34Zw";
    std::ofstream(killed) << "left by a save killed before its rename";
    std::ofstream(inProgress) << "a save in progress in another process";
    const int held = ::open(inProgress.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0) << "the live writer's lock on its temporary file";
    std::ofstream(".other.txt.Ab12Cd") << "another name's";

    Save(kOld);
    EXPECT_EQ(Listing("."), inProgress + " .other.txt.Ab12Cd " + FileName());
    EXPECT_EQ(Contents(FileName()), m_expected[kOld]);
    ::close(held);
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

// Devices and FIFOs are written through and never replaced (as root a save
// to /dev/null must not replace it with a regular file); a FIFO that no one
// reads is refused at once rather than waited for. A file the user may not
// write is refused and left alone. A file the user may write is written in
// place where its folder refuses a new file or its replacing, or a mount
// sits on the name.
TEST_P(SavedFileTest, WhatLiesAtTheNameIsReplacedWrittenThroughOrRefused)
{
    enum class Runner { kHere, kAsNobody, kWithBindMount };
    struct NameCase {
        const char* label;
        Runner runner;
        // Makes what lies at the name in the case's own current folder; a
        // reason to skip the case, or empty.
        std::function<std::string(const std::string& name)> make;
        // What the save leaves to read: the file, a device or a FIFO's reader.
        std::function<std::string(const std::string& name)> read;
        const char* cause; // why the save is refused; null when it succeeds
        const char* after; // what lies at the name afterwards, holding what
    };
    const auto readFile = [](const std::string& path) { return Contents(path); };
    const auto readNothing = [](const std::string&) { return std::string(); };
    int reader = -1;
    const NameCase cases[] = {
        {"a file the user may write, in a folder the user may not", Runner::kAsNobody,
         [](const std::string& name) {
             std::ofstream(name) << kPrevious;
             fs::permissions(".", fs::perms(0755));
             return ::chown(name.c_str(), kNobody, kNobody) == 0 ? std::string() : std::string("chown failed");
         },
         readFile, nullptr, "a regular file at the name, holding the save"},
        {"another user's file that the user may write, in a sticky folder", Runner::kAsNobody,
         [](const std::string& name) {
             std::ofstream(name) << kPrevious;
             fs::permissions(name, fs::perms(0666));
             fs::permissions(".", fs::perms(01777));
             return std::string();
         },
         readFile, nullptr, "a regular file at the name, holding the save"},
        {"a file bind-mounted over the name", Runner::kWithBindMount,
         [](const std::string& name) {
             std::ofstream("mounted") << kPrevious;
             std::ofstream(name) << "";
             return std::string();
         },
         [](const std::string&) { return Contents("mounted"); }, nullptr,
         "a regular file at the name, holding the save"},
        {"a character device", Runner::kHere, DeviceNodeProblem, readNothing, nullptr,
         "a character device at the name, holding nothing"},
        {"a symbolic link to a character device", Runner::kHere,
         [](const std::string& name) {
             std::string problem = DeviceNodeProblem("null0");
             if (problem.empty())
                 fs::create_symlink("null0", name);
             return problem;
         },
         [](const std::string&) { return std::string(TypeOf("null0")) == "a character device" ? "" : "replaced"; },
         nullptr, "a symbolic link at the name, holding nothing"},
        {"a FIFO that a process reads", Runner::kHere,
         [&reader](const std::string& name) {
             if (::mkfifo(name.c_str(), 0644) != 0)
                 return std::string("mkfifo failed");
             reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             return reader >= 0 ? std::string() : std::string("no reader");
         },
         // what has reached the reader so far (it does not wait)
         [&reader](const std::string&) { return quarn::test::detail::ReadAll(reader); }, nullptr,
         "a FIFO at the name, holding the save"},
        {"a FIFO that no process reads", Runner::kHere,
         [](const std::string& name) {
             return ::mkfifo(name.c_str(), 0644) == 0 ? std::string() : std::string("mkfifo failed");
         },
         readNothing, "No process has the FIFO open for reading", "a FIFO at the name, holding nothing"},
        {"a read-only file of the user's own, in a folder the user may write", Runner::kAsNobody,
         [](const std::string& name) {
             std::ofstream(name) << kPrevious;
             fs::permissions(name, fs::perms(0444));
             const bool owned = ::chown(name.c_str(), kNobody, kNobody) == 0 && ::chown(".", kNobody, kNobody) == 0;
             return owned ? std::string() : std::string("chown failed");
         },
         readFile, "Permission denied", "a regular file at the name, holding the previous content"},
    };
    ASSERT_LT(m_expected[kOld].size(), 65536u) << "the save fits a FIFO's buffer without a reader reading";
    // Other users reach the case folders through the test's folder.
    fs::permissions(m_directory->Path(), fs::perms(0755));
    const sdk_test::DeadlockWatchdog watchdog("saving to each kind of name", std::chrono::seconds(60));
    std::string skipped;
    int index = 0;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = m_directory->Path() / ("case" + std::to_string(index++));
        fs::create_directory(folder);
        fs::current_path(folder);
        const std::string problem = c.make(FileName());
        const auto trial = [&] {
            fs::current_path(folder);
            const std::string outcome = Outcome([&] { Save(kOld); }, false);
            return outcome + "; " + TypeOf(FileName()) + " at the name, " + Describe(c.read(FileName()));
        };
        quarn::test::ChildRun run;
        if (problem.empty() && c.runner == Runner::kHere)
            run = {true, trial()};
        else if (problem.empty() && c.runner == Runner::kAsNobody)
            run = quarn::test::RunAsUser(kNobody, trial);
        else if (problem.empty())
            run = quarn::test::RunWithBindMount((folder / "mounted").string(), (folder / FileName()).string(), trial);
        fs::current_path(m_directory->Path());
        if (reader >= 0)
            ::close(std::exchange(reader, -1));
        if (!problem.empty() || !run.ran) {
            const std::string& why = problem.empty() ? run.text : problem;
            skipped += std::string(skipped.empty() ? "" : "; ") + c.label + ": " + why;
            continue;
        }
        const std::string expected = (c.cause == nullptr ? std::string("ok") : OpenFailure(c.cause)) + "; " + c.after;
        EXPECT_EQ(run.text, expected);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "Cases not tried: " << skipped;
}

INSTANTIATE_TEST_SUITE_P(Writers, SavedFileTest,
                         ::testing::Values(Writer::kFeatureFile, Writer::kCameraDescription),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                             return info.param == Writer::kFeatureFile ? std::string("FeatureFile")
                                                                       : std::string("CameraDescription");
                         });

} // namespace
