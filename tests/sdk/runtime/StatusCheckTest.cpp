/*
 * Checks how a GenTL status code becomes an exception: its class, the code's name, the message and
 * the producer's own error text. Codes come either straight from a table or from real calls on the
 * producer. A producer error stays pending until it is fetched, and ThrowGenTLError fetches it, so
 * the order of failing call, TakeProducerText and check decides which text a test sees. Where the
 * fetch itself fails, a fixed sentence takes the place of the producer's text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdk/nodes/NodeTestSupport.h"
#include "sdk/runtime/ProducerTestSupport.h"
#include "sdk/runtime/GenTLError.h"
#include "sdk/runtime/TLBase.h"
#include "sdk/runtime/TLSystem.h"

namespace {

using nodetest::Outcome;
using runtimetest::ProducerTest;
using runtimetest::TakeProducerText;

// Outcome turns the exception into text, so a test compares class and message in one string. The
// label is the GenTL function named in the message; 17 is a source line that the text does not
// show.
std::string Check(int32_t code, const char* label = "GCTest")
{
    return Outcome([&] { Quarn::ThrowGenTLError(code, "Unable to test", "Origin", "Check", label, 17); });
}

// Given TimeoutException and GC_ERR_TIMEOUT this yields "TimeoutException (GC_ERR_TIMEOUT): Unable
// to test (Origin, Check; GenTL::GCTest); ", to which the caller appends the producer's part. It
// fits only checks made with the label GCTest.
std::string Prefix(const std::string& className, const std::string& codeName)
{
    return className + " (" + codeName + "): Unable to test (Origin, Check; GenTL::GCTest); ";
}

TEST_F(ProducerTest, EveryCodeGivesTheClassAndNameOfTheTable)
{
    struct Row {
        int32_t code;
        const char* className;
        const char* codeName;
    };
    // Codes -1002 to -1022 each have a name of their own. The last five rows, -1001 and values
    // outside that range, positive 1 included, end up as GenericException with GC_ERR_ERROR.
    const Row rows[] = {
        {-1002, "LogicalErrorException", "GC_ERR_NOT_INITIALIZED"},
        {-1003, "LogicalErrorException", "GC_ERR_NOT_IMPLEMENTED"},
        {-1004, "LogicalErrorException", "GC_ERR_RESOURCE_IN_USE"},
        {-1005, "AccessException", "GC_ERR_ACCESS_DENIED"},
        {-1006, "InvalidArgumentException", "GC_ERR_INVALID_HANDLE"},
        {-1007, "InvalidArgumentException", "GC_ERR_INVALID_ID"},
        {-1008, "RuntimeException", "GC_ERR_NO_DATA"},
        {-1009, "InvalidArgumentException", "GC_ERR_INVALID_PARAMETER"},
        {-1010, "RuntimeException", "GC_ERR_IO"},
        {-1011, "TimeoutException", "GC_ERR_TIMEOUT"},
        {-1012, "RuntimeException", "GC_ERR_ABORT"},
        {-1013, "InvalidArgumentException", "GC_ERR_INVALID_BUFFER"},
        {-1014, "LogicalErrorException", "GC_ERR_NOT_AVAILABLE"},
        {-1015, "InvalidArgumentException", "GC_ERR_INVALID_ADDRESS"},
        {-1016, "InvalidArgumentException", "GC_ERR_BUFFER_TOO_SMALL"},
        {-1017, "OutOfRangeException", "GC_ERR_INVALID_INDEX"},
        {-1018, "RuntimeException", "GC_ERR_PARSING_CHUNK_DATA"},
        {-1019, "InvalidArgumentException", "GC_ERR_INVALID_VALUE"},
        {-1020, "RuntimeException", "GC_ERR_RESOURCE_EXHAUSTED"},
        {-1021, "RuntimeException", "GC_ERR_OUT_OF_MEMORY"},
        {-1022, "RuntimeException", "GC_ERR_BUSY"},
        {-1001, "GenericException", "GC_ERR_ERROR"},
        {-1023, "GenericException", "GC_ERR_ERROR"},
        {-9998, "GenericException", "GC_ERR_ERROR"},
        {-10000, "GenericException", "GC_ERR_ERROR"},
        {1, "GenericException", "GC_ERR_ERROR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // No producer error is pending: the fetch gives the producer's no-error text.
        EXPECT_EQ(Check(row.code), Prefix(row.className, row.codeName) + "No Error");
    }
}

TEST_F(ProducerTest, RealProducerErrorsGiveTheExactMessage)
{
    Quarn::TLSystem system;
    ASSERT_EQ(system.Open(), GenTL::GC_ERR_SUCCESS);
    Quarn::TLBase nullPort;
    char buffer[4];
    size_t size = sizeof buffer;
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        const char* className;
        const char* codeName;
        const char* producerPart;
    };
    const Case cases[] = {
        {"null handle", [&] { return nullPort.ReadPort(0, buffer, &size); }, "InvalidArgumentException",
         "GC_ERR_INVALID_HANDLE", "failed to cast handle to a GenTLHandle*"},
        {"second open", [&] { Quarn::TLSystem second; return second.Open(); }, "LogicalErrorException",
         "GC_ERR_RESOURCE_IN_USE", "GC_ERR_RESOURCE_IN_USE"},
        {"unknown interface", [&] { void* h = nullptr; return system.OpenInterface("NoSuchInterface", &h); },
         "InvalidArgumentException", "GC_ERR_INVALID_ID", "NoSuchInterface"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The call is made twice because fetching the text clears it: the first failure supplies
        // the expected text, the second leaves the same error pending for ThrowGenTLError to
        // fetch.
        c.call();
        const std::string producerText = TakeProducerText();
        EXPECT_NE(producerText.find(c.producerPart), std::string::npos) << producerText;
        const int32_t code = c.call();
        EXPECT_EQ(Outcome([&] { Quarn::ThrowGenTLError(code, "Unable to test", "Origin", "Check", "GCTest", 1); }),
                  Prefix(c.className, c.codeName) + producerText);
        EXPECT_EQ(TakeProducerText(), "No Error") << "the check takes the pending error off";
    }
    EXPECT_EQ(system.Close(), GenTL::GC_ERR_SUCCESS);
}

TEST_F(ProducerTest, AFailedFetchReplacesOnlyTheProducerText)
{
    Quarn::TLSystem system;
    ASSERT_EQ(system.Open(), GenTL::GC_ERR_SUCCESS);
    void* handle = nullptr;
    // The producer's text grows beyond 2048 bytes with this ID, and the check then falls back to
    // its fixed sentence. TakeProducerText can still get it, since it asks for the size first and
    // allocates to fit.
    const int32_t code = system.OpenInterface(runtimetest::OverlongInterfaceId().c_str(), &handle);
    EXPECT_EQ(Check(code), Prefix("InvalidArgumentException", "GC_ERR_INVALID_ID") +
                               "Unable to get error from GenTL layer.");
    EXPECT_NE(TakeProducerText().find("xxxx not found"), std::string::npos) << "the error stays pending";

    CloseLibrary();
    // With the library closed, the port call and the fetch both fail, so the fixed sentence
    // appears again while class and name still follow the code.
    const int32_t closedCode = Quarn::TLBase().ReadPort(0, nullptr, nullptr);
    EXPECT_EQ(closedCode, GenTL::GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(Check(closedCode), Prefix("LogicalErrorException", "GC_ERR_NOT_INITIALIZED") +
                                     "Unable to get error from GenTL layer.");
}

TEST_F(ProducerTest, ShortAndOwnCheckFormsAndTheirConstructorValues)
{
    // An empty label leaves out the function name and the producer's text.
    EXPECT_EQ(Check(-1016, ""), "InvalidArgumentException (GC_ERR_BUFFER_TOO_SMALL): Unable to test (Origin, Check)");
    EXPECT_EQ(Outcome([] {
                  Quarn::ThrowError(Quarn::ExceptionClass::InvalidArgument, "Device is null", "Device",
                                    "DestroyDevice", 3);
              }),
              "InvalidArgumentException: Device is null (Device, DestroyDevice)");
    try {
        Quarn::ThrowGenTLError(-1011, "Unable to wait", "Origin", "Wait", "EventGetData", 42);
    } catch (const GenICam::TimeoutException& e) {
        // The origin string doubles as the exception's source file name, and the last argument as
        // its line.
        EXPECT_STREQ(e.GetSourceFileName(), "Origin");
        EXPECT_EQ(e.GetSourceLine(), 42u);
    }
    // QUARN_THROW_ERROR takes the origin from the kSourceFile in scope and the method from the
    // enclosing function, which in a lambda is operator().
    constexpr char kSourceFile[] = "Lambda";
    EXPECT_EQ(Outcome([&] { QUARN_THROW_ERROR(Runtime, "inside"); }), "RuntimeException: inside (Lambda, operator())");
}

} // namespace
