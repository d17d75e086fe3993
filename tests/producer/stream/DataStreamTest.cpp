// The GigE data stream and its base: STREAM_INFO and BUFFER_INFO answers,
// settings, the open and grabbing rules, event registration, the port URL
// and the new-buffer event.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "producer/api/GenTLHandle.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/NewBufferEvent.h"
#include "producer/stream/StreamTestSupport.h"

using namespace GenTL;
using StreamTest::ClearError;
using StreamTest::FakeHal;
using StreamTest::NewestTextHas;
using StreamTest::TakeError;
using StreamTest::TestStream;

namespace {

// Fixture for the stream tests: one GigE stream on a fake HAL, ready for calls without an Open,
// since the tests close and reopen it with SetOpen. Tests get buffers through Announce, fill them
// through Complete and read counters and settings through Info and TextInfo. Every handle from
// Announce is remembered so that TearDown can give it back.
class GevStream : public ::testing::Test {
protected:
    // The order matters. FlushQueue answers GC_ERR_BUSY while the stream is grabbing, and
    // RevokeBuffer answers GC_ERR_BUSY for a buffer that is still queued, so grabbing ends first,
    // then the queues are emptied, then the buffers are revoked. The stream must be open here, or
    // each step is refused.
    void TearDown() override
    {
        stream.SetGrabbing(false);
        stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD);
        for (void* handle : handles) {
            stream.RevokeBuffer(handle, nullptr, nullptr);
        }
        // The pending error lives outside the stream object, so one left over from this test could
        // be read by the next.
        ClearError();
    }

    // Has the stream allocate a 64-byte buffer with priv as its user pointer. Handles are stored
    // in announce order, so handles[0] is the first buffer a test announced.
    void* Announce(void* priv = nullptr)
    {
        void* handle = nullptr;
        EXPECT_EQ(GC_ERR_SUCCESS, stream.AllocAndAnnounceBuffer(64, priv, &handle));
        handles.push_back(handle);
        return handle;
    }

    // Queues the buffer and lets a receiver complete it into the output queue.
    void Complete(void* handle)
    {
        // The pop must return this same handle, so no other buffer may be waiting for data when
        // Complete is called; a test that wants one left waiting queues it afterwards. A failed
        // ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(GC_ERR_SUCCESS, stream.QueueBuffer(handle));
        bool usingDummy = false;
        ASSERT_EQ(handle, stream.Machine().PopNextBuffer(nullptr, usingDummy));
        ASSERT_EQ(GC_ERR_SUCCESS, stream.Machine().QueueBufferToOutput(static_cast<GenTLHandle*>(handle)));
    }

    // Reads one stream setting or counter as T. The command must succeed and its answer must fit
    // in sizeof(T); the reported type and size are handed out only when asked for.
    template <typename T>
    T Info(int32_t command, int32_t* typeOut = nullptr, size_t* sizeOut = nullptr)
    {
        // Zeroed so that an answer shorter than T still compares as a number: a BOOL8 fills one
        // byte of a uint64_t and the other seven stay 0. This counts on a little-endian machine.
        T value{};
        // In and out value: the capacity goes in, the number of bytes the answer takes comes out.
        size_t size = sizeof value;
        int32_t type = 0;
        EXPECT_EQ(GC_ERR_SUCCESS, stream.GetInfo(command, &type, &value, &size)) << command;
        if (typeOut != nullptr) {
            *typeOut = type;
        }
        if (sizeOut != nullptr) {
            *sizeOut = size;
        }
        return value;
    }

    // Text answers must fit in 64 characters with their terminator and must be reported as
    // strings.
    std::string TextInfo(int32_t command)
    {
        char text[64] = {};
        size_t size = sizeof text;
        int32_t type = 0;
        EXPECT_EQ(GC_ERR_SUCCESS, stream.GetInfo(command, &type, text, &size));
        EXPECT_EQ(INFO_DATATYPE_STRING, type);
        return text;
    }

    // Declared before the stream, which holds its address: members are destroyed in reverse order,
    // so the HAL outlives the stream.
    FakeHal hal;
    TestStream stream{&hal};
    std::vector<void*> handles;
};

// Pins type, size and start value of each numeric answer on a fresh stream. Client code depends on
// these numbers, so a changed default has to be changed here on purpose.
TEST_F(GevStream, AnswersEveryStreamInfoCommandWithItsTypeAndStartValue)
{
    // The top bit of 32 is set on purpose: the answer must be 4294967295, while a sign-extending
    // conversion to 64 bits would give 0xFFFFFFFFFFFFFFFF.
    hal.payloadSize = 0xFFFFFFFF;
    struct Row {
        int32_t command;
        int32_t type;
        size_t size;
        uint64_t bits;  // the answer's bytes read as an unsigned number
    };
    // The table compares raw bytes, so the expected frame rate is copied bit by bit: 30.0 is
    // stored as 0x403E000000000000. A plain conversion to an integer would give 30 and never
    // match.
    double fps = 30.0;
    uint64_t fpsBits = 0;
    std::memcpy(&fpsBits, &fps, sizeof fps);
    const std::vector<Row> table = {
        {STREAM_INFO_NUM_DELIVERED, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_NUM_UNDERRUN, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_NUM_ANNOUNCED, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_NUM_QUEUED, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_NUM_AWAIT_DELIVERY, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_NUM_STARTED, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_PAYLOAD_SIZE, INFO_DATATYPE_UINT64, 8, 4294967295u},
        {STREAM_INFO_IS_GRABBING, INFO_DATATYPE_BOOL8, 1, 0},
        {STREAM_INFO_DEFINES_PAYLOADSIZE, INFO_DATATYPE_BOOL8, 1, 0},
        {STREAM_INFO_NUM_CHUNKS_MAX, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_BUF_ANNOUNCE_MIN, INFO_DATATYPE_UINT64, 8, 1},
        {STREAM_INFO_BUF_ALIGNMENT, INFO_DATATYPE_UINT64, 8, 1},
        {STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, 8, 1},
        {STREAM_INFO_MISSED_IMAGE_COUNT, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_MISSED_PACKET_COUNT, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, 1, 0},
        {STREAM_INFO_AUTO_PACKET_SIZE_ENABLE, INFO_DATATYPE_BOOL8, 1, 0},
        {STREAM_INFO_MAX_RESEND_REQUESTS, INFO_DATATYPE_UINT32, 4, 5},
        {STREAM_INFO_MULTICAST_ENABLE, INFO_DATATYPE_BOOL8, 1, 0},
        {STREAM_INFO_EVS_OUTPUT_FORMAT, INFO_DATATYPE_INT64, 8, 0},
        {STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, INFO_DATATYPE_UINT32, 4, 20000},
        {STREAM_INFO_FRAME_GENERATOR_FPS, INFO_DATATYPE_FLOAT64, 8, fpsBits},
        {STREAM_INFO_EVS_EVENT_RATE, INFO_DATATYPE_FLOAT64, 8, 0},
        {STREAM_INFO_EVS_GVSP_FRAME_RATE, INFO_DATATYPE_FLOAT64, 8, 0},
        {STREAM_INFO_EVS_LINK_THROUGHPUT, INFO_DATATYPE_FLOAT64, 8, 0},
        {STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE, INFO_DATATYPE_UINT64, 8, 500},
        {STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET, INFO_DATATYPE_UINT32, 4, 20000},
        {STREAM_INFO_SPARE_SETTING, INFO_DATATYPE_UINT32, 4, 1},
    };
    for (const Row& row : table) {
        int32_t type = 0;
        size_t size = 0;
        // One uint64_t read serves every row. The 4-byte answer 20000, for example, fills the low
        // half and leaves the upper half 0, while size still reports 4.
        EXPECT_EQ(row.bits, Info<uint64_t>(row.command, &type, &size)) << row.command;
        EXPECT_EQ(row.type, type) << row.command;
        EXPECT_EQ(row.size, size) << row.command;
    }
    // The text commands do not fit the numeric table and are checked on their own.
    EXPECT_EQ("0", TextInfo(STREAM_INFO_ID));
    EXPECT_EQ("GEV", TextInfo(STREAM_INFO_TLTYPE));
}

