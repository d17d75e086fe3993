// The stream's register map: every register against the stream information
// it serves, the refusals while grabbing and the frame-generator rules.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "producer/stream/StreamReg.h"
#include "producer/stream/StreamTestSupport.h"

using namespace GenTL;
using StreamTest::ClearError;
using StreamTest::FakeHal;
using StreamTest::TakeError;
using StreamTest::TestStream;

namespace {

using Bytes = std::array<uint8_t, 8>;

// Drives the register map through ReadPort and WritePort and compares it with GetInfo on the same
// stream. Each test gets a new stream with its initial values, but the error record is shared and
// has to be cleared between tests.
class StreamRegisters : public ::testing::Test {
protected:
    // Three different non-zero bytes, so a truncated or misplaced payload size does not pass for a
    // correct one.
    void SetUp() override { hal.payloadSize = 0x00ABCDEF; }
    void TearDown() override { ClearError(); }

    // Reads a register into 8 bytes that start out as garbage.
    int32_t Read(uint64_t address, Bytes& out, size_t& size)
    {
        // Bytes that the stream leaves unwritten stay 0xAA and show up in a comparison, where
        // zeros would go unnoticed.
        out.fill(0xAA);
        size = out.size();
        return stream.ReadPort(address, out.data(), &size);
    }

    template <typename T>
    int32_t Write(uint64_t address, T value, size_t size = 8)
    {
        // T may be at most 8 bytes wide; a narrower value leaves the upper bytes zero. On a
        // little-endian machine, 30000 (0x7530) becomes 30 75 followed by six zero bytes.
        Bytes bytes{};
        std::memcpy(bytes.data(), &value, sizeof value);
        return stream.WritePort(address, bytes.data(), &size);
    }

    template <typename T>
    T Info(int32_t command)
    {
        // T must have the width of the information itself, such as bool for a flag or double for a
        // frame rate, because its size is what GetInfo is offered.
        T value{};
        size_t size = sizeof value;
        int32_t type = 0;
        // Not fatal, since the function returns a value: after a failed query the caller goes on
        // with what is in value.
        EXPECT_EQ(GC_ERR_SUCCESS, stream.GetInfo(command, &type, &value, &size));
        return value;
    }

