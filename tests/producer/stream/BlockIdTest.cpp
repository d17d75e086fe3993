// Block-identifier arithmetic, payload-type mapping and the buffer object's
// own answers and comparisons.
#include <gtest/gtest.h>

#include <vector>

#include "producer/api/GenTLHandle.h"
#include "producer/stream/BlockId.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/StreamTestSupport.h"

using namespace GenTL;

namespace {

// Runs the stream helpers over tables of inputs with the expected results beside them, so a new
// case is mostly a new row. The first two tests pin down how 16-bit and 64-bit block identifiers
// are ordered, stepped and subtracted across the wrap, where zero is left out of the sequence. The
// next two send a stack Buffer through the payload mapping and read the pixel size out of format
// codes. The last three use a Buffer without a state machine and check its defaults, its equality
// helpers and what its destructor releases. Buffers are local to their tests, so no buffer state
// passes between them.
constexpr uint64_t kMax64 = 0xFFFFFFFFFFFFFFFFull;

TEST(BlockIds, CompareFollowsTheHalfWindowOfEachWidth)
{
    struct Row {
        uint64_t first;
        uint64_t second;
        bool extended;
        int32_t expected;
    };
    // The result is 0 for equal identifiers, 2 when the second lies ahead by less than 0x7FFF
    // (0x7FFFFFFFFFFFFFFF if extended), and 1 otherwise. From 1 to 0x7FFF the distance is 0x7FFE,
    // giving 2; from 1 to 0x8000 it is 0x7FFF, giving 1. The distance wraps, so 1 counts as ahead
    // of 0xFFFF.
    const std::vector<Row> table = {
        {5, 5, false, 0},       {5, 5, true, 0},
        {1, 0x7FFF, false, 2},  {1, 0x8000, false, 1},
        {0xFFFF, 1, false, 2},  {1, 0xFFFF, false, 1},
        {10, 9, false, 1},      {kMax64, 1, true, 2},
        {0, 0x7FFFFFFFFFFFFFFEull, true, 2}, {0, 0x7FFFFFFFFFFFFFFFull, true, 1},
    };
    for (const Row& row : table) {
        EXPECT_EQ(row.expected, CompareBlockIds(row.first, row.second, row.extended))
            << std::hex << row.first << " " << row.second << " extended " << row.extended;
    }
}

TEST(BlockIds, IncrementSkipsZeroAndDiffMatchesIt)
{
    struct Row {
        uint64_t id;
        bool extended;
        uint64_t next;
    };
    const std::vector<Row> increments = {
        {0xFFFE, false, 0xFFFF}, {0xFFFF, false, 1}, {0xFFFF, true, 0x10000}, {kMax64, true, 1}, {0, false, 1},
    };
    for (const Row& row : increments) {
        const uint64_t next = IncrementBlockId(row.id, row.extended);
        EXPECT_EQ(row.next, next) << std::hex << row.id;
        // Zero is not a step in the sequence, so going from 0xFFFF to 1 must count as one, where
        // plain 16-bit subtraction would give two.
        EXPECT_EQ(1u, DiffBlockId(next, row.id, row.extended)) << std::hex << row.id;
    }
    struct DiffRow {
        uint64_t a;
        uint64_t b;
        bool extended;
        uint64_t expected;
    };
    // From 0xFFFE to 2 the steps are 0xFFFF, 1 and 2, hence 3 and not the 4 of plain 16-bit
    // subtraction.
    const std::vector<DiffRow> diffs = {
        {10, 7, false, 3}, {10, 7, true, 3},      {1, 0xFFFF, false, 1}, {2, 0xFFFE, false, 3},
        {1, kMax64, true, 1}, {4, 4, false, 0},   {4, 4, true, 0},
    };
    for (const DiffRow& row : diffs) {
        EXPECT_EQ(row.expected, DiffBlockId(row.a, row.b, row.extended)) << std::hex << row.a << " " << row.b;
    }
}

TEST(PayloadTypes, GvspTypesMapToGenTLTypesAndFlags)
{
    constexpr int kKeep = -1;
    struct Row {
        uint64_t gvsp;
        uint64_t pixelFormat;
        uint64_t genTL;
        int image;  // expected m_imagePresent, kKeep: unchanged
        int chunk;  // expected m_containsChunkData, kKeep: unchanged
    };
    const std::vector<Row> table = {
        {0x0000, 0, 0, 0, kKeep},
        {0x0001, 0x01080001, PAYLOAD_TYPE_IMAGE, 1, kKeep},
        {0x0001, 0x81080B01, PAYLOAD_TYPE_COMPRESSED_IMAGE, 1, kKeep},
        {0x0001, 0x81080B04, PAYLOAD_TYPE_IMAGE, 1, kKeep},  // one above QOI_BayerBG8
        {0x0001, 0x82180A05, PAYLOAD_TYPE_IMAGE, 1, kKeep},  // one above QOI_YCbCr8_CbYCr
        {0x0002, 0, PAYLOAD_TYPE_RAW_DATA, 1, kKeep},
        {0x0003, 0, PAYLOAD_TYPE_FILE, kKeep, kKeep},
        {0x0004, 0, PAYLOAD_TYPE_CHUNK_DATA, 1, 1},
        {0x0005, 0, 0, 0, kKeep},
        {0x0006, 0, PAYLOAD_TYPE_JPEG, 1, kKeep},
        {0x0007, 0, PAYLOAD_TYPE_JPEG2000, 1, kKeep},
        {0x0008, 0, PAYLOAD_TYPE_H264, kKeep, kKeep},
        {0x0009, 0, PAYLOAD_TYPE_MULTI_PART, 1, kKeep},
        {0x4001, 0x01080001, PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK, 1, 1},
        {0x4001, 0x82180A02, PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK, 1, 1},
        {0x000A, 0, 0, 0, kKeep},
        {0x7FFF, 0, 0, 0, kKeep},
        {0x8000, 0, PAYLOAD_TYPE_DEVICE_SPECIFIC, 0, kKeep},
        {0xFFFF, 0, PAYLOAD_TYPE_DEVICE_SPECIFIC, 0, kKeep},
    };
    for (const Row& row : table) {
        // Both starting values are needed: with the flags clear, a mapping that clears a flag
        // looks the same as one that leaves it alone.
        for (bool before : {false, true}) {
            Buffer buffer;
            buffer.m_pixelFormat = row.pixelFormat;
            buffer.m_imagePresent = before;
            buffer.m_containsChunkData = before;
            EXPECT_EQ(0, SwitchPayloadType(row.gvsp, &buffer));
            SCOPED_TRACE(std::to_string(row.gvsp) + (before ? " flags set" : " flags clear"));
            EXPECT_EQ(row.genTL, buffer.m_bufferPayloadType);
            EXPECT_EQ(row.image == kKeep ? before : row.image == 1, buffer.m_imagePresent);
            EXPECT_EQ(row.chunk == kKeep ? before : row.chunk == 1, buffer.m_containsChunkData);
        }
    }
}

TEST(PayloadTypes, BitsPerPixelIsThePixelSizeField)
{
    // The size is held in bits 16 to 23 of the code: 0x82180A01 has 0x18 there, which is 24.
    EXPECT_EQ(8u, GetBitsPerPixel(0x81080A00));
    EXPECT_EQ(24u, GetBitsPerPixel(0x82180A01));
    EXPECT_EQ(16u, GetBitsPerPixel(0x01100003));
    EXPECT_EQ(8u, GetBitsPerPixel(0x01080001));
}

TEST(ProducerBuffer, FreshBufferAndItsPortAnswers)
{
    Buffer buffer;
    EXPECT_EQ(BS_UNKNOWN, buffer.m_state);
    EXPECT_EQ(0u, buffer.m_size);
    EXPECT_EQ("BS_UNKNOWN", BufferUtility::getStateAsStr(buffer.m_state));
    // States outside 0 to 5 get a fixed text, so -1 and 6 mark both edges of the range.
    const std::vector<std::pair<int, const char*>> names = {
        {0, "BS_ANNOUNCE"}, {1, "BS_INPUT"}, {2, "BS_OUTPUT"}, {3, "BS_USER"},
        {4, "BS_FILL"},     {5, "BS_UNKNOWN"}, {-1, "STATUS IS IN ENUM"}, {6, "STATUS IS IN ENUM"},
    };
    for (const auto& [state, name] : names) {
        EXPECT_EQ(name, BufferUtility::getStateAsStr(state));
    }
    // Starts at a nonzero value so that the zero below proves the call wrote its output.
    uint32_t count = 7;
    EXPECT_EQ(GC_ERR_SUCCESS, buffer.GetNumPortURLs(&count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, buffer.GetNumPortURLs(nullptr));
    EXPECT_TRUE(StreamTest::NewestTextHas(StreamTest::TakeError(), "piNumURLs==nullptr"));
    uint64_t data = 0;
    size_t size = sizeof data;
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, buffer.ReadPort(0, &data, &size));
    EXPECT_TRUE(StreamTest::NewestTextHas(StreamTest::TakeError(), "ReadPort():"));
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, buffer.RegisterEvent(EVENT_NEW_BUFFER, nullptr));
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, buffer.GetPortURLInfo(0, 0, nullptr, nullptr, nullptr));
    StreamTest::ClearError();
}

