// EVT 3.0 decoding against golden word tables: time words and the 24-bit
// wrap, rows, single events, vectors, triggers, synchronisation on the first
// time-high word and state carried from block to block.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "producer/evs/Evt3Decoder.h"

namespace {

using GenTL::evt3::Decoder;
using GenTL::evt3::EventSource;

// The defaulted comparison lets a test compare whole event lists, so order, count and every field
// are checked at once.
struct Decoded {
    uint16_t x, y, p;
    uint64_t t;
    bool operator==(const Decoded&) const = default;
};

struct Trig {
    uint8_t value, id;
    uint64_t t;
    bool operator==(const Trig&) const = default;
};

// Records what the decoder hands out; stops after `limit` events.
struct RecordingSink {
    std::vector<Decoded> events;
    std::vector<Trig> triggers;
    std::vector<uint16_t> rows;
    // The default is never reached, so a sink without a limit accepts every event.
    size_t limit = SIZE_MAX;

    // The comma expression records the row and then returns true, which tells the decoder to go
    // on. Only Event can ask it to stop.
    bool Row(uint16_t y) { return rows.push_back(y), true; }
    bool Event(EventSource, uint16_t x, uint16_t y, uint16_t p, uint64_t t)
    {
        // The event that hits the limit is refused before it is stored, so the list never grows
        // beyond the limit.
        if (events.size() == limit)
            return false;
        events.push_back({x, y, p, t});
        return true;
    }
    bool Trigger(uint8_t value, uint8_t id, uint64_t t) { return triggers.push_back({value, id, t}), true; }
};

// Words are laid out low byte first, the order in which the decoder reads them: 0x8123 becomes 23
// 81.
std::vector<uint8_t> Bytes(const std::vector<uint16_t>& words)
{
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        out.push_back(static_cast<uint8_t>(w & 0xFF));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

// The decoder comes in by reference, so its time, row and vector base carry over to the next call,
// while the bytes live only for this one.
Decoder::Result DecodeWords(Decoder& decoder, const std::vector<uint16_t>& words, RecordingSink& sink)
{
    const std::vector<uint8_t> bytes = Bytes(words);
    return decoder.Decode(bytes.data(), bytes.size(), sink);
}

TEST(Evt3Decoder, GoldenWordTables)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> words;
        std::vector<Decoded> events;
        std::vector<Trig> triggers;
    };
    // The top four bits select the word type. Time is high times 4096 plus low: 0x123 and 0x456
    // give 0x123456, or 1193046. A fall from 4095 to 10, by 4085, counts as a wrap, and a fall to
    // 11, by 4084, does not. In 0x3864 bit 11 is the polarity and the rest is base 100. Mask 0x801
    // then gives x 100 and 111 and moves the base to 112, where the 8-bit vector 0x5F01 uses only
    // its low byte and gives x 112.
    const std::vector<Case> cases = {
        {"time high 0x123, time low 0x456, row 16, column 5 ON",
         {0x8123, 0x6456, 0x0010, 0x2805},
         {{5, 16, 1, 1193046}},
         {}},
        {"time high 4095 then 10 wraps the camera time",
         {0x8FFF, 0x800A, 0x0001, 0x2000},
         {{0, 1, 0, (uint64_t{1} << 24) + 40960}},
         {}},
        {"time high 4095 then 11 goes back without a wrap",
         {0x8FFF, 0x800B, 0x0001, 0x2000},
         {{0, 1, 0, 45056}},
         {}},
        {"12-bit vector with bits 0 and 11 from base 100, then an 8-bit vector with bits 8-11 set",
         {0x8000, 0x0007, 0x3864, 0x4801, 0x5F01},
         {{100, 7, 1, 0}, {111, 7, 1, 0}, {112, 7, 1, 0}},
         {}},
        {"trigger value 1 id 3 at the current time",
         {0x8001, 0x6010, 0xA301},
         {},
         {{1, 3, 4096 + 16}}},
        {"words before the first time high are skipped, triggers too",
         {0x0005, 0x2001, 0xA101, 0x8002, 0x0003, 0x2004},
         {{4, 3, 0, 8192}},
         {}},
        {"unknown word types (1, 7, 9, B-F) change nothing",
         {0x8000, 0x0002, 0x1FFF, 0x7FFF, 0x9FFF, 0xBFFF, 0xCFFF, 0xDFFF, 0xEFFF, 0xFFFF, 0x2003},
         {{3, 2, 0, 0}},
         {}},
        {"a vector's x goes on past 2047 in 16 bits",
         {0x8000, 0x37FC, 0x4FFF},
         {{2044, 0, 0, 0}, {2045, 0, 0, 0}, {2046, 0, 0, 0}, {2047, 0, 0, 0}, {2048, 0, 0, 0}, {2049, 0, 0, 0},
          {2050, 0, 0, 0}, {2051, 0, 0, 0}, {2052, 0, 0, 0}, {2053, 0, 0, 0}, {2054, 0, 0, 0}, {2055, 0, 0, 0}},
         {}},
    };
    for (const Case& c : cases) {
        // Synchronisation, time and wrap count persist in the decoder, so each case needs a new
        // one.
        Decoder decoder;
        RecordingSink sink;
        EXPECT_EQ(DecodeWords(decoder, c.words, sink), Decoder::Result::kDone) << c.name;
        EXPECT_EQ(sink.events, c.events) << c.name;
        EXPECT_EQ(sink.triggers, c.triggers) << c.name;
    }
}

