// The listener's receive path fed with scripted datagrams: complete images,
// hostile metadata, images cut short or that lost datagrams, and datagrams of
// other senders.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Quarn/PixelFormat.h"
#include "sdk/buffer/BufferTestSupport.h"
#include "sdk/socket/SocketTestSupport.h"

namespace {

using namespace Quarn;
using quarn::test::Bytes;
using quarn::test::ExpectPatternImage;
using quarn::test::ImageDatagrams;
using quarn::test::Pattern;
using quarn::test::ScriptedDatagram;
using quarn::test::ScriptedSource;
using quarn::test::Thrown;

using Script = std::vector<ScriptedDatagram>;

Script Join(std::initializer_list<Script> parts)
{
    Script joined;
    for (const Script& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

Script ValidImage(int32_t width, int32_t height, uint64_t pixelFormat, size_t size, size_t first = 0)
{
    return ImageDatagrams(width, height, static_cast<int32_t>(size), pixelFormat, Pattern(size, first));
}

const DatagramSender kOtherSender{htonl(INADDR_LOOPBACK), htons(40001)};

ScriptedDatagram FromOtherSender(Bytes bytes)
{
    return {std::move(bytes), kOtherSender};
}

// The datagrams from first to last (excluded) of a script.
Script Part(const Script& script, size_t first, size_t last)
{
    return Script(script.begin() + first, script.begin() + last);
}

// The script without the datagrams at the given places, as if they were lost.
Script Without(Script script, std::initializer_list<size_t> lost)
{
    for (auto place = std::rbegin(lost); place != std::rend(lost); ++place)
        script.erase(script.begin() + *place);
    return script;
}

// The script taken at the given time.
Script At(Script script, std::chrono::milliseconds at)
{
    for (ScriptedDatagram& datagram : script)
        datagram.at = at;
    return script;
}

// The script as another sender sends it, taken at the given time.
Script FromOther(Script script, std::chrono::milliseconds at = {})
{
    for (ScriptedDatagram& datagram : script)
        datagram.sender = kOtherSender;
    return At(std::move(script), at);
}

// The script queued after the listener dropped count datagrams.
Script AfterDrops(Script script, uint32_t count)
{
    for (ScriptedDatagram& datagram : script)
        datagram.dropCount = count;
    return script;
}

using SocketDatagramsTest = quarn::test::ImageFactoryTest;

TEST_F(SocketDatagramsTest, RebuildsTheImageItsDatagramsDescribe)
{
    struct Case {
        const char* name;
        Script script;
        size_t width;
        size_t height;
        uint64_t pixelFormat;
        size_t size;
    };
    Script interleaved = ValidImage(50, 50, Mono8, 2500);
    interleaved.insert(interleaved.begin() + 3, FromOtherSender(Bytes(1024, 0xEE)));
    interleaved.insert(interleaved.begin() + 1, FromOtherSender(Bytes(8, 0xEE)));
    // The image's sender is quiet for the limit exactly while another sends.
    const Script image = ValidImage(50, 50, Mono8, 2500);
    const std::chrono::milliseconds limit = kSenderQuietLimit;
    const Script briefPause = Join({Part(image, 0, 3), FromOther({{Bytes(1024, 0xEE)}}, limit / 2),
                                    FromOther({{Bytes(8, 0xEE)}}, limit), At(Part(image, 3, 5), limit)});
    const Case cases[] = {
        {"several data datagrams", ValidImage(50, 50, Mono8, 2500), 50, 50, Mono8, 2500},
        {"one data datagram", ValidImage(4, 2, RGB8, 24), 4, 2, RGB8, 24},
        {"packed length rounded up", ValidImage(3, 1, BayerRG12p, 5), 3, 1, BayerRG12p, 5},
        {"exactly 1024 bytes", ValidImage(32, 16, Mono16, 1024), 32, 16, Mono16, 1024},
        {"other senders' datagrams in between", interleaved, 50, 50, Mono8, 2500},
        {"other senders' datagrams while the sender pauses briefly", briefPause, 50, 50, Mono8, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.script);
        ExpectPatternImage(source.ReceiveImage(), c.width, c.height, c.pixelFormat, c.size);
        EXPECT_EQ(source.Left(), 0u);
    }
}

// Metadata that cannot describe an image is refused before anything is
// allocated for it. With a size in range, the data that follows is read and
// dropped, so that the next image arrives intact.
TEST_F(SocketDatagramsTest, RefusesMetadataThatDescribesNoImage)
{
    const std::string outOfRange =
        "RuntimeException: Image data size received is out of range (0 to 1073741824 bytes): ";
    const std::string noImage = "InvalidArgumentException: Image metadata received does not describe an image: ";
    const std::string where = " (Socket, ReceiveImage)";
    struct Case {
        const char* name;
        Script header;
        std::string message;
        bool dataDropped;
    };
    const Case cases[] = {
        {"negative size", ImageDatagrams(1, 1, -1, Mono8, {}),
         outOfRange + "width 1, height 1, size -1, pixel format 0x1080001" + where, false},
        {"most negative size", ImageDatagrams(2, 2, INT32_MIN, Mono8, {}),
         outOfRange + "width 2, height 2, size -2147483648, pixel format 0x1080001" + where, false},
        {"size above the limit", ImageDatagrams(32768, 32769, 32768 * 32769, Mono8, {}),
         outOfRange + "width 32768, height 32769, size 1073774592, pixel format 0x1080001" + where, false},
        {"largest size", ImageDatagrams(INT32_MAX, 1, INT32_MAX, Mono8, {}),
         outOfRange + "width 2147483647, height 1, size 2147483647, pixel format 0x1080001" + where, false},
        {"negative width", ImageDatagrams(-4, 1, 4, Mono8, Pattern(4)),
         noImage + "width -4, height 1, size 4, pixel format 0x1080001" + where, true},
        {"negative height", ImageDatagrams(4, -1, 4, Mono8, Pattern(4)),
         noImage + "width 4, height -1, size 4, pixel format 0x1080001" + where, true},
        {"size not the image's length", ImageDatagrams(4, 4, 15, Mono8, Pattern(15)),
         noImage + "width 4, height 4, size 15, pixel format 0x1080001" + where, true},
        {"geometry whose length overflows", ImageDatagrams(INT32_MAX, INT32_MAX, 2048, RGB16, Pattern(2048)),
         noImage + "width 2147483647, height 2147483647, size 2048, pixel format 0x2300033" + where, true},
        {"unknown pixel format", ImageDatagrams(4, 1, 4, 0x0108FFFF, Pattern(4)),
         noImage + "width 4, height 1, size 4, pixel format 0x108ffff" + where, true},
        {"pixel format beyond 32 bits", ImageDatagrams(4, 1, 4, (uint64_t{1} << 40) | Mono8, Pattern(4)),
         noImage + "width 4, height 1, size 4, pixel format 0x10001080001" + where, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(Join({c.header, ValidImage(4, 2, RGB8, 24)}));
        EXPECT_EQ(Thrown([&] { source.ReceiveImage(); }), c.message);
        if (c.dataDropped)
            ExpectPatternImage(source.ReceiveImage(), 4, 2, RGB8, 24);
        else
            EXPECT_EQ(source.Left(), 3u) << "nothing of the next image may be read";
    }
}

TEST_F(SocketDatagramsTest, RefusalsThrowTheirClasses)
{
    ScriptedSource negativeSize(ImageDatagrams(1, 1, -1, Mono8, {}));
    EXPECT_THROW(negativeSize.ReceiveImage(), RuntimeException);
    ScriptedSource unknownFormat(ImageDatagrams(1, 1, 1, 0xFFFFFFFF, Pattern(1)));
    EXPECT_THROW(unknownFormat.ReceiveImage(), InvalidArgumentException);
    // Zero values reach the image factory, which refuses them in its own words.
    ScriptedSource empty(ImageDatagrams(0, 0, 0, Mono8, {}));
    EXPECT_EQ(Thrown([&] { empty.ReceiveImage(); }).rfind("InvalidArgumentException: Param is 0 (Create)", 0), 0u);
    ScriptedSource noWidth(ImageDatagrams(0, 2, 4, Mono8, Pattern(4)));
    EXPECT_THROW(noWidth.ReceiveImage(), InvalidArgumentException);
    EXPECT_EQ(noWidth.Left(), 0u);
}

TEST_F(SocketDatagramsTest, ImagesThatDoNotArriveWholeGiveNullWithANotice)
{
    struct Case {
        const char* name;
        Script script;
        std::string notice;
    };
    Script shortMetadata = ValidImage(4, 2, RGB8, 24);
    shortMetadata[0].bytes.resize(11);
    Script emptyFormat = ValidImage(4, 2, RGB8, 24);
    emptyFormat[1].bytes.clear();
    Script shortFormat = ValidImage(4, 2, RGB8, 24);
    shortFormat[1].bytes.resize(4);
    Script dataCut = ValidImage(50, 50, Mono8, 2500);
    dataCut.resize(3);
    Script emptyData = ValidImage(50, 50, Mono8, 2500);
    emptyData[3].bytes.clear();
    Script otherSenderOnly = ValidImage(4, 2, RGB8, 24);
    otherSenderOnly[2] = FromOtherSender(otherSenderOnly[2].bytes);
    // Where the length of a datagram is known, a longer one is not the one due either.
    Script longMetadata = ValidImage(50, 50, Mono8, 2500);
    longMetadata[0].bytes.resize(20, 0xEE);
    Script longFormat = ValidImage(4, 2, RGB8, 24);
    longFormat[1].bytes.resize(16, 0xEE);
    Script longLastData = ValidImage(3, 1, Mono16, 6);
    longLastData[2].bytes.resize(100, 0xEE);
    const Case cases[] = {
        {"nothing to receive", {}, ""},
        {"metadata of 11 bytes", shortMetadata, "Incomplete metadata received: expected 12 bytes, got 11\n"},
        {"empty metadata", {{Bytes{}}}, "Incomplete metadata received: expected 12 bytes, got 0\n"},
        {"empty pixel format", emptyFormat, ""},
        {"pixel format of 4 bytes", shortFormat, "Incomplete pixel format received: expected 8 bytes, got 4\n"},
        {"data cut short by the close", dataCut, "Incomplete image data received: expected 2500 bytes, got 1024\n"},
        {"empty data datagram", emptyData,
         "Connection closed by client\nIncomplete image data received: expected 2500 bytes, got 1024\n"},
        {"data from another sender only", otherSenderOnly,
         "Incomplete image data received: expected 24 bytes, got 0\n"},
        {"metadata datagram longer than 12 bytes", longMetadata,
         "Incomplete metadata received: expected 12 bytes, got 20\n"},
        {"pixel-format datagram longer than 8 bytes", longFormat,
         "Incomplete pixel format received: expected 8 bytes, got 16\n"},
        {"data datagram longer than the image", longLastData,
         "Incomplete image data received: expected 6 bytes, got 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.script);
        testing::internal::CaptureStdout();
        EXPECT_EQ(source.ReceiveImage(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.notice);
    }
}

struct LossCase {
    const char* name;
    Script script;
    std::string notice;
};

// The script holds an image that cannot arrive whole and, after it, the
// pattern image 64 x 48 RGB8 that starts at 7: the first receive gives null
// with one notice, and the next one that image.
void ExpectOneImageLost(const LossCase& c)
{
    SCOPED_TRACE(c.name);
    ScriptedSource source(c.script);
    testing::internal::CaptureStdout();
    IImage* lost = source.ReceiveImage();
    IImage* next = source.ReceiveImage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.notice);
    EXPECT_EQ(lost, nullptr);
    if (lost != nullptr)
        ImageFactory::Destroy(lost);
    ExpectPatternImage(next, 64, 48, RGB8, 9216, 7);
    EXPECT_EQ(source.Left(), 0u);
}

// Without sequence numbers, a lost datagram shows as a datagram of the wrong
// length where one is due, or as a change of the listener's drop count. The
// image is given up and never returned; a 12-byte datagram that ends it is the
// next image's metadata, and after anything else the receive skips to the
// next 12-byte datagram.
TEST_F(SocketDatagramsTest, ALossCostsOnlyTheImageThatLostDatagrams)
{
    const Script next = ValidImage(64, 48, RGB8, 9216, 7);
    // Metadata, pixel format and data datagrams of 1024, 1024 and 452 bytes.
    const Script image = ValidImage(50, 50, Mono8, 2500);
    // Two images whose data datagrams all have 1024 bytes.
    const Script first = ValidImage(64, 64, Mono8, 4096);
    const Script second = ValidImage(64, 64, Mono8, 4096, 50);
    const LossCase cases[] = {
        {"last data datagram lost", Join({Without(image, {4}), next}),
         "Incomplete image data received: expected 2500 bytes, got 2048\n"},
        {"a data datagram in the middle lost", Join({Without(image, {3}), next}),
         "Incomplete image data received: expected 2500 bytes, got 1024\n"},
        {"pixel format lost", Join({Without(image, {1}), next}),
         "Incomplete pixel format received: expected 8 bytes, got 1024\n"},
        {"pixel format and data lost", Join({Part(image, 0, 1), next}),
         "Incomplete pixel format received: expected 8 bytes, got 12\n"},
        {"metadata lost", Join({Without(image, {0}), next}),
         "Incomplete metadata received: expected 12 bytes, got 8\n"},
        // The lengths fit: only the drop count tells that the data is not the first image's.
        {"tail lost with the next image's start", Join({Part(first, 0, 4), AfterDrops(Part(second, 2, 6), 4),
                                                        AfterDrops(next, 4)}),
         "Incomplete image data received: expected 4096 bytes, got 2048\n"},
        {"a drop before the pixel format", Join({Part(image, 0, 1), AfterDrops(Part(image, 1, 5), 1),
                                                 AfterDrops(next, 1)}),
         "Incomplete image data received: expected 2500 bytes, got 0\n"},
    };
    for (const LossCase& c : cases)
        ExpectOneImageLost(c);
}

// Datagrams of two senders never make one image, and a sender that stops in
// the middle of an image does not hold the listener: another sender's
// metadata, or its other datagrams once the image's sender has been quiet
// longer than the limit, end the image.
TEST_F(SocketDatagramsTest, AnotherSenderEndsAnImageWhoseSenderStopped)
{
    const Script image = ValidImage(50, 50, Mono8, 2500);
    const Script next = ValidImage(64, 48, RGB8, 9216, 7);
    const std::chrono::milliseconds limit = kSenderQuietLimit;
    // The other sender's image lost its metadata; its later datagrams come after the quiet limit.
    const Script late = Join({FromOther(Part(next, 1, 3), limit), FromOther(Part(next, 3, 11), limit + limit)});
    // Only the quiet limit ends this image: the other sender's datagram is no
    // metadata, and the image's sender comes back with the rest of it.
    const Script resumed = Join({Part(image, 0, 3), FromOther({{Bytes(1024, 0xEE)}}, 2 * limit),
                                 At(Part(image, 3, 5), 2 * limit), At(next, 2 * limit)});
    const LossCase cases[] = {
        {"another sender's metadata where data is due", Join({Part(image, 0, 3), FromOther(next)}),
         "Incomplete image data received: expected 2500 bytes, got 1024\n"},
        {"another sender's metadata where the pixel format is due", Join({Part(image, 0, 1), FromOther(next)}),
         "Incomplete image data received: expected 2500 bytes, got 0\n"},
        {"another sender's datagrams after the quiet limit",
         Join({Part(image, 0, 3), late, FromOther(next, 3 * limit)}),
         "Incomplete image data received: expected 2500 bytes, got 1024\n"},
        {"another sender's data after the quiet limit, then the image's sender resumes", resumed,
         "Incomplete image data received: expected 2500 bytes, got 1024\n"},
    };
    for (const LossCase& c : cases)
        ExpectOneImageLost(c);
}

// A receive that fails while the listener is open is an error, except for the
// pixel-format receive, which ends the image quietly.
TEST_F(SocketDatagramsTest, ReceiveFailuresOnAnOpenListenerThrow)
{
    ScriptedSource nothing({}, false);
    EXPECT_EQ(Thrown([&] { nothing.ReceiveImage(); }),
              "RuntimeException: Error receiving from client: Bad file descriptor (Socket, ReceiveImage)");
    Script metadataOnly = ValidImage(4, 2, RGB8, 24);
    metadataOnly.resize(1);
    ScriptedSource noFormat(metadataOnly, false);
    EXPECT_EQ(noFormat.ReceiveImage(), nullptr);
    Script dataCut = ValidImage(50, 50, Mono8, 2500);
    dataCut.resize(3);
    ScriptedSource noData(dataCut, false);
    EXPECT_EQ(Thrown([&] { noData.ReceiveImage(); }),
              "RuntimeException: Receive failed: Bad file descriptor (Socket, ReceiveImage)");
}

} // namespace
