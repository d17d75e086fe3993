#pragma once
// A scriptable verbs layer for the RDMA stream channel, and the camera at the
// other end of it. Tests keep the shared RdmaScript: they set results before
// the channel calls, play the camera (CameraSend writes into the oldest posted
// receive like a SEND would and completes it), complete credit sends, push
// hostile completions and connection events, and read what the channel did:
// registrations, posts, disconnects and releases.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "producer/api/Error.h"
#include "producer/gvsp/RdmaVerbs.h"
#include "quarntl/GenTL.h"

namespace RdmaTest {

struct Area {
    char* address = nullptr;
    uint64_t length = 0;
    bool Contains(const char* start, uint64_t size) const
    {
        return start >= address && size <= length && static_cast<uint64_t>(start - address) <= length - size;
    }
};

struct PostedReceive {
    uint64_t wrId = 0;
    char* address = nullptr;
    uint32_t length = 0;
    bool registered = false;  // the area lies inside a live registration
};

struct PostedSend {
    uint64_t wrId = 0;
    uint32_t length = 0;
    bool withData = false;
};

class RdmaScript {
public:
    // Results the channel gets.
    int32_t resolveResult = GenTL::GC_ERR_SUCCESS;
    int32_t connectResult = GenTL::GC_ERR_SUCCESS;
    bool mtuKnown = true;
    uint32_t mtuBytes = 1024;
    int32_t limitsResult = GenTL::GC_ERR_SUCCESS;
    GenTL::RdmaDeviceLimits limits{6000, 3000};
    int failRegistration = -1;  // the n-th registration (0-based) fails
    int32_t disconnectResult = GenTL::GC_ERR_SUCCESS;

    // What the channel did.
    std::vector<Area> registrations;  // every successful registration, in order
    std::vector<PostedReceive> receives;  // every posted receive, in order
    std::vector<PostedSend> sends;  // every posted send, in order
    int liveRegions = 0;
    int disconnects = 0;
    int releases = 0;
    int releasesWithLiveRegions = 0;
    bool verbsDestroyed = false;

    std::mutex mutex;
    std::condition_variable changed;

    // The camera sends one message into the oldest receive it has not filled.
    // A message longer than the receive completes with a length error, as a
    // device does; nothing is written. False when no receive is posted.
    bool CameraSend(const std::vector<uint8_t>& bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (m_nextReceive >= receives.size())
            return false;
        const PostedReceive& target = receives[m_nextReceive++];
        GenTL::RdmaCompletion completion;
        completion.wrId = target.wrId;
        completion.opcode = GenTL::RdmaCompletion::Opcode::kReceive;
        if (bytes.size() > target.length) {
            completion.status = 1;  // local length error
        } else {
            std::memcpy(target.address, bytes.data(), bytes.size());
            completion.success = true;
            completion.byteLength = static_cast<uint32_t>(bytes.size());
        }
        m_completions.push_back(completion);
        changed.notify_all();
        return true;
    }

    // The camera as it runs: it takes every credit as soon as it is granted,
    // also while it waits, since the channel posts a receive only against a
    // returned credit; once a receive is posted it sends the message into it.
    bool CameraSendWhenPosted(const std::vector<uint8_t>& bytes)
    {
        if (!WaitUntil([this] {
                CompletePostedSends();
                return m_nextReceive < receives.size();
            }))
            return false;
        return CameraSend(bytes);
    }

    // Completes every credit send posted so far.
    void CompleteSends()
    {
        std::lock_guard<std::mutex> lock(mutex);
        CompletePostedSends();
    }

    void PushCompletion(const GenTL::RdmaCompletion& completion)
    {
        std::lock_guard<std::mutex> lock(mutex);
        m_completions.push_back(completion);
        changed.notify_all();
    }

    void PushCmEvent(GenTL::RdmaCmEventKind kind, std::string name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        m_cmEvents.emplace_back(kind, std::move(name));
        changed.notify_all();
    }

    // Waits up to 5 s for the condition, evaluated under the script's lock
    // at every change and every 5 ms (it may read the channel's own state).
    bool WaitUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::unique_lock<std::mutex> lock(mutex);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        return true;
    }

    size_t ReceiveCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return receives.size();
    }

    size_t SendCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sends.size();
    }

    // Waits until the channel took every completion and event pushed so far.
    bool WaitUntilAllTaken()
    {
        return WaitUntil([this] { return m_completions.empty() && m_cmEvents.empty(); });
    }

    size_t PendingCmEvents()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return m_cmEvents.size();
    }

    // Completions not yet taken by the channel.
    size_t PendingCompletions()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return m_completions.size();
    }

