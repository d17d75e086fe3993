// The stream description loaded by our GenApi layer, with the node map's port
// connected to a data stream's port.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "GenApi/GenApi.h"
#include "producer/stream/StreamTestSupport.h"

using namespace GenTL;
using StreamTest::FakeHal;
using StreamTest::TestStream;

namespace {

// The node map's port: reads and writes go to the stream's port operations.
class StreamPortAdapter : public GenApi::IPort {
public:
    // Keeps a reference only, so the stream must outlive the adapter.
    explicit StreamPortAdapter(DataStream& stream) : m_stream(stream) {}
    // The port itself never restricts access, so a feature that is not writable in these tests is
    // locked by its node.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        // ReadPort takes the size as input and output; the local copy gives it something to
        // update.
        size_t size = static_cast<size_t>(length);
        // This interface returns nothing, so an error code of the stream can only reach the node
        // map as an exception.
        if (m_stream.ReadPort(static_cast<uint64_t>(address), buffer, &size) != GC_ERR_SUCCESS) {
            throw std::runtime_error("port read failed at " + std::to_string(address));
        }
    }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        size_t size = static_cast<size_t>(length);
        if (m_stream.WritePort(static_cast<uint64_t>(address), buffer, &size) != GC_ERR_SUCCESS) {
            throw std::runtime_error("port write failed at " + std::to_string(address));
        }
    }

private:
    DataStream& m_stream;
};

// Lets unique_ptr release a node map through the IDestroy interface of the same object instead of
// deleting it.
struct NodeMapDeleter {
    void operator()(GenApi::INodeMap* map) const { dynamic_cast<GenApi::IDestroy*>(map)->Destroy(); }
};

// Builds a node map along a consumer's path: ask the stream for its URL, read the XML at the
// address given there, create the map and connect it to the stream's port. From then on feature
// access ends in ReadPort and WritePort.
class StreamNodeMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        size_t size = 0;
        // The first call passes no buffer and only learns the size; the second fills a buffer of
        // that size.
        ASSERT_EQ(GC_ERR_SUCCESS, stream.GetPortURL(nullptr, &size));
        std::vector<char> url(size);
        ASSERT_EQ(GC_ERR_SUCCESS, stream.GetPortURL(url.data(), &size));
        // Read the description the way a consumer does: address and length from the URL.
        const std::string text(url.data());
        // Skips the 10 characters of the marker. With ";F0F00000;1A2B?" the text up to the
        // question mark is 1A2B, which base 16 turns into 6699 bytes.
        const size_t lengthStart = text.find(";F0F00000;") + 10;
        const size_t length = std::stoull(text.substr(lengthStart, text.find('?') - lengthStart), nullptr, 16);
        std::vector<char> xml(length);
        // Must hold the full length on entry, because the stream refuses a buffer smaller than the
        // document.
        size_t read = length;
        ASSERT_EQ(GC_ERR_SUCCESS, stream.ReadPort(0xF0F00000, xml.data(), &read));
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, xml.data(), xml.size());
        map.reset(factory.CreateNodeMap());
        // The name must be that of the document's Port node, which the registers refer to through
        // pPort.
        ASSERT_TRUE(map->Connect(&port, "StreamPort"));
    }

    template <typename T>
    T& Node(const char* name)
    {
        // The cast gives null for an unknown name and for a node of another interface, so T has to
        // match the kind of feature.
        T* node = dynamic_cast<T*>(map->GetNode(name));
        // ASSERT macros need a function returning void, so a helper that returns a reference uses
        // EXPECT.
        EXPECT_NE(nullptr, node) << name;
        return *node;
    }

    // The order of these members matters: they are destroyed in reverse, so the map goes before
    // the port it is connected to, the port before the stream, and the stream before its hal.
    FakeHal hal;
    TestStream stream{&hal};
    StreamPortAdapter port{stream};
    std::unique_ptr<GenApi::INodeMap, NodeMapDeleter> map;
};

TEST_F(StreamNodeMap, ReadsTheStreamThroughItsFeatures)
{
    EXPECT_EQ("GigEVision", std::string(Node<GenApi::IEnumeration>("StreamType").GetCurrentEntry()->GetSymbolic().c_str()));
    EXPECT_EQ("0", std::string(Node<GenApi::IString>("StreamID").GetValue().c_str()));
    EXPECT_FALSE(Node<GenApi::IBoolean>("StreamIsGrabbing").GetValue());
    EXPECT_EQ(1, Node<GenApi::IInteger>("StreamAnnounceBufferMinimum").GetValue());
    EXPECT_EQ(5, Node<GenApi::IInteger>("StreamMaxNumResendRequestsPerImage").GetValue());
    EXPECT_DOUBLE_EQ(30.0, Node<GenApi::IFloat>("StreamFrameGeneratorFPS").GetValue());
    // Asks for availability, not existence: the node is in the document but cannot be used in the
    // stream's initial state.
    EXPECT_FALSE(GenApi::IsAvailable(map->GetNode("StreamMultipartNumParts")));
    EXPECT_TRUE(GenApi::IsImplemented(map->GetNode("StreamEvsOutputFormat")));
}

TEST_F(StreamNodeMap, WritableFeaturesLockWhileGrabbing)
{
    auto& format = Node<GenApi::IEnumeration>("StreamEvsOutputFormat");
    ASSERT_TRUE(GenApi::IsWritable(&format));
    // The write goes through the port to the register, and the next line reads the value back.
    format.SetIntValue(2);
    EXPECT_EQ(2, format.GetIntValue());
    stream.SetGrabbing(true);
    // The grabbing state changed behind the node map, which may hold cached values. Without
    // invalidating, the lock could be judged by the old state.
    map->InvalidateNodes();
    EXPECT_TRUE(Node<GenApi::IBoolean>("StreamIsGrabbing").GetValue());
    EXPECT_FALSE(GenApi::IsWritable(&format));
    EXPECT_FALSE(GenApi::IsWritable(map->GetNode("StreamBufferHandlingMode")));
    stream.SetGrabbing(false);
    map->InvalidateNodes();
    // Shows that the lock follows the state in both directions and does not stick after the stop.
    EXPECT_TRUE(GenApi::IsWritable(&format));
}

TEST_F(StreamNodeMap, AccumulationPresetAcceptsExactlyItsEntries)
{
    auto& preset = Node<GenApi::IEnumeration>("StreamFrameGeneratorAccumTimePreset");
    const std::vector<int64_t> values = {0, 100, 200, 1000, 2000, 10000, 20000, 33333, 66666, 100000, 100000000};
    for (int64_t value : values) {
        preset.SetIntValue(value);
        // Drops cached values, so the comparison sees what the stream stored and not what was just
        // set.
        map->InvalidateNodes();
        EXPECT_EQ(value, preset.GetIntValue()) << value;
    }
    // 300 lies between the entries 200 and 1000, so a mere range check would accept it; 100000001
    // is one above the largest entry.
    for (int64_t value : {1, 300, 100000001}) {
        EXPECT_ANY_THROW(preset.SetIntValue(value)) << value;
    }
}

} // namespace
