// The listener's receive path fed with scripted datagrams: complete images,
// hostile metadata, images cut short, and datagrams of other senders.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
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

Script ValidImage(int32_t width, int32_t height, uint64_t pixelFormat, size_t size)
{
    return ImageDatagrams(width, height, static_cast<int32_t>(size), pixelFormat, Pattern(size));
}

ScriptedDatagram FromOtherSender(Bytes bytes)
{
    return {std::move(bytes), {htonl(INADDR_LOOPBACK), htons(40001)}};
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
    Script longMetadata = ValidImage(50, 50, Mono8, 2500);
    longMetadata[0].bytes.resize(20, 0xEE);
    Script longFormat = ValidImage(4, 2, RGB8, 24);
    longFormat[1].bytes.resize(16, 0xEE);
    Script longLastData = ValidImage(3, 1, Mono16, 6);
    longLastData[2].bytes.resize(100, 0xEE);
    Script interleaved = ValidImage(50, 50, Mono8, 2500);
    interleaved.insert(interleaved.begin() + 3, FromOtherSender(Bytes(1024, 0xEE)));
    interleaved.insert(interleaved.begin() + 1, FromOtherSender(Bytes(8, 0xEE)));
    const Case cases[] = {
        {"several data datagrams", ValidImage(50, 50, Mono8, 2500), 50, 50, Mono8, 2500},
        {"one data datagram", ValidImage(4, 2, RGB8, 24), 4, 2, RGB8, 24},
        {"packed length rounded up", ValidImage(3, 1, BayerRG12p, 5), 3, 1, BayerRG12p, 5},
        {"exactly 1024 bytes", ValidImage(32, 16, Mono16, 1024), 32, 16, Mono16, 1024},
        {"metadata datagram longer than 12 bytes", longMetadata, 50, 50, Mono8, 2500},
        {"pixel-format datagram longer than 8 bytes", longFormat, 4, 2, RGB8, 24},
        {"data datagram longer than the image", longLastData, 3, 1, Mono16, 6},
        {"other senders' datagrams in between", interleaved, 50, 50, Mono8, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.script);
        ExpectPatternImage(ReceiveImageFrom(source), c.width, c.height, c.pixelFormat, c.size);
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
        EXPECT_EQ(Thrown([&] { ReceiveImageFrom(source); }), c.message);
        if (c.dataDropped)
            ExpectPatternImage(ReceiveImageFrom(source), 4, 2, RGB8, 24);
        else
            EXPECT_EQ(source.Left(), 3u) << "nothing of the next image may be read";
    }
}

TEST_F(SocketDatagramsTest, RefusalsThrowTheirClasses)
{
    ScriptedSource negativeSize(ImageDatagrams(1, 1, -1, Mono8, {}));
    EXPECT_THROW(ReceiveImageFrom(negativeSize), RuntimeException);
    ScriptedSource unknownFormat(ImageDatagrams(1, 1, 1, 0xFFFFFFFF, Pattern(1)));
    EXPECT_THROW(ReceiveImageFrom(unknownFormat), InvalidArgumentException);
    // Zero values reach the image factory, which refuses them in its own words.
    ScriptedSource empty(ImageDatagrams(0, 0, 0, Mono8, {}));
    EXPECT_EQ(Thrown([&] { ReceiveImageFrom(empty); }).rfind("InvalidArgumentException: Param is 0 (Create)", 0), 0u);
    ScriptedSource noWidth(ImageDatagrams(0, 2, 4, Mono8, Pattern(4)));
    EXPECT_THROW(ReceiveImageFrom(noWidth), InvalidArgumentException);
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.script);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ReceiveImageFrom(source), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.notice);
    }
}

// A receive that fails while the listener is open is an error, except for the
// pixel-format receive, which ends the image quietly.
TEST_F(SocketDatagramsTest, ReceiveFailuresOnAnOpenListenerThrow)
{
    ScriptedSource nothing({}, false);
    EXPECT_EQ(Thrown([&] { ReceiveImageFrom(nothing); }),
              "RuntimeException: Error receiving from client: Bad file descriptor (Socket, ReceiveImage)");
    Script metadataOnly = ValidImage(4, 2, RGB8, 24);
    metadataOnly.resize(1);
    ScriptedSource noFormat(metadataOnly, false);
    EXPECT_EQ(ReceiveImageFrom(noFormat), nullptr);
    Script dataCut = ValidImage(50, 50, Mono8, 2500);
    dataCut.resize(3);
    ScriptedSource noData(dataCut, false);
    EXPECT_EQ(Thrown([&] { ReceiveImageFrom(noData); }),
              "RuntimeException: Receive failed: Bad file descriptor (Socket, ReceiveImage)");
}

} // namespace
