/*
 * Checks how failures pile up in a per-thread error stack and how GCGetLastError hands them out.
 * Tests push entries with the chaining calls, which add to what is pending, or with the replacing
 * calls, which drop it first, and then read the result in one of two ways. PendingEntries looks at
 * the stack without emptying it and takes line numbers out of the texts. A GCGetLastError call
 * with a large enough buffer returns formatted text, line numbers included, and empties the stack.
 * The Error value class is also tested directly.
 */
#include "FrameTestSupport.h"

#include <thread>

namespace {

using namespace GenTL;
using frametest::Entry;
using frametest::PendingEntries;

// Outcome of one GCGetLastError call. The text stays empty when the call fails, so compare result
// before reading anything into an empty text.
struct LastError {
    GC_ERROR result;
    GC_ERROR code;
    std::string text;
};

LastError FetchLastError(size_t bufferSize = 4096)
{
    // Filled with non-zero bytes, so the text ends early only where the call wrote its own
    // terminator; without one, filler would show up in the comparison.
    std::string buffer(bufferSize, '\x7f');
    size_t size = bufferSize;
    // A value no test expects, so a call that leaves the code unset is noticed.
    GC_ERROR code = 12345;
    const GC_ERROR result = GCGetLastError(&code, buffer.data(), &size);
    return {result, code, result == GC_ERR_SUCCESS ? std::string(buffer.c_str()) : std::string()};
}

// Needs the initialised library, because GCGetLastError refuses to answer before GCInitLib.
class ErrorStackTest : public frametest::LibraryTest {};

TEST_F(ErrorStackTest, NoPendingErrorReadsAsNoError)
{
    GC_ERROR code = 7;
    size_t size = 0;
    ASSERT_EQ(GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_SUCCESS);
    // Eight characters of "No Error" plus the terminator.
    EXPECT_EQ(size, 9u);

    const LastError last = FetchLastError();
    EXPECT_EQ(last.result, GC_ERR_SUCCESS);
    EXPECT_EQ(last.code, GC_ERR_SUCCESS);
    EXPECT_EQ(last.text, "No Error");
}

TEST_F(ErrorStackTest, ChainedEntriesAreReportedNewestFirst)
{
    // Recording returns the code it was given, which lets a failing function record and return in
    // one statement.
    EXPECT_EQ(RecordChain(GC_ERR_TIMEOUT, "Wait():10: first"), GC_ERR_TIMEOUT);
    EXPECT_EQ(RecordChain(GC_ERR_INVALID_PARAMETER, "Call():20: second"), GC_ERR_INVALID_PARAMETER);

    const LastError last = FetchLastError();
    EXPECT_EQ(last.code, GC_ERR_INVALID_PARAMETER);
    // Each entry takes two lines, the code with its name and then the indented message. The line
    // numbers 20 and 10 survive in this text, unlike in PendingEntries.
    EXPECT_EQ(last.text, "Error Stack:\n"
                         "  -1009 GenTL::GC_ERR_INVALID_PARAMETER(-1009) :\n"
                         "      Call():20: second\n"
                         "  -1011 GenTL::GC_ERR_TIMEOUT(-1011) :\n"
                         "      Wait():10: first\n");
    EXPECT_EQ(FetchLastError().text, "No Error") << "a fetched stack is gone";
}

TEST_F(ErrorStackTest, ReplaceRuleLeavesOneEntry)
{
    RecordChain(GC_ERR_TIMEOUT, "a");
    RecordChain(GC_ERR_TIMEOUT, "b");
    // Replacing discards both "a" and "b", not just the newest entry.
    RecordReplace(GC_ERR_BUSY, "c");
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_BUSY, "c"}}));
    RecordReplaceDefault(GC_ERR_IO);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_IO, "I//O Error occurred"}}));
    // Chaining after a replace puts the new entry in front and leaves the IO entry behind it.
    RecordChainDefault(GC_ERR_ABORT);
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_ABORT, "Operation Aborted"}, {GC_ERR_IO, "I//O Error occurred"}}));
}