TEST_F(GevStream, RefusesUnknownStreamInfoCommandsWithTheCommandList)
{
    // The list has numbers lying between or beyond the known commands as well as a negative one.
    // Each must give GC_ERR_INVALID_INDEX, with a message naming the commands that are accepted.
    for (int32_t command : {14, 1007, 1009, 1012, 1013, 1025, -1}) {
        uint64_t value = 0;
        size_t size = sizeof value;
        int32_t type = 0;
        EXPECT_EQ(GC_ERR_INVALID_INDEX, stream.GetInfo(command, &type, &value, &size)) << command;
        const StreamTest::PendingError error = TakeError();
        EXPECT_TRUE(NewestTextHas(error, "STREAM_INFO_CMD must be one of :\nGenTL::STREAM_INFO_ID")) << command;
        EXPECT_TRUE(NewestTextHas(error, "GenTL::STREAM_INFO_MULTICAST_ENABLE")) << command;
    }
}

// The payload size comes from the HAL on each query, so a failed read has to reach the caller as
// the HAL's own code and not as an old or zero value.
TEST_F(GevStream, FailedPayloadSizeReadIsReported)
{
    hal.readStatus = GC_ERR_TIMEOUT;
    uint64_t value = 77;
    size_t size = sizeof value;
    int32_t type = 0;
    EXPECT_EQ(GC_ERR_TIMEOUT, stream.GetInfo(STREAM_INFO_PAYLOAD_SIZE, &type, &value, &size));
    // A failed query leaves the caller's value as it was, here the 77 set above.
    EXPECT_EQ(77u, value);
    EXPECT_TRUE(NewestTextHas(TakeError(), "GC_ERR_TIMEOUT"));
    hal.readStatus = GC_ERR_SUCCESS;
    hal.payloadSize = 1234;
    EXPECT_EQ(1234u, Info<uint64_t>(STREAM_INFO_PAYLOAD_SIZE));
    EXPECT_EQ(1234u, Info<uint64_t>(STREAM_INFO_PAYLOAD_SIZE));
    // One failed read plus two good ones makes 3; a cached size would have stopped at 2.
    EXPECT_EQ(3, hal.reads);  // every query asks the camera
}

TEST_F(GevStream, CountsFollowTheQueuesAndDeliveries)
{
    void* a = Announce();
    void* b = Announce();
    void* c = Announce();
    Complete(a);
    Complete(b);
    ASSERT_EQ(GC_ERR_SUCCESS, stream.QueueBuffer(c));
    EXPECT_EQ(3u, Info<uint64_t>(STREAM_INFO_NUM_ANNOUNCED));
    // NUM_QUEUED covers filled buffers not yet delivered as well as those waiting for data: a and
    // b are filled, c is waiting, so 3. NUM_AWAIT_DELIVERY counts a and b alone, so 2.
    EXPECT_EQ(3u, Info<uint64_t>(STREAM_INFO_NUM_QUEUED));
    EXPECT_EQ(2u, Info<uint64_t>(STREAM_INFO_NUM_AWAIT_DELIVERY));
    void* delivered = nullptr;
    EXPECT_EQ(GC_ERR_SUCCESS, stream.WaitOnNewBuffer(&delivered, 0));
    EXPECT_EQ(GC_ERR_SUCCESS, stream.WaitOnNewBuffer(&delivered, 0));
    // With c queued but never completed, the third wait finds nothing. A timeout of 0 returns at
    // once and also resets the output handle to null, so a caller cannot mistake the previous
    // buffer for a new one.
    EXPECT_EQ(GC_ERR_TIMEOUT, stream.WaitOnNewBuffer(&delivered, 0));
    EXPECT_EQ(nullptr, delivered);
    EXPECT_EQ(2u, Info<uint64_t>(STREAM_INFO_NUM_DELIVERED));
    // Delivery takes a and b out of the count, 3 - 2 = 1, and leaves c.
    EXPECT_EQ(1u, Info<uint64_t>(STREAM_INFO_NUM_QUEUED));
}

