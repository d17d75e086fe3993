/*
 * Lets a test derive a device that implements just the calls its code under test should make. Each
 * override here ends in the same private helper, which throws, so an unexpected call shows up as
 * an exception at the point of use rather than as a made-up return value. The stub keeps no state
 * and asks for no order of calls.
 */
#pragma once
// An IDevice for tests of code that only holds or asks a device: every
// operation that a test does not override fails with std::logic_error.
#include <stdexcept>

#include "Quarn/IDevice.h"

namespace sdk_test {

// An operation added to the interface as pure virtual needs a line here too, or the stub turns
// abstract and tests can no longer instantiate it.
class StubDevice : public Quarn::IDevice {
public:
    bool IsConnected() override { Unused(); }
    void StartStream(uint64_t) override { Unused(); }
    void StopStream() override { Unused(); }
    Quarn::IImage* GetImage(uint64_t) override { Unused(); }
    Quarn::ICompressedImage* GetCompressedImage(uint64_t) override { Unused(); }
    Quarn::IBuffer* GetBuffer(uint64_t) override { Unused(); }
    void RequeueBuffer(Quarn::IBuffer*) override { Unused(); }
    void WaitForNextLeader(uint64_t) override { Unused(); }
    void ResetWaitForNextLeader() override { Unused(); }
    void InitializeEvents() override { Unused(); }
    void DeinitializeEvents() override { Unused(); }
    void WaitOnEvent(uint64_t) override { Unused(); }
    GenApi::INodeMap* GetNodeMap() override { Unused(); }
    GenApi::INodeMap* GetTLDeviceNodeMap() override { Unused(); }
    GenApi::INodeMap* GetTLStreamNodeMap() override { Unused(); }
    GenApi::INodeMap* GetTLInterfaceNodeMap() override { Unused(); }
    void SendActionCommand(uint32_t, uint32_t, uint32_t, uint64_t) override { Unused(); }
    void RegisterImageCallback(Quarn::IImageCallback*) override { Unused(); }
    bool DeregisterImageCallback(Quarn::IImageCallback*) override { Unused(); }
    bool DeregisterAllImageCallbacks() override { Unused(); }
    Quarn::EvsTriggerData GetNextEvsTriggerEvent(uint64_t) override { Unused(); }
    void DownloadXml() override { Unused(); }

private:
    // The attribute is what lets overrides with a return type, such as IsConnected, have no return
    // statement.
    [[noreturn]] static void Unused() { throw std::logic_error("operation not used by this test"); }
};

} // namespace sdk_test