    FakeHal hal;
    // Declared after hal, which it points to, so it is destroyed first.
    TestStream stream{&hal};
};

struct InfoRegister {
    uint64_t address;
    int32_t command;
    bool isSigned;
};

// Pairs each register with the command that must give the same value. The hexadecimal addresses
// count as if they were decimal: 0x2509 is followed by 0x2510, and 0x250A is no register.
const std::vector<InfoRegister> kInfoRegisters = {
    {0x0300, STREAM_INFO_NUM_ANNOUNCED, false},
    {0x0400, STREAM_INFO_BUFFER_HANDLING_MODE, true},
    {0x0500, STREAM_INFO_BUF_ANNOUNCE_MIN, false},
    {0x0600, STREAM_INFO_NUM_DELIVERED, false},
    {0x0700, STREAM_INFO_NUM_UNDERRUN, false},
    {0x0800, STREAM_INFO_NUM_QUEUED, false},
    {0x0900, STREAM_INFO_NUM_AWAIT_DELIVERY, false},
    {0x1000, STREAM_INFO_NUM_STARTED, false},
    {0x1100, STREAM_INFO_PAYLOAD_SIZE, false},
    {0x1200, STREAM_INFO_IS_GRABBING, false},
    {0x1300, STREAM_INFO_NUM_CHUNKS_MAX, false},
    {0x1400, STREAM_INFO_BUF_ALIGNMENT, false},
    {0x1500, STREAM_INFO_MISSED_IMAGE_COUNT, false},
    {0x1600, STREAM_INFO_MISSED_PACKET_COUNT, false},
    {0x1700, STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT, false},
    {0x1800, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT, false},
    {0x1900, STREAM_INFO_PACKET_RESEND_ENABLE, false},
    {0x2100, STREAM_INFO_AUTO_PACKET_SIZE_ENABLE, false},
    {0x2300, STREAM_INFO_MAX_RESEND_REQUESTS, false},
    {0x2400, STREAM_INFO_MULTICAST_ENABLE, false},
    {0x2501, STREAM_INFO_EVS_OUTPUT_FORMAT, true},
    {0x2502, STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, false},
    {0x2503, STREAM_INFO_FRAME_GENERATOR_FPS, false},
    {0x2504, STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE, false},
    {0x2505, STREAM_INFO_EVS_BIT_DEPTH, true},
    {0x2506, STREAM_INFO_EVS_COLOR_THEME, true},
    {0x2507, STREAM_INFO_EVS_EVENT_RATE, false},
    {0x2508, STREAM_INFO_EVS_GVSP_FRAME_RATE, false},
    {0x2509, STREAM_INFO_EVS_LINK_THROUGHPUT, false},
    {0x2510, STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET, false},
    {0x2610, STREAM_INFO_MULTIPART_NUM_PARTS, false},
};

TEST_F(StreamRegisters, EveryRegisterReadsItsStreamInformationWhole)
{
    for (const InfoRegister& reg : kInfoRegisters) {
        SCOPED_TRACE(std::to_string(reg.address));
        // Zeroed because GetInfo writes only the value's own width. The comparison therefore
        // demands that the register read clears the remaining bytes: a one-byte flag must come
        // back with seven zero bytes, not 0xAA.
        Bytes expected{};
        size_t infoSize = expected.size();
        int32_t type = 0;
        ASSERT_EQ(GC_ERR_SUCCESS, stream.GetInfo(reg.command, &type, expected.data(), &infoSize));
        Bytes read{};
        size_t size = 0;
        ASSERT_EQ(GC_ERR_SUCCESS, Read(reg.address, read, size));
        EXPECT_EQ(8u, size);  // narrower values fill the whole register
        EXPECT_EQ(expected, read);
    }
    // Registers with a fixed value and no matching information command, so they are compared with
    // literals.
    const std::vector<std::pair<uint64_t, uint64_t>> constants = {{0x0200, 0}, {0x2500, 1}, {0x2600, 0}};
    for (const auto& [address, value] : constants) {
        Bytes read{};
        size_t size = 0;
        ASSERT_EQ(GC_ERR_SUCCESS, Read(address, read, size));
        uint64_t number = 0;
        std::memcpy(&number, read.data(), 8);
        EXPECT_EQ(8u, size);
        EXPECT_EQ(value, number) << address;
    }
}

TEST_F(StreamRegisters, NarrowBuffersGetTheValueInItsOwnWidth)
{
    // A flag fits into a single byte; the start value 0xAA proves that the byte was written.
    uint8_t flag = 0xAA;
    size_t size = 1;
    EXPECT_EQ(GC_ERR_SUCCESS, stream.ReadPort(0x1200, &flag, &size));
    EXPECT_EQ(0, flag);
    EXPECT_EQ(1u, size);
    uint32_t gate = 0;
    size = 4;
    // The same register that fills 8 bytes in the test above serves 4 here: the caller's size
    // decides the width as long as the value fits.
    EXPECT_EQ(GC_ERR_SUCCESS, stream.ReadPort(0x2500, &gate, &size));
    EXPECT_EQ(1u, gate);
    EXPECT_EQ(4u, size);
    // A frame rate does not fit into four bytes.
    size = 4;
    // The rate is an 8-byte double. Half of it would be a different number, so the read is refused
    // instead of cut.
    EXPECT_EQ(GC_ERR_BUFFER_TOO_SMALL, stream.ReadPort(0x2503, &gate, &size));
}

TEST_F(StreamRegisters, StreamIdIsATextRegister)
{
    // Filled with a visible character so that the clearing behind the text can be checked.
    std::vector<char> text(512, 'x');
    size_t size = text.size();
    ASSERT_EQ(GC_ERR_SUCCESS, stream.ReadPort(0x0100, text.data(), &size));
    // The size reported is that of the text with its terminator, one digit and one zero, although
    // the whole buffer of 512 is written.
    EXPECT_EQ(2u, size);
    EXPECT_STREQ("0", text.data());
    EXPECT_TRUE(std::all_of(text.begin() + 1, text.end(), [](char c) { return c == 0; }));
}

TEST_F(StreamRegisters, CountsComeFromTheirOwnCommands)
{
    // Ten announced but only eight queued: with different counts, a register wired to the wrong
    // command gives a wrong number.
    std::vector<void*> handles(10);
    for (void*& handle : handles) {
        ASSERT_EQ(GC_ERR_SUCCESS, stream.AllocAndAnnounceBuffer(8, nullptr, &handle));
    }
    for (size_t i = 0; i < 8; ++i) {
        ASSERT_EQ(GC_ERR_SUCCESS, stream.QueueBuffer(handles[i]));
    }
    Bytes read{};
    size_t size = 0;
    ASSERT_EQ(GC_ERR_SUCCESS, Read(0x0300, read, size));
    // The lowest byte comes first, so for counts below 256 the first byte is the whole value.
    EXPECT_EQ(10, read[0]);
    ASSERT_EQ(GC_ERR_SUCCESS, Read(0x0800, read, size));
    EXPECT_EQ(8, read[0]);
    ASSERT_EQ(GC_ERR_SUCCESS, Read(0x1000, read, size));
    EXPECT_EQ(Bytes{}, read);  // nothing started
    // Takes the eight queued buffers out of the queues before the loop revokes all ten.
    stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD);
    for (void* handle : handles) {
        stream.RevokeBuffer(handle, nullptr, nullptr);
    }
}