TEST_F(GevStream, ClosedStreamRefusesEveryOperationWithTheOpenCheck)
{
    // Announced before closing, because a closed stream refuses announcing too. With a genuine
    // handle, the buffer calls below can fail only on the open check.
    void* handle = Announce();
    stream.SetOpen(false);
    EXPECT_FALSE(stream.IsOpen());
    uint64_t value = 0;
    size_t size = sizeof value;
    int32_t type = 0;
    uint32_t count = 0;
    void* out = nullptr;
    // Every entry must stop at the open check, before its arguments are looked at. Some pass null
    // pointers, as the stacked port calls do, and still have to answer GC_ERR_INVALID_HANDLE with
    // the "not open" text.
    const std::vector<std::function<int32_t()>> operations = {
        [&] { return stream.GetInfo(STREAM_INFO_ID, &type, &value, &size); },
        [&] { return stream.SetInfo(STREAM_INFO_SPARE_SETTING, INFO_DATATYPE_UINT32, &value, 4); },
        [&] { return stream.AnnounceBuffer(&value, 8, nullptr, &out); },
        [&] { return stream.AllocAndAnnounceBuffer(8, nullptr, &out); },
        [&] { return stream.QueueBuffer(handle); },
        [&] { return stream.RevokeBuffer(handle, nullptr, nullptr); },
        [&] { return stream.GetBufferID(0, &out); },
        [&] { return stream.GetBufferInfo(handle, BUFFER_INFO_SIZE, &type, &value, &size); },
        [&] { return stream.GetParentDev(&out); },
        [&] { return stream.GetPortInfo(PORT_INFO_ID, &type, &value, &size); },
        [&] { return stream.RegisterEvent(EVENT_NEW_BUFFER, &out); },
        [&] { return stream.UnregisterEvent(EVENT_NEW_BUFFER); },
        [&] { return stream.ReadPort(0x0200, &value, &size); },
        [&] { return stream.WritePort(0x0400, &value, &size); },
        [&] { return stream.GetPortURL(nullptr, &size); },
        [&] { return stream.GetNumPortURLs(&count); },
        [&] { return stream.GetPortURLInfo(0, URL_INFO_URL, &type, nullptr, &size); },
        [&] { return stream.GetBufferChunkData(handle, nullptr, &size); },
        [&] { return stream.ReadPortStacked(nullptr, &size); },
        [&] { return stream.WritePortStacked(nullptr, &size); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        EXPECT_EQ(GC_ERR_INVALID_HANDLE, operations[i]()) << "operation " << i;
        EXPECT_TRUE(NewestTextHas(TakeError(), "DataStream is not open")) << "operation " << i;
    }
    // FlushQueue stands apart from the list because its message is worded differently, though the
    // code is the same.
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD));
    EXPECT_TRUE(NewestTextHas(TakeError(), "the data stream is not open"));
    // These two answer GC_ERR_NOT_IMPLEMENTED even on a closed stream, so no open check comes
    // first. The single default text shows that no operation name or detail is added.
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, stream.StartAcquisition(0, 1));
    EXPECT_EQ(std::vector<std::string>{Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED)}, TakeError().texts);
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, stream.Open(nullptr));
    // TearDown needs an open stream to flush the queues and revoke the announced buffer.
    stream.SetOpen(true);
}

TEST_F(GevStream, AnnounceChecksAndGrabbingRules)
{
    uint8_t memory[16] = {};
    void* handle = nullptr;
    // Both pointers are null here, and the message names phBuffer: the output pointer is checked
    // before the memory pointer.
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream.AnnounceBuffer(nullptr, 16, nullptr, nullptr));
    EXPECT_TRUE(NewestTextHas(TakeError(), "phBuffer==nullptr"));
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream.AnnounceBuffer(nullptr, 16, nullptr, &handle));
    EXPECT_TRUE(NewestTextHas(TakeError(), "pBuffer==nullptr"));
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream.QueueBuffer(nullptr));
    EXPECT_TRUE(NewestTextHas(TakeError(), "hBuffer==nullptr"));

    // A state-machine refusal comes back chained under the stream's operation.
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream.AnnounceBuffer(memory, 0, nullptr, &handle));
    // Texts run from the cause to the caller: entry 0 is the state machine's reason, entry 1 the
    // stream operation that passed it on. The newest entry alone would not say why the size was
    // refused.
    const StreamTest::PendingError chained = TakeError();
    ASSERT_EQ(2u, chained.texts.size());
    EXPECT_NE(std::string::npos, chained.texts[0].find("Buffer size cannot be zero"));
    EXPECT_NE(std::string::npos, chained.texts[1].find("AnnounceBuffer():"));

    // Has to be announced before grabbing starts, since both announce calls answer GC_ERR_BUSY
    // afterwards.
    void* queued = Announce();
    stream.SetGrabbing(true);
    EXPECT_EQ(GC_ERR_BUSY, stream.AnnounceBuffer(memory, sizeof memory, nullptr, &handle));
    EXPECT_TRUE(NewestTextHas(TakeError(), "acquisition engine is already grabbing"));
    EXPECT_EQ(GC_ERR_BUSY, stream.AllocAndAnnounceBuffer(16, nullptr, &handle));
    // Neither refused call may leave a buffer behind, so the count stays at the one announced
    // earlier.
    EXPECT_EQ(1u, Info<uint64_t>(STREAM_INFO_NUM_ANNOUNCED));
    // Queueing stays allowed while grabbing, so that buffers can be handed back during
    // acquisition; flushing does not.
    EXPECT_EQ(GC_ERR_SUCCESS, stream.QueueBuffer(queued));
    EXPECT_EQ(GC_ERR_BUSY, stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD));
    EXPECT_EQ(2u, TakeError().texts.size());
    stream.SetGrabbing(false);
}

