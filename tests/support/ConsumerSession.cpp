/*
 * Builds the surroundings of a GenTL consumer test in steps and takes them down again. The full
 * path, walked by OpenSimulatedCamera, is directory, network, simulator, library, system module,
 * then the link's interface and the camera on it. Later steps dereference what earlier ones stored
 * in the members, so BuildNetwork must come before StartSimulator and OpenLibrary.
 */
#include "support/ConsumerSession.h"

#include <cstring>

#include "support/DiscoveryRetry.h"

namespace quarn::test {

using namespace GenTL;

// The library closes first, while this thread is still in the host namespace and the camera still
// exists; the network goes only after the simulator that was started on it.
ConsumerSession::~ConsumerSession()
{
    CloseLibrary();
    m_host.reset();
    m_simulator.reset();
    m_network.reset();
    m_directory.reset();
}

void ConsumerSession::EnterTemporaryDirectory(const std::string& prefix)
{
    m_directory.emplace(prefix);
}

TestNetwork& ConsumerSession::BuildNetwork(int linkCount)
{
    m_network = std::make_unique<TestNetwork>(linkCount);
    return *m_network;
}

sim::CameraSimulator& ConsumerSession::StartSimulator(int link, const sim::SimulatorConfig& config)
{
    m_simulator = sim::StartSimulator(*m_network, link, config);
    return *m_simulator;
}

void ConsumerSession::OpenLibrary()
{
    // Entered once and kept, so reopening after CloseLibrary stays in the same namespace.
    if (!m_host)
        m_host.emplace(m_network->EnterHost());
    // On failure ASSERT_EQ returns from here, so m_libraryOpen stays false and CloseLibrary has
    // nothing to close.
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    m_libraryOpen = true;
}

void ConsumerSession::OpenSystem()
{
    ASSERT_EQ(TLOpen(&m_system), GC_ERR_SUCCESS);
}

GC_ERROR ConsumerSession::CloseLibrary()
{
    if (!m_libraryOpen)
        return GC_ERR_SUCCESS;
    // Cleared before the call, so a second close, such as the destructor's, does nothing even if
    // GCCloseLib fails. The system handle ends with the library.
    m_libraryOpen = false;
    m_system = nullptr;
    return GCCloseLib();
}

IF_HANDLE ConsumerSession::OpenInterfaceOfLink(int link)
{
    const uint32_t address = m_network->Link(link).hostAddressValue;
    bool8_t changed = 0;
    EXPECT_EQ(TLUpdateInterfaceList(m_system, &changed, 100), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(TLGetNumInterfaces(m_system, &count), GC_ERR_SUCCESS);
    for (uint32_t i = 0; i < count; ++i) {
        IF_HANDLE iface = nullptr;
        if (TLOpenInterface(m_system, InterfaceId(m_system, i).c_str(), &iface) != GC_ERR_SUCCESS)
            continue;
        int64_t ip = 0;
        size_t size = sizeof ip;
        INFO_DATATYPE type = 0;
        // The match is by host address, not by name or index. The matching interface stays open
        // and passes to the caller; the others are closed.
        if (IFGetInfo(iface, INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, &type, &ip, &size) == GC_ERR_SUCCESS &&
            static_cast<uint32_t>(ip) == address)
            return iface;
        IFClose(iface);
    }
    return nullptr;
}

namespace {

bool Lists(IF_HANDLE iface, const std::string& deviceId)
{
    uint32_t count = 0;
    if (IFGetNumDevices(iface, &count) != GC_ERR_SUCCESS)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (QueryText([&](char* text, size_t* size) { return IFGetDeviceID(iface, i, text, size); }) == deviceId)
            return true;
    }
    return false;
}

}  // namespace

bool ConsumerSession::AwaitCamera(IF_HANDLE iface, const std::string& serial)
{
    return RetryDiscovery([&](uint64_t discoveryMs) {
        bool8_t changed = 0;
        EXPECT_EQ(IFUpdateDeviceList(iface, &changed, discoveryMs), GC_ERR_SUCCESS);
        return Lists(iface, serial);
    });
}

DEV_HANDLE ConsumerSession::OpenCameraOnLink(int link, const std::string& serial)
{
    IF_HANDLE iface = OpenInterfaceOfLink(link);
    if (iface == nullptr) {
        ADD_FAILURE() << "no interface with the host address of link " << link;
        return nullptr;
    }
    // ASSERT needs a void function, so this records the failure and goes on to the open, whose
    // result is checked too.
    EXPECT_TRUE(AwaitCamera(iface, serial)) << serial << " was not discovered";
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(IFOpenDevice(iface, serial.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS) << serial;
    return device;
}

sim::CameraSimulator& ConsumerSession::StartSimulatedCamera(const std::string& prefix,
                                                            const sim::SimulatorConfig& config)
{
    EnterTemporaryDirectory(prefix);
    BuildNetwork(1);
    return StartSimulator(0, config);
}

DEV_HANDLE ConsumerSession::OpenSimulatedCamera(const std::string& prefix, const sim::SimulatorConfig& config)
{
    StartSimulatedCamera(prefix, config);
    OpenLibrary();
    // A failed ASSERT inside OpenLibrary ends only that method, so its outcome is read from the
    // flag; m_system serves likewise for OpenSystem.
    if (!m_libraryOpen)
        return nullptr;
    OpenSystem();
    if (m_system == nullptr)
        return nullptr;
    return OpenCameraOnLink(0, config.serial);
}

std::string QueryText(const std::function<GC_ERROR(char*, size_t*)>& query)
{
    size_t size = 0;
    EXPECT_EQ(query(nullptr, &size), GC_ERR_SUCCESS);
    if (size == 0)
        return {};
    std::string text(size, '\0');
    if (query(text.data(), &size) != GC_ERR_SUCCESS) {
        ADD_FAILURE() << "the text query failed once its size was known";
        return {};
    }
    // The reported size counts the closing NUL: "SIM00001" takes 9 bytes. Cutting the string to 8
    // lets it compare equal to a plain serial.
    text.resize(strnlen(text.c_str(), text.size()));
    return text;
}

std::string InterfaceId(TL_HANDLE system, uint32_t index)
{
    return QueryText([&](char* text, size_t* size) { return TLGetInterfaceID(system, index, text, size); });
}

uint64_t StreamInfoValue(DS_HANDLE stream, STREAM_INFO_CMD command)
{
    uint64_t value = 0;
    size_t size = sizeof value;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(DSGetInfo(stream, command, &type, &value, &size), GC_ERR_SUCCESS) << command;
    return value;
}

}  // namespace quarn::test
