// Chunk access of chunk-bearing buffers and the CRC check of images and
// compressed images that carry chunk data.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Quarn/Exceptions.h"
#include "Quarn/PixelFormat.h"
#include "platform/genapi/GenApiTestSupport.h"
#include "sdk/buffer/ChunkData.h"
#include "sdk/buffer/CompressedImageExtendedChunk.h"
#include "sdk/buffer/BufferTestSupport.h"
#include "sdk/buffer/ImageExtendedChunk.h"

namespace {

using namespace Quarn;
using quarn::test::FakeBufferStream;
using quarn::test::Thrown;

// These IDs appear twice and must agree: in the trailers that Frame writes and, for counter and
// CRC, in the ChunkID of the port nodes made by ChunkReg. A port whose ID is not in the frame gets
// no data.
constexpr uint32_t kImageChunkId = 1;
constexpr uint32_t kCounterId = 2;
constexpr uint32_t kCrcId = 0xCCC;


// Returns the XML of a register together with the port it reads from. The address is 0 because a
// chunk port counts from the start of its own chunk's data, not from the start of the buffer.
std::string ChunkReg(const std::string& name, const std::string& port, uint32_t id, int length,
                     const std::string& kind = "IntReg")
{
    // Sign and byte order belong to integer registers only, so a StringReg is written without
    // them. Big-endian matches the order in which AppendWord lays out the bytes.
    const std::string sign = kind == "IntReg" ? "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>" : "";
    char idText[16];
    // Writes the ID as eight hexadecimal digits: 0xCCC becomes 00000CCC. With the terminator that
    // takes 9 of the 16 characters.
    std::snprintf(idText, sizeof idText, "%08X", id);
    return "<" + kind + " Name=\"" + name + "\"><Address>0</Address><Length>" + std::to_string(length) +
           "</Length><AccessMode>RO</AccessMode><pPort>" + port + "</pPort>" + sign + "</" + kind + ">\n<Port Name=\"" +
           port + "\"><ChunkID>" + idText + "</ChunkID></Port>\n";
}

// A chunk node map with ChunkCounter (8 bytes) and ChunkCRC in the given form.
GenApi::INodeMap* ChunkMap(const std::string& crcNode)
{
    // release() gives up ownership, so the raw pointer must be handed to a chunk object, which
    // then frees the map. An empty crcNode yields a map without any ChunkCRC node.
    return genapi_test::MapFromXml(genapi_test::Description(ChunkReg("ChunkCounter", "CounterPort", kCounterId, 8) +
                                                            crcNode))
        .release();
}
GenApi::INodeMap* ChunkMap()
{
    // The usual case: a 4-byte CRC register whose ID matches the last chunk of Frame.
    return ChunkMap(ChunkReg("ChunkCRC", "CrcPort", kCrcId, 4));
}

// Appends the low bytes of the value, most significant first. For value 8 and length 4 the shifts
// are 24, 16, 8 and 0, giving 0, 0, 0, 8. Bits that do not fit into the length are dropped.
void AppendWord(std::vector<uint8_t>& bytes, uint64_t value, int length)
{
    for (int shift = 8 * (length - 1); shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// Chunk payload: image data as a chunk, a counter chunk and a CRC chunk of crcLength bytes.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& image, uint64_t counter, uint64_t crc, int crcLength = 4)
{
    // Each chunk is its data followed by its ID and its length, so the layout is read from the end
    // of the buffer backwards. With the 8 bytes of kImage and a 4-byte CRC the frame has 16 + 16 +
    // 12 = 44 bytes; with an empty image it has 36.
    std::vector<uint8_t> bytes = image;
    AppendWord(bytes, kImageChunkId, 4);
    AppendWord(bytes, image.size(), 4);
    AppendWord(bytes, counter, 8);
    AppendWord(bytes, kCounterId, 4);
    AppendWord(bytes, 8, 4);
    AppendWord(bytes, crc, crcLength);
    AppendWord(bytes, kCrcId, 4);
    AppendWord(bytes, crcLength, 4);
    return bytes;
}

// CRC of the first count bytes. The count must be at least 1, because CalculateCRC32 throws on 0,
// and no greater than the vector's size, which is not checked here.
uint32_t Crc(const std::vector<uint8_t>& bytes, size_t count)
{
    return static_cast<uint32_t>(CalculateCRC32(bytes.data(), count));
}

// Eight bytes, exactly the 4 x 2 Mono8 image that Deliver announces by default.
const std::vector<uint8_t> kImage{10, 20, 30, 40, 50, 60, 70, 80};

// One delivered chunk-bearing buffer whose bytes the test lays out.
class ChunkBufferTest : public ::testing::Test {
protected:
    // Replaces the bytes and all the answers, including flags and padding that a test has
    // overridden. Overrides must therefore come after this call. Query counters are not reset, and
    // objects made earlier may still point to the old bytes.
    void Deliver(std::vector<uint8_t> bytes, uint64_t width = 4, uint64_t height = 2, uint64_t format = Mono8)
    {
        // The move comes first, since the base address and sizes below are taken from m_memory and
        // would otherwise describe the old contents.
        m_memory = std::move(bytes);
        m_stream.Answer<uint8_t*>(GenTL::BUFFER_INFO_BASE, m_memory.data());
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_SIZE, m_memory.size());
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_SIZE_FILLED, m_memory.size());
        m_stream.Answer<bool>(GenTL::BUFFER_INFO_IS_INCOMPLETE, false);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_WIDTH, width);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_HEIGHT, height);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_PIXELFORMAT, format);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_XPADDING, 0);
        // What a copy reads besides.
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_DATA_SIZE, m_memory.size());
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_FRAMEID, 3);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_PAYLOADTYPE, GenTL::PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK);
        m_stream.Answer<bool>(GenTL::BUFFER_INFO_IMAGEPRESENT, true);
        m_stream.Answer<bool>(GenTL::BUFFER_INFO_CONTAINS_CHUNKDATA, true);
        m_stream.Answer<bool>(GenTL::BUFFER_INFO_DATA_LARGER_THAN_BUFFER, false);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_XOFFSET, 0);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_YOFFSET, 0);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_YPADDING, 0);
        m_stream.Answer<int32_t>(GenTL::BUFFER_INFO_PIXEL_ENDIANNESS, 1);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_TIMESTAMP_NS, 9);
    }
    // A default argument is evaluated anew at each call, so each image gets a node map of its own
    // and no two objects free the same one.
    std::unique_ptr<ImageExtendedChunk> MakeImage(GenApi::INodeMap* map = ChunkMap())
    {
        return std::make_unique<ImageExtendedChunk>(&m_stream, FakeBufferStream::Handle(), map);
    }

    std::vector<uint8_t> m_memory;
    FakeBufferStream m_stream;
};