private:
    friend class FakeRdmaVerbs;

    // Called with the lock held.
    void CompletePostedSends()
    {
        if (m_nextSend == sends.size())
            return;
        for (; m_nextSend < sends.size(); ++m_nextSend) {
            GenTL::RdmaCompletion completion;
            completion.wrId = sends[m_nextSend].wrId;
            completion.success = true;
            completion.opcode = GenTL::RdmaCompletion::Opcode::kSend;
            m_completions.push_back(completion);
        }
        changed.notify_all();
    }

    std::deque<GenTL::RdmaCompletion> m_completions;
    std::deque<std::pair<GenTL::RdmaCmEventKind, std::string>> m_cmEvents;
    size_t m_nextReceive = 0;
    size_t m_nextSend = 0;
};

class FakeRdmaVerbs : public GenTL::IRdmaVerbs {
public:
    explicit FakeRdmaVerbs(std::shared_ptr<RdmaScript> script) : m_script(std::move(script)) {}
    ~FakeRdmaVerbs() override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        m_script->verbsDestroyed = true;
    }

    int32_t Resolve(const sockaddr_in&) override
    {
        return Fail(m_script->resolveResult);
    }
    bool ActiveMtu(uint32_t& mtuBytes) override
    {
        mtuBytes = m_script->mtuBytes;
        return m_script->mtuKnown;
    }
    // A new connection starts afresh: receives and credits posted on an
    // earlier one, even after its disconnect, are never filled or taken.
    int32_t Connect() override
    {
        {
            std::lock_guard<std::mutex> lock(m_script->mutex);
            m_script->m_nextReceive = m_script->receives.size();
            m_script->m_nextSend = m_script->sends.size();
        }
        return Fail(m_script->connectResult);
    }
    int32_t QueryLimits(const sockaddr_in&, GenTL::RdmaDeviceLimits& limits) override
    {
        limits = m_script->limits;
        return Fail(m_script->limitsResult);
    }
    int32_t Disconnect() override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        ++m_script->disconnects;
        return m_script->disconnectResult;
    }
    void Release() override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        ++m_script->releases;
        if (m_script->liveRegions != 0)
            ++m_script->releasesWithLiveRegions;
    }

    std::unique_ptr<GenTL::RdmaMemoryRegion> Register(void* address, uint64_t length) override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        if (m_registrationCalls++ == m_script->failRegistration)
            return nullptr;
        m_script->registrations.push_back({static_cast<char*>(address), length});
        ++m_script->liveRegions;
        return std::make_unique<Region>(m_script, static_cast<char*>(address), length);
    }

    bool PostReceive(uint64_t wrId, void* address, uint32_t length, GenTL::RdmaMemoryRegion* region) override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        auto* area = static_cast<char*>(address);
        const bool registered = region != nullptr && static_cast<Region*>(region)->area.Contains(area, length);
        m_script->receives.push_back({wrId, area, length, registered});
        m_script->changed.notify_all();
        return true;
    }

    bool PostSend(uint64_t wrId, void*, uint32_t length, GenTL::RdmaMemoryRegion* region) override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        m_script->sends.push_back({wrId, length, region != nullptr});
        m_script->changed.notify_all();
        return true;
    }

    int32_t WaitCompletionEvent(int32_t timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_script->mutex);
        return m_script->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [this] { return !m_script->m_completions.empty(); })
                   ? 1
                   : 0;
    }

    int32_t PollCompletion(GenTL::RdmaCompletion& completion) override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        if (m_script->m_completions.empty())
            return 0;
        completion = m_script->m_completions.front();
        m_script->m_completions.pop_front();
        m_script->changed.notify_all();
        return 1;
    }

    int32_t WaitCmEvent(int32_t timeoutMs, GenTL::RdmaCmEventKind& kind, std::string& name) override
    {
        std::unique_lock<std::mutex> lock(m_script->mutex);
        if (!m_script->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [this] { return !m_script->m_cmEvents.empty(); }))
            return 0;
        kind = m_script->m_cmEvents.front().first;
        name = m_script->m_cmEvents.front().second;
        m_script->m_cmEvents.pop_front();
        m_script->changed.notify_all();
        return 1;
    }

    int32_t WaitAsyncEvent(int32_t timeoutMs, GenTL::RdmaAsyncLevel&, std::string&) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 10)));
        return 0;
    }

private:
    struct Region : GenTL::RdmaMemoryRegion {
        Region(std::shared_ptr<RdmaScript> owner, char* address, uint64_t length)
            : script(std::move(owner)), area{address, length}
        {
        }
        ~Region() override
        {
            std::lock_guard<std::mutex> lock(script->mutex);
            --script->liveRegions;
        }
        std::shared_ptr<RdmaScript> script;
        Area area;
    };

    // Failures of the set-up calls record their error as the real layer does.
    static int32_t Fail(int32_t code)
    {
        return code == GenTL::GC_ERR_SUCCESS ? code : GenTL::RecordReplace(code, "scripted verbs failure");
    }

    std::shared_ptr<RdmaScript> m_script;
    int m_registrationCalls = 0;
};

} // namespace RdmaTest