// Each row tries one write and then reads the setting back: an accepted value must show up, and a
// refused one must leave the former value in place.
TEST_F(GevStream, SettingsAcceptOnlyTheirTypeAndRange)
{
    struct Row {
        int32_t command;
        int32_t type;
        uint64_t value;
        size_t size;
        int32_t code;
    };
    // Rows run in order on one stream, so later rows see earlier writes: after mode 2 is accepted,
    // the refused modes must still read back 2. With the wrong type, mode 3 gives
    // GC_ERR_INVALID_INDEX but mode 0 gives GC_ERR_INVALID_PARAMETER, so the range is checked
    // before the type. ~0ull is -1 when read as INT64.
    const std::vector<Row> table = {
        {STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, 2, 8, GC_ERR_SUCCESS},
        {STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, 3, 8, GC_ERR_INVALID_INDEX},
        {STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, ~0ull, 8, GC_ERR_INVALID_INDEX},
        {STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_UINT64, 3, 8, GC_ERR_INVALID_INDEX},
        {STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_UINT64, 0, 8, GC_ERR_INVALID_PARAMETER},
        {STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, 1, 1, GC_ERR_SUCCESS},
        {STREAM_INFO_AUTO_PACKET_SIZE_ENABLE, INFO_DATATYPE_BOOL8, 1, 1, GC_ERR_SUCCESS},
        {STREAM_INFO_MAX_RESEND_REQUESTS, INFO_DATATYPE_UINT32, 9, 4, GC_ERR_SUCCESS},
        {STREAM_INFO_MAX_RESEND_REQUESTS, INFO_DATATYPE_INT64, 9, 8, GC_ERR_INVALID_PARAMETER},
        {STREAM_INFO_MAX_RESEND_REQUESTS, INFO_DATATYPE_UINT32, 9, 2, GC_ERR_INVALID_BUFFER},
        {STREAM_INFO_MULTICAST_ENABLE, INFO_DATATYPE_BOOL8, 1, 1, GC_ERR_SUCCESS},
        {STREAM_INFO_EVS_OUTPUT_FORMAT, INFO_DATATYPE_INT64, 3, 8, GC_ERR_SUCCESS},
        {STREAM_INFO_EVS_BIT_DEPTH, INFO_DATATYPE_INT64, 1, 8, GC_ERR_SUCCESS},
        {STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, INFO_DATATYPE_UINT32, 1234, 4, GC_ERR_SUCCESS},
        {STREAM_INFO_EVS_COLOR_THEME, INFO_DATATYPE_INT64, 2, 8, GC_ERR_SUCCESS},
        {STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE, INFO_DATATYPE_UINT64, 900, 8, GC_ERR_SUCCESS},
        {STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET, INFO_DATATYPE_UINT32, 1000, 4, GC_ERR_SUCCESS},
        {STREAM_INFO_SPARE_SETTING, INFO_DATATYPE_UINT32, 7, 4, GC_ERR_SUCCESS},
        {STREAM_INFO_MULTIPART_NUM_PARTS, INFO_DATATYPE_UINT64, 4, 8, GC_ERR_SUCCESS},
        {STREAM_INFO_MISSED_IMAGE_COUNT, INFO_DATATYPE_UINT64, 4, 8, GC_ERR_NOT_IMPLEMENTED},
        {STREAM_INFO_EVS_EVENT_RATE, INFO_DATATYPE_FLOAT64, 4, 8, GC_ERR_NOT_IMPLEMENTED},
        {STREAM_INFO_NUM_DELIVERED, INFO_DATATYPE_UINT64, 4, 8, GC_ERR_NOT_IMPLEMENTED},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(std::to_string(row.command) + " value " + std::to_string(row.value));
        uint64_t before = 0;
        size_t size = sizeof before;
        int32_t type = 0;
        // The result is not checked; only the bytes matter, and they are compared with the second
        // read below.
        stream.GetInfo(row.command, &type, &before, &size);
        // The address of the 64-bit value is passed with the row's own size, so a BOOL8 or UINT32
        // setting reads its low bytes. This too needs a little-endian machine.
        EXPECT_EQ(row.code, stream.SetInfo(row.command, row.type, &row.value, row.size));
        uint64_t after = 0;
        size = sizeof after;
        stream.GetInfo(row.command, &type, &after, &size);
        // Keeps as many low bytes as the answer reported: size 1 gives 0xFF, size 4 gives
        // 0xFFFFFFFF. Size 8 is handled apart because shifting a 64-bit value by 64 is undefined.
        const uint64_t mask = size == 8 ? ~0ull : (1ull << (8 * size)) - 1;
        EXPECT_EQ(row.code == GC_ERR_SUCCESS ? (row.value & mask) : before, after);
        ClearError();
    }
    // Written and read as a double, since the table holds integers; 12.5 has an exact binary form,
    // so plain equality is enough.
    const double fps = 12.5;
    EXPECT_EQ(GC_ERR_SUCCESS, stream.SetInfo(STREAM_INFO_FRAME_GENERATOR_FPS, INFO_DATATYPE_FLOAT64, &fps, 8));
    EXPECT_EQ(12.5, Info<double>(STREAM_INFO_FRAME_GENERATOR_FPS));
}