TEST_F(ErrorStackTest, IgnorableMessagesOnlyJoinAPendingStack)
{
    struct Case {
        std::string text;
        bool ignorable;
    };
    // The marker counts only at the very start or straight after a "Name():number: " prefix, and
    // it needs both colons. The last case fails because no digits stand between the prefix colons.
    const Case cases[] = {
        {":IGNORABLE: device is marked as disconnected", true},
        {"WriteReg():42: :IGNORABLE: failed to send WRITEREG_CMD", true},
        {"note :IGNORABLE: later in the text", false},
        {"IGNORABLE: missing first colon", false},
        {":IGNORABLE missing second colon", false},
        {"WriteReg():: :IGNORABLE: no line number", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        frametest::ClearPending();
        EXPECT_EQ(RecordChain(GC_ERR_TIMEOUT, c.text), GC_ERR_TIMEOUT);
        // An ignorable message leaves an empty stack empty, although the code is still returned to
        // the caller.
        EXPECT_EQ(PendingEntries().size(), c.ignorable ? 0u : 1u);

        // With one entry already pending, every text joins the stack, ignorable or not, so all six
        // cases now give two entries.
        RecordReplace(GC_ERR_IO, "pending");
        RecordChain(GC_ERR_TIMEOUT, c.text);
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_TIMEOUT, frametest::WithoutLine(c.text)},
                                                        {GC_ERR_IO, "pending"}}));
    }
}

