/*
 * Checks how InfoUtility writes typed values into a caller's buffer and reads them back, with the
 * error each failure records. A table with one writer per value type drives the general tests:
 * size query, exact fit, one byte short and null arguments. The readers have a table of their own,
 * whose cases run in order and share their target variables. The last test covers the small copy
 * and text helpers, which need no library and so no fixture.
 */
#include "producer/api/InfoUtility.h"
#include "producer/api/PortableUtil.h"

#include "FrameTestSupport.h"

#include <array>

namespace {

using namespace GenTL;
using frametest::Entry;
using frametest::PendingEntries;

class InfoUtilityTest : public frametest::LibraryTest {
protected:
    // Const, so only const members of InfoUtility can be called; the braces let a const object be
    // made without a constructor written for it.
    const InfoUtility m_answer{};
};

// One writer call per overload, with the type code and size it answers.
struct Writer {
    const char* what;
    // The arguments after the utility are type, buffer, size and the silent flag, in the order
    // SetInfo takes them.
    std::function<int32_t(const InfoUtility&, int32_t*, void*, size_t*, bool)> write;
    int32_t type;
    // For text this includes the closing zero, so "abc" has size 4 and the empty string size 1.
    size_t size;
    std::vector<unsigned char> bytes; // what lands in the buffer
};

// Copies the value as it lies in memory, so the expected bytes follow the byte order of the
// machine running the test.
std::vector<unsigned char> BytesOf(const void* value, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(value);
    return {p, p + size};
}

std::vector<Writer> Writers()
{
    // Static because the pointer case keeps this address after the function has returned. The
    // lambdas capture the other values by copy for the same reason.
    static char text[] = "x";
    const uint32_t u32 = 0xA1B2C3D4u;
    const int32_t i32 = -5;
    const uint64_t u64 = 0x0102030405060708ull;
    const int64_t i64 = -6;
    const double f64 = 2.5;
    char* ptr = text;
    return {
        {"string", [](auto& a, auto* t, auto* b, auto* s, bool q) { return a.SetInfo(std::string("abc"), t, b, s, q); },
         INFO_DATATYPE_STRING, 4, {'a', 'b', 'c', 0}},
        {"empty string", [](auto& a, auto* t, auto* b, auto* s, bool q) { return a.SetInfo(std::string(), t, b, s, q); },
         INFO_DATATYPE_STRING, 1, {0}},
        {"text literal", [](auto& a, auto* t, auto* b, auto* s, bool q) { return a.SetInfo("GEV", t, b, s, q); },
         INFO_DATATYPE_STRING, 4, {'G', 'E', 'V', 0}},
        {"uint32", [=](auto& a, auto* t, auto* b, auto* s, bool q) { return a.SetInfo(u32, t, b, s, q); },
         INFO_DATATYPE_UINT32, 4, BytesOf(&u32, 4)},
        {"int32", [=](auto& a, auto* t, auto* b, auto* s, bool q) { return a.SetInfo(i32, t, b, s, q); },
         INFO_DATATYPE_INT32, 4, BytesOf(&i32, 4)},
        {"uint64", [=](auto& a, auto* t, auto* b, auto* s, bool q) { return a.SetInfo(u64, t, b, s, q); },
         INFO_DATATYPE_UINT64, 8, BytesOf(&u64, 8)},
        {"int64", [=](auto& a, auto* t, auto* b, auto* s, bool q) { return a.SetInfo(i64, t, b, s, q); },
         INFO_DATATYPE_INT64, 8, BytesOf(&i64, 8)},
        {"bool", [](auto& a, auto* t, auto* b, auto* s, bool q) { return a.SetInfo(true, t, b, s, q); },
         INFO_DATATYPE_BOOL8, 1, {1}},
        {"pointer", [=](auto& a, auto* t, auto* b, auto* s, bool q) { return a.SetInfo(ptr, t, b, s, q); },
         INFO_DATATYPE_PTR, 8, BytesOf(&ptr, 8)},
        {"double", [=](auto& a, auto* t, auto* b, auto* s, bool q) { return a.SetInfo(f64, t, b, s, q); },
         INFO_DATATYPE_FLOAT64, 8, BytesOf(&f64, 8)},
    };
}

TEST_F(InfoUtilityTest, SizeQueryExactFitAndOneByteShort)
{
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.what);
        int32_t type = 0;
        size_t size = 0;
        // With a null buffer the call only reports type and size; the size of 0 passed in is not
        // taken as too small.
        ASSERT_EQ(w.write(m_answer, &type, nullptr, &size, false), GC_ERR_SUCCESS);
        EXPECT_EQ(type, w.type);
        EXPECT_EQ(size, w.size);

