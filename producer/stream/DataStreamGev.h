#pragma once
// The GigE Vision data stream: the common base of the UDP, TCP, RDMA and
// event-camera stream kinds. It adds the per-stream record of settings,
// receive bookkeeping and statistics, the GigE rules on the buffer operations,
// the custom STREAM_INFO commands and the stream's port (register map and the
// URL of the built-in description).
//
// Hand-over to the stream kinds: they create the buffer state machine and
// m_grabThread in their own constructor and StartAcquisition, and replace
// Open, Close, AnnounceBuffer, AllocAndAnnounceBuffer, StartAcquisition,
// StopAcquisition and the leader waits. A stream kind that deletes the state
// machine itself calls ReleaseEvents() first.
//
// The consumer's calls that go on to the stream channel (the leader wait and
// its reset) run inside WithOpenChannel; Close and the destructor delete the
// channel through DeleteChannel, which ends the leader waits with
// GC_ERR_ABORT and lets every such call leave first. AbortLeaderWaits ends
// them without closing, for a device that deletes the stream (DestroyStream).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "producer/api/InfoUtility.h"
#include "producer/stream/DataStream.h"

namespace GenTL {

class IHALGev;

// Settings, receive bookkeeping and statistics of one stream. The statistics
// and measured rates are written by receive threads and read by any thread.
struct StreamInfo {
    virtual ~StreamInfo() = default;

    uint16_t m_payloadType = 0;
    uint32_t m_packetSize = 0;
    uint64_t m_nextBlockId = 0;
    std::atomic<uint64_t> m_missedImageCount{0};
    std::atomic<uint64_t> m_missedPacketCount{0};
    std::atomic<uint64_t> m_totalMissedImageCount{0};
    std::atomic<uint64_t> m_totalIncompleteImageCount{0};
    bool m_extendedIds = false;
    bool m_packetResendEnable = false;
    uint32_t m_packetExpiryMs = 40;
    uint32_t m_maxResendRequests = 5;
    uint32_t m_resendRetries = 0;
    uint32_t m_frameTimeoutMs = 0;
    bool m_autoPacketSize = false;
    uint32_t m_packetsPerBlock = 0;
    uint64_t m_lastBlockId = 0;
    bool m_multicastEnable = false;
    uint32_t m_resendRetryIntervalMs = 0;
    uint32_t m_rdmaQpDepthLarge = 6000;
    uint32_t m_rdmaQpDepthSmall = 3000;
    int64_t m_evsOutputFormat = 0;
    uint32_t m_accumulationTimeUs = 20000;
    uint32_t m_spareSetting = 1;
    uint32_t m_accumulationTimePresetUs = 20000;
    double m_frameGeneratorFps = 30.0;
    int64_t m_evsBitDepth = 0;
    int64_t m_evsColorTheme = 0;
    std::atomic<double> m_evsEventRate{0.0};
    std::atomic<double> m_evsGvspFrameRate{0.0};
    std::atomic<double> m_evsLinkThroughput{0.0};
    uint64_t m_evsEventBufferPoolSize = 500;
    uint64_t m_multipartNumParts = 1;
};

// The built-in description document of the stream module and its port URL.
const std::string& StreamDescriptionDocument();
std::string StreamPortURL();

constexpr uint64_t kStreamDescriptionAddress = 0xF0F00000;
constexpr uint32_t kPayloadSizeRegister = 0x10200000;

class DataStreamGev : public DataStream {
public:
    DataStreamGev(IHALGev* pHALGev, void* hDevice, void* hParentDevice, uint32_t streamIndex,
                  int accessMode);
    ~DataStreamGev() override;

    int32_t ReadPort(uint64_t address, void* buffer, size_t* size) override;
    int32_t WritePort(uint64_t address, const void* buffer, size_t* size) override;
    int32_t GetPortURL(char* url, size_t* size) const override;
    int32_t GetPortInfo(int32_t command, int32_t* type, void* buffer, size_t* size) override;
    int32_t RegisterEvent(int32_t eventType, void** phEvent) override;
    int32_t UnregisterEvent(int32_t eventType) override;
    int32_t GetNumPortURLs(uint32_t* count) override;
    int32_t GetPortURLInfo(uint32_t index, int32_t command, int32_t* type, void* buffer,
                           size_t* size) override;
    int32_t ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count) override;
    int32_t WritePortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count) override;

    int32_t Open(IHALGvsp* pHALGvsp) override;
    int32_t Close() override;
    int32_t AnnounceBuffer(void* pBuffer, size_t size, void* pPrivate, void** phBuffer) override;
    int32_t AllocAndAnnounceBuffer(size_t size, void* pPrivate, void** phBuffer) override;
    int32_t QueueBuffer(void* hBuffer) override;
    int32_t RevokeBuffer(void* hBuffer, void** ppBuffer, void** ppPrivate) override;
    int32_t FlushQueue(int32_t kind) override;
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) const override;
    int32_t GetBufferID(uint32_t index, void** phBuffer) const override;
    int32_t GetBufferInfo(void* hBuffer, int32_t command, int32_t* type, void* buffer,
                          size_t* size) const override;
    int32_t StartAcquisition(int32_t flags, uint64_t numToAcquire) override;
    int32_t StopAcquisition(int32_t flags) override;
    int32_t GetBufferChunkData(void* hBuffer, S_SINGLE_CHUNK_DATA* chunks, size_t* count) override;
    int32_t GetParentDev(void** phDevice) const override;
    bool IsOpen() const override;
    int32_t SetInfo(int32_t command, int32_t type, const void* buffer, size_t size) override;

    // How many consumer calls are using the stream channel now.
    int ChannelCallsInside();
    void AbortLeaderWaits() override;

