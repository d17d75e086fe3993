// The TCP stream's framing against a scripted connection: frames cut into
// pieces of any size, time-outs between any two pieces, frames shorter and
// longer than the buffer, and a connection that ends inside a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "producer/gvsp/TcpFrameReader.h"
#include "quarntl/GenTL.h"

namespace {

using GenTL::TcpFrameReader;

// Guard bytes placed on each side of the payload area; a changed one shows a write outside it.
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xEE;

// Appends the lowest bytes of value, most significant first: 640 in 4 bytes becomes 00 00 02 80.
// Higher bits that do not fit are dropped. The index must be signed, since the loop ends when it
// drops below zero.
void PutBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Golden header bytes written field by field, independent of the decoder.
std::vector<uint8_t> Frame(uint64_t blockId, uint32_t dataSize)
{
    // The field widths add up to 60 bytes, and the payload follows at once. The width and order of
    // each field matter, because one wrong width shifts every later field.
    std::vector<uint8_t> bytes;
    PutBigEndian(bytes, dataSize, 4);
    PutBigEndian(bytes, 0x1122334455667788ULL, 8);
    PutBigEndian(bytes, blockId, 8);
    PutBigEndian(bytes, 0xAABBCCDDEEFFULL, 6);
    PutBigEndian(bytes, 0x4001, 2);
    // The block id is added so that each frame carries its own timestamp, and one left over from
    // an earlier frame is noticed.
    PutBigEndian(bytes, 0x0102030405060708ULL + blockId, 8);
    PutBigEndian(bytes, 0x01100003, 4);
    PutBigEndian(bytes, 640, 4);
    PutBigEndian(bytes, 480, 4);
    PutBigEndian(bytes, 16, 4);
    PutBigEndian(bytes, 32, 4);
    PutBigEndian(bytes, 2, 2);
    PutBigEndian(bytes, 3, 2);
    // The payload starts at a different value per block, 13 for block 1 and 26 for block 2, so
    // bytes taken from the wrong frame or position do not match. Values wrap at 256.
    for (uint32_t i = 0; i < dataSize; ++i)
        bytes.push_back(static_cast<uint8_t>(blockId * 13 + i));
    return bytes;
}

// A connection that hands out at most chunk bytes per receive, times out
// before every timeoutEvery-th receive, and fails once its bytes are used up.
class ScriptedConnection {
public:
    ScriptedConnection(std::vector<uint8_t> bytes, size_t chunk, int timeoutEvery)
        : m_bytes(std::move(bytes)), m_chunk(chunk), m_timeoutEvery(timeoutEvery)
    {
    }

