// Wire bytes of every command the producer builds, written out by hand from the
// GigE Vision layout, and the reading side: acknowledge checks and status table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "producer/gvcp/GvcpPacket.h"
#include "producer/gvcp/SysHelpers.h"

namespace {

using namespace GenTL::gvcp;
using Bytes = std::vector<uint8_t>;

// Checks the code that builds and reads GVCP messages without any network. For the building side,
// each case pairs a built message with bytes written out by hand, and its name is printed on a
// mismatch. The size limits are tested by building blocks at and just above the maximum. For the
// reading side, Ack makes acknowledges whose header fields can contradict their real size, and
// these go through the discovery, pending and header checks. The remaining tests cover status
// mapping, bounded reading, text fields and byte order.
struct GoldenCase {
    const char* name;
    Message built;
    Bytes expected;
};

// Joins the parts in order, so that the forceip case can show its reserved gaps as runs of zeros.
// Those are written Bytes(12, 0) with round brackets, since braces would make two bytes, 12 and 0.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(GvcpPacket, CommandsMatchHandWrittenBytes)
{
    // The expected bytes 01 02 03 04 for the first word hold on a little-endian host, where the
    // lowest byte lies first.
    const uint32_t words[2] = {0x04030201, 0xDDCCBBAA};  // sent as they lie in memory
    const char five[5] = {'a', 'b', 'c', 'd', 'e'};
    // The length field in bytes 4 and 5 leaves out the 8-byte header: a readreg block of 3 has 3
    // addresses of 4 bytes, so 0x0C. The resend cases use block 2^32 + 5 to show the difference
    // between the identifier forms. The standard form keeps just the low part, 5, while the
    // extended form zeroes that field, sets flag 0x10 and appends 1 and 5 as high and low words.
    // An action with time 0 carries no time field; a non-zero time adds flag 0x80 and 8 bytes, so
    // the length grows from 12 to 20.
    const std::vector<GoldenCase> cases = {
        {"broadcast discovery", BuildDiscovery(0x11, 0x1234), {0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34}},
        {"unicast discovery", BuildDiscovery(0x01, 0x0002), {0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02}},
        {"readreg", BuildReadReg(0x0007, 0x0000093C),
         {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x07, 0x00, 0x00, 0x09, 0x3C}},
        {"readreg block of 3", BuildReadRegBlock(0xFFFF, 0x00000A00, 3),
         {0x42, 0x01, 0x00, 0x80, 0x00, 0x0C, 0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x0A, 0x04, 0x00,
          0x00, 0x0A, 0x08}},
        {"writereg", BuildWriteReg(0x0102, 0x00000A00, 0x00000002),
         {0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x01, 0x02, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x02}},
        {"writereg block keeps word bytes", BuildWriteRegBlock(0x0003, 0x00001000, words, 2),
         {0x42, 0x01, 0x00, 0x82, 0x00, 0x10, 0x00, 0x03, 0x00, 0x00, 0x10, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00,
          0x00, 0x10, 0x04, 0xAA, 0xBB, 0xCC, 0xDD}},
        {"readmem of 5 asks for 8", BuildReadMem(0x0009, 0x00010000, 5),
         {0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0x00, 0x09, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08}},
        {"readmem of 0", BuildReadMem(0x0009, 0x00000200, 0),
         {0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0x00, 0x09, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"writemem of 5 pads to 8", BuildWriteMem(0x000A, 0x00010004, five, 5),
         {0x42, 0x01, 0x00, 0x86, 0x00, 0x0C, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x04, 'a', 'b', 'c', 'd', 'e', 0, 0,
          0}},
        {"writemem of 0", BuildWriteMem(0x000A, 0x00010004, nullptr, 0),
         {0x42, 0x01, 0x00, 0x86, 0x00, 0x04, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x04}},
        {"forceip", BuildForceIp(0x0005, 0x0030, 0x530A1B2C, 0xC0A80114, 0xFFFFFF00, 0x00000000),
         Concat({{0x42, 0x11, 0x00, 0x04, 0x00, 0x38, 0x00, 0x05, 0x00, 0x00, 0x00, 0x30, 0x53, 0x0A, 0x1B, 0x2C},
                 Bytes(12, 0),
                 {0xC0, 0xA8, 0x01, 0x14},
                 Bytes(12, 0),
                 {0xFF, 0xFF, 0xFF, 0x00},
                 Bytes(12, 0),
                 {0x00, 0x00, 0x00, 0x00}})},
        {"packetresend standard ids", BuildPacketResend(0x0011, (1ULL << 32) + 5, 10, 12, false),
         {0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x11, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0A, 0x00,
          0x00, 0x00, 0x0C}},
        {"packetresend extended ids", BuildPacketResend(0x0011, (1ULL << 32) + 5, 10, 12, true),
         {0x42, 0x10, 0x00, 0x40, 0x00, 0x14, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
          0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05}},
        {"action now", BuildAction(0x0021, 0x11223344, 0x00000001, 0xFFFFFFFF, 0),
         {0x42, 0x01, 0x01, 0x00, 0x00, 0x0C, 0x00, 0x21, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x01, 0xFF,
          0xFF, 0xFF, 0xFF}},
        {"scheduled action", BuildAction(0x0021, 0x11223344, 0x00000001, 0xFFFFFFFF, 0x0102030405060708ULL),
         {0x42, 0x81, 0x01, 0x00, 0x00, 0x14, 0x00, 0x21, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x01, 0xFF,
          0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
    };
    for (const GoldenCase& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST(GvcpPacket, LargestBlocksFitOneMessage)
{
    // Each register read adds a 4-byte address, and the largest count must fill the message
    // exactly.
    EXPECT_EQ(BuildReadRegBlock(1, 0, kMaxReadRegCount).size(), kMaxMessageSize);
    std::vector<uint32_t> words(kMaxWriteRegCount);
    // A register write adds 8 bytes, address and value, so the largest count may stop short of the
    // limit. The check with one more register proves that no further pair would fit.
    EXPECT_LE(BuildWriteRegBlock(1, 0, words.data(), words.size()).size(), kMaxMessageSize);
    std::vector<uint32_t> oneMore(kMaxWriteRegCount + 1);
    EXPECT_GT(BuildWriteRegBlock(1, 0, oneMore.data(), oneMore.size()).size(), kMaxMessageSize);
    std::vector<char> data(kMaxMemBytes);
    EXPECT_EQ(BuildWriteMem(1, 0, data.data(), data.size()).size(), kMaxMessageSize);
}

TEST(GvcpPacket, StatusCodesMapToGenTLCodes)
{
    // Several status codes share one GenTL code, so the mapping cannot be reversed. Values without
    // a meaning of their own, such as 0x0001, 0x8000 and 0xFFFF, must give the general error -1001
    // and not pass as success.
    const std::pair<uint32_t, int32_t> table[] = {
        {0x0000, 0},      {0x0100, -10000}, {0x8001, -1003}, {0x8002, -1009},  {0x8003, -1015}, {0x8004, -1005},
        {0x8005, -1015},  {0x8006, -1005},  {0x8007, -1022}, {0x8008, -10000}, {0x8009, -10000},
        {0x800A, -10000}, {0x800B, -1008},  {0x800C, -1014}, {0x800D, -10000}, {0x800E, -1009}, {0x800F, -1001},
        {0x8010, -1014},  {0x8011, -1021},  {0x8012, -1021}, {0x8013, -10000}, {0x8014, -1014}, {0x8015, -1016},
        {0x8016, -1011},  {0x8017, -1001},  {0x8FFF, -1001}, {0x0001, -1001},  {0x8000, -1001}, {0xFFFF, -1001},
    };
    for (const auto& [status, code] : table)
        EXPECT_EQ(ToGCError(status), code) << std::hex << status;
}

TEST(GvcpPacket, ReaderFailsForGoodPastTheEnd)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    ByteReader reader(bytes, sizeof(bytes));
    EXPECT_EQ(reader.U32(), 0x01020304u);
    EXPECT_EQ(reader.U16(), 0u);  // only one byte left
    EXPECT_FALSE(reader.Ok());
    EXPECT_EQ(reader.U8(), 0u);  // the failure sticks
    // The fifth byte was never consumed, yet the reader reports nothing left after a failure, so a
    // loop driven by Remaining comes to an end.
    EXPECT_EQ(reader.Remaining(), 0u);

    ByteReader whole(bytes, sizeof(bytes));
    // Offset 1 plus length 4 is exactly the 5 bytes available, so the part is valid and the outer
    // reader stays good.
    ByteReader inside = whole.Sub(1, 4);
    EXPECT_EQ(inside.U32(), 0x02030405u);
    EXPECT_TRUE(whole.Ok());
    // Offset 2 plus length 4 needs 6 bytes of 5. The failure is recorded in the outer reader, so
    // checking that one is enough to notice a bad part.
    whole.Sub(2, 4);
    EXPECT_FALSE(whole.Ok());

    ByteReader wide(bytes, sizeof(bytes));
    // Five bytes are too few for a 64-bit value, and the result is 0 instead of a partly filled
    // number.
    EXPECT_EQ(wide.Sub(0, 5).U64(), 0u);
}

// Builds an acknowledge with a big-endian header and a zeroed body. The length field is written as
// given and not derived from bodyBytes, which lets a test announce 248 bytes and deliver 200.
Bytes Ack(uint16_t status, uint16_t code, uint16_t length, uint16_t id, size_t bodyBytes)
{
    const uint8_t header[] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status),
                              static_cast<uint8_t>(code >> 8),   static_cast<uint8_t>(code),
                              static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                              static_cast<uint8_t>(id >> 8),     static_cast<uint8_t>(id)};
    // Sized whole first: growing a vector made from a braced list draws a
    // false -Warray-bounds from GCC 12 in optimised builds.
    Bytes ack(std::size(header) + bodyBytes, 0);
    std::copy(std::begin(header), std::end(header), ack.begin());
    return ack;
}

TEST(GvcpPacket, DiscoveryAcknowledgeMustBeWholeAndRight)
{
    struct Case {
        const char* name;
        Bytes datagram;
        bool accepted;
    };
    // Each rejected case changes one thing from the whole acknowledge, so a failure points at the
    // check concerned. Extra bytes after the payload are accepted, but the length field itself
    // must be 248.
    const Case cases[] = {
        {"whole", Ack(0, 0x0003, 248, 7, 248), true},
        {"longer datagram", Ack(0, 0x0003, 248, 7, 260), true},
        {"short datagram", Ack(0, 0x0003, 248, 7, 200), false},
        {"wrong length field", Ack(0, 0x0003, 200, 7, 248), false},
        {"wrong acknowledge code", Ack(0, 0x0005, 248, 7, 248), false},
        {"error status", Ack(0x8001, 0x0003, 248, 7, 248), false},
        {"other request", Ack(0, 0x0003, 248, 8, 248), false},
        {"header only", Ack(0, 0x0003, 248, 7, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDiscoveryAck(c.datagram.data(), c.datagram.size(), 7), c.accepted) << c.name;
}

TEST(GvcpPacket, PendingAcknowledgeCarriesTimeToCompletion)
{
    Bytes pending = Ack(0, 0x0089, 4, 3, 4);
    // The time fills the last two bytes of the 4-byte body, high byte first: 0x07D0 is 2000
    // milliseconds.
    pending[10] = 0x07;
    pending[11] = 0xD0;
    uint16_t ms = 0;
    ASSERT_TRUE(ParsePendingTime(pending.data(), pending.size(), ms));
    EXPECT_EQ(ms, 2000);

    // Ten bytes hold the header and half the body, so the datagram ends just before the time
    // field.
    Bytes cut(pending.begin(), pending.begin() + 10);
    EXPECT_FALSE(ParsePendingTime(cut.data(), cut.size(), ms));
    Bytes notPending = Ack(0, 0x0081, 4, 3, 4);
    EXPECT_FALSE(ParsePendingTime(notPending.data(), notPending.size(), ms));
    AckHeader header;
    // Seven bytes are one short of a header, so nothing may be parsed from them.
    EXPECT_FALSE(ParseAckHeader(pending.data(), 7, header));
}

TEST(GvcpPacket, PayloadTextsStopAtNulOrFieldWidth)
{
    uint8_t payload[kDiscoveryPayloadSize] = {};
    // All 16 bytes of the serial field are used and no NUL follows within it, so the text has to
    // end at the field width. The model is shorter and ends at the zeros around it.
    std::memcpy(payload + discovery::kSerialNumber, "0123456789ABCDEF", 16);
    std::memcpy(payload + discovery::kUserDefinedName, "user", 4);
    std::memcpy(payload + discovery::kModel, "Model", 5);
    EXPECT_EQ(PayloadText(payload, discovery::kSerialNumber, 16), "0123456789ABCDEF");
    EXPECT_EQ(PayloadText(payload, discovery::kModel, 32), "Model");
    // The name is present in the payload, so the empty result shows that a field reaching past the
    // end is refused as a whole and not cut short.
    EXPECT_EQ(PayloadText(payload, discovery::kUserDefinedName, 32), "");  // would run past the payload
}

TEST(GvcpPacket, SixtyFourBitByteOrder)
{
    // The swapped value is what a little-endian host gives. The round trip on the next line holds
    // for either byte order.
    EXPECT_EQ(ntohll(0x0102030405060708ULL), 0x0807060504030201ULL);
    EXPECT_EQ(htonll(ntohll(0x0102030405060708ULL)), 0x0102030405060708ULL);
    EXPECT_EQ(RoundUpToWord(0), 0u);
    // Sizes are rounded up to a multiple of 4, so 5 becomes 8, while 0 and 536 are multiples
    // already and must not grow.
    EXPECT_EQ(RoundUpToWord(5), 8u);
    EXPECT_EQ(RoundUpToWord(536), 536u);
}

} // namespace