// Reading the value goes from the integer node through its register and port to the bytes of the
// buffer, so the result shows which buffer the node is attached to.
int64_t Read(GenApi::INode* node)
{
    return GenApi::CIntegerPtr(node)->GetValue();
}

// The first GetChunk parses the layout and ties the node map to the buffer; later calls just look
// up nodes. A name that the map does not have gives null.
TEST_F(ChunkBufferTest, GetChunkAttachesOnceAndNodesReadTheirOwnBuffer)
{
    Deliver(Frame(kImage, 41, 0));
    ChunkData first(&m_stream, FakeBufferStream::Handle(), ChunkMap());
    GenApi::INode* counter = first.GetChunk("ChunkCounter");
    ASSERT_NE(counter, nullptr);
    // The same node pointer comes back, so a caller may keep it between calls.
    EXPECT_EQ(first.GetChunk("ChunkCounter"), counter);
    EXPECT_NE(first.GetChunk("ChunkCRC"), nullptr);
    EXPECT_EQ(first.GetChunk("ChunkGain"), nullptr);
    EXPECT_EQ(Read(counter), 41);
    // Four GetChunk calls and one read cost a single query of the address, and likewise of the
    // filled size below, so the layout was attached once.
    EXPECT_EQ(m_stream.Queries(GenTL::BUFFER_INFO_BASE), 1);
    EXPECT_EQ(m_stream.Queries(GenTL::BUFFER_INFO_SIZE_FILLED), 1);

    // A second buffer delivered meanwhile leaves the first object's node on the first buffer.
    std::vector<uint8_t> secondMemory = Frame(kImage, 42, 0);
    // Address and filled size are the only answers that this second stream has, and GetChunk works
    // with just these two.
    FakeBufferStream secondStream;
    secondStream.Answer<uint8_t*>(GenTL::BUFFER_INFO_BASE, secondMemory.data());
    secondStream.Answer<uint64_t>(GenTL::BUFFER_INFO_SIZE_FILLED, secondMemory.size());
    ChunkData second(&secondStream, FakeBufferStream::Handle(), ChunkMap());
    EXPECT_EQ(Read(second.GetChunk("ChunkCounter")), 42);
    EXPECT_EQ(Read(counter), 41);
}

