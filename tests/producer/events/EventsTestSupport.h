#pragma once
// Test doubles of the message-channel tests: a message-channel HAL fed with
// scripted datagrams (with their sender) that records what the channel sends
// back, and readers of the calling thread's error stack.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "producer/api/Error.h"
#include "producer/events/IHALGvmc.h"
#include "quarntl/GenTL.h"

namespace EventsTest {

using Bytes = std::vector<uint8_t>;

// 192.0.2.2 in network order.
inline uint32_t CameraAddress() { return htonl(0xC0000202); }

// What the fake HAL saw and what it still has to deliver; outlives the HAL,
// which the channel deletes.
struct HalScript {
    struct Datagram {
        Bytes bytes;
        uint32_t from;  // network order
        uint16_t port;
    };

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Datagram> incoming;
    std::vector<Bytes> sent;
    std::vector<sockaddr_in> sentTo;
    int starts = 0;
    int stops = 0;
    int stopAccess = -1;
    int32_t startResult = GenTL::GC_ERR_SUCCESS;
    bool deleted = false;

    void Push(Bytes bytes, uint32_t from = CameraAddress(), uint16_t port = 4000)
    {
        std::lock_guard<std::mutex> lock(mutex);
        incoming.push_back({std::move(bytes), from, port});
        arrived.notify_all();
    }
    size_t Pending()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return incoming.size();
    }
    std::vector<Bytes> Sent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
};

class ScriptedHal : public GenTL::IHALGvmc {
public:
    explicit ScriptedHal(std::shared_ptr<HalScript> script) : m_script(std::move(script)) {}
    ~ScriptedHal() override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        m_script->deleted = true;
    }

    int32_t Start(GenTL::IHALGev*, void*, bool, int) override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        ++m_script->starts;
        return m_script->startResult;
    }
    int32_t Stop(GenTL::IHALGev*, void*, int access) override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        ++m_script->stops;
        m_script->stopAccess = access;
        return GenTL::GC_ERR_SUCCESS;
    }
    // Waits a short slice (not the whole timeout) so that tests stay quick.
    int32_t GetNextPacket(char* buffer, int size, int& received, uint64_t, sockaddr_in* sender) override
    {
        std::unique_lock<std::mutex> lock(m_script->mutex);
        if (!m_script->arrived.wait_for(lock, std::chrono::milliseconds(20),
                                        [&] { return !m_script->incoming.empty(); })) {
            return GenTL::GC_ERR_TIMEOUT;
        }
        HalScript::Datagram datagram = std::move(m_script->incoming.front());
        m_script->incoming.pop_front();
        const size_t count = std::min(datagram.bytes.size(), static_cast<size_t>(size));
        std::copy_n(datagram.bytes.begin(), count, buffer);
        received = static_cast<int>(count);
        if (sender != nullptr) {
            *sender = sockaddr_in{};
            sender->sin_family = AF_INET;
            sender->sin_addr.s_addr = datagram.from;
            sender->sin_port = htons(datagram.port);
        }
        return GenTL::GC_ERR_SUCCESS;
    }
    int32_t SendTo(const char* data, int length, const sockaddr_in& destination) override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        m_script->sent.emplace_back(data, data + length);
        m_script->sentTo.push_back(destination);
        return GenTL::GC_ERR_SUCCESS;
    }
    uint32_t CameraAddress() const override { return EventsTest::CameraAddress(); }

private:
    std::shared_ptr<HalScript> m_script;
};

// A GVCP command datagram: key, flags, command, length of body, request ID, body.
inline Bytes Command(uint16_t command, uint16_t requestId, uint8_t flags = 0, Bytes body = Bytes(16, 0xAB))
{
    const uint8_t header[] = {0x42,
                              flags,
                              static_cast<uint8_t>(command >> 8),
                              static_cast<uint8_t>(command),
                              static_cast<uint8_t>(body.size() >> 8),
                              static_cast<uint8_t>(body.size()),
                              static_cast<uint8_t>(requestId >> 8),
                              static_cast<uint8_t>(requestId)};
    // Sized whole first: growing a vector made from a braced list draws a
    // false -Warray-bounds from GCC 12 in optimised builds.
    Bytes out(std::size(header) + body.size());
    std::copy(body.begin(), body.end(), std::copy(std::begin(header), std::end(header), out.begin()));
    return out;
}

// The calling thread's pending error stack as GCGetLastError words it; "" when none.
inline std::string TakeErrorText()
{
    GenTL::ErrorCache* cache = GenTL::ErrorCache::GetErrorCache();
    if (cache->Count() == 0) {
        return {};
    }
    GenTL::Error error;
    cache->Pop(error);
    return GenTL::FormatErrorStack(error);
}

inline void ClearError() { TakeErrorText(); }

} // namespace EventsTest