TEST_F(StreamRegisters, DispatchRefusals)
{
    Bytes bytes{};
    size_t size = 8;
    struct Row {
        uint64_t address;
        bool write;
        int32_t code;
    };
    // Known registers without a setter deny the write, while addresses where no register starts
    // are invalid. 0x0301 lies inside the register at 0x0300, so only the exact start address
    // matches.
    const std::vector<Row> table = {
        {0x0300, true, GC_ERR_ACCESS_DENIED},  {0x0100, true, GC_ERR_ACCESS_DENIED},
        {0x2500, true, GC_ERR_ACCESS_DENIED},  {kStreamDescriptionAddress, true, GC_ERR_ACCESS_DENIED},
        {0x0301, true, GC_ERR_INVALID_ADDRESS}, {0x250A, true, GC_ERR_INVALID_ADDRESS},
        {0x2511, false, GC_ERR_INVALID_ADDRESS}, {0x0000, false, GC_ERR_INVALID_ADDRESS},
    };
    for (const Row& row : table) {
        // The port calls may change the size, so each row starts again from 8.
        size = 8;
        const int32_t code = row.write ? stream.WritePort(row.address, bytes.data(), &size)
                                       : stream.ReadPort(row.address, bytes.data(), &size);
        EXPECT_EQ(row.code, code) << std::hex << row.address;
        // Each refusal leaves exactly one recorded text, the default message of its code. Taking
        // it here keeps the rows apart.
        EXPECT_EQ(std::vector<std::string>{Error::DefaultMessageOf(row.code)}, TakeError().texts);
    }
    // 0x9999 is no register either, yet the answer is about the parameter: a missing size is
    // judged before the address.
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream.ReadPort(0x9999, bytes.data(), nullptr));
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream.WritePort(0x0400, nullptr, &size));
}

TEST_F(StreamRegisters, SettersRefuseWhileGrabbingExceptMulticast)
{
    struct Row {
        uint64_t address;
        int32_t command;
        uint64_t value;
    };
    double fps = 50.0;
    uint64_t fpsBits = 0;
    // Carries the bits of the double in an integer, so that one table type serves all rows; 50.0
    // becomes 0x4049000000000000.
    std::memcpy(&fpsBits, &fps, sizeof fps);
    // Values must differ from nothing but be acceptable, since each is written twice: refused
    // first, then stored. Rows may affect each other, as the preset row changes the accumulation
    // time, so every row is read back before the next begins.
    const std::vector<Row> table = {
        {0x0400, STREAM_INFO_BUFFER_HANDLING_MODE, 2},
        {0x1900, STREAM_INFO_PACKET_RESEND_ENABLE, 1},
        {0x2100, STREAM_INFO_AUTO_PACKET_SIZE_ENABLE, 1},
        {0x2300, STREAM_INFO_MAX_RESEND_REQUESTS, 12},
        {0x2501, STREAM_INFO_EVS_OUTPUT_FORMAT, 2},
        {0x2502, STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, 30000},
        {0x2503, STREAM_INFO_FRAME_GENERATOR_FPS, fpsBits},
        {0x2504, STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE, 800},
        {0x2505, STREAM_INFO_EVS_BIT_DEPTH, 1},
        {0x2506, STREAM_INFO_EVS_COLOR_THEME, 1},
        {0x2510, STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET, 1000},
        {0x2610, STREAM_INFO_MULTIPART_NUM_PARTS, 3},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(std::to_string(row.address));
        Bytes before{};
        size_t size = 0;
        // Remembers the value from before the refused write, to show that the refusal changed
        // nothing.
        ASSERT_EQ(GC_ERR_SUCCESS, Read(row.address, before, size));
        stream.SetGrabbing(true);
        // Empties the error record, so the code taken after the write can only come from that
        // write.
        ClearError();
        EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, Write(row.address, row.value));
        EXPECT_EQ(0, TakeError().code);  // logged, not recorded
        Bytes after{};
        ASSERT_EQ(GC_ERR_SUCCESS, Read(row.address, after, size));
        EXPECT_EQ(before, after);
        stream.SetGrabbing(false);
        // The same write succeeds once grabbing ends, so the refusal was due to the state and not
        // to the value.
        EXPECT_EQ(GC_ERR_SUCCESS, Write(row.address, row.value));
        ASSERT_EQ(GC_ERR_SUCCESS, Read(row.address, after, size));
        uint64_t stored = 0;
        std::memcpy(&stored, after.data(), 8);
        // Compares raw bits, which covers the frame rate as well as the integers.
        EXPECT_EQ(row.value, stored);
    }
    // Multicast is the exception: its setter accepts the write while the stream grabs.
    stream.SetGrabbing(true);
    EXPECT_EQ(GC_ERR_SUCCESS, Write(0x2400, uint64_t{1}));
    EXPECT_TRUE(Info<bool>(STREAM_INFO_MULTICAST_ENABLE));
    stream.SetGrabbing(false);
}