// A layout that cannot be parsed gives null instead of an exception, and the object does not
// remember the failure. Once the same memory holds valid chunks, the next call finds them.
TEST_F(ChunkBufferTest, ARefusedLayoutGivesNullAndIsParsedAgainNextTime)
{
    // The last four bytes are the length of the last chunk. FF FF FF FF stands for far more than
    // the 36 bytes present, so the layout is refused.
    Deliver(std::vector<uint8_t>(36, 0xFF));
    ChunkData chunks(&m_stream, FakeBufferStream::Handle(), ChunkMap());
    EXPECT_EQ(chunks.GetChunk("ChunkCounter"), nullptr);
    EXPECT_EQ(chunks.GetChunk("ChunkCounter"), nullptr);
    // The same memory, now holding a valid layout of the same length.
    const std::vector<uint8_t> valid = Frame({}, 5, 0);
    // Equal lengths matter twice: the filled size already fetched stays right, and the assignment
    // below reuses the vector's storage, so the address held by the object stays valid.
    ASSERT_EQ(valid.size(), m_memory.size());
    m_memory = valid;
    ASSERT_NE(chunks.GetChunk("ChunkCounter"), nullptr);
    EXPECT_EQ(Read(chunks.GetChunk("ChunkCounter")), 5);
}

// Plain chunk data offers neither an image view nor a CRC check. Its copy keeps the bytes but
// gives no chunk nodes, so GetChunk returns null for a name that the source's map has.
TEST_F(ChunkBufferTest, PlainChunkDataAndCopiesGiveNoImageViewsAndNoCRC)
{
    Deliver(Frame(kImage, 1, 0));
    // Comes after Deliver, which would set the payload type back to an image with chunks.
    m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_PAYLOADTYPE, GenTL::PAYLOAD_TYPE_CHUNK_DATA);
    ChunkData chunks(&m_stream, FakeBufferStream::Handle(), ChunkMap());
    EXPECT_EQ(chunks.AsChunkData(), &chunks);
    EXPECT_EQ(chunks.AsImage(), nullptr);
    EXPECT_EQ(chunks.AsCompressedImage(), nullptr);
    EXPECT_FALSE(chunks.IsCompressedImage());
    EXPECT_EQ(Thrown([&] { chunks.VerifyCRC(); }),
              "LogicalErrorException: Validating CRC for ChunkData is not supported (ChunkData, VerifyCRC)");

    ChunkData copy(&chunks);
    EXPECT_EQ(copy.GetChunk("ChunkCounter"), nullptr);
    // The copied bytes are complete, trailers included, although no node reads them any more.
    EXPECT_EQ(std::vector<uint8_t>(copy.GetData(), copy.GetData() + copy.GetSizeOfBuffer()), m_memory);
    delete[] copy.GetData();
    // An object destroyed without GetChunk releases its node map (ASan sees no leak).
    ChunkData unused(&m_stream, FakeBufferStream::Handle(), ChunkMap());
}

// The CRC is computed over the image bytes and compared with the value in the CRC chunk. A
// mismatch is an ordinary false, not an exception.
TEST_F(ChunkBufferTest, VerifyCRCMatchesAGoodFrameAndNotACorruptedOne)
{
    Deliver(Frame(kImage, 1, Crc(kImage, kImage.size())));
    auto good = MakeImage();
    EXPECT_TRUE(good->VerifyCRC());
    const int queries = m_stream.TotalQueries();
    EXPECT_TRUE(good->VerifyCRC());
    // The second check runs on values that the object already holds, so the total of queries stays
    // where it was.
    EXPECT_EQ(m_stream.TotalQueries(), queries);

    std::vector<uint8_t> corrupted = Frame(kImage, 1, Crc(kImage, kImage.size()));
    // Flips one bit, turning the fourth pixel from 40 into 41, while the CRC chunk still holds the
    // value for 40. The chunk layout stays intact, so the result is false and not a refusal.
    corrupted[3] ^= 0x01;
    Deliver(corrupted);
    EXPECT_FALSE(MakeImage()->VerifyCRC());
    // A CRC chunk with bits above bit 31 never matches.
    Deliver(Frame(kImage, 1, (1ull << 32) | Crc(kImage, kImage.size()), 8));
    // The lower 32 bits of the stored value are the right CRC. The comparison must use the full
    // 64-bit value, for cutting it to 32 bits first would report a match. The register needs
    // length 8 to deliver the upper half.
    EXPECT_FALSE(MakeImage(ChunkMap(ChunkReg("ChunkCRC", "CrcPort", kCrcId, 8)))->VerifyCRC());
}

