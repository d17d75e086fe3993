/*
 * Checks the store of stream selectors, persist.json, from reading through recording to writing. A
 * store reads its file when constructed, takes values from port writes or opened cameras, and
 * writes when destroyed, which is why the tests reset the pointer before they look at the file. A
 * fake register map logs what a store reads from and applies to a device. Where two stores must
 * overlap, child processes hold them and the parent steers them over pipes. The cases centre on
 * what must not be lost: unusable files, values of other processes, file modes and a file that
 * nobody changed.
 */
#include "producer/api/Persist.h"

#include "producer/api/GLogger.h"

#include "common/LogTestSupport.h"
#include "common/RegularFile.h"
#include "sdk/DeadlockWatchdog.h"
#include "support/HostileFiles.h"
#include "support/SaveScenarios.h"
#include "support/TemporaryDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using logtest::readFile;
using logtest::writeFile;

// Valid but for the comma before the last brace, so a whole file of usable values becomes
// unreadable.
const std::string kTrailingComma = R"({"SN1":{"StreamSelector":2},"SN2":{"StreamSelector":3},})";
// A camera the store does not know: its selector is read, nothing is applied.
const std::vector<std::string> kOnlyRead {"get"};
// The writers' lock beside the store.
const std::string kLockFile = ".persist.json.lock";