// Walks every command over the payload types to fix which answers exist for which content, then
// checks type, size and value of selected answers.
TEST_F(GevStream, BufferInfoDependsOnThePayloadType)
{
    int privateValue = 0;
    void* handle = Announce(&privateValue);
    // Refers to the stream's own buffer object, not a copy, so fields set here are what
    // GetBufferInfo reports. It is valid until the buffer is revoked.
    Buffer& b = *BufferStateMachine::BufferOf(handle);
    // Commands that need image content. Together with the two chunk commands and command 25 they
    // are the conditional ones; the other 17 of the 31 commands from 0 to 30 answer for each
    // payload type listed.
    const std::vector<int32_t> imageOnly = {10, 11, 12, 13, 14, 15, 18, 20, 21, 22, 26};
    const std::vector<int32_t> chunkOnly = {23, 24};
    auto contains = [](const std::vector<int32_t>& list, int32_t v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    // For each payload type, whether it has image content and whether it has chunk content. The
    // extended chunk types have both, raw data and files neither.
    const std::map<uint64_t, std::pair<bool, bool>> payloadTypes = {
        {PAYLOAD_TYPE_IMAGE, {true, false}},
        {PAYLOAD_TYPE_RAW_DATA, {false, false}},
        {PAYLOAD_TYPE_FILE, {false, false}},
        {PAYLOAD_TYPE_CHUNK_DATA, {false, true}},
        {PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK, {true, true}},
        {PAYLOAD_TYPE_COMPRESSED_IMAGE, {true, false}},
        {PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK, {true, true}},
    };
    for (const auto& [payloadType, kinds] : payloadTypes) {
        b.m_bufferPayloadType = payloadType;
        for (int32_t command = 0; command <= 30; ++command) {
            // Starts with the commands that depend on nothing, then adds those the payload type
            // allows. For plain chunk data, command 10 is image only and stays unavailable, 23
            // becomes available, and 25 stays unavailable because only a file offers it.
            bool available = !contains(imageOnly, command) && !contains(chunkOnly, command) && command != 25;
            available = available || (kinds.first && contains(imageOnly, command)) ||
                        (kinds.second && contains(chunkOnly, command)) ||
                        (command == 25 && payloadType == PAYLOAD_TYPE_FILE);
            uint8_t out[64] = {};
            size_t size = sizeof out;
            int32_t type = 0;
            EXPECT_EQ(available ? GC_ERR_SUCCESS : GC_ERR_NOT_AVAILABLE,
                      stream.GetBufferInfo(handle, command, &type, out, &size))
                << "payload type " << payloadType << " command " << command;
        }
    }
    ClearError();
    // -1 and 31 lie just outside the known range 0 to 30. An unknown command gives
    // GC_ERR_INVALID_INDEX, unlike a known one that the payload type does not offer, which gives
    // GC_ERR_NOT_AVAILABLE.
    for (int32_t command : {-1, 31, 1000}) {
        uint64_t value = 0;
        size_t size = sizeof value;
        int32_t type = 0;
        EXPECT_EQ(GC_ERR_INVALID_INDEX, stream.GetBufferInfo(handle, command, &type, &value, &size));
    }

    // This type has image and chunk content, so the image commands in the table below are
    // available.
    b.m_bufferPayloadType = PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK;
    // Every byte is different, so a truncated or reordered answer shows. Both timestamp commands
    // must return it unchanged, without a conversion between them.
    b.m_timestamp = 0x1122334455667788ull;
    b.m_pixelEndianness = 1;
    struct Row {
        int32_t command;
        int32_t type;
        size_t size;
        uint64_t bits;
    };
    const std::vector<Row> values = {
        {BUFFER_INFO_BASE, INFO_DATATYPE_PTR, 8, reinterpret_cast<uint64_t>(b.m_pMemory)},
        {BUFFER_INFO_SIZE, INFO_DATATYPE_UINT64, 8, 64},
        {BUFFER_INFO_USER_PTR, INFO_DATATYPE_PTR, 8, reinterpret_cast<uint64_t>(&privateValue)},
        {BUFFER_INFO_TIMESTAMP, INFO_DATATYPE_UINT64, 8, 0x1122334455667788ull},
        {BUFFER_INFO_TIMESTAMP_NS, INFO_DATATYPE_UINT64, 8, 0x1122334455667788ull},
        {BUFFER_INFO_IS_QUEUED, INFO_DATATYPE_BOOL8, 1, 0},
        {BUFFER_INFO_PAYLOADTYPE, INFO_DATATYPE_UINT64, 8, PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK},
        {BUFFER_INFO_PIXEL_ENDIANNESS, INFO_DATATYPE_INT32, 4, 1},
        {BUFFER_INFO_PIXELFORMAT_NAMESPACE, INFO_DATATYPE_UINT64, 8, 4},
    };
    for (const Row& row : values) {
        // Reset for each row, because a 1-byte or 4-byte answer leaves the upper bytes alone.
        uint64_t bits = 0;
        size_t size = sizeof bits;
        int32_t type = 0;
        ASSERT_EQ(GC_ERR_SUCCESS, stream.GetBufferInfo(handle, row.command, &type, &bits, &size));
        EXPECT_EQ(row.type, type) << row.command;
        EXPECT_EQ(row.size, size) << row.command;
        EXPECT_EQ(row.bits, bits) << row.command;
    }
}

// The flag is cleared by reading it, so a caller sees each arrival once and must keep the answer
// if it is needed again.
TEST_F(GevStream, NewDataIsClearedByEveryQuery)
{
    void* handle = Announce();
    Buffer& b = *BufferStateMachine::BufferOf(handle);
    auto newData = [&](void* out) {
        // A null output with size 0 asks for the needed size only; otherwise the one byte of the
        // BOOL8 answer is offered.
        size_t size = out == nullptr ? 0 : 1;
        int32_t type = 0;
        EXPECT_EQ(GC_ERR_SUCCESS, stream.GetBufferInfo(handle, BUFFER_INFO_NEW_DATA, &type, out, &size));
    };
    uint8_t flag = 0;
    b.m_newData = true;
    newData(&flag);
    EXPECT_EQ(1, flag);
    newData(&flag);
    EXPECT_EQ(0, flag);
    // Set again, because the queries above have used up the first one.
    b.m_newData = true;
    newData(nullptr);  // a size query clears it too
    newData(&flag);
    EXPECT_EQ(0, flag);
}

TEST_F(GevStream, BufferInfoOfForeignAndInvalidHandles)
{
    FakeHal otherHal;
    // A second stream with its own HAL, so its buffer is unknown to the fixture's stream.
    TestStream tcp(&otherHal, 1);
    void* foreign = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, tcp.AllocAndAnnounceBuffer(8, nullptr, &foreign));
    char text[16] = {};
    size_t size = sizeof text;
    int32_t type = 0;
    // Buffer information is looked up through the handle alone: a buffer announced on another
    // stream is answered as well, with no ownership check.
    EXPECT_EQ(GC_ERR_SUCCESS, stream.GetBufferInfo(foreign, BUFFER_INFO_TLTYPE, &type, text, &size));
    EXPECT_STREQ("GEV", text);
    EXPECT_EQ(GC_ERR_SUCCESS, tcp.RevokeBuffer(foreign, nullptr, nullptr));

    // Readable memory that was never made into a handle, so the refusal comes from the handle
    // check itself.
    uint64_t notAHandle[2] = {0, 0};
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, stream.GetBufferInfo(notAHandle, BUFFER_INFO_SIZE, &type, text, &size));
    EXPECT_EQ(2u, TakeError().texts.size());
    void* streamHandle = nullptr;
    // A genuine handle, but to a stream and not to a buffer: it passes as a handle and then fails
    // the conversion to a buffer. The cast settles which interface pointer the handle carries.
    AllocateHandle(&streamHandle, static_cast<IDataStream*>(&tcp));
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, stream.GetBufferInfo(streamHandle, BUFFER_INFO_SIZE, &type, text, &size));
    EXPECT_TRUE(NewestTextHas(TakeError(), "pIBuffer==nullptr || pBuf==nullptr"));
    // This handle was allocated by the test, not by an announce call, so no revoke gives it back.
    DeleteHandle(streamHandle);
}

TEST_F(GevStream, BufferIdsParentAndRevokeChecks)
{
    void* first = Announce();
    void* out = nullptr;
    EXPECT_EQ(GC_ERR_SUCCESS, stream.GetBufferID(0, &out));
    EXPECT_EQ(first, out);
    // One buffer is announced, so index 0 is the last valid one and 1 is already past the end.
    EXPECT_EQ(GC_ERR_INVALID_INDEX, stream.GetBufferID(1, &out));
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream.GetBufferID(0, nullptr));
    EXPECT_EQ(GC_ERR_SUCCESS, stream.GetParentDev(&out));
    EXPECT_EQ(stream.ParentToken(), out);
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream.GetParentDev(nullptr));

    uint64_t notAHandle[2] = {0, 0};
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, stream.RevokeBuffer(notAHandle, nullptr, nullptr));
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, stream.RevokeBuffer(nullptr, nullptr, nullptr));
    // A queued buffer may not be revoked, as the stream could still fill it. It stays queued at
    // the end of the test, and TearDown flushes before it revokes.
    ASSERT_EQ(GC_ERR_SUCCESS, stream.QueueBuffer(first));
    EXPECT_EQ(GC_ERR_BUSY, stream.RevokeBuffer(first, nullptr, nullptr));
    const StreamTest::PendingError chained = TakeError();
    ASSERT_EQ(2u, chained.texts.size());
    EXPECT_NE(std::string::npos, chained.texts[1].find("GC_ERR_BUSY"));
}