TEST_F(ErrorStackTest, SizeQueryAndTooSmallBufferKeepTheStack)
{
    RecordChain(GC_ERR_TIMEOUT, "Wait():1: timed out");
    GC_ERROR code = 0;
    size_t size = 0;
    ASSERT_EQ(GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
    const std::string expected = "Error Stack:\n  -1011 GenTL::GC_ERR_TIMEOUT(-1011) :\n      Wait():1: timed out\n";
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(code, GC_ERR_TIMEOUT);

    // One byte short: the 78 characters of the text would fit, but not the terminator that makes
    // the reported size 79.
    std::string small(size - 1, '#');
    size_t smallSize = small.size();
    EXPECT_EQ(GCGetLastError(&code, small.data(), &smallSize), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(smallSize, size - 1) << "the caller's size stays";
    EXPECT_EQ(small, std::string(size - 1, '#')) << "nothing written";

    RecordChain(GC_ERR_ABORT, "Kill():2: killed");
    EXPECT_EQ(PendingEntries().size(), 2u) << "later failures still append";
    // Puts the stack back to the single timeout entry, so that the text and size computed above
    // hold again for the exact-fit fetch.
    RecordReplace(GC_ERR_TIMEOUT, "Wait():1: timed out");

    std::string exact(size, '#');
    size_t exactSize = size;
    ASSERT_EQ(GCGetLastError(&code, exact.data(), &exactSize), GC_ERR_SUCCESS);
    EXPECT_EQ(exactSize, size);
    EXPECT_EQ(std::string(exact.c_str()), expected);
    EXPECT_EQ(FetchLastError().text, "No Error");
}

TEST_F(ErrorStackTest, CodeNamesAndDefaultMessages)
{
    struct Case {
        int code;
        const char* name;
        const char* message;
    };
    // The unknown codes sit just outside the known ones, such as -1000 before -1001 and -1023
    // after -1022, and one is positive. They all share one placeholder name that still shows the
    // number.
    const Case cases[] = {
        {0, "GenTL::GC_ERR_SUCCESS(0)", "Success treated as err"},
        {-1001, "GenTL::GC_ERR_ERROR(-1001)", "Generic error occurred"},
        {-1006, "GenTL::GC_ERR_INVALID_HANDLE(-1006)", "Invalid Handle"},
        {-1010, "GenTL::GC_ERR_IO(-1010)", "I//O Error occurred"},
        {-1016, "GenTL::GC_ERR_BUFFER_TOO_SMALL(-1016)", "Buffer is too small"},
        {-1022, "GenTL::GC_ERR_BUSY(-1022)", "Busy"},
        {-10000, "GenTL::GC_ERR_CUSTOM_ID(-10000)", "Custom id err"},
        {-1000, "::-::(-1000)", "Unknown error code"},
        {-1023, "::-::(-1023)", "Unknown error code"},
        {-9998, "::-::(-9998)", "Unknown error code"},
        {5, "::-::(5)", "Unknown error code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Error::NameOf(c.code), c.name);
        EXPECT_EQ(Error::DefaultMessageOf(c.code), c.message);
        const Error error = Error::GenerateError(c.code);
        EXPECT_EQ(error.Message(), c.message);
        EXPECT_EQ(error.CodeName(), c.name);
        EXPECT_EQ(error.CodeDefaultMessage(), c.name) << "gives the name text, not the default message";
    }
}

TEST_F(ErrorStackTest, ErrorValueOperations)
{
    // A success value already holds one entry, "No Error", which is why appending a single failure
    // gives a depth of two.
    Error error = Error::GenerateSuccess();
    EXPECT_EQ(error.Code(), 0);
    EXPECT_EQ(error.Message(), "No Error");
    Error::AppendError(error, GC_ERR_BUSY);
    Error copy = error;
    const Error& self = copy;
    copy = self; // self-assignment keeps the stack
    EXPECT_EQ(copy.NumErrors(), 2u);

    int code = 0;
    std::string name;
    std::string message;
    ASSERT_EQ(copy.PopError(code, name, message), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_BUSY);
    EXPECT_EQ(name, "GenTL::GC_ERR_BUSY(-1022)");
    EXPECT_EQ(message, "Busy");
    ASSERT_EQ(copy.PopError(code, name, message), GC_ERR_SUCCESS);
    // Both entries are gone by now. The code is still 0 from the success entry popped just before,
    // which shows that the failed pop wrote nothing.
    EXPECT_EQ(copy.PopError(code, name, message), GC_ERR_NO_DATA);
    EXPECT_EQ(code, 0) << "an empty stack leaves the outputs";
    EXPECT_EQ(error.NumErrors(), 2u) << "the copy was independent";
}

TEST_F(ErrorStackTest, StackDepthIsBoundedDroppingTheOldest)
{
    // With 36 entries too many, "entry 0" to "entry 35" must fall out, leaving "entry 36" as the
    // oldest at the back.
    const int recorded = static_cast<int>(Error::kMaxDepth) + 36;
    for (int i = 0; i < recorded; ++i) {
        RecordChain(GC_ERR_TIMEOUT, "entry " + std::to_string(i));
    }
    const std::vector<Entry> entries = PendingEntries();
    ASSERT_EQ(entries.size(), Error::kMaxDepth);
    EXPECT_EQ(entries.front().text, "entry " + std::to_string(recorded - 1));
    EXPECT_EQ(entries.back().text, "entry " + std::to_string(recorded - static_cast<int>(Error::kMaxDepth)));
}

TEST_F(ErrorStackTest, ThreadsHaveIndependentStacks)
{
    RecordReplace(GC_ERR_BUSY, "main thread");
    std::string otherText;
    std::vector<Entry> otherAfter;
    std::thread other([&] {
        RecordReplace(GC_ERR_TIMEOUT, "other thread");
        otherText = FetchLastError().text;
        RecordReplace(GC_ERR_ABORT, "other again");
        otherAfter = PendingEntries();
    });
    // The lambda writes to locals of this function, so they may be read only after the join.
    other.join();
    EXPECT_EQ(otherText, "Error Stack:\n  -1011 GenTL::GC_ERR_TIMEOUT(-1011) :\n      other thread\n");
    EXPECT_EQ(otherAfter, (std::vector<Entry>{{GC_ERR_ABORT, "other again"}}));
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_BUSY, "main thread"}}));
}

// Uses no fixture, because the test itself decides when the library is initialised and closed.
TEST(ErrorStackLibraryStateTest, GetLastErrorNeedsAnInitialisedLibraryAndBothPointers)
{
    logtest::ScopedWorkDir dir;
    GC_ERROR code = 0;
    size_t size = 0;
    EXPECT_EQ(GCGetLastError(&code, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    // The code and size pointers are both required; only the buffer may be null, which asks for
    // the size.
    EXPECT_EQ(GCGetLastError(nullptr, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCGetLastError(&code, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    RecordReplace(GC_ERR_BUSY, "dropped at close");
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    // Initialising again shows that the entry went away with the close and does not come back in
    // the next session.
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_TRUE(PendingEntries().empty()) << "closing the library releases every pending error";
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
}

} // namespace