TEST(ProducerBuffer, ComparisonsFollowMembersAndBytes)
{
    std::vector<uint8_t> left(16, 3);
    std::vector<uint8_t> right(16, 3);
    Buffer a;
    Buffer b;
    a.m_pMemory = left.data();
    b.m_pMemory = right.data();
    a.m_size = b.m_size = 16;
    EXPECT_TRUE(BufferUtility::areEqual(a, b));
    // One differing byte separates the two helpers: the member comparison ignores the contents and
    // the addresses of the memory, while the data comparison reads the bytes.
    right[5] = 4;
    EXPECT_TRUE(BufferUtility::areEqualMemebers(a, b));
    EXPECT_FALSE(BufferUtility::areEqualDataArray(a, b));
    b.m_frameId = 9;
    EXPECT_FALSE(BufferUtility::areEqualMemebers(a, b));

    const Buffer* none = nullptr;
    // Two null pointers compare equal, and a null never equals a buffer.
    EXPECT_TRUE(BufferUtility::areEqualMemebers(none, none));
    EXPECT_FALSE(BufferUtility::areEqualMemebers(&a, none));

    // The handle form resolves both handles to their buffers.
    right[5] = 3;
    b.m_frameId = 0;
    void* ha = nullptr;
    void* hb = nullptr;
    AllocateHandle(&ha, static_cast<IBuffer*>(&a));
    AllocateHandle(&hb, static_cast<IBuffer*>(&b));
    EXPECT_TRUE(BufferUtility::areEqual(static_cast<const GenTLHandle*>(ha), static_cast<const GenTLHandle*>(hb)));
    EXPECT_TRUE(BufferUtility::areEqual(static_cast<const IBuffer*>(&a), static_cast<const IBuffer*>(&b)));
    // The buffers live on the stack, so just the handles are released here.
    DeleteHandle(ha);
    DeleteHandle(hb);
}

TEST(ProducerBuffer, DestructionFreesABitmapLeftBehind)
{
    std::vector<uint8_t> memory(8, 1);
    {
        Buffer buffer;
        buffer.m_pMemory = memory.data();
        // The buffer takes over this array and frees it on destruction, so it must come from
        // new[]. The memory in m_pMemory still belongs to the vector.
        buffer.m_pPacketBitmap = new uint8_t[32]();
        buffer.m_packetBitmapSize = 32;
    }  // LeakSanitizer reports the bitmap if it is not freed.
    EXPECT_EQ(std::vector<uint8_t>(8, 1), memory);
}

} // namespace