TEST_F(GevStream, EventRegistrationPerType)
{
    struct Row {
        int32_t type;
        int32_t registerCode;
        const char* registerText;
        int32_t unregisterCode;
        const char* unregisterText;
    };
    // The first two types are refused as not implemented, the next three as not available, and 7
    // is no known type. For the not available group, the unregister text says "not implemented"
    // although the code stays GC_ERR_NOT_AVAILABLE, so both texts are pinned separately.
    const std::vector<Row> table = {
        {EVENT_ERROR, GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_ERROR is not implemented",
         GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_ERROR is not implemented"},
        {EVENT_MODULE, GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_MODULE is not implemented",
         GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_MODULE is not implemented"},
        {EVENT_FEATURE_INVALIDATE, GC_ERR_NOT_AVAILABLE, "EVENT_FEATURE_INVALIDATE is not available",
         GC_ERR_NOT_AVAILABLE, "EVENT_FEATURE_INVALIDATE is not implemented"},
        {EVENT_FEATURE_CHANGE, GC_ERR_NOT_AVAILABLE, "EVENT_FEATURE_CHANGE is not available",
         GC_ERR_NOT_AVAILABLE, "EVENT_FEATURE_CHANGE is not implemented"},
        {EVENT_REMOTE_DEVICE, GC_ERR_NOT_AVAILABLE, "EVENT_REMOTE_DEVICE is not available",
         GC_ERR_NOT_AVAILABLE, "EVENT_REMOTE_DEVICE is not implemented"},
        {7, GC_ERR_INVALID_INDEX, "GenTL::EVENT_NEW_BUFFER, GenTL::EVENT_NEW_EVS_TRIGGER", GC_ERR_INVALID_INDEX,
         "GenTL::EVENT_REMOTE_DEVICE, GenTL::EVENT_NEW_BUFFER"},
    };
    for (const Row& row : table) {
        void* event = nullptr;
        EXPECT_EQ(row.registerCode, stream.RegisterEvent(row.type, &event)) << row.type;
        EXPECT_TRUE(NewestTextHas(TakeError(), row.registerText)) << row.type;
        EXPECT_EQ(row.unregisterCode, stream.UnregisterEvent(row.type)) << row.type;
        EXPECT_TRUE(NewestTextHas(TakeError(), row.unregisterText)) << row.type;
    }
    // 99 is no event type either, yet the complaint is about the pointer: the null check comes
    // before the type check.
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream.RegisterEvent(99, nullptr));
    EXPECT_TRUE(NewestTextHas(TakeError(), "phEvent == nullptr"));

    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, stream.RegisterEvent(EVENT_NEW_BUFFER, &first));
    // The stream holds one new-buffer event at a time. A second registration is refused until the
    // first is unregistered, after which registering works again.
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, stream.RegisterEvent(EVENT_NEW_BUFFER, &second));
    EXPECT_TRUE(NewestTextHas(TakeError(), "an event is already registered for the data stream"));
    EXPECT_NE(nullptr, CastHandleTo<IEvent>(first));
    EXPECT_EQ(GC_ERR_SUCCESS, stream.UnregisterEvent(EVENT_NEW_BUFFER));
    EXPECT_EQ(GC_ERR_NOT_INITIALIZED, stream.UnregisterEvent(EVENT_NEW_BUFFER));
    EXPECT_TRUE(NewestTextHas(TakeError(), "m_pNewBufferEvent == nullptr when EVENT_TYPE is EVENT_NEW_BUFFER"));
    ASSERT_EQ(GC_ERR_SUCCESS, stream.RegisterEvent(EVENT_NEW_BUFFER, &second));
    EXPECT_EQ(GC_ERR_SUCCESS, stream.UnregisterEvent(EVENT_NEW_BUFFER));
}

// Every stream accepts the trigger event; only the event-camera stream has
// trigger records, so waiting and killing are refused here.
TEST_F(GevStream, TriggerEventRegistersButHasNoRecordsOnAnImageStream)
{
    // Unregistering without an earlier registration is an error of its own, not a silent success.
    EXPECT_EQ(GC_ERR_NOT_INITIALIZED, stream.UnregisterEvent(EVENT_NEW_EVS_TRIGGER));
    EXPECT_TRUE(NewestTextHas(TakeError(), "m_pNewEvsTriggerEvent == nullptr when EVENT_TYPE is EVENT_NEW_EVS_TRIGGER"));
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, stream.RegisterEvent(EVENT_NEW_EVS_TRIGGER, &first));
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, stream.RegisterEvent(EVENT_NEW_EVS_TRIGGER, &second));
    EXPECT_TRUE(NewestTextHas(TakeError(), "an event is already registered for the data stream"));
    // The handle must lead to a working event object even though this stream has nothing to
    // deliver through it.
    IEvent* event = CastHandleTo<IEvent>(first);
    ASSERT_NE(nullptr, event);
    uint8_t record[24] = {};
    size_t size = sizeof record;
    EXPECT_EQ(GC_ERR_NOT_AVAILABLE, event->GetData(record, &size, 0));
    const StreamTest::PendingError refusal = TakeError();
    ASSERT_EQ(2u, refusal.texts.size());  // the stream's refusal, GetData's entry on top
    EXPECT_NE(std::string::npos, refusal.texts[0].find("the data stream delivers no trigger records"));
    EXPECT_EQ(GC_ERR_NOT_AVAILABLE, event->Kill());
    // Takes away the error left by Kill, so it does not linger into the unregister call.
    TakeError();
    EXPECT_EQ(GC_ERR_SUCCESS, stream.UnregisterEvent(EVENT_NEW_EVS_TRIGGER));
}

