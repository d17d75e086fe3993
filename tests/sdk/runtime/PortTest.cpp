/*
 * Checks how Port passes reads and writes to its module and turns failure codes into GenICam
 * exceptions. A scripted module supplies fixed codes, while a real producer supplies the error
 * text that the status check fetches and adds to the message. That text is state shared by the
 * producer's calls, so the order of failing calls and fetches decides what each message holds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/nodes/NodeTestSupport.h"
#include "sdk/runtime/ProducerTestSupport.h"
#include "sdk/runtime/Port.h"
#include "sdk/runtime/TLSystem.h"

namespace {

using nodetest::Outcome;
using runtimetest::ProducerTest;
using runtimetest::TakeProducerText;

// A module whose port answers with fixed codes and fills reads with 0xAB.
class ScriptedModule : public Quarn::TLBase {
public:
    int32_t ReadPort(uint64_t, void* buffer, size_t* size) override
    {
        // Fills the whole buffer but then reports half the size. For 8 bytes it reports 4, yet
        // buffer[7] is 0xAB, and Port must not treat this as an error.
        if (readCode == 0) {
            std::memset(buffer, 0xAB, *size);
            *size = *size / 2;
        }
        return readCode;
    }
    int32_t WritePort(uint64_t, const void*, size_t*) override { return writeCode; }
    int32_t readCode = 0;
    int32_t writeCode = 0;
};

TEST_F(ProducerTest, PortReportsFailedAccessesThroughTheStatusCheck)
{
    ScriptedModule module;
    Quarn::Port port(&module);
    uint8_t buffer[8] = {};
    EXPECT_EQ(Quarn::Port().GetAccessMode(), GenApi::RW);
    EXPECT_EQ(Outcome([&] { port.Read(buffer, 0, sizeof buffer); }), "ok") << "a short read is not looked at";
    EXPECT_EQ(buffer[7], 0xAB);

    module.readCode = GenTL::GC_ERR_IO;
    module.writeCode = GenTL::GC_ERR_ACCESS_DENIED;
    // The code comes from the script and not from the producer, which has no error of its own,
    // hence "No Error" in both places.
    EXPECT_EQ(Outcome([&] { port.Read(buffer, 0, 4); }),
              "RuntimeException (GC_ERR_IO): Unable to read port: No Error (Port, Read; GenTL::GCReadPort); No Error");
    EXPECT_EQ(Outcome([&] { port.Write(buffer, 0, 4); }),
              "AccessException (GC_ERR_ACCESS_DENIED): Unable to write port: No Error (Port, Write; "
              "GenTL::GCWritePort); No Error");

    // With a real producer error the check's fetch takes it, and the first part
    // names its newest entry (here the exported function's own record).
    Quarn::TLBase nullModule;
    Quarn::Port realPort(&nullModule);
    size_t size = 4;
    // Fails once directly so that its error text can be taken, then the same access through the
    // port raises the same error again. The message must contain that text.
    nullModule.ReadPort(0, buffer, &size);
    const std::string producerText = TakeProducerText();
    const std::string outcome = Outcome([&] { realPort.Read(buffer, 0, 4); });
    EXPECT_EQ(outcome.rfind("InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to read port: GCReadPort():", 0),
              0u)
        << outcome;
    EXPECT_NE(outcome.find(": GenTL::GC_ERR_INVALID_HANDLE(-1006) (Port, Read; GenTL::GCReadPort); " + producerText),
              std::string::npos)
        << outcome;
}

TEST_F(ProducerTest, PortWithAnOverlongErrorStackAndRefusedAccesses)
{
    Quarn::TLSystem system;
    ASSERT_EQ(system.Open(), GenTL::GC_ERR_SUCCESS);
    void* handle = nullptr;
    // The result is ignored: the call is made for the error text it leaves, too long for the check
    // to fetch.
    system.OpenInterface(runtimetest::OverlongInterfaceId().c_str(), &handle);
    ScriptedModule module;
    module.readCode = GenTL::GC_ERR_IO;
    Quarn::Port port(&module);
    uint8_t buffer[4] = {};
    EXPECT_EQ(Outcome([&] { port.Read(buffer, 0, 4); }),
              "RuntimeException (GC_ERR_IO): Unable to read port: Couldn't get last error from GenTL! (Port, Read; "
              "GenTL::GCReadPort); Unable to get error from GenTL layer.");

    EXPECT_EQ(Outcome([&] { Quarn::Port().Read(buffer, 0, 4); }),
              "LogicalErrorException: Port has no module (Port, Read)");
    // The module would accept any write, so this refusal comes from Port itself.
    EXPECT_EQ(Outcome([&] { port.Write(buffer, 0, -1); }),
              "InvalidArgumentException: Negative port access length -1 (Port, Write)");
    Quarn::Port copy;
    // The copy must carry the module over, or the write would end in "Port has no module".
    copy = port;
    EXPECT_EQ(Outcome([&] { copy.Write(buffer, 0, 4); }), "ok");
    EXPECT_EQ(system.Close(), GenTL::GC_ERR_SUCCESS);
}

} // namespace
