#pragma once
// The RDMA stream channel of one camera: points the camera's stream channel
// at the host over GVCP, connects a reliable queue pair to the camera, posts
// three receives per buffer (leader area, buffer memory, trailer area), grants
// the camera one receive per zero-length credit message, and hands completed
// receives to the stream's grab thread.
//
// Threads: the thread that starts and stops the stream (Start, Stop,
// ValidateQPDepthSettings, RegisterMemoryBuffer, StartWorkerThread,
// RdmaCleanup); the grab thread (GetNextRdmaBuffer, QueueRdmaBuffer); leader
// waiters; and the channel's own four threads (worker, completion polling,
// connection-manager events, asynchronous device events).
// Lock order: stop_mutex, then m_leaderMutex (inside the leader signal),
// completed_mutex or credit_post_mutex; m_messagesMutex before the three
// queue mutexes.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "producer/gvsp/IHALGvspRDMA.h"
#include "producer/gvsp/LeaderSignal.h"
#include "producer/gvsp/RdmaVerbs.h"
#include "producer/gvsp/StreamChannelSetup.h"

namespace GenTL {

constexpr uint16_t kRdmaStreamPort = 58243;
constexpr int32_t kRdmaThreadSliceMs = 100;

struct RDMAStream {
    std::atomic<bool> stop_requested{false};
    std::mutex stop_mutex;
    std::function<void()> on_leader;
    std::vector<msg_buffer_mem> recv_msgs;
    std::vector<msg_buffer_mem> credit_msgs;
    std::deque<msg_buffer_mem*> completed_queue;
    std::mutex completed_mutex;
    std::condition_variable completed_cond;
    std::deque<msg_buffer_mem*> recv_post_queue;
    std::mutex recv_post_mutex;
    std::condition_variable recv_post_cond;
    std::deque<msg_buffer_mem*> credit_post_queue;
    std::mutex credit_post_mutex;
    std::condition_variable credit_post_cond;
    std::atomic<bool> connected{false};
    std::thread worker;
    std::thread cq_poller;
    std::thread cm_event;
    std::thread async_event;
    std::atomic<int32_t> credits{0};
    std::atomic<bool> out_of_credits_logged{false};
};

// Makes the verbs layer of every channel built without one; tests install a
// fake here. Null restores the rdma-core implementation. Returns the previous maker.
using RdmaVerbsMaker = std::unique_ptr<IRdmaVerbs> (*)();
RdmaVerbsMaker SetRdmaVerbsMaker(RdmaVerbsMaker maker);

class HALGvspRDMA : public IHALGvspRDMA {
public:
    HALGvspRDMA();
    explicit HALGvspRDMA(std::unique_ptr<IRdmaVerbs> verbs);
    ~HALGvspRDMA() override;
    HALGvspRDMA(const HALGvspRDMA&) = delete;
    HALGvspRDMA& operator=(const HALGvspRDMA&) = delete;

    int32_t Start(IHALGev* gev, void* hDevice, StreamStartParams& params) override;
    int32_t Stop(IHALGev* gev, void* hDevice, uint32_t packetSize, int32_t accessMode) override;
    int32_t ConfigureExtendedId(IHALGev* gev, void* hDevice, bool legacy, bool& extended) override;
    int32_t WaitForNextLeader(uint64_t timeoutMs) override;
    int32_t ResetWaitForNextLeader() override;
    void AbortLeaderWaits() override;

    int32_t RegisterMemoryBuffer(GenTLHandle* hBuffer, uint64_t index) override;
    int32_t GetNextRdmaBuffer(GenTLHandle** phBuffer, char** ppData, int32_t& length, RdmaBufferType& type,
                              uint64_t timeoutMs) override;
    int32_t QueueRdmaBuffer(GenTLHandle* hBuffer) override;
    int32_t StartWorkerThread() override;
    int32_t FireDisconnect() override;
    int32_t ValidateQPDepthSettings(void* hHandle, uint64_t* numBuffers) override;
    int32_t RdmaCleanup() override;

    // For tests and statistics.
    int32_t Credits() const { return m_rdmaStream.credits; }
    bool Connected() const { return m_rdmaStream.connected; }
    bool StopRequested() const { return m_rdmaStream.stop_requested; }
    // Completions that named no message of ours or more bytes than its area.
    uint64_t RefusedCompletions() const { return m_refusedCompletions; }

private:
    int32_t init(IHALGev* gev, void* hDevice, const sockaddr_in& address, uint32_t& packetSize);
    void SetPacketSize(IHALGev* gev, void* hDevice, uint32_t& packetSize);
    // Starts one channel thread; false, logged and recorded, when the system refuses it.
    bool StartThread(std::thread& thread, void (HALGvspRDMA::*loop)(), const char* which);
    void _signalNextLeader();
    int32_t RegisterArea(GenTLHandle* hBuffer, RdmaBufferType type, char* area, uint32_t length);
    void ReleaseMessages();
    void RequestStop();

    void worker_thread_loop();
    void cq_polling_thread_loop();
    void cm_event_thread_loop();
    void async_event_thread_loop();
    void post_receive(msg_buffer_mem* message);
    void post_send(msg_buffer_mem* message);
    int32_t on_completion(const RdmaCompletion& completion);
    // The message a work-request id names, or null when it names none of ours.
    msg_buffer_mem* FindMessage(std::vector<msg_buffer_mem>& messages, uint64_t wrId);
    void on_receive_completion(const RdmaCompletion& completion);
    void on_send_completion(const RdmaCompletion& completion);
    void RefuseCompletion(const char* why, uint64_t value);
    // Takes the head of a queue, waiting in slices until one is there or a stop is asked.
    msg_buffer_mem* TakeHead(std::deque<msg_buffer_mem*>& queue, std::mutex& mutex, std::condition_variable& cond);

    std::unique_ptr<IRdmaVerbs> m_verbs;
    RDMAStream m_rdmaStream;
    // Guards the growth and release of recv_msgs and credit_msgs, and the
    // entry of message addresses into recv_post_queue, so that no queue ever
    // holds the address of a released message.
    std::mutex m_messagesMutex;
    std::atomic<uint64_t> m_refusedCompletions{0};
    LeaderSignal m_leader;
    uint32_t m_gevVersion = 0;
    GvspCapabilities m_capabilities = 0;
};

} // namespace GenTL
