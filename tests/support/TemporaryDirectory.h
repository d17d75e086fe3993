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
    // Creates /tmp/<prefix>-XXXXXX and, with `enter`, makes it the working
    // directory.
    explicit TemporaryDirectory(const std::string& prefix, bool enter = true)
        : m_previous(std::filesystem::current_path()), m_entered(enter)
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        m_directory = pattern;
        if (enter)
            std::filesystem::current_path(m_directory);
    }
    ~TemporaryDirectory()
    {
        if (m_entered)
            std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_directory);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& Path() const { return m_directory; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_directory;
    bool m_entered;
};

}  // namespace quarn::test
