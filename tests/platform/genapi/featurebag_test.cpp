/*
 * Tests CFeatureBag, which stores the streamable features of a node map as lines of name, tab and
 * value, and loads them into another map. Small devices are described in XML over register ports
 * held in memory, so results can be compared byte by byte. The tests follow the data from
 * StoreToBag or PersistFeature through the text stream to LoadFromBag, and cover limits, refused
 * input and failing features. Order matters: a selector line decides which register the lines
 * after it reach. FlatPort and Lut repeat the round trip for large lookup tables.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GenApi/GenApi.h"
#include "GenApiTestSupport.h"

namespace {

using genapi_test::Description;
using genapi_test::MapFromXml;
using genapi_test::MemoryPort;
using genapi_test::NodeMapPtr;

const std::string kStreamable = "<Streamable>Yes</Streamable>";

std::string Reg(const char* type, const char* name, const char* address, int length, const std::string& extra = kStreamable,
                const char* access = "RW")
{
    // An empty extra leaves the Streamable element out; the registers behind an enumeration,
    // boolean or selector are made that way, so that a value is stored once, under its feature's
    // name.
    return std::string("<") + type + " Name=\"" + name + "\">" + extra + "<Address>" + address + "</Address><Length>" +
           std::to_string(length) + "</Length><AccessMode>" + access +
           "</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></" + type + ">\n";
}

// Features of every streamable kind, two selectors, features that must not be stored
// (not streamable, read only) and a streamable node outside the category tree.
std::string BagDescription()
{
    // Gain and LUTValue move with their selectors through pIndex: with GainSelectorReg at 1, Gain
    // is at 0x200 + 1 * 4 = 0x204. Hidden appears in no category, so it is found only by a walk
    // that goes beyond the tree.
    return Description(
        "<Category Name=\"Root\"><pFeature>ImageFormat</pFeature><pFeature>Analog</pFeature></Category>\n"
        "<Category Name=\"ImageFormat\"><pFeature>Width</pFeature><pFeature>PixelFormat</pFeature>"
        "<pFeature>ReverseX</pFeature><pFeature>ExposureTime</pFeature><pFeature>DeviceUserID</pFeature>"
        "<pFeature>NotStreamed</pFeature><pFeature>SensorWidth</pFeature></Category>\n"
        "<Category Name=\"Analog\"><pFeature>GainSelector</pFeature><pFeature>Gain</pFeature>"
        "<pFeature>LUTIndex</pFeature><pFeature>LUTValue</pFeature></Category>\n" +
        Reg("IntReg", "Width", "0x100", 4) +
        "<Enumeration Name=\"PixelFormat\">" + kStreamable +
        "<EnumEntry Name=\"Mono8\"><Value>17301505</Value></EnumEntry>"
        "<EnumEntry Name=\"Mono16\"><Value>17825799</Value></EnumEntry><pValue>PixelFormatReg</pValue></Enumeration>\n" +
        Reg("IntReg", "PixelFormatReg", "0x104", 4, "") +
        "<Boolean Name=\"ReverseX\">" + kStreamable + "<pValue>ReverseXReg</pValue></Boolean>\n" +
        Reg("IntReg", "ReverseXReg", "0x108", 4, "") + Reg("FloatReg", "ExposureTime", "0x110", 8) +
        Reg("StringReg", "DeviceUserID", "0x120", 16) + Reg("IntReg", "NotStreamed", "0x160", 4, "") +
        Reg("IntReg", "SensorWidth", "0x170", 4, kStreamable, "RO") +
        "<Enumeration Name=\"GainSelector\">" + kStreamable +
        "<EnumEntry Name=\"All\"><Value>0</Value></EnumEntry><EnumEntry Name=\"Red\"><Value>1</Value></EnumEntry>"
        "<EnumEntry Name=\"Blue\"><Value>2</Value></EnumEntry><pValue>GainSelectorReg</pValue>"
        "<pSelected>Gain</pSelected></Enumeration>\n" +
        Reg("IntReg", "GainSelectorReg", "0x1F0", 4, "") +
        "<IntReg Name=\"Gain\">" + kStreamable +
        "<Address>0x200</Address><pIndex Offset=\"4\">GainSelectorReg</pIndex><Length>4</Length>"
        "<AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>\n"
        "<Integer Name=\"LUTIndex\">" + kStreamable +
        "<pValue>LUTIndexReg</pValue><Min>0</Min><Max>3</Max><pSelected>LUTValue</pSelected></Integer>\n" +
        Reg("IntReg", "LUTIndexReg", "0x1F4", 4, "") +
        "<IntReg Name=\"LUTValue\">" + kStreamable +
        "<Address>0x300</Address><pIndex Offset=\"4\">LUTIndexReg</pIndex><Length>4</Length>"
        "<AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>\n" +
        Reg("IntReg", "Hidden", "0x180", 4));
}

// Register ranges of the streamable features, selectors included.
const std::vector<std::pair<int64_t, size_t>> kStreamedRanges = {
    {0x100, 12}, {0x110, 8}, {0x120, 16}, {0x180, 4}, {0x1F0, 8}, {0x200, 12}, {0x300, 16}};

// Registers are little-endian: the bytes 0x80, 2, 0, 0 make 2 * 256 + 128 = 640, and 7, 0, 0x10, 1
// make 17825799, the value of Mono16.
void FillDevice(MemoryPort& port)
{
    port.Poke(0x100, {0x80, 2, 0, 0});
    port.Poke(0x104, {7, 0, 0x10, 1}); // Mono16
    port.Poke(0x108, {1, 0, 0, 0});
    port.Poke(0x110, {0, 0, 0, 0, 0, 0x88, 0xC3, 0x40}); // 10000.0
    port.Poke(0x120, {'c', 'a', 'm', ' ', '1', 0});
    // NotStreamed and SensorWidth get nonzero values here, so that a target still reading 0 after
    // loading proves they were not copied.
    port.Poke(0x160, {9, 0, 0, 0});
    port.Poke(0x170, {0, 8, 0, 0});
    port.Poke(0x180, {5, 0, 0, 0});
    port.Poke(0x1F0, {1, 0, 0, 0}); // GainSelector Red
    port.Poke(0x1F4, {2, 0, 0, 0}); // LUTIndex 2
    // One distinct value for each selector position, which exposes a value stored or loaded under
    // the wrong one.
    for (int i = 0; i < 3; ++i)
        port.Poke(0x200 + 4 * i, {static_cast<uint8_t>(10 + i), 0, 0, 0});
    for (int i = 0; i < 4; ++i)
        port.Poke(0x300 + 4 * i, {static_cast<uint8_t>(40 + i), 0, 0, 0});
}

struct Device {
    // Declared before map so that it outlives the map, which is connected to its address.
    MemoryPort port;
    NodeMapPtr map = MapFromXml(BagDescription());
    Device() { map->Connect(&port); }
    int64_t Int(const char* name) { return GenApi::CIntegerPtr(map->GetNode(name))->GetValue(); }
};

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/featurebag_XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line break and yields no empty line after the last one, so the expected
    // list needs no closing empty string.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(FeatureBag, RoundTripThroughAFileRestoresEveryStreamableFeature)
{
    Device source;
    FillDevice(source.port);
    GenApi::CFeatureBag bag;
    const int64_t stored = bag.StoreToBag(source.map.get(), -1, nullptr);

    TempDir dir;
    const std::string file = dir.File("features.txt");
    {
        // The block closes the file, which flushes it before it is read back.
        std::ofstream out(file);
        out << bag;
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // A selector is stepped through its values, each followed by the feature it selects, and a
    // last line puts back the value it had: Red for GainSelector and 2 for LUTIndex. That gives 5
    // plain lines, 3 * 2 + 1 = 7 for the gain, 4 * 2 + 1 = 9 for the table and 1 for Hidden, 22 in
    // all besides the marker line.
    const std::vector<std::string> expected = {
        "# {05D8C294-F295-4dfb-9D01-096BD04049F4}",
        "Width\t640", "PixelFormat\tMono16", "ReverseX\t1", "ExposureTime\t10000", "DeviceUserID\tcam 1",
        "GainSelector\tAll", "Gain\t10", "GainSelector\tRed", "Gain\t11", "GainSelector\tBlue", "Gain\t12",
        "GainSelector\tRed",
        "LUTIndex\t0", "LUTValue\t40", "LUTIndex\t1", "LUTValue\t41", "LUTIndex\t2", "LUTValue\t42",
        "LUTIndex\t3", "LUTValue\t43", "LUTIndex\t2",
        "Hidden\t5"};
    EXPECT_EQ(Lines(text.str()), expected);
    EXPECT_EQ(stored, static_cast<int64_t>(expected.size() - 1));
    // The walk leaves the selectors as it found them.
    EXPECT_EQ(source.port.Peek(0x1F0, 8), (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0}));
    // Storing again replaces the content rather than doubling it.
    EXPECT_EQ(bag.StoreToBag(source.map.get()), stored);
    EXPECT_EQ(bag.Entries().size(), expected.size() - 1);

    Device target;
    GenApi::CFeatureBag loaded;
    std::ifstream again(file);
    again >> loaded;
    GenICam::gcstring_vector errors;
    EXPECT_TRUE(loaded.LoadFromBag(target.map.get(), true, &errors));
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    // Raw registers are compared because reading a feature shows just the selected cell, whereas
    // these ranges cover all gains and table entries.
    for (const auto& [address, length] : kStreamedRanges)
        EXPECT_EQ(target.port.Peek(address, length), source.port.Peek(address, length)) << std::hex << address;
    EXPECT_EQ(target.Int("NotStreamed"), 0);
    EXPECT_EQ(target.Int("SensorWidth"), 0);
}

TEST(FeatureBag, LimitsFilterAndSingleFeatures)
{
    Device device;
    FillDevice(device.port);

    GenApi::CFeatureBag limited;
    // The limit counts lines of the bag, and the return value is the number stored.
    EXPECT_EQ(limited.StoreToBag(device.map.get(), 2), 2);
    EXPECT_EQ(limited.Entries().size(), 2u);

    GenApi::CFeatureBag filtered;
    GenICam::gcstring_vector filter;
    filter.push_back("Width");
    filter.push_back("Hidden");
    filtered.StoreToBag(device.map.get(), -1, &filter);
    const std::vector<std::pair<std::string, std::string>> onlyFiltered = {{"Width", "640"}, {"Hidden", "5"}};
    EXPECT_EQ(filtered.Entries(), onlyFiltered);

    GenApi::CFeatureBag single;
    EXPECT_TRUE(single.PersistFeature(*GenApi::CValuePtr(device.map->GetNode("Width"))));
    // A value with a line break would split into lines of its own in the text.
    device.port.Poke(0x120, {'a', '\n', 'G', 'a', 'i', 'n', '\t', '9', 0});
    // Refused with false instead of an exception, and the bag keeps the Width line it already had.
    EXPECT_FALSE(single.PersistFeature(*GenApi::CValuePtr(device.map->GetNode("DeviceUserID"))));
    std::ostringstream out;
    out << single;
    EXPECT_EQ(out.str(), "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t640\n");

    GenApi::CFeatureBag all;
    all.StoreToBag(device.map.get());
    for (const auto& entry : all.Entries())
        EXPECT_NE(entry.first, "DeviceUserID");
}

TEST(FeatureBag, FileOfAnotherDeviceReportsItsErrorsWithoutStopping)
{
    // Five lines fail, in this order: an unknown name, a value that is no number, an entry
    // PixelFormat lacks, a read-only feature and a category. The comment and the blank line count
    // as no error. The later lines for Width and PixelFormat still apply, and the carriage return
    // before the line break is not taken into the value 64.
    std::istringstream text("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\r\n"
                            "# comment line\n"
                            "UnknownFeature\t5\n"
                            "Width\tnot a number\n"
                            "PixelFormat\tBayerRG8\n"
                            "SensorWidth\t100\n"
                            "Root\t1\n"
                            "\n"
                            "Width\t64\r\n"
                            "PixelFormat\tMono8\n");
    GenApi::CFeatureBag bag;
    text >> bag;
    Device device;
    GenICam::gcstring_vector errors;
    EXPECT_FALSE(bag.LoadFromBag(device.map.get(), true, &errors));
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_NE(errors[0].str().find("UnknownFeature"), std::string::npos);
    EXPECT_NE(errors[3].str().find("SensorWidth"), std::string::npos);
    EXPECT_EQ(device.Int("Width"), 64);
    EXPECT_EQ(GenApi::CEnumerationPtr(device.map->GetNode("PixelFormat"))->ToString(), "Mono8");
    // Without an error list, the return value alone still tells that lines failed.
    EXPECT_FALSE(bag.LoadFromBag(device.map.get(), false, nullptr));
}

TEST(FeatureBag, ReaderRefusesWhatIsNotASingleFeatureBag)
{
    const std::string missingGuid =
        "The stream is not a GenApi feature stream since it is missing the magic GUID in the first line";
    const std::string bagger = "The stream has been created using the CFeatureBagger class thus must be restored "
                               "using the CFeatureBagger class as well";
    // The marker counts only on the first line, so an empty line before it is already a refusal. A
    // section heading such as [Camera] belongs to the format of another class and has a message of
    // its own.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", missingGuid},
        {"Width\t640\n", missingGuid},
        {"\n# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n", missingGuid},
        {"# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n[Camera]\nWidth\t640\n", bagger},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        GenApi::CFeatureBag bag;
        // The bag starts with one entry, so finding it empty afterwards shows that a refused read
        // also clears the old content.
        std::istringstream seed("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t1\n");
        seed >> bag;
        ASSERT_EQ(bag.Entries().size(), 1u);
        std::istringstream in(text);
        try {
            in >> bag;
            ADD_FAILURE() << "accepted";
        } catch (const GenICam::RuntimeException& e) {
            EXPECT_NE(std::string(e.GetDescription()).find(message), std::string::npos) << e.GetDescription();
        }
        EXPECT_TRUE(bag.Entries().empty());
    }
    // Reading x runs into the end of the stream and sets its eof state, which gets an error of its
    // own rather than the one for a missing marker.
    std::istringstream drained("x");
    std::string rest;
    drained >> rest;
    GenApi::CFeatureBag bag;
    EXPECT_THROW(drained >> bag, GenICam::RuntimeException);
    // The stream is still at its end, so another attempt fails alike and lets the message be
    // compared.
    try {
        drained >> bag;
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("The stream is eof"), std::string::npos);
    }
}

// An integer feature held by the node itself, streamable unless said otherwise.
std::string Int(const std::string& name, const std::string& value, const std::string& extra = "",
                const std::string& streamable = kStreamable)
{
    return "<Integer Name=\"" + name + "\">" + streamable + "<Value>" + value + "</Value>" + extra + "</Integer>\n";
}

// An integer selector from min to max that selects one feature.
std::string Selector(const std::string& name, const std::string& value, const std::string& min,
                     const std::string& max, const std::string& selected, const std::string& inc = "1")
{
    return Int(name, value, "<Min>" + min + "</Min><Max>" + max + "</Max><Inc>" + inc + "</Inc><pSelected>" + selected +
                                "</pSelected>");
}

// A feature that claims to be readable and writable but fails to read: its
// value matches none of its entries.
std::string UnreadableEnumeration(const std::string& name)
{
    return "<Enumeration Name=\"" + name + "\">" + kStreamable +
           "<EnumEntry Name=\"A\"><Value>0</Value></EnumEntry><Value>5</Value></Enumeration>\n";
}

struct StoreCase {
    const char* name;
    std::string nodes;
    std::vector<std::string> firstLines;  // the bag's first lines as "name<TAB>value"
    size_t lines;                         // how many lines the bag holds
    std::string thrown;                   // part of the store's exception; empty: none
    std::vector<std::string> notSaved;    // parts of the reported errors, in order
};

std::string Line(const std::pair<std::string, std::string>& entry)
{
    return entry.first + "\t" + entry.second;
}

TEST(FeatureBag, StoreKeepsItsWorkBoundedAndGoesOnPastFeaturesThatFail)
{
    const std::string int64Min = "-9223372036854775808";
    const std::string int64Max = "9223372036854775807";
    // The full range has 2^64 values, a count that does not fit in 64 bits. The nested selectors
    // have just 4096 values each, but together 4096^3 = 2^36 combinations. Where the range starts
    // at 9223372036854775806, adding the step 5 would overflow, so the walk must end after one
    // value; selector, feature and the restoring line then make 3 lines.
    const std::vector<StoreCase> cases = {
        {"a selector over the whole 64-bit range has more values than the budget",
         Selector("Sel", "0", int64Min, int64Max, "Feat") + Int("Feat", "7"), {}, 0,
         "the selector Sel has too many values", {}},
        {"a step past the top of the range ends the walk",
         Selector("Sel", "9223372036854775806", "9223372036854775806", int64Max, "Feat", "5") + Int("Feat", "7"),
         {"Sel\t9223372036854775806", "Feat\t7", "Sel\t9223372036854775806"}, 3, "", {}},
        {"a range that ends at the bottom of the 64-bit range",
         Selector("Sel", int64Min, int64Min, int64Min, "Feat") + Int("Feat", "7"),
         {"Sel\t" + int64Min, "Feat\t7", "Sel\t" + int64Min}, 3, "", {}},
        {"nested selectors multiply their values past the budget",
         Selector("A", "0", "0", "4095", "B") + Selector("B", "0", "0", "4095", "C") +
             Selector("C", "0", "0", "4095", "Feat") + Int("Feat", "7"),
         {}, 0, "the selectors A, B, C multiply", {}},
        {"a feature that claims to be readable but fails to read is reported",
         Int("Before", "1") + UnreadableEnumeration("Broken") + Int("After", "2"), {"Before\t1", "After\t2"}, 2, "",
         {"Node 'Broken': ", "matches none of its entries"}},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        NodeMapPtr map = MapFromXml(Description(c.nodes));
        GenApi::CFeatureBag bag;
        std::istringstream earlier("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nEarlier\t1\n");
        earlier >> bag;
        GenICam::gcstring_vector notSaved;
        try {
            const int64_t stored = bag.StoreToBag(map.get(), -1, nullptr, &notSaved);
            EXPECT_TRUE(c.thrown.empty()) << "stored " << stored;
        } catch (const GenICam::RuntimeException& e) {
            EXPECT_NE(std::string(e.GetDescription()).find(c.thrown), std::string::npos) << e.GetDescription();
            EXPECT_FALSE(c.thrown.empty());
            // Unlike a refused read, which empties the bag, a refused store keeps it.
            EXPECT_EQ(bag.Entries(), (std::vector<std::pair<std::string, std::string>>{{"Earlier", "1"}}))
                << "a failed store leaves the bag as it was";
            // Both throwing cases start their selectors at 0, and names a case does not use are
            // passed over.
            for (const char* selector : {"A", "B", "C", "Sel"}) {
                if (map->GetNode(selector)) {
                    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode(selector))->GetValue(), 0) << "set back: " << selector;
                }
            }
            continue;
        }
        ASSERT_GE(bag.Entries().size(), c.firstLines.size());
        for (size_t i = 0; i < c.firstLines.size(); ++i)
            EXPECT_EQ(Line(bag.Entries()[i]), c.firstLines[i]);
        EXPECT_EQ(bag.Entries().size(), c.lines);
        // The parts of one case are pieces of a single report, hence one error however many parts
        // are listed.
        ASSERT_EQ(notSaved.size(), c.notSaved.empty() ? 0u : 1u);
        for (const std::string& part : c.notSaved)
            EXPECT_NE(notSaved[0].str().find(part), std::string::npos) << notSaved[0];
    }
}

// Commands on registers, streamable or not, a feature the description keeps out
// of feature files, and names that would break a line of the text.
std::string CommandDescription()
{
    // The character references become a line feed, a tab and a carriage return in the parsed
    // names, which would end a bag line early or split its name from its value at the wrong place.
    // Either command would write 7 to its register if it ran.
    return Description("<Command Name=\"Cmd\"><pValue>CmdReg</pValue><CommandValue>7</CommandValue></Command>\n" +
                       Reg("IntReg", "CmdReg", "0x50", 4, "") + "<Command Name=\"StreamedCmd\">" + kStreamable +
                       "<pValue>StreamedCmdReg</pValue><CommandValue>7</CommandValue></Command>\n" +
                       Reg("IntReg", "StreamedCmdReg", "0x54", 4, "") + Int("Plain", "3", "", "") +
                       Reg("IntReg", "Width", "0x100", 4) + Int("Evil&#10;Cmd", "1") + Int("Tab&#9;Name", "2") +
                       Int("Return&#13;Name", "3"));
}

TEST(FeatureBag, LoadingSetsOnlyStreamableValuesAndSavingSkipsNamesThatBreakLines)
{
    MemoryPort port;
    NodeMapPtr map = MapFromXml(CommandDescription());
    map->Connect(&port);
    port.Poke(0x100, {64, 0, 0, 0});

    GenApi::CFeatureBag saved;
    saved.StoreToBag(map.get());
    EXPECT_EQ(saved.Entries(), (std::vector<std::pair<std::string, std::string>>{{"Width", "64"}}));
    for (const char* name : {"Evil\nCmd", "Tab\tName", "Return\rName"}) {
        // Makes sure the node exists, so that the false below is due to its name.
        ASSERT_NE(map->GetNode(name), nullptr) << name;
        EXPECT_FALSE(saved.PersistFeature(*GenApi::CValuePtr(map->GetNode(name)))) << name;
    }
    std::ostringstream text;
    text << saved;
    EXPECT_EQ(text.str(), "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t64\n");

    // Names features that saving leaves out, next to one that it keeps. StreamedCmd is refused
    // even though its description marks it streamable.
    std::istringstream planted("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n"
                               "Cmd\t1\nStreamedCmd\t1\nPlain\t5\nWidth\t9\n");
    GenApi::CFeatureBag loaded;
    planted >> loaded;
    GenICam::gcstring_vector errors;
    EXPECT_FALSE(loaded.LoadFromBag(map.get(), true, &errors));
    const std::vector<std::string> expected = {"Node 'Cmd' not streamable", "Node 'StreamedCmd' not streamable",
                                               "Node 'Plain' not streamable"};
    ASSERT_EQ(errors.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(errors[i], expected[i].c_str());
    // Eight bytes from 0x50 cover the registers of both commands.
    EXPECT_EQ(port.Peek(0x50, 8), std::vector<uint8_t>(8, 0)) << "no command ran";
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("Plain"))->GetValue(), 3);
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("Width"))->GetValue(), 9);
}

// A register space in one block from address 0, for tables too large for
// MemoryPort's map of single bytes.
class FlatPort : public GenApi::IPort {
public:
    // The vector starts out all zero, which is the state of a target device before loading.
    explicit FlatPort(size_t size) : bytes(size) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        std::memcpy(buffer, At(address, length), static_cast<size_t>(length));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        std::memcpy(At(address, length), buffer, static_cast<size_t>(length));
    }

    std::vector<uint8_t> bytes;

private:
    uint8_t* At(int64_t address, int64_t length)
    {
        // The signs are tested apart from the sum: address -4 with length 8 gives 4, which could
        // pass the size test alone.
        if (address < 0 || length < 0 || static_cast<uint64_t>(address + length) > bytes.size())
            throw std::out_of_range("FlatPort: access outside the register space");
        return bytes.data() + address;
    }
};

// The position in this array is the entry's value in LUTSelector, and its length limits a
// description to four tables.
const char* const kLutTables[] = {"Luminance", "Red", "Green", "Blue"};

// A lookup table of `entries` values for each of the first `tables` entries of
// LUTSelector, as cameras describe them: LUTSelector selects LUTIndex, which
// selects LUTValue. The selectors' registers sit at 0 and 4, the values from 8.
std::string LutDescription(int entries, int tables)
{
    std::string selectorEntries;
    for (int t = 0; t < tables; ++t)
        selectorEntries += std::string("<EnumEntry Name=\"") + kLutTables[t] + "\"><Value>" + std::to_string(t) +
                           "</Value></EnumEntry>";
    // Two pIndex elements add up to the address 8 + table * 4 * entries + index * 4. With 5000
    // entries, table 1 and index 2 it is 8 + 20000 + 8 = 20016, the same as Lut::Offset computes.
    return Description(
        "<Category Name=\"Root\"><pFeature>LUTSelector</pFeature><pFeature>LUTIndex</pFeature>"
        "<pFeature>LUTValue</pFeature></Category>\n"
        "<Enumeration Name=\"LUTSelector\">" + kStreamable + selectorEntries +
        "<pValue>LUTSelectorReg</pValue><pSelected>LUTIndex</pSelected></Enumeration>\n" +
        Reg("IntReg", "LUTSelectorReg", "0", 4, "") +
        "<Integer Name=\"LUTIndex\">" + kStreamable + "<pValue>LUTIndexReg</pValue><Min>0</Min><Max>" +
        std::to_string(entries - 1) + "</Max><pSelected>LUTValue</pSelected></Integer>\n" +
        Reg("IntReg", "LUTIndexReg", "4", 4, "") +
        "<IntReg Name=\"LUTValue\">" + kStreamable + "<Address>8</Address><pIndex Offset=\"" +
        std::to_string(4 * entries) + "\">LUTSelectorReg</pIndex><pIndex Offset=\"4\">LUTIndexReg</pIndex>"
        "<Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess>"
        "</IntReg>\n");
}

struct Lut {
    // Four bytes for each of the two selector registers, then four for each cell: 4 tables of 5000
    // entries take 80008 bytes. The port is built before the map and outlives it.
    Lut(int entries, int tables)
        : entries(entries), port(8 + 4 * static_cast<size_t>(entries) * static_cast<size_t>(tables)),
          map(MapFromXml(LutDescription(entries, tables)))
    {
        map->Connect(&port);
    }
    // Goes straight to the bytes, past the node map, so that checks do not disturb the selectors.
    // The copy uses the host's byte order, which matches the LittleEndian registers on a
    // little-endian host.
    uint32_t Cell(int table, int index) const
    {
        uint32_t value;
        std::memcpy(&value, &port.bytes[Offset(table, index)], 4);
        return value;
    }
    void SetCell(int table, int index, uint32_t value) { std::memcpy(&port.bytes[Offset(table, index)], &value, 4); }
    void SetSelectors(uint32_t table, uint32_t index)
    {
        std::memcpy(&port.bytes[0], &table, 4);
        std::memcpy(&port.bytes[4], &index, 4);
    }
    size_t Offset(int table, int index) const { return 8 + 4 * (static_cast<size_t>(table) * entries + index); }

    int entries;
    FlatPort port;
    NodeMapPtr map;
};

// The first byte at which two register spaces differ, as text; "none" when they match.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Has to come first, since mismatch takes its end from a alone and would read past a shorter
    // b.
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    // Reports a position as text so that a failure does not print a whole register space.
    const auto [at, _] = std::mismatch(a.begin(), a.end(), b.begin());
    return at == a.end() ? "none" : "byte " + std::to_string(at - a.begin());
}

TEST(FeatureBag, LargeLookupTablesRoundTripExactly)
{
    struct Case {
        int entries;
        int tables;
    };
    for (const Case c : {Case{5000, 4}, Case{65536, 1}}) {
        SCOPED_TRACE(std::to_string(c.tables) + " tables of " + std::to_string(c.entries) + " entries");
        Lut source(c.entries, c.tables);
        // Adding 1 keeps every cell nonzero, so a cell that was never loaded, still 0, stands out.
        // Neighbouring cells differ by 31 before the remainder, and table 1 starts at 7919 + 1 =
        // 7920, so a shifted or swapped table shows too.
        for (int t = 0; t < c.tables; ++t)
            for (int i = 0; i < c.entries; ++i)
                source.SetCell(t, i, static_cast<uint32_t>((t * 7919 + i * 31) % 65521 + 1));
        // The comparison at the end includes these 8 bytes, so storing must put the selectors back
        // in source and loading must end with the same selection in target.
        source.SetSelectors(static_cast<uint32_t>(c.tables - 1), 7);
        GenApi::CFeatureBag saved;
        GenICam::gcstring_vector notSaved;
        saved.StoreToBag(source.map.get(), -1, nullptr, &notSaved);
        EXPECT_TRUE(notSaved.empty()) << notSaved.front();
        std::stringstream text;
        text << saved;

        Lut target(c.entries, c.tables);
        GenApi::CFeatureBag loaded;
        text >> loaded;
        GenICam::gcstring_vector errors;
        EXPECT_TRUE(loaded.LoadFromBag(target.map.get(), true, &errors)) << errors.front();
        EXPECT_EQ(FirstDifference(target.port.bytes, source.port.bytes), "none");
    }
}

TEST(FeatureBag, LinesUnderARefusedSelectorLineAreSkippedAndReported)
{
    Lut fourEntries(4, 1);
    for (int i = 0; i < 4; ++i)
        fourEntries.SetCell(0, i, static_cast<uint32_t>(40 + i));
    GenApi::CFeatureBag saved;
    saved.StoreToBag(fourEntries.map.get());
    std::ostringstream fourEntryFile;
    fourEntryFile << saved;
    const std::string marker = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n";

    struct Case {
        const char* name;
        std::string text;
        std::map<std::pair<int, int>, uint32_t> cells;  // (table, index) -> value; the rest stay 7
        std::vector<std::string> errors;
    };
    // A refused selector leaves the earlier selection in the device, so a value line after it
    // would land in the wrong cell: with LUTIndex 2 refused, LUTValue 42 would overwrite the 41 at
    // index 1. The skip passes down, so an unknown LUTSelector entry also stops LUTIndex and
    // LUTValue under it, until the line LUTSelector Red is accepted and 8 reaches table 1, index
    // 1. Blanks belong to the value and are not trimmed.
    const std::vector<Case> cases = {
        {"a 4-entry table's file into a 2-entry table",
         fourEntryFile.str(),
         {{{0, 0}, 40}, {{0, 1}, 41}},
         {"Node 'LUTIndex': value 2 must be smaller than or equal to the maximum 1",
          "Node 'LUTValue' skipped: its selector LUTIndex was not set",
          "Node 'LUTIndex': value 3 must be smaller than or equal to the maximum 1",
          "Node 'LUTValue' skipped: its selector LUTIndex was not set"}},
        {"an unknown entry of the outer selector skips the lines of the selectors under it and theirs",
         marker + "LUTSelector\tGamma\nLUTIndex\t0\nLUTValue\t9\nLUTSelector\tRed\nLUTIndex\t1\nLUTValue\t8\n",
         {{{1, 1}, 8}},
         {"Node 'LUTSelector': 'Gamma' is not one of its entries",
          "Node 'LUTIndex' skipped: its selector LUTSelector was not set",
          "Node 'LUTValue' skipped: its selector LUTSelector was not set"}},
        {"blanks after an entry name refuse the line and skip the lines under it",
         marker + "LUTSelector\tRed  \nLUTIndex\t1\nLUTValue\t8\n",
         {},
         {"Node 'LUTSelector': 'Red  ' is not one of its entries",
          "Node 'LUTIndex' skipped: its selector LUTSelector was not set",
          "Node 'LUTValue' skipped: its selector LUTSelector was not set"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lut target(2, 2);
        // No file below loads the value 7 into a cell, so it marks the cells that no line reached.
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < 2; ++i)
                target.SetCell(t, i, 7);
        std::istringstream text(c.text);
        GenApi::CFeatureBag bag;
        text >> bag;
        GenICam::gcstring_vector errors;
        EXPECT_EQ(bag.LoadFromBag(target.map.get(), true, &errors), c.errors.empty());
        EXPECT_EQ(std::vector<std::string>(errors.begin(), errors.end()), c.errors);
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < 2; ++i) {
                const auto expected = c.cells.find({t, i});
                EXPECT_EQ(target.Cell(t, i), expected == c.cells.end() ? 7u : expected->second)
                    << "table " << t << " entry " << i;
            }
    }
}

TEST(FeatureBag, ReaderRefusesALineLongerThanAMebibyte)
{
    const std::string marker = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n";
    GenApi::CFeatureBag bag;
    // Name and the tab take 5 bytes, so a value of 1048576 - 5 makes a line of just 1048576 bytes,
    // the longest accepted; the line break is not counted.
    std::istringstream longest(marker + "Name\t" + std::string((1 << 20) - 5, 'x') + "\n");
    longest >> bag;
    ASSERT_EQ(bag.Entries().size(), 1u);
    EXPECT_EQ(bag.Entries()[0].second.size(), (1u << 20) - 5);
    // One byte more, and with no line break at its end, so the limit has to hold for a last line
    // that is never closed.
    std::istringstream tooLong(marker + "Name\t" + std::string((1 << 20) - 4, 'x'));
    try {
        tooLong >> bag;
        ADD_FAILURE() << "accepted";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("The stream holds a line longer than 1048576 bytes"),
                  std::string::npos)
            << e.GetDescription();
    }
}

} // namespace
