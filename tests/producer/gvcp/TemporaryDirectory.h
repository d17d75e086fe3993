#pragma once
// Runs a test in a fresh temporary working directory and returns to the
// previous one afterwards (the GVCP layer reads TavixGentl.cfg from there).
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace gvcptest {

class TemporaryDirectory {
public:
    TemporaryDirectory() : m_previous(std::filesystem::current_path())
    {
        char pattern[] = "/tmp/quarn-gvcp-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_directory = pattern;
        std::filesystem::current_path(m_directory);
    }
    ~TemporaryDirectory()
    {
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_directory);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_directory;
};

} // namespace gvcptest