// Sorted because a directory is listed in no fixed order. By character code a leading dot comes
// before letters, and capitals before small ones, which the expected lists follow.
std::vector<std::string> FileNames(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Follows symbolic links and drops the file type bits. A file that cannot be examined gives 0,
// which none of the expected modes equals.
mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// Sets the process's umask for a scope.
class ScopedUmask {
public:
    // umask() sets the new mask and returns the old one in a single call, which is what the
    // destructor puts back. The mask belongs to the whole process, so a copy of the object would
    // restore it too early.
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

// The stream-selector accessors of a device module's register map, whose
// selector starts at -1 as a device module's does.
struct FakeRegisterMap {
    std::vector<std::string> calls;
    int64_t selector = -1;
    // Plays both steps of a register read: a null buffer asks for the size, which is 8, and any
    // other buffer receives the selector. The log tells the two apart.
    int32_t GetStreamSelector_Reg(void* buffer, size_t* size)
    {
        calls.push_back(buffer == nullptr ? "get size " + std::to_string(*size) : "get");
        if (buffer != nullptr)
            std::memcpy(buffer, &selector, sizeof selector);
        *size = 8;
        return 0;
    }
    // Reads the value as unsigned, so -1 is logged as 18446744073709551615. The result is not zero
    // although the value was taken; the tests expect the store to carry on regardless.
    int32_t SetStreamSelector_Reg(const void* buffer, size_t* size)
    {
        uint64_t value = 0;
        std::memcpy(&value, buffer, sizeof(value));
        calls.push_back("set " + std::to_string(value) + " size " + std::to_string(*size));
        return -1017;
    }
};

// A store in a process of its own, made, used and destroyed step by step at
// the parent's command, so that two processes' stores can overlap in any
// order. Each step returns once the child has done it.
class StoreProcess {
public:
    // Makes one pipe for commands and one for replies, then forks. The child closes the ends it
    // does not use; if it kept the write end of its command pipe, it would never see the end of
    // file that tells it to stop. A later StoreProcess inherits the earlier one's write end, so
    // the later one must be destroyed first, as happens with locals.
    StoreProcess()
    {
        int commands[2];
        int replies[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::close(commands[1]);
            ::close(replies[0]);
            // Does not return, so the child never gets back into the test that made it.
            Serve(commands[0], replies[1]);
        }
        ::close(commands[0]);
        ::close(replies[1]);
        m_commands = commands[1];
        m_replies = replies[0];
    }
    // The child leaves its loop at the end of file, and the wait then collects it, so that no
    // child outlives its test.
    ~StoreProcess()
    {
        ::close(m_commands); // end of file ends the child
        ::close(m_replies);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    StoreProcess(const StoreProcess&) = delete;
    StoreProcess& operator=(const StoreProcess&) = delete;

    // Makes the store: the file is read.
    void Open() { Command("open"); }
    // Records a stream selector written for the camera.
    void Record(const std::string& serial, int64_t value) { Command("record " + serial + " " + std::to_string(value)); }
    // Opens the camera: its recorded value is applied, or the device's recorded.
    void OpenCamera(const std::string& serial) { Command("camera " + serial); }
    // Destroys the store: the file is written if need be.
    void Close() { Command("close"); }

private:
    // Sends one line and blocks until the child answers with a single byte. This keeps the steps
    // of two processes in the order in which the test calls them. A child that has died gives an
    // end of file instead of the byte, and the assertion names the command.
    void Command(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_commands, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        char done = 0;
        ASSERT_EQ(::read(m_replies, &done, 1), 1) << "the store's process ended at: " << line;
    }

    // The child's loop: it gathers bytes up to a line break, carries the command out and then
    // answers. It ends with _exit(), which runs no destructors or exit handlers of the copied test
    // program, so a store that was not closed by command is not written.
    [[noreturn]] static void Serve(int commands, int replies)
    {
        std::unique_ptr<Persist> store;
        std::string line;
        char c = 0;
        while (::read(commands, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            // Words that a command does not have leave the serial empty and the value 0, so one
            // way of parsing serves all commands. Recording and opening a camera need a store, so
            // "open" must come first.
            std::istringstream words(line);
            std::string verb, serial;
            int64_t value = 0;
            words >> verb >> serial >> value;
            if (verb == "open") {
                store = std::make_unique<Persist>("persist.json");
            } else if (verb == "record") {
                store->UpdateConfig(serial, Persist::kStreamSelectorAddress, &value, sizeof value);
            } else if (verb == "camera") {
                FakeRegisterMap map;
                store->ConfigureDevice(serial, &map);
            } else if (verb == "close") {
                store.reset();
            }
            line.clear();
            // Sent after the step is complete, which is what lets the parent rely on its effects.
            if (::write(replies, "k", 1) != 1)
                break;
        }
        ::_exit(0);
    }

    pid_t m_pid = -1;
    int m_commands = -1;
    int m_replies = -1;
};

// The directory is a member, so each test has an empty one as its working directory, and the
// relative name persist.json means a file in it.
class PersistTest : public ::testing::Test {
protected:
    logtest::ScopedWorkDir m_dir;

    std::unique_ptr<Persist> Open(const std::string& content)
    {
        writeFile("persist.json", content);
        return std::make_unique<Persist>("persist.json");
    }
    // Each call uses a new map, so the log holds this one configuration.
    std::vector<std::string> Configure(Persist& store, const std::string& serial)
    {
        FakeRegisterMap map;
        store.ConfigureDevice(serial, &map);
        return map.calls;
    }
    // The size can be set apart from the value in order to pass a write that is too short.
    static void WriteSelector(Persist& store, const std::string& serial, int64_t value, size_t size = 8)
    {
        store.UpdateConfig(serial, Persist::kStreamSelectorAddress, &value, size);
    }
};

// There is no file and no known camera, so the device's own selector, -1 here, is read and
// recorded. Nothing is set on the device, which already has that value.
TEST_F(PersistTest, UnknownCameraIsRecordedWithTheSelectorTheDeviceHasAndNothingApplied)
{
    auto store = std::make_unique<Persist>("persist.json");
    EXPECT_EQ(Configure(*store, "SN1"), std::vector<std::string>{"get"});
    store.reset();
    EXPECT_EQ(readFile("persist.json"), R"({"SN1":{"StreamSelector":-1}})");
}

TEST_F(PersistTest, RecordedValuesAreAppliedThroughTheRegisterMap)
{
    struct Case {
        const char* file;
        std::vector<std::string> calls;
    };
    // A known camera is first asked for the register's size, starting from 0, and then set with
    // the 8 it reported. Fractions are cut, so 1.9 becomes 1, and a line break within a number
    // vanishes, so 1 and 2 become 12. A missing selector, a text, a number too large for the
    // register or an entry that is no object leads to no call at all.
    const Case cases[] = {
        {R"({"SN1":{"StreamSelector":2}})", {"get size 0", "set 2 size 8"}},
        {R"({"SN1":{"StreamSelector":1.9}})", {"get size 0", "set 1 size 8"}},
        {R"({"SN1":{"StreamSelector":-1}})", {"get size 0", "set 18446744073709551615 size 8"}},
        {"{\"SN1\":{\"StreamSelector\":1\n2}}", {"get size 0", "set 12 size 8"}},
        {R"({"SN1":{"Other":5}})", {}},
        {R"({"SN1":{"StreamSelector":"two"}})", {}},
        {R"({"SN1":{"StreamSelector":1e300}})", {}},
        {R"({"SN1":null})", {}},
        {R"({"SN1":[]})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto store = Open(c.file);
        EXPECT_EQ(Configure(*store, "SN1"), c.calls);
        store.reset();
        EXPECT_EQ(readFile("persist.json"), c.file) << "applying changes nothing: the file is not rewritten";
    }
}

TEST_F(PersistTest, PortWritesAreRecordedForTheStreamSelectorOnly)
{
    auto store = std::make_unique<Persist>("persist.json");
    WriteSelector(*store, "SN1", 3);
    WriteSelector(*store, "SN2", 5, 4); // shorter than the register: not recorded
    // The value is complete but belongs to another address; the address that counts is 0x1800, as
    // the two checks below show. The null value after it is passed over too.
    store->UpdateConfig("SN3", 0x1808, "\x01\0\0\0\0\0\0\0", 8);
    store->UpdateConfig("SN4", Persist::kStreamSelectorAddress, nullptr, 8);
    EXPECT_TRUE(store->IsSaveable(0x1800));
    EXPECT_FALSE(store->IsSaveable(0x1808));
    store.reset();
    EXPECT_EQ(readFile("persist.json"), R"({"SN1":{"StreamSelector":3}})");

    // The second store has to find the value through the file, which closes the circle from port
    // write to device.
    store = std::make_unique<Persist>("persist.json");
    EXPECT_EQ(Configure(*store, "SN1"), (std::vector<std::string>{"get size 0", "set 3 size 8"}));
}

// Recording a value for one camera replaces just that member. Unknown members are kept, and so is
// the 1.9 of the other camera, which is not cut to 1 on the way; merely the layout and the order
// of the keys change.
TEST_F(PersistTest, OtherMembersSurviveCompactAndInKeyOrder)
{
    auto store = Open("{ \"b\": {\"x\": [1, 2]},\n  \"a\": {\"z\": \"t\", \"StreamSelector\": 1.9} }\n");
    WriteSelector(*store, "b", 4);
    store.reset();
    EXPECT_EQ(readFile("persist.json"), R"({"a":{"StreamSelector":1.9,"z":"t"},"b":{"StreamSelector":4,"x":[1,2]}})");
}

TEST_F(PersistTest, UnusableFilesGiveAnEmptyStore)
{
    // Covers text that breaks off, text that is no JSON, JSON whose top level is no object, and an
    // object with something behind it.
    for (const char* content : {"{\"SN1\":", "not json", "[1,2,3]", "{} trailing"}) {
        SCOPED_TRACE(content);
        auto store = Open(content);
        EXPECT_EQ(store->Document(), nlohmann::json::object());
        EXPECT_EQ(Configure(*store, "SN1"), kOnlyRead);
    }
    // null counts as readable, and the document stays null until the first recorded value turns it
    // into an object.
    auto store = Open("null");
    EXPECT_TRUE(store->Document().is_null());
    WriteSelector(*store, "SN9", 7);
    store.reset();
    EXPECT_EQ(readFile("persist.json"), R"({"SN9":{"StreamSelector":7}})");
}

TEST_F(PersistTest, UnusableFileIsKeptAsItIsWhenNothingIsRecorded)
{
    // Nested far deeper than the store's shape: writing it back would recurse
    // once per level and overflow the stack.
    const std::string deep = R"({"SN":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    // The outer object counts as a level as well, so kMaxNesting arrays inside it are one too
    // many, and one array fewer, below, is just accepted.
    const std::string tooDeepByOne =
        R"({"SN":)" + std::string(Persist::kMaxNesting, '[') + std::string(Persist::kMaxNesting, ']') + "}";
    for (const std::string& content : {kTrailingComma, std::string("not json"), std::string("[1,2,3]"), deep,
                                       tooDeepByOne}) {
        SCOPED_TRACE(content.substr(0, 60));
        auto store = Open(content);
        EXPECT_EQ(store->Document(), nlohmann::json::object());
        // With a missing file the device's selector would be recorded here. Doing so now would
        // mean replacing a file that the user may still want to repair.
        EXPECT_EQ(Configure(*store, "SN1"), kOnlyRead) << "an opened camera records no value of its own";
        store.reset();
        EXPECT_EQ(readFile("persist.json"), content);
        // The lock file is the one thing added: there is no copy set aside and no temporary file.
        EXPECT_EQ(FileNames(m_dir.path()), (std::vector<std::string>{kLockFile, "persist.json"}));
    }
    const std::string deepestKept =
        R"({"SN":)" + std::string(Persist::kMaxNesting - 1, '[') + std::string(Persist::kMaxNesting - 1, ']') + "}";
    EXPECT_EQ(Open(deepestKept)->Document().dump(), deepestKept) << "the nesting limit leaves room for other values";
}

TEST_F(PersistTest, FirstRecordedValueMovesAnUnusableFileAside)
{
    // A real logger and a capture are set up because the two warnings are part of what is checked.
    const int quarnIn = logtest::basePort(1);
    writeFile("tavix_log.conf", logtest::producerConfig(quarnIn));
    GLogger logger;
    logtest::Capture capture(quarnIn);
    // Takes the first name for a file set aside, so the store has to look for a free one and ends
    // at .bad.1.
    writeFile("persist.json.bad", "set aside before");
    auto store = Open(kTrailingComma);
    // The file is moved at once, while the store is still alive, as the next two checks show. The
    // second value finds nothing left to move, hence two warnings in all: one from loading and one
    // from moving.
    WriteSelector(*store, "SN3", 4);
    EXPECT_EQ(readFile("persist.json.bad"), "set aside before") << "an earlier file set aside stays";
    EXPECT_EQ(readFile("persist.json.bad.1"), kTrailingComma);
    WriteSelector(*store, "SN3", 5);
    store.reset();
    EXPECT_EQ(readFile("persist.json"), R"({"SN3":{"StreamSelector":5}})");
    EXPECT_EQ(FileNames(m_dir.path()), (std::vector<std::string>{kLockFile, "persist.json", "persist.json.bad",
                                                                 "persist.json.bad.1", "tavix_log.conf"}));

    const std::vector<std::string> warnings = capture.texts();
    ASSERT_EQ(warnings.size(), 2u);
    // The warnings name the absolute path, although the store was given a relative one.
    const std::string path = (std::filesystem::current_path() / "persist.json").string();
    EXPECT_NE(warnings[0].find("Persist " + path + " is not JSON: it is kept as it is"), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("Persist " + path + " is not JSON: moved to " + path + ".bad.1"), std::string::npos)
        << warnings[1];
}

TEST_F(PersistTest, FilesThatAreNotRegularOrTooLargeAreNeitherReadNorReplaced)
{
    const std::string usable = R"({"SN1":{"StreamSelector":2}})";
    for (const auto& file : quarn::test::kHostileFiles) {
        SCOPED_TRACE(file.label);
        // The usable text goes in where the kind of file can hold it, so a store that read it
        // would show SN1 instead of an empty document.
        quarn::test::MakeHostileFile(file.kind, "persist.json", usable, regularfile::kConfigLimit);
        const auto status = std::filesystem::status("persist.json");
        std::unique_ptr<Persist> store;
        {
            // Loading must not wait for a writer on a FIFO; a hang becomes a failure after 20
            // seconds.
            sdk_test::DeadlockWatchdog watchdog(std::string("loading ") + file.label, std::chrono::seconds(20));
            store = std::make_unique<Persist>("persist.json");
        }
        EXPECT_EQ(store->Document(), nlohmann::json::object());
        EXPECT_EQ(Configure(*store, "SN1"), kOnlyRead);
        store.reset();
        EXPECT_EQ(std::filesystem::status("persist.json").type(), status.type());
        // The oversized file is one byte above the limit and begins with usable JSON, so its size
        // alone is the reason to refuse it. It must come through unshortened.
        if (file.kind == quarn::test::HostileFile::Oversized) {
            EXPECT_EQ(std::filesystem::file_size("persist.json"), regularfile::kConfigLimit + 1);
            EXPECT_EQ(readFile("persist.json").substr(0, usable.size()), usable);
        }
    }
}

TEST_F(PersistTest, WrittenAtomicallyIntoTheDirectoryItWasReadFrom)
{
    auto store = std::make_unique<Persist>("persist.json");
    WriteSelector(*store, "SN1", 1);
    {
        // Changes the working directory while the store is open. The store has to remember the
        // full path from its construction; the relative name would now lead into the other
        // directory.
        logtest::ScopedWorkDir elsewhere;
        store.reset();
        EXPECT_FALSE(std::filesystem::exists("persist.json")) << "not into the new working directory";
    }
    EXPECT_EQ(readFile("persist.json"), R"({"SN1":{"StreamSelector":1}})");
    EXPECT_EQ(FileNames(m_dir.path()), (std::vector<std::string>{kLockFile, "persist.json"}))
        << "no temporary file is left behind";
}

TEST_F(PersistTest, ANewStoreFollowsTheUmaskAndAnExistingOneKeepsItsMode)
{
    enum class Existing { kNone, kFile, kLinkOutOfTheFolder };
    struct Case {
        const char* label;
        mode_t umask;
        Existing existing;
        mode_t existingMode;
        mode_t expectedMode;
    };
    // A new file gets 0666 less the umask: 0644 for 022 and 0600 for 077. An existing file's mode
    // wins over the umask, so 0640 stays even under 077, which would have cut it to 0600, and a
    // private 0600 is not opened up by 022.
    const Case cases[] = {
        {"new store, umask 022", 022, Existing::kNone, 0, 0644},
        {"new store, umask 077", 077, Existing::kNone, 0, 0600},
        {"0600 store, umask 022", 022, Existing::kFile, 0600, 0600},
        {"0640 store, umask 077", 077, Existing::kFile, 0640, 0640},
        {"0600 store through a link, umask 077", 077, Existing::kLinkOutOfTheFolder, 0600, 0600},
        {"0640 store through a link, umask 022", 022, Existing::kLinkOutOfTheFolder, 0640, 0640},
    };
    const std::string source = R"({"SN1":{"StreamSelector":2}})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const quarn::test::TemporaryDirectory outside("quarn-persist-outside", false);
        const std::string target = (outside.Path() / "persist.json").string();
        // Clears what the row before left. If the name were a link, the link itself would be
        // removed and not its target.
        std::filesystem::remove("persist.json");
        if (c.existing == Existing::kFile) {
            writeFile("persist.json", source);
            ::chmod("persist.json", c.existingMode);
        } else if (c.existing == Existing::kLinkOutOfTheFolder) {
            writeFile(target, source);
            ::chmod(target.c_str(), c.existingMode);
            std::filesystem::create_symlink(target, "persist.json");
        }
        // Set after the source files are made, so that it bears on the store's own write.
        const ScopedUmask umask(c.umask);
        auto store = std::make_unique<Persist>("persist.json");
        WriteSelector(*store, "SN2", 5);
        store.reset();

        EXPECT_EQ(ModeOf("persist.json"), c.expectedMode);
        // symlink_status() does not follow links: where a link stood, there must now be a regular
        // file of its own.
        EXPECT_EQ(std::filesystem::symlink_status("persist.json").type(), std::filesystem::file_type::regular);
        const std::string written = readFile("persist.json");
        // Values from an existing file are merged with the new one, also when the file was reached
        // through a link.
        EXPECT_EQ(written, c.existing == Existing::kNone ? R"({"SN2":{"StreamSelector":5}})"
                                                         : R"({"SN1":{"StreamSelector":2},"SN2":{"StreamSelector":5}})");
        if (c.existing == Existing::kLinkOutOfTheFolder) {
            EXPECT_EQ(readFile(target), source) << "the link's target is read, never written";
            EXPECT_EQ(ModeOf(target), c.existingMode);
        }
    }
}

// Three left-over files differ in one respect each: one is an abandoned temporary, one is locked
// and so still in use, and one belongs to another file by its name. The first alone may go.
TEST_F(PersistTest, ASuccessfulWriteRemovesTheTemporariesOfKilledWritesOnly)
{
    writeFile(".persist.json.Ab12Cd", R"({"SN1":)"); // left by a write killed before its rename
    writeFile(".persist.json.Xy34Zw", "{}");         // a write in progress in another process ...
    const int inProgress = ::open(".persist.json.Xy34Zw", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inProgress, 0);
    // A flock() lock belongs to the opened file, not to the process, so the store meets it as a
    // conflict even though the same process holds it. That lets the test play the other writer by
    // itself.
    ASSERT_EQ(::flock(inProgress, LOCK_EX), 0); // ... holds its temporary file locked
    writeFile(".TavixGentl.cfg.Ab12Cd", "another file's");

    auto store = std::make_unique<Persist>("persist.json");
    WriteSelector(*store, "SN1", 1);
    store.reset();
    EXPECT_EQ(FileNames(m_dir.path()),
              (std::vector<std::string>{".TavixGentl.cfg.Ab12Cd", ".persist.json.Xy34Zw", kLockFile, "persist.json"}));
    EXPECT_EQ(readFile("persist.json"), R"({"SN1":{"StreamSelector":1}})");
    ::close(inProgress);
}

// Two applications in one folder, each with its own camera: whichever closes
// last, the store keeps both cameras' values and what else it held.
TEST_F(PersistTest, TwoProcessesWithOverlappingStoresKeepEachOthersValues)
{
    for (const bool firstOpenedClosesFirst : {true, false}) {
        SCOPED_TRACE(firstOpenedClosesFirst ? "the first opened closes first" : "the last opened closes first");
        writeFile("persist.json", R"({"CAMX":{"StreamSelector":0},"CAMZ":{"StreamSelector":2}})");
        StoreProcess first;
        StoreProcess second;
        first.Open();
        second.Open();
        first.Record("CAMX", 1);
        second.Record("CAMY", 3);
        (firstOpenedClosesFirst ? first : second).Close();
        (firstOpenedClosesFirst ? second : first).Close();
        EXPECT_EQ(readFile("persist.json"),
                  R"({"CAMX":{"StreamSelector":1},"CAMY":{"StreamSelector":3},"CAMZ":{"StreamSelector":2}})");
    }
}

// A store that changed nothing writes nothing: neither its stale copy over
// what another process wrote meanwhile, nor its own copy over a hand-edited
// file.
TEST_F(PersistTest, AProcessThatChangedNothingLeavesTheFileUntouched)
{
    // The spaces and the line break at the end would be lost in a rewrite, so equal text shows
    // that none took place.
    const std::string handEdited = "{ \"CAMY\": {\"StreamSelector\": 1} }\n";
    writeFile("persist.json", handEdited);
    StoreProcess unchanged;
    unchanged.Open();
    unchanged.OpenCamera("CAMY"); // known: its value is applied, nothing recorded
    unchanged.Close();
    EXPECT_EQ(readFile("persist.json"), handEdited);

    // This store reads the file before the other one writes, so its copy lacks CAMX and is out of
    // date when it closes.
    StoreProcess idle;
    StoreProcess writer;
    idle.Open();
    idle.OpenCamera("CAMY");
    writer.Open();
    writer.Record("CAMX", 4);
    writer.Close();
    const std::string written = R"({"CAMX":{"StreamSelector":4},"CAMY":{"StreamSelector":1}})";
    ASSERT_EQ(readFile("persist.json"), written);
    // A write puts a new file in place of the old one, which changes the inode. Comparing inodes
    // therefore notices even a rewrite with the same bytes.
    struct stat before {};
    ASSERT_EQ(::stat("persist.json", &before), 0);
    idle.Close();
    struct stat after {};
    ASSERT_EQ(::stat("persist.json", &after), 0);
    EXPECT_EQ(readFile("persist.json"), written);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not replaced";
}

// Two processes closing stores at the same time, over and over, each with its
// own camera: every write reads the file under the store's lock, so no write
// takes back a value that another process wrote before it.
TEST_F(PersistTest, ConcurrentWritesOfTheStoreLoseNoValue)
{
    constexpr int kRounds = 40;
    // The largest value seen so far for each camera. The writers count upwards, so a value that
    // falls below its mark was overwritten with an older one.
    std::map<std::string, int64_t> highest;
    std::string lost;
    const bool saved = quarn::test::SaveConcurrently(
        [](int writer) {
            // Each writer runs in its own process and so has its own counter, going from 0 to 39.
            // The store is made and destroyed in each round, so every round is a full read and
            // write.
            static int64_t round = 0;
            Persist store("persist.json");
            const int64_t value = round++;
            store.UpdateConfig("CAM" + std::to_string(writer), Persist::kStreamSelectorAddress, &value, sizeof value);
        },
        kRounds,
        [&] {
            const nlohmann::json document = nlohmann::json::parse(readFile("persist.json"), nullptr, false);
            // Parsing is asked not to throw, so a file that does not exist yet comes back as
            // discarded.
            if (document.is_discarded()) {
                return; // not written yet
            }
            for (const auto& [camera, value] : highest) {
                // A camera that was seen before and is now missing counts as -1, which is below
                // any value written, so a dropped entry is reported as well. The first loss is the
                // one kept for the message.
                const int64_t now = document.contains(camera) ? document[camera]["StreamSelector"].get<int64_t>() : -1;
                if (now < value && lost.empty())
                    lost = camera + " went back from " + std::to_string(value) + " to " + std::to_string(now);
            }
            for (const auto& [camera, entry] : document.items())
                highest[camera] = std::max(highest[camera], entry["StreamSelector"].get<int64_t>());
        });
    EXPECT_TRUE(saved);
    EXPECT_EQ(lost, "");
    // The last round writes 39 for each camera, and both values must be there whichever process
    // finished last.
    EXPECT_EQ(readFile("persist.json"),
              R"({"CAM0":{"StreamSelector":)" + std::to_string(kRounds - 1) + R"(},"CAM1":{"StreamSelector":)" +
                  std::to_string(kRounds - 1) + "}}");
}

// The JSON library throws by default when it writes text that is not UTF-8, and an exception that
// leaves a destructor ends the process. The serial has to be made writable somehow.
TEST_F(PersistTest, SerialNumberThatIsNotUtf8NeverThrows)
{
    auto store = std::make_unique<Persist>("persist.json");
    WriteSelector(*store, std::string("SN\xff\xfe", 4), 2);
    EXPECT_NO_THROW(store.reset());
    const nlohmann::json written = nlohmann::json::parse(readFile("persist.json"));
    // The form that the key takes in the file is left open; what counts is that the file is valid
    // JSON with one entry and the recorded value.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.begin().value()["StreamSelector"], 2);
}

} // namespace
