/*
 * A test hands a FakeHal to a TestStream and then calls the stream's real methods, so queueing,
 * waiting and error reporting run as in production while the control channel gives scripted
 * answers. The test plays the receiver by reaching the state machine through the stream, and it
 * sets the open and grabbing flags by hand. After a failing call it collects the reported texts
 * with TakeError, which has to run on the thread that made the call. HeldFrame is a snapshot to
 * compare before and after a restart.
 */
#pragma once
// Test doubles and helpers shared by the data-stream tests: a control-channel
// layer that answers only the payload-size register, a GigE stream that can
// be opened and put into the grabbing state without a transport, readers
// of the calling thread's error stack, and what a held buffer describes.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "producer/api/Error.h"
#include "producer/gvcp/IHALGev.h"
#include "producer/stream/BufferStateMachine.h"
#include "producer/stream/DataStreamGev.h"
#include "quarntl/GenTL.h"

namespace StreamTest {

// Answers ReadReg of the payload-size register with a fixed value or status.
class FakeHal : public GenTL::IHALGev {
public:
    // Handed out by ReadReg as long as readStatus is success. A test may change it between two
    // reads to imitate a camera whose payload grows or shrinks.
    uint32_t payloadSize = 0;
    // Any value other than success makes every ReadReg fail with exactly that value, whatever the
    // address.
    int32_t readStatus = GenTL::GC_ERR_SUCCESS;
    // Mutable because ReadReg is const. It is a plain int, so reads from several threads at once
    // need their own synchronisation.
    mutable int reads = 0;

    int32_t ReadReg(void*, uint32_t address, uint32_t& value) const override
    {
        // Counted before the checks, so refused reads are included.
        ++reads;
        // A scripted failure wins over a wrong address. With readStatus at GC_ERR_TIMEOUT both
        // addresses give GC_ERR_TIMEOUT; with readStatus at success a foreign address gives
        // GC_ERR_INVALID_ADDRESS. In either case value keeps what the caller had in it.
        if (address != GenTL::kPayloadSizeRegister || readStatus != GenTL::GC_ERR_SUCCESS) {
            return readStatus != GenTL::GC_ERR_SUCCESS ? readStatus : GenTL::GC_ERR_INVALID_ADDRESS;
        }
        value = payloadSize;
        return GenTL::GC_ERR_SUCCESS;
    }