// The URL names a local file, an address and a length, and the length must match the description
// document exactly, because a client reads that many bytes.
TEST_F(GevStream, PortUrlCarriesTheDescriptionLength)
{
    const std::string& document = StreamDescriptionDocument();
    char hex[24];
    // The length is written in upper-case hex without a prefix: a document of 4096 bytes would
    // appear as 1000.
    std::snprintf(hex, sizeof hex, "%zX", document.size());
    const std::string expected = std::string("local:SFNC_GenTLDataStream_Reference_Version_1_0_0_Schema_1_1.xml;"
                                             "F0F00000;") + hex + "?SchemaVersion=1.0.0";
    size_t size = 0;
    EXPECT_EQ(GC_ERR_SUCCESS, stream.GetPortURL(nullptr, &size));
    // Sizes include the terminating zero, one more than the string's length.
    EXPECT_EQ(expected.size() + 1, size);

    // Filled with 'x' so that the refused call can be shown to have written nothing.
    std::vector<char> url(expected.size() + 8, 'x');
    // Exactly one byte short: the characters would fit, the terminator would not. The size is left
    // as passed in, so the needed length is found only in the message or through a null query.
    size = expected.size();
    EXPECT_EQ(GC_ERR_BUFFER_TOO_SMALL, stream.GetPortURL(url.data(), &size));
    EXPECT_EQ(expected.size(), size);
    EXPECT_EQ('x', url[0]);
    EXPECT_TRUE(NewestTextHas(TakeError(), "*piSize=" + std::to_string(expected.size()) + " < len=" +
                                               std::to_string(expected.size() + 1) + ". iSize must be >= len"));
    size = url.size();
    EXPECT_EQ(GC_ERR_SUCCESS, stream.GetPortURL(url.data(), &size));
    EXPECT_EQ(expected, std::string(url.data()));
    EXPECT_EQ(expected.size() + 1, size);
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream.GetPortURL(url.data(), nullptr));

    uint32_t count = 0;
    EXPECT_EQ(GC_ERR_SUCCESS, stream.GetNumPortURLs(&count));
    EXPECT_EQ(1u, count);
    // Zeroed and larger than the URL; the URL list has to give the same text as GetPortURL.
    std::vector<char> info(256, 0);
    size = info.size();
    int32_t type = 0;
    EXPECT_EQ(GC_ERR_SUCCESS, stream.GetPortURLInfo(0, URL_INFO_URL, &type, info.data(), &size));
    EXPECT_EQ(expected, std::string(info.data()));
}

TEST_F(GevStream, PortInformationNamesTheStream)
{
    FakeHal otherHal;
    // Created with index 1, which must come back as the port ID "1"; the fixture's own stream
    // answers "0", so a fixed ID would be noticed.
    TestStream tcp(&otherHal, 1);
    const std::vector<std::pair<int32_t, std::string>> table = {
        {PORT_INFO_ID, "1"}, {PORT_INFO_TLTYPE, "GEV"}, {PORT_INFO_MODULE, "TLDataStream"},
        {PORT_INFO_PORTNAME, "StreamPort"},
    };
    for (const auto& [command, text] : table) {
        char out[64] = {};
        size_t size = sizeof out;
        int32_t type = 0;
        EXPECT_EQ(GC_ERR_SUCCESS, tcp.GetPortInfo(command, &type, out, &size));
        EXPECT_EQ(text, out);
    }
}

TEST_F(GevStream, ResendTuningIsNotOfferedByTheBase)
{
    ClearError();
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, stream.SetupResendRetryParams(1, 30.0, "sn", "fw", 640, 480));
    // One entry holding just the default message: this refusal adds no operation name or details.
    EXPECT_EQ(std::vector<std::string>{Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED)}, TakeError().texts);
}

// Runs without the fixture because no stream ever comes to exist. A constructor can return no
// error code, so it throws and also leaves an error to be read.
TEST(GevStreamConstruction, NullDeviceHandleThrowsAndRecords)
{
    ClearError();
    // Only its address is used, as a pointer that is not null, so the constructor must refuse
    // before it would use it as a device.
    int parent = 0;
    FakeHal hal;
    EXPECT_THROW(DataStreamGev(&hal, nullptr, &parent, 0, 0), std::logic_error);
    EXPECT_TRUE(NewestTextHas(TakeError(), "DataStream():"));
    EXPECT_THROW(DataStreamGev(&hal, &parent, nullptr, 0, 0), std::logic_error);
    EXPECT_TRUE(NewestTextHas(TakeError(), "DataStream parent device is null"));
}

// Adds a registered new-buffer event to the stream fixture, so each test starts with an event that
// has delivered nothing yet.
class NewBufferEventTest : public GevStream {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use the
        // event pointer without checking it.
        ASSERT_EQ(GC_ERR_SUCCESS, stream.RegisterEvent(EVENT_NEW_BUFFER, &eventHandle));
        event = CastHandleTo<IEvent>(eventHandle);
        ASSERT_NE(nullptr, event);
    }
    void TearDown() override
    {
        // The event goes before the base fixture flushes and revokes the buffers; event must not
        // be used after this call.
        stream.UnregisterEvent(EVENT_NEW_BUFFER);
        GevStream::TearDown();
    }

    // For numeric answers of up to 8 bytes; zeroed first, so shorter ones compare correctly as
    // well.
    uint64_t EventInfo(int32_t command)
    {
        uint64_t value = 0;
        size_t size = sizeof value;
        int32_t type = 0;
        EXPECT_EQ(GC_ERR_SUCCESS, event->GetInfo(command, &type, &value, &size));
        return value;
    }

    void* eventHandle = nullptr;
    IEvent* event = nullptr;
};

TEST_F(NewBufferEventTest, DeliversFilledBuffersWithTheirUserPointer)
{
    int privates[3] = {};
    for (int& p : privates) {
        // Buffers are announced and completed one by one, since Complete expects its own buffer to
        // be next in line. The output order is therefore the announce order.
        Complete(Announce(&p));
    }
    EXPECT_EQ(3u, EventInfo(EVENT_NUM_IN_QUEUE));
    EXPECT_EQ(0u, EventInfo(EVENT_NUM_FIRED));

    uint8_t record[4096] = {};
    size_t size = 0;
    // A null buffer asks for the record size. It takes nothing from the queue, as the count of 3
    // further down confirms.
    EXPECT_EQ(GC_ERR_SUCCESS, event->GetData(nullptr, &size, 0));
    EXPECT_EQ(16u, size);
    // One byte under the 16 needed. The refusal must not use up a buffer, or a caller with too
    // small a record would lose an image.
    size = 15;
    EXPECT_EQ(GC_ERR_BUFFER_TOO_SMALL, event->GetData(record, &size, 0));
    EXPECT_EQ(15u, size);
    EXPECT_EQ(3u, EventInfo(EVENT_NUM_IN_QUEUE));

    size = sizeof record;
    ASSERT_EQ(GC_ERR_SUCCESS, event->GetData(record, &size, 0));
    EXPECT_EQ(16u, size);
    void* handle = nullptr;
    void* userPointer = nullptr;
    // The record is two 8-byte pointers: bytes 0 to 7 hold the buffer handle, bytes 8 to 15 the
    // user pointer given at announce. This assumes a 64-bit build.
    std::memcpy(&handle, record, 8);
    std::memcpy(&userPointer, record + 8, 8);
    EXPECT_EQ(handles[0], handle);
    EXPECT_EQ(&privates[0], userPointer);
    // After delivery the buffer belongs to the caller until it is queued again.
    EXPECT_EQ(BS_USER, BufferStateMachine::BufferOf(handle)->m_state);
    // One delivery moves one buffer from waiting to fired: 3 becomes 2, and 0 becomes 1.
    EXPECT_EQ(2u, EventInfo(EVENT_NUM_IN_QUEUE));
    EXPECT_EQ(1u, EventInfo(EVENT_NUM_FIRED));

    // Drops the two buffers still waiting, so the next GetData has nothing to return and times out
    // at once.
    EXPECT_EQ(GC_ERR_SUCCESS, event->Flush());
    EXPECT_EQ(0u, EventInfo(EVENT_NUM_IN_QUEUE));
    EXPECT_EQ(GC_ERR_TIMEOUT, event->GetData(record, &size, 0));
    const StreamTest::PendingError error = TakeError();
    ASSERT_EQ(2u, error.texts.size());
    EXPECT_NE(std::string::npos, error.texts[1].find("GetData():"));
    EXPECT_NE(std::string::npos, error.texts[1].find("GC_ERR_TIMEOUT"));
}

