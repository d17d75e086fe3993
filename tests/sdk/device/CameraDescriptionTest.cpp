// The camera description's URL query and its read from the register space,
// over a scripted port.
#include <GCBase/GCException.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/device/CameraDescription.h"
#include "sdk/nodes/NodeTestSupport.h"

#include "quarntl/GenTL.h"

namespace {

using nodetest::Outcome;

using namespace Quarn;

// Answers port queries from its public fields: a test sets them first, runs GetUrlInfo or ReadXML,
// then checks which queries came and in what order. URL queries are logged in calls, register
// reads in reads, and both are logged before a scripted failure returns.
class ScriptedPort : public TLBase {
public:
    int32_t GetNumPortURLs(uint32_t* count) override
    {
        calls.push_back("count");
        *count = urlCount;
        return countCode;
    }
    int32_t GetPortURL(char* buffer, size_t* size) override
    {
        calls.push_back("url");
        if (singleUrlCode != 0)
            return singleUrlCode;
        // strncpy fills the rest of the buffer with zeros but adds no terminator when the URL
        // takes up the whole size, so scripted URLs must stay shorter than the caller's buffer.
        std::strncpy(buffer, singleUrl.c_str(), *size);
        return 0;
    }
    int32_t GetPortURLInfo(uint32_t index, int32_t command, int32_t* type, void* buffer, size_t* size) override
    {
        calls.push_back("info " + std::to_string(index) + " " + std::to_string(command));
        if (auto failing = infoFailures.find(command); failing != infoFailures.end())
            return failing->second;
        *type = command == GenTL::URL_INFO_URL ? GenTL::INFO_DATATYPE_STRING : GenTL::INFO_DATATYPE_INT32;
        if (command == GenTL::URL_INFO_URL) {
            std::strncpy(static_cast<char*>(buffer), listedUrl.c_str(), *size);
            return 0;
        }
        // Gives each version field a number of its own, so that mixed-up fields show: command 1
        // answers 11 and command 5 answers 15.
        const int32_t version = 10 + command;
        std::memcpy(buffer, &version, std::min(*size, sizeof version));
        return 0;
    }
    int32_t ReadPort(uint64_t address, void* buffer, size_t* size) override
    {
        reads.push_back({address, *size});
        if (readCode != 0)
            return readCode;
        if (*size > 0)
            std::memset(buffer, 'x', *size);
        return 0;
    }

    struct Read {
        uint64_t address;
        size_t size;
    };
    uint32_t urlCount = 0;
    int32_t countCode = 0;
    std::string singleUrl = "Local:single.xml;10000;40";
    int32_t singleUrlCode = 0;
    std::string listedUrl = "local:listed.zip;20000;80";
    std::map<int32_t, int32_t> infoFailures;
    int32_t readCode = 0;
    std::vector<std::string> calls;
    std::vector<Read> reads;
};

TEST(GetUrlInfo, WithoutAUrlListTakesTheSingleUrlAndNoVersions)
{
    // A count of 0 and a failed count query must both lead to the single URL; urlCount stays 0 in
    // both rounds.
    for (const int32_t countCode : {0, static_cast<int32_t>(GenTL::GC_ERR_IO)}) {
        ScriptedPort port;
        port.countCode = countCode;
        const XmlUrlInfo info = GetUrlInfo(&port);
        EXPECT_EQ(info.url, "Local:single.xml;10000;40");
        EXPECT_EQ(info.schemaVersionMajor, 0);
        EXPECT_EQ(info.fileVersionSubminor, 0);
        EXPECT_EQ(port.calls, (std::vector<std::string>{"count", "url"}));
    }
    ScriptedPort port;
    port.singleUrlCode = GenTL::GC_ERR_BUFFER_TOO_SMALL;
    // Outcome gives the exception as text. Only its start is compared, because what follows the
    // last "); " is not fixed here.
    const std::string message = Outcome([&] { GetUrlInfo(&port); });
    EXPECT_EQ(message.rfind("InvalidArgumentException (GC_ERR_BUFFER_TOO_SMALL): Unable to get port (Device, "
                            "GetUrlInfo; GenTL::GCGetPortURL); ",
                            0),
              0u)
        << message;
}

TEST(GetUrlInfo, WithAUrlListAsksTheFirstUrlAndEachVersion)
{
    ScriptedPort port;
    // With three URLs in the list, the expected calls still name index 0 alone, and the single-URL
    // query is not made.
    port.urlCount = 3;
    const XmlUrlInfo info = GetUrlInfo(&port);
    EXPECT_EQ(info.url, "local:listed.zip;20000;80");
    EXPECT_EQ(info.schemaVersionMajor, 11);
    EXPECT_EQ(info.schemaVersionMinor, 12);
    EXPECT_EQ(info.fileVersionMajor, 13);
    EXPECT_EQ(info.fileVersionMinor, 14);
    EXPECT_EQ(info.fileVersionSubminor, 15);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"count", "info 0 0", "info 0 1", "info 0 2", "info 0 3",
                                                    "info 0 4", "info 0 5"}));
}