// Fixes the exact number of bytes covered: a CRC over that many must match, and one over a single
// byte more must not.
TEST_F(ChunkBufferTest, VerifyCRCCoversWidthTimesHeightTimesBitsPerPixelBytes)
{
    struct Case {
        uint64_t width;
        uint64_t height;
        uint64_t format;
        uint64_t paddingX;
        size_t covered;
    };
    const std::vector<Case> cases{
        {3, 1, Mono12p, 0, 4},  // 36 bits, the remainder dropped
        {3, 1, Mono8, 0, 3},
        {2, 2, Mono8, 16, 4},   // padding is not counted
        {2, 2, Mono16, 0, 8},
    };
    for (const Case& c : cases) {
        // For Mono16 the two counts are 8 and 9. The ninth byte lies in the trailer behind the
        // image, so the CRC is taken over a whole frame and not over kImage, which ends after 8.
        for (const size_t crcBytes : {c.covered, c.covered + 1}) {
            // The first bytes of a frame do not depend on the CRC chunk at its end.
            Deliver(Frame(kImage, 1, Crc(Frame(kImage, 1, 0), crcBytes)), c.width, c.height, c.format);
            // Must follow Deliver, which sets the padding to 0. With 16 bytes of padding in each
            // row the covered size would no longer be 4 if padding counted.
            m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_XPADDING, c.paddingX);
            EXPECT_EQ(MakeImage()->VerifyCRC(), crcBytes == c.covered) << c.width << "x" << c.height << " " << crcBytes;
        }
    }
    // A single 4-bit pixel gives 4 / 8 = 0 whole bytes, and the refusal of an empty range in
    // CalculateCRC32 reaches the caller unchanged.
    Deliver(Frame(kImage, 1, 0), 1, 1, Mono4p);
    EXPECT_EQ(Thrown([&] { MakeImage()->VerifyCRC(); }),
              "InvalidArgumentException: nBytes must be > 0. (Buffer, CalculateCRC32)");
}

// Goes through the reasons for which no comparison takes place. An incomplete buffer has its own
// message. A missing node, a missing chunk, a broken layout and a copy all end in the same "Cannot
// read".
TEST_F(ChunkBufferTest, VerifyCRCRefusals)
{
    const std::vector<uint8_t> frame = Frame(kImage, 1, Crc(kImage, kImage.size()));
    const std::string cannotRead = "LogicalErrorException: Cannot read 'ChunkCRC' (ImageExtendedChunk, VerifyCRC)";

    Deliver(frame);
    m_stream.Answer<bool>(GenTL::BUFFER_INFO_IS_INCOMPLETE, true);
    EXPECT_EQ(Thrown([&] { MakeImage()->VerifyCRC(); }),
              "LogicalErrorException: Data received is incomplete (ImageExtendedChunk, VerifyCRC)");

    Deliver(frame);
    // The first map has no ChunkCRC node at all. The second has one, but its port asks for ID
    // 0xDDD, which the frame does not contain.
    EXPECT_EQ(Thrown([&] { MakeImage(ChunkMap(""))->VerifyCRC(); }), cannotRead);
    EXPECT_EQ(Thrown([&] { MakeImage(ChunkMap(ChunkReg("ChunkCRC", "CrcPort", 0xDDD, 4)))->VerifyCRC(); }), cannotRead);
    // This node exists and its chunk is present, but a string register has no integer interface.
    // The message then comes from GenApi's smart pointer and not from VerifyCRC.
    EXPECT_EQ(Thrown([&] { MakeImage(ChunkMap(ChunkReg("ChunkCRC", "CrcPort", kCrcId, 4, "StringReg")))->VerifyCRC(); }),
              "NULL pointer dereferenced");

    Deliver(std::vector<uint8_t>(24, 0xFF));  // no valid chunk layout
    // The announced image takes 8 of the 24 bytes, so its size is no reason to refuse. What fails
    // is the read of the CRC from a layout that cannot be parsed.
    EXPECT_EQ(Thrown([&] { MakeImage()->VerifyCRC(); }), cannotRead);

    Deliver(frame);
    auto source = MakeImage();
    // The copy is made and the source destroyed before the check. The image values came along, as
    // the width and format below show, but the chunk nodes did not.
    ImageExtendedChunk copy(source.get());
    source.reset();
    EXPECT_EQ(Thrown([&] { copy.VerifyCRC(); }), cannotRead);
    EXPECT_EQ(copy.GetChunk("ChunkCounter"), nullptr);
    EXPECT_EQ(copy.GetWidth(), 4u);
    EXPECT_EQ(copy.GetPixelFormat(), Mono8);
    delete[] copy.GetData();
}