        // Four extra bytes of 0xAA serve as a guard behind the offered size, so a write past the
        // end is caught without leaving the vector.
        std::vector<unsigned char> buffer(w.size + 4, 0xAA);
        size = w.size;
        // Set back to 0 so that the second call has to write the type again.
        type = 0;
        ASSERT_EQ(w.write(m_answer, &type, buffer.data(), &size, false), GC_ERR_SUCCESS);
        EXPECT_EQ(size, w.size);
        EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + w.size), w.bytes);
        EXPECT_EQ(buffer[w.size], 0xAA) << "nothing written beyond the offered size";

        std::vector<unsigned char> small(w.size + 4, 0xAA);
        // One byte less than needed; for the empty string and the bool this offers 0 bytes.
        size = w.size - 1;
        type = 0;
        EXPECT_EQ(w.write(m_answer, &type, small.data(), &size, false), GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(type, w.type) << "the type is written before the size test";
        EXPECT_EQ(size, w.size - 1);
        EXPECT_EQ(small, std::vector<unsigned char>(w.size + 4, 0xAA));
        // Text failures name the length and the others the size. For "abc" the expected entry
        // reads "SetInfo(): *piSize=3 < len=4. iSize must be >= len".
        const std::string label = w.type == INFO_DATATYPE_STRING ? "len=" : "size=";
        EXPECT_EQ(PendingEntries(),
                  (std::vector<Entry>{{GC_ERR_BUFFER_TOO_SMALL, "SetInfo(): *piSize=" + std::to_string(w.size - 1) +
                                                                    " < " + label + std::to_string(w.size) +
                                                                    ". iSize must be >= len"}}));
    }
}

TEST_F(InfoUtilityTest, NullTypeOrSizeWritesNothing)
{
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.what);
        // Neither -1 nor 100 is an answer from the table, so any write to these variables would
        // show.
        int32_t type = -1;
        size_t size = 100;
        EXPECT_EQ(w.write(m_answer, nullptr, nullptr, &size, false), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(w.write(m_answer, &type, nullptr, nullptr, false), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(type, -1);
        EXPECT_EQ(size, 100u);
        // Both calls above fail, but one entry is expected: the second failure replaces the first.
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_PARAMETER,
                                                         "SetInfo(): either piSize=nullptr or piType=nullptr"}}));
    }
}

TEST_F(InfoUtilityTest, SilentFailuresLeaveThePendingErrorAlone)
{
    RecordReplace(GC_ERR_BUSY, "pending");
    int32_t type = 0;
    size_t size = 0;
    char buffer[1];
    // Fails because 5 bytes are needed and 0 offered. The final true keeps the failure out of the
    // error stack, so the busy entry must survive all three calls.
    EXPECT_EQ(m_answer.SetInfo(std::string("long"), &type, buffer, &size, true), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(m_answer.SetInfo(std::string("long"), nullptr, buffer, &size, true), GC_ERR_INVALID_PARAMETER);
    int64_t value = 0;
    EXPECT_EQ(m_answer.GetInfo(INFO_DATATYPE_BOOL8, nullptr, 0, value, true), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_BUSY, "pending"}}));
}

TEST_F(InfoUtilityTest, BoolIntoZeroSizedBufferNamesBothSizes)
{
    int32_t type = 0;
    size_t size = 0;
    unsigned char byte = 0xAA;
    EXPECT_EQ(m_answer.SetInfo(false, &type, &byte, &size, false), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(byte, 0xAA);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_BUFFER_TOO_SMALL,
                                                     "SetInfo(): *piSize=0 < size=1. iSize must be >= len"}}));
}

TEST_F(InfoUtilityTest, StringZeroFillsTheWholeBufferAndKeepsInnerZeros)
{
    std::array<char, 100> buffer;
    buffer.fill('#');
    int32_t type = 0;
    size_t size = buffer.size();
    // The explicit length is needed: without it the string would end at the inner zero and hold 2
    // characters, not 5.
    const std::string text("ab\0cd", 5);
    ASSERT_EQ(m_answer.SetInfo(text, &type, buffer.data(), &size, false), GC_ERR_SUCCESS);
    // Five characters and the closing zero. The size reports what the text needs, although all 100
    // bytes were written.
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(buffer.data(), 5), text);
    for (size_t i = 5; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], '\0') << "byte " << i;
    }
}