TEST(Evt3Decoder, VectorBaseMovesByTheVectorWidth)
{
    Decoder decoder;
    RecordingSink sink;
    DecodeWords(decoder, {0x8000, 0x3064, 0x4801}, sink);
    EXPECT_EQ(decoder.XBase(), 112);
    // The mask is empty, so no event results, but the base still moves by the full width of 8,
    // from 112 to 120.
    DecodeWords(decoder, {0x5000}, sink);
    EXPECT_EQ(decoder.XBase(), 120);
}

TEST(Evt3Decoder, WaitsForATimeHighWordThenCarriesStateAcrossBlocks)
{
    Decoder decoder;
    RecordingSink sink;
    // Row, event and trigger words are all dropped here, so the row 4 they carry must not turn up
    // in later events.
    EXPECT_EQ(DecodeWords(decoder, {0x0004, 0x2001, 0xA001}, sink), Decoder::Result::kUnsynchronised);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(sink.triggers.empty());
    EXPECT_FALSE(decoder.Synchronised());

    EXPECT_EQ(DecodeWords(decoder, {0x8FFE, 0x0009, 0x6001}, sink), Decoder::Result::kDone);
    // The next block has no time-high word of its own: row, time and wraps flow on.
    EXPECT_EQ(DecodeWords(decoder, {0x2802, 0x8001, 0x2003}, sink), Decoder::Result::kDone);
    // The first event has time 0xFFE and 0x001 joined. Then the high word falls from 4094 to 1,
    // which adds one wrap of 2^24. The time ends in 4096 and not 4097, because a new time-high
    // word clears the low part.
    const std::vector<Decoded> expected = {{2, 9, 1, 0xFFE001}, {3, 9, 0, (uint64_t{1} << 24) + 4096}};
    EXPECT_EQ(sink.events, expected);
    EXPECT_EQ(decoder.WrapCount(), 1u);
}

TEST(Evt3Decoder, OddAndTinySizesIgnoreTheLastByte)
{
    const std::vector<uint8_t> bytes = Bytes({0x8000, 0x0001, 0x2002});
    // Neither size holds a whole word, so the time-high word at the start is not seen.
    for (size_t size : {0u, 1u}) {
        Decoder decoder;
        RecordingSink sink;
        EXPECT_EQ(decoder.Decode(bytes.data(), size, sink), Decoder::Result::kUnsynchronised) << size;
    }
    Decoder decoder;
    RecordingSink sink;
    EXPECT_EQ(decoder.Decode(bytes.data(), 5, sink), Decoder::Result::kDone);  // the x word is cut in half
    EXPECT_TRUE(sink.events.empty());
    // The row word lies within the first four bytes, so it is still reported.
    EXPECT_EQ(sink.rows, std::vector<uint16_t>{1});
}

TEST(Evt3Decoder, AStoppedVectorStillMovesTheBasePastIt)
{
    Decoder decoder;
    RecordingSink sink;
    // The full 12-bit vector starts at x 16. The sink takes that event and refuses the one at 17,
    // which stops the decoding.
    sink.limit = 1;
    EXPECT_EQ(DecodeWords(decoder, {0x8000, 0x3010, 0x4FFF, 0x2001}, sink), Decoder::Result::kStopped);
    EXPECT_EQ(sink.events.size(), 1u);
    // The base moves past the whole vector, not just past the delivered events, so a later vector
    // still lands at the right x.
    EXPECT_EQ(decoder.XBase(), 16 + 12);
}

} // namespace