TEST_F(NewBufferEventTest, InformationAndDataInformation)
{
    EXPECT_EQ(16u, EventInfo(EVENT_SIZE_MAX));
    EXPECT_EQ(256u, EventInfo(EVENT_INFO_DATA_SIZE_MAX));
    int32_t eventType = 0;
    size_t size = sizeof eventType;
    int32_t type = 0;
    EXPECT_EQ(GC_ERR_SUCCESS, event->GetInfo(EVENT_EVENT_TYPE, &type, &eventType, &size));
    EXPECT_EQ(EVENT_NEW_BUFFER, eventType);
    EXPECT_EQ(INFO_DATATYPE_INT32, type);
    uint64_t value = 0;
    size = sizeof value;
    // 5 is no event information command, so the answer lists the valid ones.
    EXPECT_EQ(GC_ERR_INVALID_INDEX, event->GetInfo(5, &type, &value, &size));
    EXPECT_TRUE(NewestTextHas(TakeError(), "GenTL::EVENT_SIZE_MAX, GenTL::EVENT_INFO_DATA_SIZE_MAX"));

    uint8_t data[16] = {};
    size = 0;
    EXPECT_EQ(GC_ERR_SUCCESS, event->GetDataInfo(data, sizeof data, EVENT_DATA_ID, &type, nullptr, &size));
    // The ID is text: 16 characters and the terminator.
    EXPECT_EQ(17u, size);
    char text[32] = {};
    size = sizeof text;
    EXPECT_EQ(GC_ERR_SUCCESS, event->GetDataInfo(data, sizeof data, EVENT_DATA_VALUE, &type, text, &size));
    // A fixed text, given even for a record of zeros, so the handle inside the record is not
    // needed for it.
    EXPECT_STREQ("No buffer data value", text);
    EXPECT_EQ(GC_ERR_NOT_AVAILABLE, event->GetDataInfo(data, sizeof data, EVENT_DATA_NUMID, &type, text, &size));
    EXPECT_EQ(GC_ERR_INVALID_INDEX, event->GetDataInfo(data, sizeof data, 3, &type, text, &size));
    // Missing data and empty data are told apart: a null record gives GC_ERR_INVALID_HANDLE, a
    // length of 0 gives GC_ERR_INVALID_PARAMETER.
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, event->GetDataInfo(nullptr, 16, EVENT_DATA_ID, &type, text, &size));
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, event->GetDataInfo(data, 0, EVENT_DATA_ID, &type, text, &size));
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, event->ReadPort(0, &value, &size));
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, event->GetData(data, nullptr, 0));
}

} // namespace

namespace {

// Uses the base class directly, without the GigE layer or a HAL, to fix what a derived stream
// inherits when it overrides nothing.
TEST(DataStreamBase, FreshBaseAnswersAndRefusals)
{
    int device = 0;
    int parent = 0;
    DataStream base(&device, &parent);
    char text[8] = {'x', 'x'};
    size_t size = 0;
    int32_t type = 0;
    EXPECT_EQ(GC_ERR_SUCCESS, base.GetInfo(STREAM_INFO_ID, &type, nullptr, &size));
    // An ID without characters still needs one byte for its terminator.
    EXPECT_EQ(1u, size);
    size = sizeof text;
    EXPECT_EQ(GC_ERR_SUCCESS, base.GetInfo(STREAM_INFO_TLTYPE, &type, text, &size));
    EXPECT_STREQ("GEV", text);
    // Starts at 9 so that the 0 below is known to be written by the call. The GigE stream raises
    // this minimum to 1.
    uint64_t value = 9;
    size = sizeof value;
    EXPECT_EQ(GC_ERR_SUCCESS, base.GetInfo(STREAM_INFO_BUF_ANNOUNCE_MIN, &type, &value, &size));
    EXPECT_EQ(0u, value);
    EXPECT_EQ(INFO_DATATYPE_UINT64, type);
    EXPECT_FALSE(base.IsOpen());
    // The base accepts Open and Close without a device, while the GigE stream refuses Open.
    EXPECT_EQ(GC_ERR_SUCCESS, base.Open(nullptr));
    EXPECT_EQ(GC_ERR_SUCCESS, base.Close());

    uint32_t count = 0;
    // The refusal comes before any argument check: QueueBuffer gets a null handle and still
    // answers GC_ERR_NOT_IMPLEMENTED.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> refusals = {
        {"ReadPort():", [&] { return base.ReadPort(0, &value, &size); }},
        {"GetNumPortURLs():", [&] { return base.GetNumPortURLs(&count); }},
        {"QueueBuffer():", [&] { return base.QueueBuffer(nullptr); }},
        {"FlushQueue():", [&] { return base.FlushQueue(ACQ_QUEUE_ALL_DISCARD); }},
        {"StartAcquisition():", [&] { return base.StartAcquisition(0, 1); }},
        {"SetInfo():", [&] { return base.SetInfo(STREAM_INFO_SPARE_SETTING, INFO_DATATYPE_UINT32, &value, 4); }},
        {"FlushQueue_ACQ_QUEUE_ALL_DISCARD_():", [&] { return base.FlushQueue_ACQ_QUEUE_ALL_DISCARD_(); }},
    };
    for (const auto& [operation, call] : refusals) {
        EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, call()) << operation;
        const StreamTest::PendingError error = TakeError();
        // The base names the refused operation in its message, unlike the GigE stream's
        // StartAcquisition, which leaves only the default text.
        EXPECT_TRUE(NewestTextHas(error, operation)) << operation;
        EXPECT_TRUE(NewestTextHas(error, "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)")) << operation;
    }
}

} // namespace
