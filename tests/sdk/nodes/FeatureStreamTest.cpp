/*
 * Checks that Quarn::FeatureStream saves a node map's features as text and sets them again from
 * such text. A test typically builds a Fixture, whose node map works on a memory port, then writes
 * or plants a file in its own temporary directory. It then compares the file's text, the node
 * values, or the string that Outcome makes of the call's result. An expected file is a marker line
 * followed by one line per feature, with a tab between name and value. Messages are compared word
 * for word, so a change of wording in the library needs the same change here.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "Quarn/FeatureStream.h"
#include "Quarn/GenApiCustom.h"
#include "common/RegularFile.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "support/HostileFiles.h"

namespace {

using GenICam::gcstring;
using nodetest::Fixture;
using nodetest::Outcome;

// Checked by the compiler: if the stream becomes copyable, this file no longer builds.
static_assert(!std::is_copy_constructible_v<Quarn::FeatureStream>);
static_assert(!std::is_copy_assignable_v<Quarn::FeatureStream>);

// Kept without a line end because the tests put LF, CR LF or CR after it.
const std::string kMarker = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}";

// GoogleTest makes a new object for each test, so each gets its own directory and fixed file names
// such as all.txt cannot collide between tests or parallel runs.
class FeatureStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array, and
        // m_directory may be taken from it only after the call.
        char pattern[] = "/tmp/quarn-features-XXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // its directory.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    std::string Path(const std::string& name) const { return m_directory + "/" + name; }
    static std::string Contents(const std::string& path)
    {
        // A file that cannot be opened gives an empty string, so it shows up as a failed
        // comparison in the caller.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Float gets 2.5 on each call, so only the other three values can tell a restored state from
    // an overwritten one.
    static void SetValues(GenApi::INodeMap* map, int64_t integer, const char* entry, const char* text)
    {
        Quarn::SetNodeValue<int64_t>(map, "Int", integer);
        Quarn::SetNodeValue<gcstring>(map, "Enum", entry);
        Quarn::SetNodeValue<gcstring>(map, "Str", text);
        Quarn::SetNodeValue<double>(map, "Float", 2.5);
    }

    std::string m_directory;
};

TEST_F(FeatureStreamTest, AFileWrittenFromANodeMapRestoresIt)
{
    Fixture f;
    SetValues(f.map.get(), 10, "On", "abc");
    Quarn::FeatureStream out(f.map.get());
    out.Write(Path("all.txt"));
    const std::string written = Contents(Path("all.txt"));
    // rfind from position 0 can match only at the very start, which makes this a "starts with"
    // check.
    EXPECT_EQ(written.rfind(kMarker + "\n", 0), 0u) << written;
    // The line feeds on both sides tie the match to a whole line: a longer name ending in Int or a
    // value such as 100 does not match.
    EXPECT_NE(written.find("\nInt\t10\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\nEnum\tOn\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("IntRO"), std::string::npos) << "read-only features are not stored: " << written;

    // All three values checked below are changed first, so they can be right again only if Read
    // set them.
    SetValues(f.map.get(), 20, "Off", "xyz");
    Quarn::FeatureStream in(f.map.get());
    in.Read(Path("all.txt"));
    EXPECT_EQ(Quarn::GetNodeValue<int64_t>(f.map.get(), "Int"), 10);
    EXPECT_EQ(Quarn::GetNodeValue<gcstring>(f.map.get(), "Enum"), "On");
    EXPECT_EQ(Quarn::GetNodeValue<gcstring>(f.map.get(), "Str"), "abc");

    // Writing twice stores each feature once.
    out.Write(Path("again.txt"));
    const std::string again = Contents(Path("again.txt"));
    // The first and the last match are at the same position, which rules out a second Int line.
    EXPECT_EQ(again.find("\nInt\t"), again.rfind("\nInt\t")) << again;
}

TEST_F(FeatureStreamTest, SelectedFeaturesAloneAreWrittenAndFailedSelectionsKeepTheMode)
{
    Fixture f;
    SetValues(f.map.get(), 10, "On", "abc");
    Quarn::FeatureStream stream(f.map.get());
    const std::string notFound = "InvalidArgumentException: Selected feature Missing not found (FeatureStream, Select)";
    EXPECT_EQ(Outcome([&] { stream.Select("Missing"); }), notFound);
    // Str was never selected, so finding it shows that the failed Select did not switch the stream
    // to writing a selection only.
    stream.Write(Path("still-all.txt"));
    EXPECT_NE(Contents(Path("still-all.txt")).find("\nStr\t"), std::string::npos);

    // Int is accepted and the chain throws at Missing. As this stream has now been given Int, the
    // exact file check below uses a new one.
    EXPECT_EQ(Outcome([&] { stream << "Int" << "Missing"; }), notFound);
    EXPECT_EQ(Outcome([&] { stream.Select("Device"); }),
              "InvalidArgumentException: Selected feature Device not found (FeatureStream, Select)")
        << "a port has no value to store";
    // A node that exists but may not be stored gives a LogicalErrorException, unlike the
    // InvalidArgumentException for one that counts as not found.
    EXPECT_EQ(Outcome([&] { stream << "Plain"; }),
              "LogicalErrorException: Selected feature Plain not streamable (FeatureStream, Select)");
    EXPECT_EQ(Outcome([&] { stream.Select("Values"); }),
              "LogicalErrorException: Selected feature Values not streamable (FeatureStream, Select)");
    Quarn::FeatureStream selected(f.map.get());
    EXPECT_EQ(&(selected << "Int" << "Enum"), &selected);
    selected.Write(Path("selected.txt"));
    // The whole text is compared: Str and Float were set too and must not appear.
    EXPECT_EQ(Contents(Path("selected.txt")), kMarker + "\nInt\t10\nEnum\tOn\n");
}

TEST_F(FeatureStreamTest, FailuresAreReported)
{
    Fixture f;
    Quarn::FeatureStream stream(f.map.get());
    EXPECT_EQ(Outcome([&] { stream.Write(Path("missing-dir/out.txt")); }),
              "RuntimeException: Unable to open feature file " + Path("missing-dir/out.txt") +
                  " for writing: No such file or directory (FeatureStream, Write)");
    EXPECT_FALSE(std::filesystem::exists(Path("missing-dir")));

    const std::string noMarker =
        "The stream is not a GenApi feature stream since it is missing the magic GUID in the first line";
    // With this flag the expected text has neither the exception class in front nor the source and
    // function behind.
    const bool genApiText = false;
    // A file that does not exist is reported like one without the marker, not as a failure to
    // open.
    EXPECT_EQ(Outcome([&] { stream.Read(Path("none.txt")); }, genApiText), noMarker);
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before Read opens it.
    std::ofstream(Path("plain.txt")) << "Int\t4\n";
    EXPECT_EQ(Outcome([&] { stream.Read(Path("plain.txt")); }, genApiText), noMarker);

    // Every feature that can be set is set; the others are named.
    std::ofstream(Path("partly.txt")) << kMarker << "\nUnknown\t1\nInt\t6\nIntRO\t3\n";
    // Unknown fails before Int is reached and IntRO after it, so a Read that stopped at the first
    // error would leave Int unset and IntRO unnamed.
    const std::string outcome = Outcome([&] { stream.Read(Path("partly.txt")); });
    EXPECT_EQ(outcome.rfind("RuntimeException: Unable to restore features from " + Path("partly.txt") +
                                ": Node 'Unknown' not existing; Node 'IntRO' not writable",
                            0),
              0u)
        << outcome;
    EXPECT_EQ(Quarn::GetNodeValue<int64_t>(f.map.get(), "Int"), 6);
}

TEST_F(FeatureStreamTest, ReadSetsNeitherCommandsNorFeaturesKeptOutOfFeatureFiles)
{
    Fixture f;
    std::ofstream(Path("planted.txt")) << kMarker << "\nCmd\t1\nPlain\t5\nInt\t6\n";
    Quarn::FeatureStream stream(f.map.get());
    EXPECT_EQ(Outcome([&] { stream.Read(Path("planted.txt")); }),
              "RuntimeException: Unable to restore features from " + Path("planted.txt") +
                  ": Node 'Cmd' not streamable; Node 'Plain' not streamable (FeatureStream, Read)");
    // ExecuteNode on Cmd leaves 0, 0, 0, 7 in these four bytes, as NodeAccessTest.cpp checks.
    EXPECT_EQ(f.port.Peek(0x50, 4), std::vector<uint8_t>(4, 0)) << "the command did not run";
    EXPECT_EQ(Quarn::GetNodeValue<int64_t>(f.map.get(), "Plain"), 3);
    EXPECT_EQ(Quarn::GetNodeValue<int64_t>(f.map.get(), "Int"), 6);
}

TEST_F(FeatureStreamTest, EveryKindOfLineEndIsRead)
{
    const std::pair<const char*, const char*> lineEnds[] = {{"LF", "\n"}, {"CR LF", "\r\n"}, {"CR", "\r"}};
    for (const auto& [name, end] : lineEnds) {
        SCOPED_TRACE(name);
        // A new Fixture for each line end, so values set in an earlier pass cannot satisfy the
        // checks.
        Fixture f;
        const std::string path = Path("line-ends.txt");
        // With CR alone the file holds no LF at all, so a reader that splits only at LF would see
        // a single line.
        std::ofstream(path) << kMarker << end << "Int\t10" << end << "Enum\tOn" << end << "Str\tabc" << end;
        Quarn::FeatureStream stream(f.map.get());
        EXPECT_EQ(Outcome([&] { stream.Read(path); }), "ok");
        EXPECT_EQ(Quarn::GetNodeValue<int64_t>(f.map.get(), "Int"), 10);
        EXPECT_EQ(Quarn::GetNodeValue<gcstring>(f.map.get(), "Enum"), "On");
        EXPECT_EQ(Quarn::GetNodeValue<gcstring>(f.map.get(), "Str"), "abc");
    }
}

TEST_F(FeatureStreamTest, ReadRefusesFilesThatAreNotRegularOrTooLarge)
{
    Fixture f;
    Quarn::FeatureStream stream(f.map.get());
    const std::string path = Path("features.txt");
    for (const auto& file : quarn::test::kHostileFiles) {
        SCOPED_TRACE(file.label);
        quarn::test::MakeHostileFile(file.kind, path, kMarker + "\nInt\t6\n", regularfile::kFeatureFileLimit);
        std::string outcome;
        {
            // The inner scope ends the watchdog right after Read, so its 20 seconds cover that
            // call and not the checks.
            sdk_test::DeadlockWatchdog watchdog(std::string("reading ") + file.label, std::chrono::seconds(20));
            outcome = Outcome([&] { stream.Read(path); });
        }
        EXPECT_EQ(outcome.rfind("RuntimeException: Unable to read feature file " + path + ": it " + file.problem, 0),
                  0u)
            << outcome;
        EXPECT_EQ(Quarn::GetNodeValue<int64_t>(f.map.get(), "Int"), 0) << "nothing was set";
    }
}

TEST_F(FeatureStreamTest, WriteSavesWhatItCanAndNamesTheFeaturesThatFailToRead)
{
    // Broken claims to be readable and writable, but its value matches none of its entries.
    genapi_test::MemoryPort port;
    // Broken stands between two good features, so finding After in the file shows that Write went
    // on past the failure.
    genapi_test::NodeMapPtr map = genapi_test::MapFromXml(genapi_test::Description(
        "<Integer Name=\"Before\"><Streamable>Yes</Streamable><Value>1</Value></Integer>\n"
        "<Enumeration Name=\"Broken\"><Streamable>Yes</Streamable><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry>"
        "<Value>5</Value></Enumeration>\n"
        "<Integer Name=\"After\"><Streamable>Yes</Streamable><Value>2</Value></Integer>\n"));
    // port is declared before map and so outlives the map connected to it.
    map->Connect(&port);
    Quarn::FeatureStream stream(map.get());
    const std::string outcome = Outcome([&] { stream.Write(Path("partial.txt")); });
    EXPECT_EQ(outcome.rfind("RuntimeException: Unable to save every feature to " + Path("partial.txt") +
                                ": Node 'Broken': ",
                            0),
              0u)
        << outcome;
    EXPECT_EQ(Contents(Path("partial.txt")), kMarker + "\nBefore\t1\nAfter\t2\n");
}

TEST_F(FeatureStreamTest, AStreamWithoutANodeMapWritesOnlyTheMarkerAndRefusesTheRest)
{
    Quarn::FeatureStream empty;
    empty.Write(Path("empty.txt"));
    EXPECT_EQ(Contents(Path("empty.txt")), kMarker + "\n");
    EXPECT_EQ(Outcome([&] { empty.Select("Int"); }),
              "InvalidArgumentException: Node map is null (FeatureStream, Select)");
    EXPECT_EQ(Outcome([&] { empty.Read(Path("empty.txt")); }),
              "InvalidArgumentException: Node map is null (FeatureStream, Read)");
    // Passing a null map differs from passing none: the default-constructed stream above writes
    // its marker, while this one refuses Write as well.
    Quarn::FeatureStream nullMap(nullptr);
    EXPECT_EQ(Outcome([&] { nullMap.Write(Path("null.txt")); }),
              "InvalidArgumentException: Node map is null (FeatureStream, Write)");
}

} // namespace
