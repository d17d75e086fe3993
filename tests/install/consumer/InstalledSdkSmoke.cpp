// An application built against the installed SDK alone: it includes only the
// installed public headers and links only the installed libraries. Each check
// below uses one part of the public API; a check that throws fails the run.
// New public API gets one more check function and one more line in kChecks.
#include <GenApi/GenApi.h>
#include <Quarn/Quarn.h>
#include <quarntl/GenTL.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using GenICam::gcstring;

void Expect(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error(what);
}

// A camera's register space, kept in memory.
class MemoryPort : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < length; ++i)
            bytes[i] = m_memory[address + i];
    }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        for (int64_t i = 0; i < length; ++i)
            m_memory[address + i] = bytes[i];
    }

private:
    std::map<int64_t, uint8_t> m_memory;
};

const char* const kDescription = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Smoke" VendorName="Quarn" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ToolTip="t" ProductGuid="00000000-0000-0000-0000-000000000000"
    VersionGuid="00000000-0000-0000-0000-000000000000" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>Width</pFeature><pFeature>PixelFormat</pFeature></Category>
  <Integer Name="Width"><Streamable>Yes</Streamable><pValue>WidthReg</pValue>
    <Min>16</Min><Max>4096</Max><Inc>16</Inc></Integer>
  <IntReg Name="WidthReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <Enumeration Name="PixelFormat"><Streamable>Yes</Streamable>
    <EnumEntry Name="Mono8"><Value>17301505</Value></EnumEntry>
    <EnumEntry Name="Mono16"><Value>17825799</Value></EnumEntry>
    <pValue>PixelFormatReg</pValue></Enumeration>
  <IntReg Name="PixelFormatReg"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <Port Name="Device"/>
</RegisterDescription>
)";

struct NodeMapRelease {
    void operator()(GenApi::INodeMap* map) const { dynamic_cast<GenApi::IDestroy*>(map)->Destroy(); }
};

// A node map of the description above over a memory port.
struct Camera {
    Camera()
        : map(GenApi::CNodeMapFactory(GenApi::ContentType_Xml, kDescription, std::strlen(kDescription))
                  .CreateNodeMap())
    {
        Expect(map->Connect(&port), "the node map takes the port");
    }
    MemoryPort port;
    std::unique_ptr<GenApi::INodeMap, NodeMapRelease> map;
};

// The entry points that need no camera. Opening a system is left to programs
// that run beside a simulated camera in a test network.
void Library()
{
    Expect(!Quarn::GetVersion().empty(), "the library names its version");
    Expect(Quarn::CalculateMaximumNumberOfBuffers(1024) > 1, "many 1 KiB buffers fit into memory");
}

void NodeAccess()
{
    Camera camera;
    Quarn::SetNodeValue<int64_t>(camera.map.get(), "Width", 640);
    Expect(Quarn::GetNodeValue<int64_t>(camera.map.get(), "Width") == 640, "Width reads back");
    Expect(Quarn::GetNodeMax<int64_t>(camera.map.get(), "Width") == 4096, "Width's maximum");
    Quarn::SetNodeValue<gcstring>(camera.map.get(), "PixelFormat", "Mono16");
    Expect(Quarn::GetNodeValue<gcstring>(camera.map.get(), "PixelFormat") == "Mono16", "PixelFormat reads back");
    // The SDK's exceptions are caught by their public types across the library boundary.
    try {
        Quarn::GetNodeValue<int64_t>(camera.map.get(), "NoSuchNode");
        Expect(false, "a missing node throws");
    } catch (const Quarn::GenericException&) {
    }
}

void FeatureFile()
{
    Camera camera;
    Quarn::SetNodeValue<int64_t>(camera.map.get(), "Width", 1024);
    Quarn::SetNodeValue<gcstring>(camera.map.get(), "PixelFormat", "Mono8");
    Quarn::FeatureStream(camera.map.get()).Write("features.txt");

    Quarn::SetNodeValue<int64_t>(camera.map.get(), "Width", 32);
    Quarn::SetNodeValue<gcstring>(camera.map.get(), "PixelFormat", "Mono16");
    Quarn::FeatureStream(camera.map.get()).Read("features.txt");
    Expect(Quarn::GetNodeValue<int64_t>(camera.map.get(), "Width") == 1024, "Width restored from the file");
    Expect(Quarn::GetNodeValue<gcstring>(camera.map.get(), "PixelFormat") == "Mono8", "PixelFormat restored");
}

void Logging()
{
    // No system is open, so the records are dropped; the calls still work.
    QLogger::Info("installed SDK smoke run");
    QLogger::Warn("SN0001", "a record with a user id");
    QLogger::Error(static_cast<Quarn::IDevice*>(nullptr), "a record for no device");
    try {
        QLogger::Debug(static_cast<const char*>(nullptr));
        Expect(false, "a null message throws");
    } catch (const std::logic_error&) {
    }
}

void PixelFormats()
{
    Expect(Quarn::GetBitsPerPixel(Quarn::RGB8) == 24, "RGB8 has 24 bits per pixel");
    Expect(Quarn::GetBytesPerStep(Quarn::Mono10p) == 5, "Mono10p packs 4 pixels into 5 bytes");
    // Image objects need an open system; before one, the factory refuses.
    const uint8_t pixel = 0;
    try {
        Quarn::ImageFactory::Create(&pixel, 1, 1, 1, Quarn::Mono8);
        Expect(false, "the image factory refuses before a system is open");
    } catch (const Quarn::RuntimeException&) {
    }
}

void Producer()
{
    Expect(GenTL::GCInitLib() == GenTL::GC_ERR_SUCCESS, "GCInitLib");
    GenTL::TL_HANDLE system = nullptr;
    Expect(GenTL::TLOpen(&system) == GenTL::GC_ERR_SUCCESS && system != nullptr, "TLOpen");
    char vendor[256] = {};
    size_t size = sizeof vendor;
    GenTL::INFO_DATATYPE type = GenTL::INFO_DATATYPE_UNKNOWN;
    Expect(GenTL::TLGetInfo(system, GenTL::TL_INFO_VENDOR, &type, vendor, &size) == GenTL::GC_ERR_SUCCESS,
           "TLGetInfo(TL_INFO_VENDOR)");
    Expect(type == GenTL::INFO_DATATYPE_STRING && vendor[0] != '\0', "the producer names its vendor");
    Expect(GenTL::TLClose(system) == GenTL::GC_ERR_SUCCESS, "TLClose");
    Expect(GenTL::GCCloseLib() == GenTL::GC_ERR_SUCCESS, "GCCloseLib");
}

struct Check {
    const char* name;
    void (*run)();
};

const Check kChecks[] = {
    {"library", &Library},
    {"node access", &NodeAccess},
    {"feature file", &FeatureFile},
    {"logging", &Logging},
    {"pixel formats", &PixelFormats},
    {"producer", &Producer},
};

} // namespace

int main()
{
    int failed = 0;
    for (const Check& check : kChecks) {
        try {
            check.run();
            std::printf("ok: %s\n", check.name);
        } catch (const GenICam::GenericException& e) {
            std::printf("FAILED: %s: %s\n", check.name, e.what());
            ++failed;
        } catch (const std::exception& e) {
            std::printf("FAILED: %s: %s\n", check.name, e.what());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
