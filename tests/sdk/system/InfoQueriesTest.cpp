// Typed interface and device queries over a scripted interface wrapper.
#include <GCBase/GCException.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/nodes/NodeTestSupport.h"
#include "sdk/system/InfoQueries.h"

namespace {

using nodetest::Outcome;

using namespace Quarn;
using GenICam_3_3_TAVIX::GenericException;

// Answers every query with the scripted bytes, type and code; a buffer that is
// too small is refused as the producer refuses it.
class ScriptedInterface : public TLInterface {
public:
    // Copying id into a std::string requires it to be non-null, so the query under test has to
    // reject a null id before it gets here.
    int32_t GetDeviceInfo(const char* id, int32_t command, int32_t* type, void* buffer, size_t* size) override
    {
        lastDeviceId = id;
        lastCommand = command;
        return Answer(type, buffer, size);
    }
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) override
    {
        lastCommand = command;
        return Answer(type, buffer, size);
    }

    // The answer is copied out verbatim, so its length alone decides whether the caller's buffer
    // is big enough.
    std::vector<uint8_t> bytes;
    int32_t dataType = GenTL::INFO_DATATYPE_INT64;
    int32_t code = 0;
    std::string lastDeviceId;
    int32_t lastCommand = 0;

private:
    int32_t Answer(int32_t* type, void* buffer, size_t* size)
    {
        // A scripted failure wins over the size check and leaves type, buffer and size untouched.
        if (code != 0)
            return code;
        // On entry *size is the capacity of the caller's buffer; on success it is overwritten with
        // the number of bytes delivered.
        if (*size < bytes.size())
            return GenTL::GC_ERR_BUFFER_TOO_SMALL;
        std::memcpy(buffer, bytes.data(), bytes.size());
        *size = bytes.size();
        *type = dataType;
        return 0;
    }
};

std::vector<uint8_t> TextBytes(const std::string& text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The terminating NUL counts towards the answer's size, so a text of n characters takes n + 1
    // bytes.
    bytes.push_back(0);
    return bytes;
}

TEST(InfoQueries, ArgumentChecksComeFirstWithTheWrapperBeforeTheId)
{
    ScriptedInterface iface;
    // The id is null here as well, so this message shows which of the two checks runs first.
    EXPECT_EQ(Outcome([] { info::GetInfo<uint32_t>(nullptr, nullptr, 1002); }),
              "InvalidArgumentException: Interface is null (System, GetInfo)");
    EXPECT_EQ(Outcome([&] { info::GetInfo<bool>(&iface, nullptr, 1006); }),
              "InvalidArgumentException: pDevId is null (System, GetInfo)");
    EXPECT_EQ(Outcome([] { info::GetInfo<int64_t>(nullptr, 1001); }),
              "InvalidArgumentException: Interface is null (System, GetInfo)");
    EXPECT_TRUE(iface.lastDeviceId.empty());
}

TEST(InfoQueries, NarrowAnswersFillTheLowBytesAndWideOnesAreRefused)
{
    ScriptedInterface iface;
    // One byte is delivered for a four-byte result; reading exactly 1 needs the other three bytes
    // to be zero already.
    iface.bytes = {1};
    EXPECT_EQ(info::GetInfo<uint32_t>(&iface, "SN", 1006), 1u);
    EXPECT_EQ(iface.lastDeviceId, "SN");
    // In little-endian order the first four bytes form the low half, 0xC0A8010A, and the four 0xFF
    // bytes the high half.
    iface.bytes = {0x0A, 0x01, 0xA8, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(info::GetInfo<uint64_t>(&iface, 1002), 0xFFFFFFFFC0A8010Aull);
    // The eight bytes from the previous step are still scripted, twice what a uint32_t holds.
    const std::string refused = Outcome([&] { info::GetInfo<uint32_t>(&iface, "SN", 1004); });
    // rfind from position 0 can only match at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(refused.rfind("InvalidArgumentException (GC_ERR_BUFFER_TOO_SMALL): Unable to get buffer information "
                            "(System, GetInfo; GenTL::IFGetDeviceInfo); ",
                            0),
              0u)
        << refused;
}

TEST(InfoQueries, TextsAreReadUpTo255CharactersAndMustBeTypedAsStrings)
{
    ScriptedInterface iface;
    iface.dataType = GenTL::INFO_DATATYPE_STRING;
    // 255 characters and the NUL make 256 bytes, the longest answer that is accepted.
    iface.bytes = TextBytes(std::string(255, 'm'));
    EXPECT_EQ(info::GetInfoString(&iface, "SN", GenTL::DEVICE_INFO_MODEL).size(), 255u);
    // An empty text is still one byte, the NUL.
    iface.bytes = TextBytes("");
    EXPECT_TRUE(info::GetInfoString(&iface, "SN", GenTL::DEVICE_INFO_MODEL).empty());

    // One character more makes 257 bytes, which the wrapper refuses instead of cutting the text
    // short.
    iface.bytes = TextBytes(std::string(256, 'm'));
    EXPECT_NE(Outcome([&] { info::GetInfoString(&iface, "SN", GenTL::DEVICE_INFO_MODEL); })
                  .find("(GC_ERR_BUFFER_TOO_SMALL): Unable to get device information (System, GetInfoString; "
                        "GenTL::IFGetDeviceInfo)"),
              std::string::npos);

    // The bytes are a valid text that fits, so only the reported type can cause the refusal.
    iface.bytes = TextBytes("text");
    iface.dataType = GenTL::INFO_DATATYPE_INT64;
    EXPECT_EQ(Outcome([&] { info::GetInfoString(&iface, "SN", GenTL::DEVICE_INFO_MODEL); }),
              "LogicalErrorException: Incorrect datatype returned (string expected) (System, GetInfoString)");
}

TEST(InfoQueries, AProducerFailurePicksTheClassByItsCode)
{
    ScriptedInterface iface;
    iface.code = GenTL::GC_ERR_TIMEOUT;
    EXPECT_THROW(info::GetInfo<int64_t>(&iface, 1001), GenICam_3_3_TAVIX::TimeoutException);
    // Outcome gives the class name along with the code, so this pins the base class itself;
    // EXPECT_THROW would accept a derived one too.
    iface.code = GenTL::GC_ERR_ERROR;
    EXPECT_NE(Outcome([&] { info::GetInfo<bool>(&iface, "SN", 1007); }).find("GenericException (GC_ERR_ERROR)"),
              std::string::npos);
}

} // namespace
