// The whole-file writer when the sync or the close of its temporary file
// fails, as they may on a full or failing disk or a network file system: the
// save fails with the cause, the old file stays and no temporary is left. A
// file written in place reports such a failure as well.
#include "common/AtomicFile.h"
#include "common/AtomicFileTesting.h"

#include "support/FileContents.h"
#include "support/SaveScenarios.h"
#include "support/TemporaryDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

int FailingSync(int)
{
    errno = EIO;
    return -1;
}

int FailingClose(int fd)
{
    ::close(fd);
    errno = ENOSPC;
    return -1;
}

using quarn::test::Contents;
using quarn::test::Listing;

// Puts failing calls in the writer's place for a scope.
class ReplacedCalls {
public:
    explicit ReplacedCalls(const atomicfile::testing::SystemCalls& calls)
        : m_previous(atomicfile::testing::replaceSystemCalls(calls))
    {
    }
    ~ReplacedCalls() { atomicfile::testing::replaceSystemCalls(m_previous); }
    ReplacedCalls(const ReplacedCalls&) = delete;
    ReplacedCalls& operator=(const ReplacedCalls&) = delete;

private:
    atomicfile::testing::SystemCalls m_previous;
};

TEST(AtomicFileTest, AFailedSyncOrCloseKeepsTheOldFileAndLeavesNoTemporary)
{
    struct Case {
        const char* label;
        atomicfile::testing::SystemCalls calls;
        const char* cause;
    };
    const Case cases[] = {
        {"the sync fails", {FailingSync, ::close}, "Input/output error"},
        {"the close fails", {::fsync, FailingClose}, "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const quarn::test::TemporaryDirectory directory("quarn-atomic-file");
        std::ofstream("saved.txt") << "the old content";
        std::optional<atomicfile::Failure> failure;
        {
            const ReplacedCalls failing(c.calls);
            failure = atomicfile::write("saved.txt", "the new content");
        }
        ASSERT_TRUE(failure.has_value()) << "the save reported success";
        EXPECT_EQ(failure->stage, atomicfile::Failure::Stage::Write);
        EXPECT_EQ(failure->cause, c.cause);
        EXPECT_EQ(Contents("saved.txt"), "the old content");
        EXPECT_EQ(Listing(directory.Path()), "saved.txt") << "no temporary file is left";
    }
}


// A file the user may write, in a folder the user may not, is written in
// place; a sync that fails there is reported all the same.
TEST(AtomicFileTest, AFailedSyncOfAFileWrittenInPlaceIsReported)
{
    constexpr uid_t kNobody = 65534;
    const quarn::test::TemporaryDirectory directory("quarn-atomic-file");
    fs::permissions(directory.Path(), fs::perms(0755));
    std::ofstream("saved.txt") << "the old content";
    if (::chown("saved.txt", kNobody, kNobody) != 0)
        GTEST_SKIP() << "Needs root to give the file to another user";
    const quarn::test::ChildRun run = quarn::test::RunAsUser(kNobody, [] {
        const ReplacedCalls failing({FailingSync, ::close});
        const std::optional<atomicfile::Failure> failure = atomicfile::write("saved.txt", "the new content");
        if (!failure)
            return std::string("saved");
        return std::string(failure->stage == atomicfile::Failure::Stage::Write ? "write: " : "create: ") +
               failure->cause;
    });
    if (!run.ran)
        GTEST_SKIP() << "Needs to run as another user: " << run.text;
    EXPECT_EQ(run.text, "write: Input/output error");
    EXPECT_EQ(Listing(directory.Path()), "saved.txt");
}

} // namespace
