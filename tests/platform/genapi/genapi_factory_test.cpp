/*
 * Tests how a factory turns a description, given as bytes or as a file name, into node maps. Every
 * test starts from the same small description, in which Width is reached through the Device port
 * and a chunk branch through a port of its own, so the two can be told apart after a subtree is
 * cut out. The cases cover maps that outlive their factory, zipped input, subtree extraction, and
 * files that must be refused. The ZIP input is built in memory with libzip, so no binary fixture
 * is needed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <zip.h>

#include "platform/genapi/GenApiTestSupport.h"
#include "sdk/DeadlockWatchdog.h"
#include "support/HostileFiles.h"
#include "support/TemporaryDirectory.h"

namespace {

using namespace genapi_test;

// Declares six nodes; the Device port that WidthReg refers to comes from the wrapper, which makes
// the seven counted below. ChunkTimestamp names Width only as an invalidator, a reference that
// must not pull Width into the chunk subtree.
std::string FactoryDescription()
{
    return Description(
        "<Category Name=\"Root\"><pFeature>Width</pFeature><pFeature>ChunkDataControl</pFeature></Category>\n"
        "<Integer Name=\"Width\"><pValue>WidthReg</pValue></Integer>\n"
        "<IntReg Name=\"WidthReg\"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>\n"
        "<Category Name=\"ChunkDataControl\"><pFeature>ChunkTimestamp</pFeature></Category>\n"
        "<IntReg Name=\"ChunkTimestamp\"><pInvalidator>Width</pInvalidator><Address>0</Address><Length>8</Length>"
        "<AccessMode>RO</AccessMode><pPort>ChunkPort</pPort></IntReg>\n"
        "<Port Name=\"ChunkPort\"><ChunkID>1234</ChunkID></Port>\n");
}

// Packs `content` as "__MACOSX/._camera.xml" metadata plus "camera.xml" into a ZIP archive.
std::string Zip(const std::string& content)
{
    zip_error_t error;
    zip_error_init(&error);
    // Starts as an empty growable source; libzip writes the finished archive into it.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Closing the archive drops its reference to the source. This extra one keeps the buffer alive
    // so the bytes can still be read afterwards.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    static const char kMetadata[] = "resource fork";
    // The metadata entry goes in first and also ends in .xml, so a reader that simply takes the
    // first entry gets the wrong content.
    zip_file_add(archive, "__MACOSX/._camera.xml", zip_source_buffer(archive, kMetadata, sizeof kMetadata, 0), 0);
    // The final 0 of zip_source_buffer leaves ownership with the caller. libzip reads the data
    // only at zip_close, so `content` must live until then.
    zip_file_add(archive, "camera.xml", zip_source_buffer(archive, content.data(), content.size(), 0), 0);
    // The archive is written here; before this call the buffer holds nothing to read.
    zip_close(archive);
    zip_source_open(buffer);
    // Seeking to the end gives the size, and the second seek goes back to the start so that the
    // read returns the whole archive.
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string bytes(static_cast<size_t>(size), '\0');
    zip_source_read(buffer, bytes.data(), size);
    zip_source_close(buffer);
    // Gives back the reference taken by zip_source_keep.
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// The inner block destroys the factory before either map is used, so a map that still leaned on
// factory data would fail in what follows.
TEST(GenApiFactory, NodeMapsAreIndependentAndOutliveTheFactory)
{
    const std::string xml = FactoryDescription();
    NodeMapPtr first;
    NodeMapPtr second;
    {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, xml.data(), xml.size());
        first.reset(factory.CreateNodeMap("Cam0"));
        second.reset(factory.CreateNodeMap());
        // Nobody called Preprocess; having created maps is enough.
        EXPECT_TRUE(factory.IsPreprocessed());
    }
    MemoryPort one;
    MemoryPort two;
    // Without a port name the Device port is meant, as the Peek at 0x10 below confirms. An unknown
    // name or a node of another kind gives false and no exception.
    EXPECT_TRUE(first->Connect(&one));
    EXPECT_TRUE(second->Connect(&two, "Device"));
    EXPECT_FALSE(second->Connect(&two, "NoSuchPort"));
    EXPECT_FALSE(second->Connect(&two, "Width")); // not a port
    // 640 is 0x0280 and no byte order is declared, so it is stored little-endian as 80 02. The
    // second map reads its own untouched port and still sees 0.
    GenApi::CIntegerPtr(first->GetNode("Width"))->SetValue(640);
    EXPECT_EQ(GenApi::CIntegerPtr(second->GetNode("Width"))->GetValue(), 0);
    EXPECT_EQ(one.Peek(0x10, 2), (std::vector<uint8_t>{0x80, 0x02}));
    EXPECT_EQ(first->GetDeviceName(), "Cam0");
    // A map created without a device name reports "Device".
    EXPECT_EQ(second->GetNode("Width")->GetDeviceName(), "Device");
    EXPECT_EQ(first->GetNode("Nope"), nullptr);
    GenApi::NodeList_t nodes;
    first->GetNodes(nodes);
    EXPECT_EQ(nodes.size(), first->GetNumNodes());
    EXPECT_EQ(nodes.size(), 7u);
}

// The content decides, not the declared type: even an archive announced as plain XML has to load.
TEST(GenApiFactory, ZippedDescriptionIsRecognisedWhateverTheDeclaredType)
{
    const std::string zipped = Zip(FactoryDescription());
    for (GenApi::EContentType_t type : {GenApi::ContentType_Auto, GenApi::ContentType_Xml, GenApi::ContentType_ZippedXml}) {
        GenApi::CNodeMapFactory factory(type, zipped.data(), zipped.size());
        NodeMapPtr map(factory.CreateNodeMap());
        EXPECT_NE(map->GetNode("Width"), nullptr);
        // ToXml gives the unpacked text, so the node name can be found in it.
        EXPECT_NE(factory.ToXml().find("ChunkDataControl"), GenICam::gcstring::npos);
    }
    // A ZIP archive ends with its directory's end record, 22 bytes when there is no comment.
    // Cutting 30 bytes removes it, and the archive can't be opened.
    const std::string truncated = zipped.substr(0, zipped.size() - 30);
    EXPECT_THROW(GenApi::CNodeMapFactory(GenApi::ContentType_ZippedXml, truncated.data(), truncated.size()),
                 GenICam::RuntimeException);
}

// Cuts the chunk branch out and uses it as a description of its own, with its own port, callbacks
// and detached state.
TEST(GenApiFactory, SubtreeHoldsTheNodeAndWhatItNeeds)
{
    const std::string xml = FactoryDescription();
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, xml.data(), xml.size());
    // A default-constructed factory is empty and refuses to build a map until a description is
    // assigned to it.
    GenApi::CNodeMapFactory chunks;
    EXPECT_TRUE(chunks.IsEmpty());
    EXPECT_THROW(chunks.CreateNodeMap(), GenICam::GenericException);
    chunks = factory.ExtractSubtree("ChunkDataControl");
    EXPECT_THROW(factory.ExtractSubtree("NoSuchNode"), GenICam::GenericException);
    // Two rounds show that the extracted factory can be used more than once and that nothing
    // carries over from the first map.
    for (int i = 0; i < 2; ++i) {
        NodeMapPtr map(chunks.CreateNodeMap("Device", true));
        EXPECT_NE(map->GetNode("ChunkTimestamp"), nullptr);
        EXPECT_NE(map->GetNode("ChunkPort"), nullptr);
        EXPECT_EQ(map->GetNode("Width"), nullptr);
        GenICam::gcstring value;
        GenICam::gcstring attribute;
        EXPECT_TRUE(map->GetNode("ChunkPort")->GetProperty("ChunkID", value, attribute));
        EXPECT_EQ(value, "1234");
        MemoryPort port;
        // Bytes 01 02 in a little-endian register read as 0x0201.
        port.Poke(0, {1, 2, 0, 0, 0, 0, 0, 0});
        EXPECT_TRUE(map->Connect(&port, "ChunkPort"));
        EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("ChunkTimestamp"))->GetValue(), 0x201);

        // New data behind the port: invalidating the port reaches every feature read through it.
        int fired = 0;
        const auto handle = GenApi::Register(map->GetNode("ChunkTimestamp"), [&](GenApi::INode*) { ++fired; });
        // The poke goes straight to the memory, so the map learns of it only through the
        // InvalidateNode call that follows.
        port.Poke(0, {3, 0, 0, 0, 0, 0, 0, 0});
        map->GetNode("ChunkPort")->InvalidateNode();
        EXPECT_EQ(fired, 1);
        EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("ChunkTimestamp"))->GetValue(), 3);
        // The callback refers to `fired`, which goes out of scope before `map`, so it is removed
        // while both still exist.
        GenApi::Deregister(handle);
        // Detached, the chunk features are unavailable.
        EXPECT_TRUE(map->Connect(nullptr, "ChunkPort"));
        EXPECT_EQ(map->GetNode("ChunkTimestamp")->GetAccessMode(), GenApi::NA);
    }
    EXPECT_EQ(chunks.ToXml().find("WidthReg"), GenICam::gcstring::npos);
    // Neither preprocessing nor releasing the file data may change what ToXml returns: the
    // original text, byte for byte.
    factory.Preprocess();
    factory.ReleaseCameraDescriptionFileData();
    EXPECT_EQ(factory.ToXml(), GenICam::gcstring(xml));
}

TEST(GenApiFactory, ReadsADescriptionFile)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "genapi_factory_test.xml";
    {
        // The block closes the file before the factory opens it, so the buffered bytes are on disk
        // by then.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string xml = FactoryDescription();
        std::fwrite(xml.data(), 1, xml.size(), file);
        std::fclose(file);
    }
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, GenICam::gcstring(path.c_str()));
    NodeMapPtr map(factory.CreateNodeMap());
    EXPECT_NE(map->GetNode("Root"), nullptr);
    std::filesystem::remove(path);
    // The same path worked a moment ago; now that the file is gone the constructor itself must
    // throw.
    EXPECT_THROW(GenApi::CNodeMapFactory(GenApi::ContentType_Auto, GenICam::gcstring(path.c_str())),
                 GenICam::RuntimeException);
}

// Puts one unsuitable file after another under the same name and expects a refusal that says what
// is wrong with it.
TEST(GenApiFactory, RefusesADescriptionFileThatIsNotRegularOrTooLarge)
{
    quarn::test::TemporaryDirectory directory("genapi-factory");
    // 256 shifted left by 20 is 268435456 bytes, or 256 MiB.
    constexpr size_t kLimit = size_t {256} << 20;
    for (const auto& file : quarn::test::kHostileFiles) {
        SCOPED_TRACE(file.label);
        quarn::test::MakeHostileFile(file.kind, "camera.xml", FactoryDescription(), kLimit);
        // Opening or reading some kinds of file can block forever. The watchdog covers one file at
        // a time, and its label tells which one hung.
        sdk_test::DeadlockWatchdog watchdog(std::string("reading ") + file.label, std::chrono::seconds(20));
        try {
            GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, GenICam::gcstring("camera.xml"));
            ADD_FAILURE() << "accepted";
        } catch (const GenICam::RuntimeException& e) {
            // The type of the exception is not enough: the text must name the file and the problem
            // listed for this kind.
            EXPECT_NE(std::string(e.GetDescription()).find(std::string("The description file 'camera.xml' ") +
                                                            file.problem),
                      std::string::npos)
                << e.GetDescription();
        }
    }
}

} // namespace
