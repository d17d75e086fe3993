#pragma once
// One log sink: a queue of record texts emptied by the sink's own thread,
// which hands each non-empty text to a writer. Parsing, formatting and
// writing all happen on that thread, never on the threads that feed it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Quarn {

class SinkWriter {
public:
    virtual ~SinkWriter() = default;
    virtual void write(const std::string& text) = 0;
    // Called once, after the last text.
    virtual void finish() {}
};

class LogSink {
public:
    // Builds the writer on the sink's thread when the thread starts.
    using WriterFactory = std::function<std::unique_ptr<SinkWriter>()>;

    // Starts the thread; does nothing while a thread of this sink still exists.
    void start(WriterFactory makeWriter);
    // Queues a copy of the text; a sink that is not running is not fed.
    void feed(const char* text);
    // Sets the stop flag and waits until the thread has written every queued text.
    void stop();

private:
    void loop(SinkWriter& writer);
    bool takeNext(std::string& text);

    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::deque<std::string> m_queue;
    bool m_kill = true;
    std::thread m_thread;
};

} // namespace Quarn
