#pragma once
// Runs a test in a fresh temporary working directory and returns to the
// previous one afterwards: the producer reads its configuration files from the
// working directory, so each test that touches them gets its own.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quarn::test {

class TemporaryDirectory {
public:
    // Creates /tmp/<prefix>-XXXXXX and makes it the working directory.
    explicit TemporaryDirectory(const std::string& prefix) : m_previous(std::filesystem::current_path())
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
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

}  // namespace quarn::test