    // The returned function captures this and advances the shared offset, so the connection must
    // outlive it and stay where it is.
    TcpFrameReader::Receive Receiver()
    {
        return [this](char* data, int32_t length, int32_t& received) {
            // The time-out is decided before any byte is handed out, so it loses no data. With 2,
            // calls 2, 4, 6 time out; 0 turns time-outs off, and 1 would time out every call.
            if (m_timeoutEvery > 0 && ++m_calls % m_timeoutEvery == 0)
                return static_cast<int32_t>(GenTL::GC_ERR_TIMEOUT);
            if (m_offset == m_bytes.size())
                return static_cast<int32_t>(GenTL::GC_ERR_IO);
            // The smallest of the three limits wins: with a chunk of 7, a request for 60 and 4
            // bytes left, 4 are copied.
            const size_t count = std::min({m_chunk, static_cast<size_t>(length), m_bytes.size() - m_offset});
            std::memcpy(data, m_bytes.data() + m_offset, count);
            m_offset += count;
            received = static_cast<int32_t>(count);
            return static_cast<int32_t>(GenTL::GC_ERR_SUCCESS);
        };
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_chunk;
    int m_timeoutEvery;
    int m_calls = 0;
    size_t m_offset = 0;
};

// One run: the payload size of each frame, the buffer size they share, and how the connection cuts
// up the bytes.
struct ReaderCase {
    const char* name;
    std::vector<uint32_t> dataSizes;
    uint64_t capacity;
    size_t chunk;
    int timeoutEvery;
};

class TcpFrameReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(TcpFrameReaderCases, EveryFrameKeepsItsBytesAndTheNextStartsInStep)
{
    const ReaderCase& c = GetParam();
    // All frames lie back to back in one stream, so a reader that takes a byte too many or too few
    // from one frame spoils the next header.
    std::vector<uint8_t> wire;
    for (size_t i = 0; i < c.dataSizes.size(); ++i) {
        const std::vector<uint8_t> frame = Frame(i + 1, c.dataSizes[i]);
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    ScriptedConnection connection(wire, c.chunk, c.timeoutEvery);
    const TcpFrameReader::Receive receive = connection.Receiver();
    auto reader = std::make_unique<TcpFrameReader>();
    std::vector<uint8_t> memory(kGuard + c.capacity + kGuard, kGuardByte);
    char* payload = reinterpret_cast<char*>(memory.data() + kGuard);
    for (size_t i = 0; i < c.dataSizes.size(); ++i) {
        const uint64_t blockId = i + 1;
        // Every frame goes into the same memory, while the connection keeps its position from the
        // frame before.
        reader->Begin(payload, c.capacity);
        int begins = 0;
        TcpFrameReader::Step step;
        // A time-out only pauses the frame: Continue is called again without a new Begin. The
        // start of the frame must be reported exactly once over all these calls.
        do {
            bool began = false;
            step = reader->Continue(receive, began);
            begins += began ? 1 : 0;
        } while (step == TcpFrameReader::Step::kTimedOut);
        ASSERT_EQ(step, TcpFrameReader::Step::kFrameDone) << c.name << " frame " << blockId;
        EXPECT_EQ(begins, 1) << c.name;
        const GenTL::TcpFrameHeader& h = reader->Header();
        EXPECT_EQ(h.m_blockId, blockId) << c.name;
        EXPECT_EQ(h.m_dataSize, c.dataSizes[i]);
        EXPECT_EQ(h.m_payloadType, 0x4001);
        EXPECT_EQ(h.m_timestamp, 0x0102030405060708ULL + blockId);
        EXPECT_EQ(h.m_pixelFormat, 0x01100003u);
        EXPECT_EQ(h.m_width, 640u);
        EXPECT_EQ(h.m_height, 480u);
        EXPECT_EQ(h.m_offsetX, 16u);
        EXPECT_EQ(h.m_offsetY, 32u);
        EXPECT_EQ(h.m_paddingX, 2u);
        EXPECT_EQ(h.m_paddingY, 3u);
        // A frame of 150 bytes with a capacity of 100 stores 100 and counts as truncated, yet its
        // header still says 150. The other 50 must be consumed for the next frame to start in
        // step.
        const uint64_t stored = std::min<uint64_t>(c.dataSizes[i], c.capacity);
        EXPECT_EQ(reader->StoredBytes(), stored);
        EXPECT_EQ(reader->Truncated(), c.dataSizes[i] > c.capacity);
        for (uint64_t b = 0; b < stored; ++b)
            ASSERT_EQ(static_cast<uint8_t>(payload[b]), static_cast<uint8_t>(blockId * 13 + b)) << c.name;
    }
    // Checked once after the last frame, which covers all of them because the guards are never
    // refilled.
    for (size_t g = 0; g < kGuard; ++g) {
        ASSERT_EQ(memory[g], kGuardByte) << c.name << ": written in front of the payload";
        ASSERT_EQ(memory[kGuard + c.capacity + g], kGuardByte) << c.name << ": written behind the payload";
    }
}

// Tests are named by index because the case names contain spaces, which GoogleTest does not accept
// in test names.
INSTANTIATE_TEST_SUITE_P(
    Framing, TcpFrameReaderCases,
    ::testing::Values(ReaderCase{"whole frames", {100, 100, 100}, 100, 1 << 20, 0},
                      ReaderCase{"one byte at a time", {50, 70}, 100, 1, 0},
                      ReaderCase{"time-out between every two pieces", {300, 300}, 300, 7, 2},
                      ReaderCase{"time-out before every piece of 61 bytes", {1000, 10}, 1000, 61, 1 + 1},
                      ReaderCase{"short frames", {10, 0, 99}, 100, 13, 3},
                      ReaderCase{"frames longer than the buffer", {150, 40000, 100}, 100, 1000, 5},
                      ReaderCase{"empty buffer", {20, 5}, 0, 8, 0}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return "case" + std::to_string(info.index); });

TEST(TcpFrameReader, ConnectionEndingInsideAFrameFailsInsteadOfCompletingIt)
{
    // The cuts fall before the first byte, inside the header, right after it, and 40 bytes into
    // the 100-byte payload.
    for (size_t cut : {size_t{0}, size_t{30}, size_t{60}, size_t{60 + 40}}) {
        std::vector<uint8_t> wire = Frame(1, 100);
        wire.resize(cut);
        ScriptedConnection connection(wire, 16, 0);
        TcpFrameReader reader;
        std::vector<char> payload(100);
        reader.Begin(payload.data(), payload.size());
        bool began = false;
        EXPECT_EQ(reader.Continue(connection.Receiver(), began), TcpFrameReader::Step::kFailed) << cut;
        // A frame counts as begun from its first bytes, not from a complete header: a cut at 30
        // already expects true.
        EXPECT_EQ(began, cut > 0) << cut;
    }
}

TEST(TcpFrameReader, HeaderDecodeNeedsSixtyBytes)
{
    // Without payload the frame is exactly the 60-byte header, so 59 is one byte short.
    const std::vector<uint8_t> frame = Frame(9, 0);
    GenTL::TcpFrameHeader header;
    EXPECT_FALSE(GenTL::DecodeTcpFrameHeader(frame.data(), 59, header));
    ASSERT_TRUE(GenTL::DecodeTcpFrameHeader(frame.data(), 60, header));
    EXPECT_EQ(header.m_blockId, 9u);
}

} // namespace
