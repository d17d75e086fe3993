#pragma once
// What an end-to-end test of a GenTL consumer sets up around the producer: a
// temporary working directory (the producer reads its configuration files from
// there), a test network, the camera simulator on one of its links, this thread
// in the host namespace, the producer library and its system module.
//
// Set-up goes step by step, so that a test can start cameras of its own in
// between; the destructor undoes the steps taken, in reverse order. Steps that
// can fail report through GoogleTest: run them under ASSERT_NO_FATAL_FAILURE.
//
// The GenTL functions come from whichever producer library the test links (the
// shared one or the static core): list this library before it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quarntl/GenTL.h"
#include "sim/SimulatorInNetwork.h"
#include "support/TemporaryDirectory.h"
#include "support/TestNetwork.h"

namespace quarn::test {

class ConsumerSession {
public:
    ConsumerSession() = default;
    ~ConsumerSession();
    ConsumerSession(const ConsumerSession&) = delete;
    ConsumerSession& operator=(const ConsumerSession&) = delete;

    // Makes a fresh /tmp/<prefix>-XXXXXX the working directory.
    void EnterTemporaryDirectory(const std::string& prefix);
    TestNetwork& BuildNetwork(int linkCount);
    sim::CameraSimulator& StartSimulator(int link, const sim::SimulatorConfig& config);

    // Moves this thread into the host namespace and initialises the producer
    // library; also again after the test closed it.
    void OpenLibrary();
    // Opens the system module; also again after the test closed it.
    void OpenSystem();
    // GCCloseLib's result, or success when the library is not open.
    GenTL::GC_ERROR CloseLibrary();

    // The interface whose subnet address is the host end of the link, or null.
    GenTL::IF_HANDLE OpenInterfaceOfLink(int link);
    // Updates the interface's device list until it lists the camera with this
    // serial number (RetryDiscovery); false when it never does.
    static bool AwaitCamera(GenTL::IF_HANDLE iface, const std::string& serial);
    // Opens the link's interface and, once its device list shows the camera, the
    // camera on it with control; null, with a test failure, when either does not open.
    GenTL::DEV_HANDLE OpenCameraOnLink(int link, const std::string& serial);
    // A temporary directory and one link with the simulator on it.
    sim::CameraSimulator& StartSimulatedCamera(const std::string& prefix, const sim::SimulatorConfig& config);
    // Every step up to an open camera: a temporary directory, one link with the
    // simulator on it, the library and the system module, then the camera
    // opened with control; null, with a test failure, when a step fails.
    GenTL::DEV_HANDLE OpenSimulatedCamera(const std::string& prefix, const sim::SimulatorConfig& config);

    TestNetwork& Network() const { return *m_network; }
    sim::CameraSimulator& Simulator() const { return *m_simulator; }
    GenTL::TL_HANDLE System() const { return m_system; }

private:
    std::optional<TemporaryDirectory> m_directory;
    std::unique_ptr<TestNetwork> m_network;
    std::unique_ptr<sim::CameraSimulator> m_simulator;
    std::optional<ScopedNetns> m_host;
    bool m_libraryOpen = false;
    GenTL::TL_HANDLE m_system = nullptr;
};

// A text that a GenTL function reports after telling its size, e.g.
// QueryText([&](char* text, size_t* size) { return GCGetPortURL(port, text, size); }).
// Expects both calls to succeed; empty when they do not.
std::string QueryText(const std::function<GenTL::GC_ERROR(char*, size_t*)>& query);

// The ID of the system's interface at the index.
std::string InterfaceId(GenTL::TL_HANDLE system, uint32_t index);

// A buffer's info value of type T.
template <typename T>
T BufferInfo(GenTL::DS_HANDLE stream, GenTL::BUFFER_HANDLE buffer, GenTL::BUFFER_INFO_CMD command)
{
    T value{};
    size_t size = sizeof value;
    GenTL::INFO_DATATYPE type = 0;
    EXPECT_EQ(GenTL::DSGetBufferInfo(stream, buffer, command, &type, &value, &size), GenTL::GC_ERR_SUCCESS)
        << command;
    return value;
}

// A stream's 64-bit info value, such as a counter.
uint64_t StreamInfoValue(GenTL::DS_HANDLE stream, GenTL::STREAM_INFO_CMD command);

}  // namespace quarn::test