TEST_F(InfoUtilityTest, ReadersCheckTypeFirstThenBuffer)
{
    const uint64_t stored = 0x1122334455667788ull;
    struct Case {
        const char* what;
        std::function<int32_t()> read;
        int32_t result;
        std::string recorded;
    };
    // Start values that a successful read would change, so that the checks after the loop can tell
    // whether a failed read touched them.
    uint32_t u32 = 7;
    int64_t i64 = 7;
    bool flag = false;
    double f64 = 0;
    const unsigned char one = 1;
    const double rate = 12.5;
    // The lambdas capture by reference, so the order of the cases matters: u32 meets a refused
    // read first and takes its value only from the later one. The first case has a wrong type and
    // a null buffer, and the type error must win.
    const Case cases[] = {
        {"wrong type with null buffer", [&] { return m_answer.GetInfo(INFO_DATATYPE_INT32, nullptr, 0, i64, false); },
         GC_ERR_INVALID_PARAMETER, "Invalid Parameter"},
        {"uint32 given UINT64", [&] { return m_answer.GetInfo(INFO_DATATYPE_UINT64, &stored, 8, u32, false); },
         GC_ERR_INVALID_PARAMETER, "Invalid Parameter"},
        {"null buffer", [&] { return m_answer.GetInfo(INFO_DATATYPE_INT64, nullptr, 8, i64, false); },
         GC_ERR_INVALID_BUFFER, "Invalid Buffer"},
        {"short buffer", [&] { return m_answer.GetInfo(INFO_DATATYPE_INT64, &stored, 7, i64, false); },
         GC_ERR_INVALID_BUFFER, "Invalid Buffer"},
        {"bool of size 0", [&] { return m_answer.GetInfo(INFO_DATATYPE_BOOL8, &one, 0, flag, false); },
         GC_ERR_INVALID_BUFFER, "Invalid Buffer"},
        {"bool of size 1", [&] { return m_answer.GetInfo(INFO_DATATYPE_BOOL8, &one, 1, flag, false); },
         GC_ERR_SUCCESS, ""},
        {"larger buffer", [&] { return m_answer.GetInfo(INFO_DATATYPE_UINT32, &stored, 8, u32, false); },
         GC_ERR_SUCCESS, ""},
        {"double", [&] { return m_answer.GetInfo(INFO_DATATYPE_FLOAT64, &rate, 8, f64, false); }, GC_ERR_SUCCESS,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Successful cases expect an empty stack, so the error of the previous case has to go
        // first.
        frametest::ClearPending();
        EXPECT_EQ(c.read(), c.result);
        if (c.result == GC_ERR_SUCCESS) {
            EXPECT_TRUE(PendingEntries().empty());
        } else {
            EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{c.result, c.recorded}}));
        }
    }
    EXPECT_EQ(i64, 7) << "a failed read leaves the value";
    EXPECT_TRUE(flag);
    // A 4-byte read from an 8-byte buffer takes the first four bytes. On a little-endian machine
    // that is the low half, 0x55667788, which the cast yields as well.
    EXPECT_EQ(u32, static_cast<uint32_t>(stored));
    EXPECT_EQ(f64, 12.5);
}

TEST(PortableUtilTest, CopiesNeverExceedTheDestination)
{
    char destination[4] = {'#', '#', '#', '#'};
    // Six bytes do not fit into four, and the copy is refused as a whole: nothing is cut short and
    // the destination stays as it was.
    EXPECT_EQ(memcpy_portable(destination, 4, "abcdef", 6), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(destination, 4), "####");
    EXPECT_EQ(memcpy_portable(destination, 4, "abcd", 4), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(destination, 4), "abcd");

    char number[16];
    // The last argument asks for base 16, which would give -4d2, but it has no effect on the
    // digits.
    EXPECT_EQ(itoa_portable(-1234, number, sizeof(number), 16), 5);
    EXPECT_STREQ(number, "-1234") << "always decimal";
    char tiny[3];
    // Three bytes hold two digits and the closing zero, so 98765 is cut to "98" and the result is
    // the length written, not the length needed.
    EXPECT_EQ(itoa_portable(98765, tiny, sizeof(tiny), 10), 2);
    EXPECT_STREQ(tiny, "98");

    // The limit ends the count before the closing zero is reached, and null counts as length 0.
    EXPECT_EQ(strnlen_portable("abcdef", 3), 3u);
    EXPECT_EQ(strnlen_portable("ab", 10), 2u);
    EXPECT_EQ(strnlen_portable(nullptr, 10), 0u);
}

} // namespace