// The image that the leader describes must lie within the bytes received.
TEST_F(ChunkBufferTest, VerifyCRCRefusesImagesLargerThanTheDataReceived)
{
    const std::vector<uint8_t> frame = Frame(kImage, 1, 0);
    // 100 x 100 pixels at 8 bits need 10000 bytes, and the frame has 44. Without this check the
    // CRC would read far past the end of the buffer.
    Deliver(frame, 100, 100, Mono8);
    EXPECT_EQ(Thrown([&] { MakeImage()->VerifyCRC(); }),
              "LogicalErrorException: Image of 100 x 100 pixels at 8 bits per pixel exceeds the " +
                  std::to_string(frame.size()) + " bytes received (ImageExtendedChunk, VerifyCRC)");
    // The product 2^40 * 2^40 = 2^80 does not fit into 64 bits and would wrap to 0, which looks
    // small enough. The size test must therefore recognise the overflow and still report that the
    // image exceeds the data.
    Deliver(frame, 1ull << 40, 1ull << 40, Mono8);
    EXPECT_NE(Thrown([&] { MakeImage()->VerifyCRC(); }).find("exceeds the"), std::string::npos);
}

// For compressed images the CRC covers all the filled bytes and does not depend on width, height
// or pixel format.
TEST_F(ChunkBufferTest, CompressedImagesWithChunksCoverTheFilledBytes)
{
    const std::vector<uint8_t> frame = Frame(kImage, 1, 0);
    // The expected CRC is a constant in the node map instead of a chunk. It covers the whole frame
    // including the CRC chunk, so writing it there would change the very bytes it is computed
    // from.
    const auto constantCrc = [](uint64_t value) {
        return "<Integer Name=\"ChunkCRC\"><Value>" + std::to_string(value) + "</Value></Integer>\n";
    };
    Deliver(frame);
    // Leaving out just the last byte must already give a mismatch, which shows that the range
    // reaches the end of the filled data.
    for (const auto& [crc, matches] : {std::pair{Crc(frame, frame.size()), true}, {Crc(frame, frame.size() - 1), false}}) {
        CompressedImageExtendedChunk image(&m_stream, FakeBufferStream::Handle(), ChunkMap(constantCrc(crc)));
        EXPECT_EQ(image.VerifyCRC(), matches);
    }
    m_stream.Answer<bool>(GenTL::BUFFER_INFO_IS_INCOMPLETE, true);
    // A new object is needed after the flag has changed, as an object keeps the flags that it has
    // fetched.
    CompressedImageExtendedChunk incomplete(&m_stream, FakeBufferStream::Handle(), ChunkMap());
    EXPECT_EQ(Thrown([&] { incomplete.VerifyCRC(); }),
              "LogicalErrorException: Data received is incomplete (CompressedImageExtendedChunk, VerifyCRC)");
}

// Chunk-bearing objects of a delivery session that the test ends, as the
// stop of their stream does before it frees their buffers.
struct ChunkBearer {
    // Also becomes the suffix of the test name, so it must be unique in the table and consist of
    // letters, digits or underscores.
    const char* name;
    // Returns each object as a ChunkData, the common type through which the test calls it and
    // finally destroys it.
    std::function<std::unique_ptr<ChunkData>(FakeBufferStream&)> make;
    // What VerifyCRC answers once the session has ended.
    std::string crcRefusal;
};

// GoogleTest finds this overload by argument lookup and uses it to print the parameter. Without it
// the output would show the raw bytes of the struct.
void PrintTo(const ChunkBearer& bearer, std::ostream* os)
{
    *os << bearer.name;
}