TEST_F(StreamRegisters, FrameGeneratorKeepsPresetTimeAndRateConsistent)
{
    // The three values are read through GetInfo after each port write, so a write's side effects
    // on the other two become visible.
    auto preset = [&] { return Info<uint32_t>(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET); };
    auto accumulation = [&] { return Info<uint32_t>(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME); };
    auto rate = [&] { return Info<double>(STREAM_INFO_FRAME_GENERATOR_FPS); };

    // Writing a time selects the Custom preset.
    EXPECT_EQ(GC_ERR_SUCCESS, Write(0x2502, uint64_t{30000}));
    // 100000000 as a preset is the Custom entry and no time; the time written is kept beside it.
    EXPECT_EQ(100000000u, preset());
    EXPECT_EQ(30000u, accumulation());

    // Auto follows the frame rate.
    EXPECT_EQ(GC_ERR_SUCCESS, Write(0x2510, uint64_t{0}));
    EXPECT_EQ(0u, preset());
    // One period of the initial rate of 30: 1000000 / 30 = 33333.3, cut to whole microseconds.
    EXPECT_EQ(33333u, accumulation());
    EXPECT_EQ(GC_ERR_SUCCESS, Write(0x2503, 25.0));
    // While Auto is selected, a new rate recomputes the time at once: 1000000 / 25 = 40000.
    EXPECT_EQ(40000u, accumulation());
    EXPECT_EQ(25.0, rate());
    EXPECT_EQ(GC_ERR_SUCCESS, Write(0x2503, 0.0));  // no division fault at rate 0
    // A rate of 0 has no period, so the time becomes 100000000 microseconds instead of a quotient.
    EXPECT_EQ(100000000u, accumulation());

    // A time preset sets the time; the rate then changes alone.
    EXPECT_EQ(GC_ERR_SUCCESS, Write(0x2510, uint64_t{10000}));
    EXPECT_EQ(10000u, preset());
    EXPECT_EQ(10000u, accumulation());
    EXPECT_EQ(GC_ERR_SUCCESS, Write(0x2503, 60.0));
    // Under Auto a rate of 60 would give 16666; with a time preset selected, the 10000 stays.
    EXPECT_EQ(10000u, accumulation());
    EXPECT_EQ(60.0, rate());

    // Custom keeps the time of the preset it replaces.
    EXPECT_EQ(GC_ERR_SUCCESS, Write(0x2510, uint64_t{66666}));
    EXPECT_EQ(GC_ERR_SUCCESS, Write(0x2510, uint64_t{100000000}));
    EXPECT_EQ(100000000u, preset());
    // The number written for Custom must not end up as the time: 66666 from the preset before it
    // remains.
    EXPECT_EQ(66666u, accumulation());
}

TEST_F(StreamRegisters, DescriptionIsServedWholeOrNotAtAll)
{
    const std::string& document = StreamDescriptionDocument();
    std::vector<char> out(document.size() + 16, 'x');
    // One byte short is enough for a refusal.
    size_t size = document.size() - 1;
    EXPECT_EQ(GC_ERR_BUFFER_TOO_SMALL, stream.ReadPort(kStreamDescriptionAddress, out.data(), &size));
    // The first byte is untouched, so the size is checked before anything is copied.
    EXPECT_EQ('x', out[0]);
    size = out.size();
    ASSERT_EQ(GC_ERR_SUCCESS, stream.ReadPort(kStreamDescriptionAddress, out.data(), &size));
    // The size comes back as the document's length, not as the 16 bytes more that were offered.
    EXPECT_EQ(document.size(), size);
    EXPECT_EQ(document, std::string(out.data(), size));
    // Neither a terminator nor padding follows the document, unlike the stream ID, whose read
    // clears the rest of the buffer.
    EXPECT_EQ('x', out[size]);
}

} // namespace
