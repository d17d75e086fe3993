/*
 * Runs three process-wide log outputs, each a LogSink paired with a writer type. A start function
 * hands its sink a factory, so the writer, and with it the log file, is created on that sink's
 * thread; feed then offers each text to all three. The JSON writer keeps the text as it came,
 * while the other two pass it through simpleFormat and drop what yields no line.
 */
#include "sdk/runtime/LogSinks.h"

#include "sdk/runtime/LogFormat.h"
#include "sdk/runtime/LogSink.h"

#include <chrono>
#include <cstdio>

namespace Quarn::LogSinks {

namespace {

// Writes to a file it owns; after a failed write it writes nothing more.
class FileOutput {
public:
    explicit FileOutput(std::FILE* file) : m_file(file) {}
    ~FileOutput()
    {
        if (m_file)
            std::fclose(m_file);
    }
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    void put(const std::string& text)
    {
        // The stream's error flag stays set after a failed write, so output ends there instead of
        // resuming after a gap. A null file, as after a failed open, makes the call do nothing.
        if (m_file && !std::ferror(m_file)) {
            std::fwrite(text.data(), 1, text.size(), m_file);
            std::fflush(m_file);
        }
    }

private:
    std::FILE* m_file;
};

std::FILE* createFileNow(const char* suffix)
{
    return createLogFile(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()), suffix);
}

// The records unchanged, as the elements of a JSON array.
class JsonFileWriter : public SinkWriter {
public:
    JsonFileWriter() : m_out(createFileNow(".log.json")) { m_out.put("[\n"); }
    void write(const std::string& text) override
    {
        // The separator goes before a record, not after it, because the writer cannot know which
        // record is the last: two records give tab, A, comma, line break, tab, B, with no trailing
        // comma.
        m_out.put((m_first ? "\t" : ",\n\t") + text);
        m_first = false;
    }
    // Closes the array that the constructor opened; with no records at all the file still holds a
    // valid empty array.
    void finish() override { m_out.put("\n]"); }

private:
    FileOutput m_out;
    bool m_first = true;
};

class TextFileWriter : public SinkWriter {
public:
    TextFileWriter() : m_out(createFileNow(".log")) {}
    void write(const std::string& text) override
    {
        if (auto line = simpleFormat(text))
            m_out.put(*line);
    }

private:
    FileOutput m_out;
};

class ConsoleWriter : public SinkWriter {
public:
    void write(const std::string& text) override
    {
        if (auto line = simpleFormat(text)) {
            std::fwrite(line->data(), 1, line->size(), stdout);
            std::fflush(stdout);
        }
    }
};

struct Sinks {
    LogSink json;
    LogSink console;
    LogSink file;
};

Sinks& sinks()
{
    // Never destroyed: sink threads of a logger that the application did not
    // destroy may still run while the process exits.
    static Sinks* all = new Sinks;
    return *all;
}

template <class Writer>
LogSink::WriterFactory make()
{
    return [] { return std::make_unique<Writer>(); };
}

} // namespace

void startConsole()
{
    sinks().console.start(make<ConsoleWriter>());
}

void startJsonFile()
{
    sinks().json.start(make<JsonFileWriter>());
}

void startTextFile()
{
    sinks().file.start(make<TextFileWriter>());
}

void stopAll()
{
    sinks().json.stop();
    sinks().console.stop();
    sinks().file.stop();
}

void feed(const char* text)
{
    sinks().json.feed(text);
    sinks().console.feed(text);
    sinks().file.feed(text);
}

} // namespace Quarn::LogSinks
