#pragma once
// What the buffer-class tests share: a data stream whose DSGetBufferInfo
// answers come from a table, so that tests see which buffer values an SDK
// object asks for, how often and with what size; and the text of a thrown
// GenICam exception.
#include <GCBase/GCException.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quarntl/GenTL.h"
#include "sdk/runtime/TLDataStream.h"

namespace quarn::test {

class FakeBufferStream : public Quarn::TLDataStream {
public:
    // A handle value the fake accepts; it is never dereferenced.
    static void* Handle() { return reinterpret_cast<void*>(0x1000); }

    // Answers the command with the value, as the producer types it (8-byte
    // pointers and 64-bit values, 1-byte flags, the 4-byte endianness).
    template <class T>
    void Answer(int32_t command, T value)
    {
        std::vector<uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        m_answers[command] = bytes;
    }
    // The next query of the command fails with the code.
    void FailNext(int32_t command, int32_t code) { m_failures[command] = code; }

    // How often each command was asked.
    int Queries(int32_t command) const
    {
        const auto it = m_queries.find(command);
        return it == m_queries.end() ? 0 : it->second;
    }
    int TotalQueries() const
    {
        int total = 0;
        for (const auto& [command, count] : m_queries)
            total += count;
        return total;
    }
    // The size passed with the last query of the command.
    size_t LastSize(int32_t command) const { return m_sizes.at(command); }

    int32_t GetBufferInfo(void* bufferHandle, int32_t command, int32_t* type, void* buffer, size_t* size) override
    {
        ++m_queries[command];
        m_sizes[command] = *size;
        if (const auto failure = m_failures.find(command); failure != m_failures.end()) {
            const int32_t code = failure->second;
            m_failures.erase(failure);
            return code;
        }
        const auto it = m_answers.find(command);
        if (bufferHandle != Handle() || it == m_answers.end())
            return GenTL::GC_ERR_NOT_AVAILABLE;
        if (*size < it->second.size())
            return GenTL::GC_ERR_BUFFER_TOO_SMALL;
        std::memcpy(buffer, it->second.data(), it->second.size());
        *size = it->second.size();
        *type = 0;
        return GenTL::GC_ERR_SUCCESS;
    }

private:
    std::map<int32_t, std::vector<uint8_t>> m_answers;
    std::map<int32_t, int32_t> m_failures;
    std::map<int32_t, int> m_queries;
    std::map<int32_t, size_t> m_sizes;
};

// The message of the GenICam exception that the call throws, or "" when it throws none.
inline std::string Thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    }
    return "";
}

} // namespace quarn::test