    // From here on every override that returns a status refuses and leaves its output arguments
    // untouched. Code under test that strays to another control-channel call therefore gets an
    // error, not invented data.
    int32_t GetInterfaces(std::vector<std::string>&) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t OpenInterface(const std::string&, void**) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t CloseInterface(void*) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevices(void*, std::vector<GenTL::DiscoveredDevice>&, long) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t OpenDevice(void*, const std::string&, void**) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t SetDeviceTimeout(void*, int) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t CloseDevice(void*) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t WriteReg(void*, uint32_t, uint32_t) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t ReadRegBlock(void*, uint32_t, uint32_t*, size_t) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t WriteRegBlock(void*, uint32_t, const uint32_t*, size_t) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t ReadMem(void*, uint32_t, char*, size_t) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t WriteMem(void*, uint32_t, const char*, size_t) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetModelName(void*, std::string&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetModelName(void*, std::string, std::string&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetVendorName(void*, std::string&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetVendorName(void*, std::string, std::string&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetSerialNumber(void*, std::string&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetSerialNumber(void*, std::string, std::string&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetUserDefinedName(void*, std::string&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetUserDefinedName(void*, std::string, std::string&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDeviceVersion(void*, std::string&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDeviceVersion(void*, std::string, std::string&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetInterfaceId(void*, std::string&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetMACAddress(void*, long&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetIPAddress(void*, long&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetSubnetMask(void*, long&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevMACAddress(void*, std::string, long&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevIPAddress(void*, std::string, long&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevSubnetMask(void*, std::string, long&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevMACAddress(void*, long&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevSubnetMask(void*, long&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevIPAddress(void*, long&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevDefaultGateway(void*, long&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevIpConfigDHCP(void*, bool&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevIpConfigPersistentIp(void*, bool&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevIpConfigLLA(void*, bool&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevDefaultGateway(void*, std::string, long&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevIpConfigDHCP(void*, std::string, bool&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevIpConfigPersistentIp(void*, std::string, bool&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevIpConfigLLA(void*, std::string, bool&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetPort(void*, uint16_t&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetDevPort(void*, uint16_t&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetTimestampTickFrequency(void*, std::string, uint64_t&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t ForceIP(void*, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t SendPacketResend(void*, uint64_t, uint32_t, uint32_t, bool) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t SetGvcpRetries(size_t) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetGvcpRetries(size_t&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t IsConnected(void*, std::string, bool&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t IsConnected(void*, bool&) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t SetConnected(void*, bool) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t CloseSocket(void*) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t SendActionCommand(void*, uint32_t, uint32_t, uint32_t, uint64_t) const override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t AddUnicastDiscoveryDevice(void*, uint32_t) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t RemoveUnicastDiscoveryDevice(void*, uint32_t) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    int32_t GetUnicastDiscoveryDevices(void*, uint32_t*, uint32_t*) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    // The one override without a status to refuse with, so it answers a plain no.
    bool IsLwfDriverInstalledForMac(long) override { return false; }
};

// A GigE stream with a GigE state machine whose open and grabbing flags the
// test sets directly, standing in for a transport's Open and StartAcquisition.
class TestStream : public GenTL::DataStreamGev {
public:
    // The base class is constructed before the members, so the token addresses are taken while the
    // ints are still uninitialised. That is allowed because only the addresses are passed; nothing
    // may read through them during construction.
    explicit TestStream(GenTL::IHALGev* hal, uint32_t index = 0)
        : DataStreamGev(hal, &m_deviceToken, &m_parentToken, index, 0)
    {
        // The static_cast in Machine() relies on this exact type. Installing another state machine
        // here would make that unchecked cast undefined behaviour.
        m_pBufferStateMachine = new GenTL::BufferStateMachineGev();
        m_isOpen = true;
    }

    // Both setters change the flag and nothing else: no thread starts or stops and no queue is
    // touched. SetGrabbing and StartGrabLoop are independent, so a test that needs the flag and
    // the thread calls both.
    void SetOpen(bool open) { m_isOpen = open; }
    void SetGrabbing(bool grabbing) { m_isGrabbing = grabbing; }
    // Returns the derived type so that a test can take and deliver buffers as a receiver would.
    GenTL::BufferStateMachineGev& Machine()
    {
        return static_cast<GenTL::BufferStateMachineGev&>(*m_pBufferStateMachine);
    }
    // A reference to the stream's own record, so writes through it change what the stream holds.
    GenTL::StreamInfo& Record() { return m_streamInfo; }
    // The same address the constructor gave the base class, so a test can compare it with the
    // parent the stream reports.
    void* ParentToken() { return &m_parentToken; }
    // The live counter, not a copy. A test can preset it as well as read it.
    std::atomic<uint64_t>& Underruns() { return m_numUnderrun; }

    // Starts a grab thread that loops until it is interrupted, then sets exited.
    void StartGrabLoop(std::atomic<bool>& exited)
    {
        // The thread keeps a reference to exited, so the caller's flag must outlive the thread.
        m_grabThread = boost::thread([&exited] {
            try {
                for (;;) {
                    // The sleep is the loop's interruption point and its only way out. Without it
                    // an interrupt would go unnoticed and a join would block for ever.
                    boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
                }
            } catch (const boost::thread_interrupted&) {
                // Set only after the interrupt was caught, so a true flag shows that the thread
                // was told to end and did.
                exited = true;
            }
        });
    }

private:
    // Only the addresses of these two ints matter: they give each stream distinct, non-null device
    // and parent handles.
    int m_deviceToken = 0;
    int m_parentToken = 0;
};

// The calling thread's pending error, removed: its newest code and all its
// texts, oldest first. Empty when nothing is pending.
struct PendingError {
    int code = 0;
    std::vector<std::string> texts;
};

// Takes one error off the calling thread's cache and unwinds the entries stacked inside it. A call
// on another thread would look at that thread's cache and miss the error.
inline PendingError TakeError()
{
    PendingError out;
    GenTL::ErrorCache* cache = GenTL::ErrorCache::GetErrorCache();
    // Leaves before Pop when the cache is empty; the caller then sees code 0 and no texts.
    if (cache->Count() == 0) {
        return out;
    }
    GenTL::Error error;
    cache->Pop(error);
    // Read before the loop below, which takes the entries off the error one by one.
    out.code = error.Code();
    int code = 0;
    std::string name;
    std::string message;
    std::vector<std::string> newestFirst;
    // PopError gives the newest entry first. If a lower layer reported A and its caller then added
    // B, newestFirst becomes B, A, and the reversed copy below gives A, B.
    while (error.NumErrors() > 0) {
        error.PopError(code, name, message);
        newestFirst.push_back(message);
    }
    out.texts.assign(newestFirst.rbegin(), newestFirst.rend());
    return out;
}

// Harmless when nothing is pending, because TakeError then returns early.
inline void ClearError()
{
    TakeError();
}

// True when the newest pending text contains the fragment.
inline bool NewestTextHas(const PendingError& error, const std::string& fragment)
{
    // The emptiness check must come first, since back() on an empty vector is undefined. An empty
    // fragment matches any pending text.
    return !error.texts.empty() && error.texts.back().find(fragment) != std::string::npos;
}

// What a delivered buffer describes: its frame id, its size filled and those
// bytes. A buffer held across a stop and a start must answer the same until
// its holder gives it back.
struct HeldFrame {
    // The defaulted comparison covers all three fields. sizeFilled and the length of bytes are
    // separate values, and nothing here forces them to agree.
    uint64_t frameId = 0;
    uint64_t sizeFilled = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const HeldFrame&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup when a comparison fails, so it has
// to stay in the namespace of HeldFrame.
inline void PrintTo(const HeldFrame& frame, std::ostream* os)
{
    // Keeps a failure message short for large frames. Order counts: bytes 1, 2 give 1 * 31 + 2 =
    // 33, while 2, 1 give 63. Overflow wraps harmlessly, and a collision affects only the printed
    // text, because equality compares the bytes themselves.
    size_t hash = 0;
    for (uint8_t byte : frame.bytes)
        hash = hash * 31 + byte;
    *os << "frame id " << frame.frameId << ", " << frame.sizeFilled << " bytes filled, byte hash " << hash;
}

} // namespace StreamTest