TEST(GetUrlInfo, AFailingListQueryEndsTheQueryNamingWhatFailed)
{
    ScriptedPort port;
    port.urlCount = 1;
    port.infoFailures[GenTL::URL_INFO_FILE_VER_MINOR] = GenTL::GC_ERR_NOT_IMPLEMENTED;
    EXPECT_NE(Outcome([&] { GetUrlInfo(&port); })
                  .find("(GC_ERR_NOT_IMPLEMENTED): Unable to get port URL file version minor (Device, GetUrlInfo; "
                        "GenTL::GCGetPortURLInfo, URL_INFO_FILE_VER_MINOR)"),
              std::string::npos);
    // The minor file version is command 4, so the query for command 5 must not follow it.
    EXPECT_EQ(port.calls.back(), "info 0 4");

    ScriptedPort urlFails;
    urlFails.urlCount = 1;
    urlFails.infoFailures[GenTL::URL_INFO_URL] = GenTL::GC_ERR_IO;
    EXPECT_NE(Outcome([&] { GetUrlInfo(&urlFails); }).find("Unable to get port URL (Device, GetUrlInfo"),
              std::string::npos);
    // The URL is asked first; when that fails, none of the versions is asked.
    EXPECT_EQ(urlFails.calls, (std::vector<std::string>{"count", "info 0 0"}));
}

struct UrlCase {
    const char* name;
    const char* url;
    uint64_t address;
    size_t length;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadXmlUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(ReadXmlUrl, ReadsTheLengthAtTheAddressTheUrlNames)
{
    const UrlCase& c = GetParam();
    ScriptedPort port;
    const std::vector<char> document = ReadXML(&port, XmlUrlInfo{c.url});
    // The whole document comes from one read, so a description split over several reads would fail
    // here.
    ASSERT_EQ(port.reads.size(), 1u);
    EXPECT_EQ(port.reads[0].address, c.address);
    EXPECT_EQ(port.reads[0].size, c.length);
    EXPECT_EQ(document.size(), c.length);
}

// Address and length are hexadecimal with or without 0x, and the scheme's case does not matter.
// Parsing of a number stops at the first character that is no digit, so "F0F0 0000" gives 0xF0F0
// and "200?Schema..." gives 0x200. An address too large for 32 bits becomes 0xFFFFFFFF instead of
// losing its top digit.
INSTANTIATE_TEST_SUITE_P(
    Urls, ReadXmlUrl,
    testing::Values(UrlCase{"QueryAfterTheLength", "local:SFNC.xml;F0F00000;200?SchemaVersion=1.0.0", 0xF0F00000, 0x200},
                    UrlCase{"LowerCaseDigits", "Local:camera.zip;f0f00000;200", 0xF0F00000, 0x200},
                    UrlCase{"PrefixesAndTrailingItems", "LOCAL:camera.xml;0xF0F00000;0X1a;ignored", 0xF0F00000, 0x1A},
                    UrlCase{"BlanksBeforeAndInside", "local:camera.xml; F0F0 0000;10", 0xF0F0, 0x10},
                    UrlCase{"AddressBeyond32Bits", "local:camera.xml;1F0F00000;10", 0xFFFFFFFF, 0x10}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

TEST(ReadXml, RefusesDescriptionsOutsideTheRegisterSpaceAndOversizedOnesBeforeReading)
{
    // The refusals cover other schemes, no scheme, a missing address or length, and a length
    // without hexadecimal digits. 4000001 is hexadecimal too: 67108865 bytes, one more than 64
    // MiB.
    const char* refused[] = {
        "file:///etc/camera.xml",
        "http://example.invalid/camera.xml;10;10",
        "camera.xml;10000;40",
        "local:camera.xml;10000",
        "local:camera.xml",
        "local:camera.xml;0;4000001",
        "local:camera.xml;100;zz",
    };
    for (const char* url : refused) {
        ScriptedPort port;
        EXPECT_THROW(ReadXML(&port, XmlUrlInfo{url}), GenICam_3_3_TAVIX::GenericException) << url;
        // The refusal has to come before the port is touched, so an oversized length never leads
        // to a read of that size.
        EXPECT_TRUE(port.reads.empty()) << url;
    }
    EXPECT_EQ(Outcome([] { ReadXML(nullptr, XmlUrlInfo{"local:a;0;10"}); }),
              "InvalidArgumentException: Module is null (Device, ReadXML)");
}

TEST(ReadXml, AFailingPortReadIsReported)
{
    ScriptedPort port;
    // The URL is valid here, so the port's own error code must reach the message instead of a
    // parsing error.
    port.readCode = GenTL::GC_ERR_INVALID_ADDRESS;
    EXPECT_NE(Outcome([&] { ReadXML(&port, XmlUrlInfo{"local:a.xml;10000;40"}); })
                  .find("InvalidArgumentException (GC_ERR_INVALID_ADDRESS): Unable to read port (Device, ReadXML; "
                        "GenTL::GCReadPort)"),
              std::string::npos);
}

} // namespace
