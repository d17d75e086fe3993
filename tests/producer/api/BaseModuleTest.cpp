/*
 * Pins down what a GenTL module answers when it overrides nothing: port descriptions, URL
 * information, and refusals of the remaining operations. The tests call a fake module and compare
 * three things: the return code, the output parameters and the list of pending error entries. In
 * that list the outer call's entry comes first and the inner cause follows. The fake also counts
 * calls in m_calls and lets a test supply GetPortURL through m_portUrl, which shows when
 * GetPortURLInfo forwards a request and when it refuses on its own.
 */
#include "producer/api/InfoUtility.h"

#include "FrameTestSupport.h"

#include <cstring>

namespace {

using namespace GenTL;
using frametest::Entry;
using frametest::PendingEntries;

// Each test gets a fresh fixture and so a fresh module; a hook or schema version set in one test
// does not reach the next.
class BaseModuleTest : public frametest::LibraryTest {
protected:
    frametest::FakeBuffer m_module; // keeps every default of the base
};

TEST_F(BaseModuleTest, PortInfoAnswersTheDefaults)
{
    struct Case {
        int32_t command;
        std::string text; // for text fields
        int flag;         // -1 for text fields
    };
    // A flag of -1 marks a text answer; 0 or 1 is the byte expected from a boolean answer.
    const Case cases[] = {
        {PORT_INFO_ID, "Unknown ID", -1},         {PORT_INFO_VENDOR, "Tavix", -1},
        {PORT_INFO_MODEL, "GenTL Producer", -1},  {PORT_INFO_TLTYPE, "GEV", -1},
        {PORT_INFO_MODULE, "Unknown Module", -1}, {PORT_INFO_LITTLE_ENDIAN, "", 1},
        {PORT_INFO_BIG_ENDIAN, "", 0},            {PORT_INFO_ACCESS_READ, "", 1},
        {PORT_INFO_ACCESS_WRITE, "", 1},          {PORT_INFO_ACCESS_NA, "", 0},
        {PORT_INFO_ACCESS_NI, "", 0},             {PORT_INFO_VERSION, "0.1.104.0", -1},
        {PORT_INFO_PORTNAME, "Unknown Port Name", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int32_t type = 0;
        size_t size = 0;
        // The first call passes no buffer and only learns type and size; the second fetches the
        // value.
        ASSERT_EQ(m_module.GetPortInfo(c.command, &type, nullptr, &size), GC_ERR_SUCCESS);
        char buffer[64];
        // The filler is neither 0 nor 1 and holds no NUL, so a buffer left unwritten cannot pass
        // for a flag or a finished text.
        std::memset(buffer, 0x55, sizeof(buffer));
        size_t given = sizeof(buffer);
        ASSERT_EQ(m_module.GetPortInfo(c.command, &type, buffer, &given), GC_ERR_SUCCESS);
        if (c.flag < 0) {
            EXPECT_EQ(type, INFO_DATATYPE_STRING);
            // The reported size counts the terminating NUL: "GEV" needs 4 bytes.
            EXPECT_EQ(size, c.text.size() + 1);
            EXPECT_EQ(std::string(buffer), c.text);
        } else {
            EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
            EXPECT_EQ(size, 1u);
            EXPECT_EQ(buffer[0], c.flag);
        }
    }
}

TEST_F(BaseModuleTest, PortInfoRefusesUnknownCommands)
{
    // The message is compared character for character, including the spaces before line breaks and
    // the one before the comma after PORT_INFO_VERSION.
    const std::string list =
        "GetPortInfo(): PORT_INFO_CMD must be one of :\n"
        "GenTL::PORT_INFO_ID, GenTL::PORT_INFO_VENDOR, GenTL::PORT_INFO_MODEL, \n"
        "GenTL::PORT_INFO_TLTYPE, GenTL::PORT_INFO_MODULE, GenTL::PORT_INFO_LITTLE_ENDIAN, \n"
        "GenTL::PORT_INFO_BIG_ENDIAN, GenTL::PORT_INFO_ACCESS_READ, GenTL::PORT_INFO_ACCESS_WRITE, \n"
        "GenTL::PORT_INFO_ACCESS_NA, GenTL::PORT_INFO_ACCESS_NI, GenTL::PORT_INFO_VERSION , \n"
        "GenTL::PORT_INFO_PORTNAME";
    // These are the number just past the last named command, a negative one, and the start of the
    // custom range, which the base does not serve either. The int32_t braces give the list a
    // single element type, without which it would not compile.
    for (int32_t command : {13, -1, int32_t{PORT_INFO_CUSTOM_ID}}) {
        SCOPED_TRACE(command);
        int32_t type = 0;
        size_t size = 0;
        EXPECT_EQ(m_module.GetPortInfo(command, &type, nullptr, &size), GC_ERR_INVALID_INDEX);
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_INDEX, list}}));
    }
}