protected:
    // Stores a value of type T that a consumer hands to SetInfo, through the
    // typed reader and its checks; the field keeps its value on failure.
    template <typename T, typename Field>
    static int32_t StoreSetting(int32_t type, const void* buffer, size_t size, Field& field)
    {
        T value{};
        const int32_t read = InfoUtility().GetInfo(type, buffer, size, value, false);
        if (read == GC_ERR_SUCCESS)
            field = value;
        return read;
    }

    static constexpr const char* kNotOpen = "DataStream is not open";

    // GC_ERR_SUCCESS when open, else the recorded refusal with the message.
    int32_t CheckOpen(const char* operation, int line, const char* message) const;
    // Interrupts and joins m_grabThread if it runs; never detaches it.
    void StopGrabThread();

    // Open of a stream kind over its own channel type: takes the channel
    // given, or makes one when none is given; a channel of another transport
    // cannot carry the stream and is refused with otherTransport. A second
    // open is refused with alreadyOpen, or the code's default text when null.
    template <class Channel, class MadeChannel>
    int32_t OpenChannel(IHALGvsp* given, Channel*& channel, const char* otherTransport,
                        const char* alreadyOpen = nullptr)
    {
        auto* typed = dynamic_cast<Channel*>(given);
        const int32_t refused = RefuseOpen(given != nullptr && typed == nullptr, otherTransport, alreadyOpen);
        if (refused != GC_ERR_SUCCESS)
            return refused;
        channel = typed != nullptr ? typed : new MadeChannel();
        std::lock_guard<std::mutex> lock(m_channelCallsMutex);
        m_isOpen = true;
        m_openChannel = channel;
        return GC_ERR_SUCCESS;
    }

    // Close of a stream kind: refused while closed or grabbing; deletes the channel.
    template <class Channel>
    int32_t CloseChannel(Channel*& channel)
    {
        const int32_t refused = MarkClosed();
        if (refused != GC_ERR_SUCCESS)
            return refused;
        DeleteChannel(channel);
        return GC_ERR_SUCCESS;
    }

    // Closes the stream and deletes its channel once the consumer calls
    // inside it have left; a leader wait among them ends with GC_ERR_ABORT.
    template <class Channel>
    void DeleteChannel(Channel*& channel)
    {
        EndChannelCalls([channel] {
            if (channel != nullptr)
                channel->AbortLeaderWaits();
        });
        delete channel;
        channel = nullptr;
    }

    // Runs call, which uses the stream channel, while the stream is open; a
    // closed stream refuses with GC_ERR_INVALID_HANDLE, recorded for the
    // operation. The channel outlives the call.
    template <class Call>
    int32_t WithOpenChannel(const char* operation, int line, Call&& call)
    {
        if (!EnterChannel())
            return RecordReplace(GC_ERR_INVALID_HANDLE, OperationText(operation, line, kNotOpen));
        const ChannelCall inside(*this);
        return call();
    }

    IHALGev* m_pHALGev = nullptr;
    boost::thread m_grabThread;
    StreamInfo m_streamInfo;
    std::atomic<bool> m_isOpen{false};
    std::list<void*> m_inFlightBuffers;
    boost::mutex m_inFlightMutex;
    int m_accessMode = 0;

private:
    // Leaves the channel when the call that entered it returns or throws.
    class ChannelCall {
    public:
        explicit ChannelCall(DataStreamGev& stream) : m_stream(stream) {}
        ~ChannelCall() { m_stream.LeaveChannel(); }
        ChannelCall(const ChannelCall&) = delete;
        ChannelCall& operator=(const ChannelCall&) = delete;

    private:
        DataStreamGev& m_stream;
    };

    // GC_ERR_SUCCESS when Open may go on, else the recorded refusal.
    int32_t RefuseOpen(bool otherTransport, const char* otherTransportMessage, const char* alreadyOpen) const;
    // Closes an open stream that does not grab: GC_ERR_SUCCESS, else the
    // recorded refusal. Two closes at once cannot both pass.
    int32_t MarkClosed();
    // False when the stream is closed; otherwise counts the call in.
    bool EnterChannel();
    void LeaveChannel();
    // Closes the stream, aborts the channel's leader waits and returns once
    // no consumer call is inside the channel any more.
    void EndChannelCalls(const std::function<void()>& abortLeaderWaits);

    std::mutex m_channelCallsMutex;
    std::condition_variable m_channelCallsLeft;
    int m_channelCalls = 0;
    // The channel of the open stream, for AbortLeaderWaits; guarded by m_channelCallsMutex.
    IHALGvsp* m_openChannel = nullptr;
};

} // namespace GenTL