// Builds the message for a call refused because the session has ended; only the function's name
// differs.
std::string Refusal(const char* function)
{
    return std::string("InvalidArgumentException (GC_ERR_INVALID_HANDLE): The buffer's stream was stopped after the "
                       "buffer was delivered; its data no longer exists (Buffer, ") +
           function + ")";
}

// ChunkData refuses a CRC check with the same text before and after the end of a session, as it
// does not support one. The two image classes support it, so they report the stopped stream. Each
// factory call creates its own node map.
const ChunkBearer kChunkBearers[] = {
    {"ChunkData",
     [](FakeBufferStream& stream) {
         return std::make_unique<ChunkData>(&stream, FakeBufferStream::Handle(), ChunkMap());
     },
     "LogicalErrorException: Validating CRC for ChunkData is not supported (ChunkData, VerifyCRC)"},
    {"ImageExtendedChunk",
     [](FakeBufferStream& stream) {
         return std::make_unique<ImageExtendedChunk>(&stream, FakeBufferStream::Handle(), ChunkMap());
     },
     Refusal("VerifyCRC")},
    {"CompressedImageExtendedChunk",
     [](FakeBufferStream& stream) {
         return std::make_unique<CompressedImageExtendedChunk>(&stream, FakeBufferStream::Handle(), ChunkMap());
     },
     Refusal("VerifyCRC")},
};

class EndedDelivery : public ChunkBufferTest, public ::testing::WithParamInterface<ChunkBearer> {};

// Uses an object before and after its session ends. Afterwards the data, the chunks and the nodes
// already handed out must refuse, and so must values not yet fetched, whereas values fetched
// earlier remain available.
TEST_P(EndedDelivery, RefusesTheDataAndTheChunksAndStopsTheChunkNodes)
{
    Deliver(Frame(kImage, 41, Crc(kImage, kImage.size())));
    auto delivery = std::make_shared<StreamDelivery>();
    std::unique_ptr<ChunkData> object = GetParam().make(m_stream);
    // Ties the object to the session that is current now. It has to be done before EndSession, or
    // the object would belong to the following session.
    object->SetDelivery(delivery);
    // Attaches the chunks while the session is alive. The node is kept so that its behaviour after
    // the end can be tested too.
    GenApi::INode* counter = object->GetChunk("ChunkCounter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(Read(counter), 41);
    EXPECT_EQ(object->GetData(), m_memory.data());
    const uint64_t session = object->GetDeliverySession();
    EXPECT_TRUE(delivery->Enter(session));
    delivery->EndSession();

    // The old session number is turned away while the current one is accepted on the next line, so
    // ending a session shuts out its own buffers but not those delivered later.
    EXPECT_FALSE(delivery->Enter(session));
    EXPECT_TRUE(delivery->Enter(delivery->CurrentSession()));
    // The address was fetched successfully above and is still refused, because the memory behind
    // it may be gone. Being kept in the object does not help a pointer as it does a number.
    EXPECT_EQ(Thrown([&] { object->GetData(); }), Refusal("GetData"));
    const int queries = m_stream.TotalQueries();
    // The frame ID was not read before, so answering would need a query on a stopped stream. The
    // unchanged total below shows that the refusal comes first.
    EXPECT_EQ(Thrown([&] { object->GetFrameId(); }), Refusal("GetFrameId"));
    EXPECT_EQ(m_stream.TotalQueries(), queries) << "a value not fetched before reached the stream";
    EXPECT_EQ(Thrown([&] { object->GetChunk("ChunkCounter"); }), Refusal("GetChunk"));
    EXPECT_EQ(Thrown([&] { object->VerifyCRC(); }), GetParam().crcRefusal);
    // The caller still holds this node pointer. It must report itself as not readable instead of
    // reaching into the old buffer, and rfind at 0 checks just the beginning of the message.
    EXPECT_EQ(Thrown([&] { Read(counter); }).rfind("Node 'ChunkCounter' is not readable", 0), 0u);
    // Values fetched before still answer.
    EXPECT_EQ(object->GetSizeFilled(), m_memory.size());
}

// Runs the test once for each row and names the runs after the class, so a failure shows which
// kind of object broke.
INSTANTIATE_TEST_SUITE_P(Objects, EndedDelivery, ::testing::ValuesIn(kChunkBearers),
                         [](const ::testing::TestParamInfo<ChunkBearer>& info) { return info.param.name; });

} // namespace
