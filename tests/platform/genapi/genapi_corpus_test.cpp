/*
 * Loads camera descriptions from a shared directory and checks that their features work against a
 * memory-backed port instead of a camera. One test walks the directory, connects the port to the
 * port nodes of each map, and hands the map to a reader that counts successes and collects
 * refusals. The other takes one known description, writes features as text and compares the raw
 * register bytes. Both skip when their input is absent, so a machine without the corpus reports no
 * failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/genapi/GenApiTestSupport.h"

namespace {

using namespace genapi_test;
namespace fs = std::filesystem;

const char* const kCorpus = "/work/shared/genicam-xml";

// Takes only the top level of the directory and matches the extension exactly, so "a.XML" is left
// out.
std::vector<fs::path> CorpusFiles()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kCorpus)) {
        const auto extension = entry.path().extension();
        if (extension == ".xml" || extension == ".zip")
            files.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting keeps the printed output and the first
    // failure the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// On return `readable` equals `read` plus the size of `failures`, because a readable node ends up
// in exactly one of the two.
struct ReadTally {
    int nodes = 0;
    int readable = 0;
    int read = 0;
    std::vector<std::string> failures;
};

// Reads every readable value of the map; GenICam exceptions are tallied, anything else fails.
ReadTally ReadEverything(GenApi::INodeMap& map)
{
    ReadTally tally;
    GenApi::NodeList_t nodes;
    map.GetNodes(nodes);
    tally.nodes = static_cast<int>(nodes.size());
    for (GenApi::INode* node : nodes) {
        // Nodes without a value interface yield null here and count in `nodes` only.
        auto* value = dynamic_cast<GenApi::IValue*>(node);
        if (!value || !GenApi::IsReadable(node->GetAccessMode()))
            continue;
        ++tally.readable;
        try {
            // The results are thrown away: what matters is that text, limits and increment can all
            // be evaluated without an exception.
            value->ToString();
            if (auto* integer = dynamic_cast<GenApi::IInteger*>(node)) {
                integer->GetMin();
                integer->GetMax();
                integer->GetInc();
            }
            if (auto* number = dynamic_cast<GenApi::IFloat*>(node)) {
                number->GetMin();
                number->GetMax();
            }
            // Reached only if no call above threw, so a node whose text reads but whose maximum
            // fails counts as refused.
            ++tally.read;
        } catch (const GenICam::GenericException& e) {
            tally.failures.push_back(node->GetName().str() + ": " + e.GetDescription());
        }
    }
    return tally;
}

TEST(GenApiCorpus, EveryDescriptionLoadsAndEveryReadableFeatureReads)
{
    if (!fs::is_directory(kCorpus))
        GTEST_SKIP() << "camera description corpus " << kCorpus << " is not present";
    for (const fs::path& path : CorpusFiles()) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<char> bytes = ReadFile(path.string());
        // The corpus mixes plain and zipped files, so the factory has to find out the kind from
        // the content.
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, bytes.data(), bytes.size());
        NodeMapPtr map(factory.CreateNodeMap("Device"));
        MemoryPort port;
        GenApi::NodeList_t nodes;
        map->GetNodes(nodes);
        int ports = 0;
        // Connects by node name because a description can have more ports than the device one,
        // such as a chunk port. The same memory stands behind them all.
        for (GenApi::INode* node : nodes)
            if (node->GetPrincipalInterfaceType() == GenApi::intfIPort)
                ports += map->Connect(&port, node->GetName()) ? 1 : 0;
        // Being an ASSERT, this ends the whole test, and the files after this one are not loaded.
        ASSERT_GT(ports, 0);

        const ReadTally tally = ReadEverything(*map);
        std::cout << path.filename().string() << ": " << tally.nodes << " nodes, " << tally.readable
                  << " readable, " << tally.read << " read, " << tally.failures.size() << " refused\n";
        // Without this check a map with nothing readable would pass, since its failure list is
        // empty too.
        EXPECT_GT(tally.readable, 0);

        // The chunk features come out as a subtree of their own, as the device builds them.
        for (const char* root : {"ChunkDataControl", "ChunkData"}) {
            if (!map->GetNode(root))
                continue;
            // Extraction runs on a factory that has already built a map. The result must keep the
            // root yet hold fewer nodes than the full map.
            GenApi::CNodeMapFactory chunks = factory.ExtractSubtree(root);
            NodeMapPtr chunkMap(chunks.CreateNodeMap("Device", true));
            EXPECT_NE(chunkMap->GetNode(root), nullptr) << root;
            EXPECT_LT(chunkMap->GetNumNodes(), map->GetNumNodes());
        }
        // With every register zero, the only acceptable refusal is an enumeration whose
        // register value names none of its entries.
        for (const std::string& failure : tally.failures)
            EXPECT_NE(failure.find("matches none of its entries"), std::string::npos) << failure;
    }
}

} // namespace

namespace {

// Runs each feature from text to register bytes and back to text, then tries values beyond the
// limits.
TEST(GenApiCorpus, AravisFakeCameraFeaturesDriveTheirRegisters)
{
    const std::string path = std::string(kCorpus) + "/aravis_fake-camera.xml";
    if (!fs::exists(path))
        GTEST_SKIP() << path << " is not present";
    const std::vector<char> bytes = ReadFile(path);
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, bytes.data(), bytes.size());
    NodeMapPtr map(factory.CreateNodeMap());
    MemoryPort port;
    // Registers here are big-endian: 0x0800 is 2048. The maximum of Width checked at the end is
    // this number.
    port.Poke(0x11c, {0, 0, 0x08, 0x00}); // SensorWidth 2048
    port.Poke(0x118, {0, 0, 0x06, 0x00}); // SensorHeight 1536
    ASSERT_TRUE(map->Connect(&port));

    struct Case {
        const char* feature;
        const char* text;
        int64_t address;
        std::vector<uint8_t> bytes;
    };
    // 640 is 0x280, hence 02 80 in the last two bytes. The frame rate is not stored as it is: 25
    // arrives as 0x9C40, which is 40000 or 1000000 / 25.
    const Case cases[] = {
        {"Width", "640", 0x100, {0, 0, 0x02, 0x80}},
        {"Height", "480", 0x104, {0, 0, 0x01, 0xE0}},
        {"PixelFormat", "Mono16", 0x128, {0x01, 0x10, 0x00, 0x07}},
        {"GainRaw", "7", 0x110, {0, 0, 0, 7}},
        {"AcquisitionFrameRate", "25", 0x138, {0, 0, 0x9C, 0x40}},
    };
    // The rows share one map and one port, so earlier writes stay in place for later rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feature);
        GenApi::CValuePtr feature(map->GetNode(c.feature));
        feature->FromString(c.text);
        EXPECT_EQ(port.Peek(c.address, c.bytes.size()), c.bytes);
        EXPECT_EQ(feature->ToString(), c.text);
    }
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("Width"))->GetMax(), 2048);
    // 4096 lies above the 2048 taken from the sensor register, and 11 is refused for GainRaw
    // although 7 was accepted above.
    EXPECT_THROW(GenApi::CIntegerPtr(map->GetNode("Width"))->SetValue(4096), GenICam::OutOfRangeException);
    EXPECT_THROW(GenApi::CIntegerPtr(map->GetNode("GainRaw"))->SetValue(11), GenICam::OutOfRangeException);
}

} // namespace