TEST_F(BaseModuleTest, UrlInfoRefusalsInTheirOrder)
{
    struct Case {
        uint32_t index;
        int32_t command;
        int32_t result;
        std::string text;
    };
    const std::string list =
        "GetPortURLInfo(): URL_INFO_CMD must be one of :\n"
        "GenTL::URL_INFO_URL, GenTL::URL_INFO_SCHEMA_VER_MAJOR, GenTL::URL_INFO_SCHEMA_VER_MINOR, \n"
        "GenTL::URL_INFO_FILE_VER_MAJOR, GenTL::URL_INFO_FILE_VER_MINOR, GenTL::URL_INFO_FILE_VER_SUBMINOR, \n"
        "GenTL::URL_INFO_FILE_SHA1_HASH, GenTL::URL_INFO_FILE_REGISTER_ADDRESS, GenTL::URL_INFO_FILE_SIZE, \n"
        "GenTL::URL_INFO_SCHEME, GenTL::URL_INFO_FILENAME, GenTL::URL_INFO_CUSTOM_ID";
    const auto notImplemented = [](const char* name) {
        return std::string("GetPortURLInfo(): URL_INFO_CMD ") + name + " is not implemented";
    };
    // The rows fix the order of the checks. Index 1 with command 77 is wrong twice, yet only the
    // index is reported. With index 0, a known but unserved command gives GC_ERR_NOT_IMPLEMENTED,
    // while an unknown number such as 11 gives GC_ERR_INVALID_INDEX and the list of commands.
    const Case cases[] = {
        {1, URL_INFO_URL, GC_ERR_INVALID_INDEX, "GetPortURLInfo(): iURLIndex is out of range"},
        {1, 77, GC_ERR_INVALID_INDEX, "GetPortURLInfo(): iURLIndex is out of range"},
        {0, URL_INFO_FILE_VER_MAJOR, GC_ERR_NOT_IMPLEMENTED, notImplemented("URL_INFO_FILE_VER_MAJOR")},
        {0, URL_INFO_FILE_VER_MINOR, GC_ERR_NOT_IMPLEMENTED, notImplemented("URL_INFO_FILE_VER_MINOR")},
        {0, URL_INFO_FILE_VER_SUBMINOR, GC_ERR_NOT_IMPLEMENTED, notImplemented("URL_INFO_FILE_VER_SUBMINOR")},
        {0, URL_INFO_FILE_SHA1_HASH, GC_ERR_NOT_IMPLEMENTED, notImplemented("URL_INFO_FILE_SHA1_HASH")},
        {0, URL_INFO_FILE_REGISTER_ADDRESS, GC_ERR_NOT_IMPLEMENTED, notImplemented("URL_INFO_FILE_REGISTER_ADDRESS")},
        {0, URL_INFO_FILE_SIZE, GC_ERR_NOT_IMPLEMENTED, notImplemented("URL_INFO_FILE_SIZE")},
        {0, URL_INFO_SCHEME, GC_ERR_NOT_IMPLEMENTED, notImplemented("URL_INFO_SCHEME")},
        {0, URL_INFO_FILENAME, GC_ERR_NOT_IMPLEMENTED, notImplemented("URL_INFO_FILENAME")},
        {0, URL_INFO_CUSTOM_ID, GC_ERR_NOT_IMPLEMENTED, notImplemented("URL_INFO_CUSTOM_ID")},
        {0, 11, GC_ERR_INVALID_INDEX, list},
        {0, -1, GC_ERR_INVALID_INDEX, list},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.command));
        int32_t type = 0;
        size_t size = 0;
        EXPECT_EQ(m_module.GetPortURLInfo(c.index, c.command, &type, nullptr, &size), c.result);
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{c.result, c.text}}));
        // Forwarding to GetPortURL would raise the count to 2. The reset below lets every row
        // start from zero.
        EXPECT_EQ(m_module.m_calls, 1) << "GetPortURL was not asked";
        m_module.m_calls = 0;
    }
}

TEST_F(BaseModuleTest, UrlComesFromTheModulesOwnGetPortURL)
{
    // Stands in for a module with a URL of its own. SetInfo handles the size query and the buffer
    // check, so its refusal becomes the inner entry when the buffer is too small.
    m_module.m_portUrl = [](char* url, size_t* size) {
        InfoUtility answer;
        int32_t type = 0;
        return answer.SetInfo("local:module.xml;F0F00000;10", &type, url, size, false);
    };
    int32_t type = 0;
    size_t size = 0;
    // A null type pointer is refused before the URL is requested, so the hook does not run and the
    // count stays at 1.
    EXPECT_EQ(m_module.GetPortURLInfo(0, URL_INFO_URL, nullptr, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_PARAMETER, "GetPortURLInfo(): piType==nullptr"}}));
    EXPECT_EQ(m_module.m_calls, 1) << "only GetPortURLInfo itself ran";

    ASSERT_EQ(m_module.GetPortURLInfo(0, URL_INFO_URL, &type, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    // The URL has 28 characters, plus the NUL.
    EXPECT_EQ(size, 29u);

    char small[8];
    size = sizeof(small);
    // The successful query above left the string type here; clearing it shows that the failing
    // call does not write it.
    type = 0;
    EXPECT_EQ(m_module.GetPortURLInfo(0, URL_INFO_URL, &type, small, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(type, 0) << "written only on success";
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_BUFFER_TOO_SMALL, "GetPortURLInfo(): GenTL::GC_ERR_BUFFER_TOO_SMALL(-1016)"},
                                  {GC_ERR_BUFFER_TOO_SMALL, "SetInfo(): *piSize=8 < len=29. iSize must be >= len"}}));
}

