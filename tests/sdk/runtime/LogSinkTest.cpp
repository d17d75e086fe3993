/*
 * Feeds texts to a LogSink and checks what its thread hands to the writer. The sink is given a
 * factory instead of a writer, and the recording writer appends to a vector owned by the test,
 * which must outlive the sink's run. Reading that vector is sound only after stop has joined the
 * thread.
 */
#include "sdk/runtime/LogSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Written = std::vector<std::string>;

// Keeps what the sink's thread hands over; the test reads it after stop(),
// which joins that thread.
class RecordingWriter : public Quarn::SinkWriter {
public:
    explicit RecordingWriter(Written& out) : m_out(out) {}
    void write(const std::string& text) override
    {
        // Stands for a failing write: the sink has to go on with the next text, so "last" still
        // arrives after it.
        if (text == "unwritable")
            throw std::runtime_error("write failed");
        m_out.push_back(text);
    }
    void finish() override { m_out.push_back("<finish>"); }

private:
    Written& m_out;
};

Quarn::LogSink::WriterFactory recordingInto(Written& out)
{
    return [&out] { return std::make_unique<RecordingWriter>(out); };
}

TEST(LogSink, WritesEveryQueuedTextInOrderOnlyWhileRunning)
{
    Quarn::LogSink sink;
    Written written;
    Written unused;
    // Fed before a start, this text is dropped and is missing from the expected list.
    sink.feed("before the start");
    sink.start(recordingInto(written));
    sink.start(recordingInto(unused));
    Written expected;
    for (int i = 0; i < 500; ++i) {
        const std::string text = "record " + std::to_string(i);
        sink.feed(text.c_str());
        expected.push_back(text);
    }
    sink.feed("");
    sink.feed("unwritable");
    sink.feed("last");
    sink.stop();
    expected.push_back("last");
    expected.push_back("<finish>");
    EXPECT_EQ(written, expected) << "queued texts are written before stop returns; empty and failing ones skipped";
    EXPECT_TRUE(unused.empty()) << "a second start while the thread runs makes no second writer";

    sink.feed("while stopped");
    // A stopped sink can start again with a new writer, which appends to the same vector, so a
    // second "<finish>" follows.
    sink.start(recordingInto(written));
    sink.feed("after the restart");
    sink.stop();
    expected.push_back("after the restart");
    expected.push_back("<finish>");
    EXPECT_EQ(written, expected);
}

TEST(LogSink, AWriterThatCannotBeMadeStillLetsTheSinkStop)
{
    Quarn::LogSink sink;
    // The factory throws, so no writer exists to take the text, yet stop must return and a later
    // start must work.
    sink.start([]() -> std::unique_ptr<Quarn::SinkWriter> { throw std::runtime_error("no file"); });
    sink.feed("dropped");
    sink.stop();

    Written written;
    sink.start(recordingInto(written));
    sink.feed("kept");
    sink.stop();
    EXPECT_EQ(written, (Written{"kept", "<finish>"}));

    // Stopping without a start has no thread to join and must simply return.
    Quarn::LogSink neverStarted;
    neverStarted.stop();
}

} // namespace
