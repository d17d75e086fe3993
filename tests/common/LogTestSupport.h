#pragma once
// Helpers for the logging tests: a fresh working directory per test (for
// tavix_log.conf and the log files), per-process port numbers, and a logging
// object of the test that listens on a port as the SDK would.
#include "tavixlog/TavixLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace logtest {

// Ports differ between test processes that run at the same time.
inline int basePort(int suite)
{
    return 21000 + suite * 8 + (getpid() % 1000) * 40;
}

// Changes into a new temporary directory and back; removes it afterwards.
class ScopedWorkDir {
public:
    ScopedWorkDir() : m_previous(std::filesystem::current_path())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarn-log-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        std::filesystem::current_path(m_dir);
    }
    ~ScopedWorkDir()
    {
        std::filesystem::current_path(m_previous);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    const std::filesystem::path& path() const { return m_dir; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_dir;
};

inline void writeFile(const std::string& name, const std::string& text)
{
    std::ofstream(name, std::ios::binary) << text;
}

inline std::string readFile(const std::filesystem::path& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A tavix_log.conf that switches both producer loggers on at every level,
// sending to quarnIn and quarnIn + 1 from the ports quarnIn + 2 and + 3.
inline std::string producerConfig(int quarnIn)
{
    const auto port = [quarnIn](int offset) { return std::to_string(quarnIn + offset); };
    return "{\"ports\": {\"quarn_in\": " + port(0) + ", \"ox_in\": " + port(1) + ", \"gentl_out\": " + port(2) +
           ", \"hal_out\": " + port(3) + "}, \"levels\": {\"gentl\": 600, \"hal\": 600}}";
}

// Receives every record sent to the port, in process.
class Capture : public TavixLog::ILogFn {
public:
    explicit Capture(int port) : m_log(TavixLog::Init())
    {
        m_log->OpenInPort(static_cast<uint16_t>(port));
        m_log->SetLogFn(this);
    }
    ~Capture() override { TavixLog::Deinit(m_log); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    void OnLog(const char* text) override
    {
        std::lock_guard lock(m_mtx);
        m_texts.emplace_back(text);
    }
    std::vector<std::string> texts()
    {
        std::lock_guard lock(m_mtx);
        return m_texts;
    }

private:
    TavixLog::ITavixLog* m_log;
    std::mutex m_mtx;
    std::vector<std::string> m_texts;
};

// The value of "timestamp" in a record text; empty when there is none.
inline std::string timestampOf(const std::string& text)
{
    const std::string key = "\"timestamp\":\"";
    size_t start = text.find(key);
    if (start == std::string::npos)
        return "";
    start += key.size();
    return text.substr(start, text.find('"', start) - start);
}

} // namespace logtest