TEST_F(BaseModuleTest, UrlFailureWithNothingRecordedOpensTheStack)
{
    // Leaves an old error behind with nothing pending. The expected entries below do not contain
    // "older", so a new failure must not stack on top of it.
    RecordReplace(GC_ERR_BUSY, "older");
    frametest::ClearPending();
    int32_t type = 0;
    size_t size = 0;
    EXPECT_EQ(m_module.GetPortURLInfo(0, URL_INFO_URL, &type, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
    // The base's own GetPortURL records its refusal; the chained line sits above it.
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_NOT_IMPLEMENTED, "GetPortURLInfo(): GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"},
                                  {GC_ERR_NOT_IMPLEMENTED, "GetPortURL(): GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"}}));

    frametest::ClearPending();
    // This hook fails without recording anything, so only the line from GetPortURLInfo appears.
    // The int32_t braces make the lambda return the integer type instead of the enum.
    m_module.m_portUrl = [](char*, size_t*) { return int32_t{GC_ERR_IO}; };
    EXPECT_EQ(m_module.GetPortURLInfo(0, URL_INFO_URL, &type, nullptr, &size), GC_ERR_IO);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_IO, "GetPortURLInfo(): GenTL::GC_ERR_IO(-1010)"}}));
}

TEST_F(BaseModuleTest, SchemaVersionIsAnsweredAsInt32)
{
    m_module.SetSchemaVersion(1, 0);
    for (auto [command, expected] : {std::pair{URL_INFO_SCHEMA_VER_MAJOR, 1}, std::pair{URL_INFO_SCHEMA_VER_MINOR, 0}}) {
        int32_t type = 0;
        // Starting at -1 proves that the minor version 0 was really written.
        int32_t value = -1;
        size_t size = sizeof(value);
        ASSERT_EQ(m_module.GetPortURLInfo(0, command, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(value, expected);
    }
}

TEST_F(BaseModuleTest, OtherOperationsAreNotImplementedAndTouchNothing)
{
    // These values are recognisable, so the checks at the end can tell whether a refused call
    // wrote to any of its arguments.
    uint64_t word = 0x1234;
    size_t size = 8;
    uint32_t count = 9;
    void* handle = &word;
    char url[4] = "abc";
    S_PORT_REGISTER_STACK_ENTRY entry{1, &word, 8};
    size_t entries = 1;
    struct Case {
        const char* name;
        std::function<int32_t()> call;
    };
    // Naming BaseModule in the call bypasses virtual dispatch, so the base's version runs even
    // where the fake overrides it.
    const Case cases[] = {
        {"ReadPort", [&] { return m_module.BaseModule::ReadPort(0, &word, &size); }},
        {"WritePort", [&] { return m_module.BaseModule::WritePort(0, &word, &size); }},
        {"GetPortURL", [&] { return m_module.BaseModule::GetPortURL(url, &size); }},
        {"RegisterEvent", [&] { return m_module.BaseModule::RegisterEvent(EVENT_NEW_BUFFER, &handle); }},
        {"UnregisterEvent", [&] { return m_module.BaseModule::UnregisterEvent(EVENT_NEW_BUFFER); }},
        {"GetNumPortURLs", [&] { return m_module.BaseModule::GetNumPortURLs(&count); }},
        {"ReadPortStacked", [&] { return m_module.BaseModule::ReadPortStacked(&entry, &entries); }},
        {"WritePortStacked", [&] { return m_module.BaseModule::WritePortStacked(&entry, &entries); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An entry is already pending before each call, yet only the refusal is expected
        // afterwards: these operations replace the list, whereas GetPortURLInfo adds its line to
        // the one from GetPortURL.
        RecordChain(GC_ERR_BUSY, "pending");
        EXPECT_EQ(c.call(), GC_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_NOT_IMPLEMENTED,
                                                         std::string(c.name) +
                                                             "(): GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"}}));
    }
    EXPECT_EQ(word, 0x1234u);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(handle, &word);
    EXPECT_STREQ(url, "abc");
    EXPECT_EQ(entries, 1u);
}

TEST_F(BaseModuleTest, DerivedPortDescriptionIsCopiedWhole)
{
    // The three fields set here differ from the defaults, so one lost in the copy would show. The
    // name is read through GetPortInfo, the other two from the stored record.
    PortInfo info;
    info.m_module = "TLDevice";
    info.m_portName = "DevicePort";
    info.m_bigEndian = true;
    BaseModule copy(info);
    char text[32];
    size_t size = sizeof(text);
    int32_t type = 0;
    ASSERT_EQ(copy.GetPortInfo(PORT_INFO_PORTNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "DevicePort");
    EXPECT_EQ(copy.GetPortInfoRecord().m_module, "TLDevice");
    EXPECT_TRUE(copy.GetPortInfoRecord().m_bigEndian);
}

} // namespace
