#include "sdk/runtime/LogSink.h"

namespace Quarn {

void LogSink::start(WriterFactory makeWriter)
{
    std::lock_guard lock(m_mtx);
    if (m_thread.joinable())
        return;
    m_kill = false;
    m_thread = std::thread([this, makeWriter = std::move(makeWriter)] {
        // Nothing thrown here may end the process: a writer that cannot be
        // made or fails still lets the queue be emptied.
        std::unique_ptr<SinkWriter> writer;
        try {
            writer = makeWriter();
        } catch (...) {
        }
        struct Discard : SinkWriter {
            void write(const std::string&) override {}
        } discard;
        loop(writer ? *writer : discard);
        try {
            if (writer)
                writer->finish();
        } catch (...) {
        }
    });
}

void LogSink::feed(const char* text)
{
    {
        std::lock_guard lock(m_mtx);
        if (m_kill)
            return;
        m_queue.emplace_back(text);
    }
    m_cv.notify_all();
}

void LogSink::stop()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mtx);
        m_kill = true;
        thread = std::move(m_thread);
    }
    m_cv.notify_all();
    if (thread.joinable())
        thread.join();
}

bool LogSink::takeNext(std::string& text)
{
    std::lock_guard lock(m_mtx);
    if (m_queue.empty())
        return false;
    text = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

void LogSink::loop(SinkWriter& writer)
{
    for (;;) {
        {
            std::unique_lock lock(m_mtx);
            m_cv.wait(lock, [this] { return !m_queue.empty() || m_kill; });
        }
        std::string text;
        while (takeNext(text)) {
            if (text.empty())
                continue;
            try {
                writer.write(text);
            } catch (...) {
                // A record that cannot be written is skipped.
            }
        }
        // A text queued after the drain but before the stop is still written.
        std::lock_guard lock(m_mtx);
        if (m_kill && m_queue.empty())
            return;
    }
}

} // namespace Quarn
