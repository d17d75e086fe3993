#pragma once
// Files that a reader must refuse without blocking on them or reading them
// whole: a FIFO (opening it for reading waits for a writer), a directory, and
// a file one byte past the reader's size limit. The oversized file starts
// with a usable text and is sparse after it (truncate), so it costs no disk
// space and, read to its end, would still be accepted by a lenient reader.
// Each is made under a given name in the working directory; tests run the
// reader under a watchdog (sdk/DeadlockWatchdog.h), so that a reader that
// blocks fails the test instead of holding the run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quarn::test {

enum class HostileFile { Fifo, Directory, Oversized };

struct HostileFileCase {
    HostileFile kind;
    const char* label;
    const char* problem;  // how the readers name the refusal
};

inline constexpr HostileFileCase kHostileFiles[] = {
    {HostileFile::Fifo, "a FIFO", "is not a regular file"},
    {HostileFile::Directory, "a directory", "is not a regular file"},
    {HostileFile::Oversized, "a file past the size limit", "is larger than"},
};

// Makes `name` of the given kind; an oversized file holds `head`, then zero
// bytes up to limit + 1 bytes.
inline void MakeHostileFile(HostileFile kind, const std::string& name, const std::string& head, size_t limit)
{
    std::filesystem::remove_all(name);
    switch (kind) {
    case HostileFile::Fifo:
        if (::mkfifo(name.c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo failed for " + name);
        break;
    case HostileFile::Directory:
        std::filesystem::create_directory(name);
        break;
    case HostileFile::Oversized:
        std::ofstream(name, std::ios::binary) << head;
        if (::truncate(name.c_str(), static_cast<off_t>(limit + 1)) != 0)
            throw std::runtime_error("truncate failed for " + name);
        break;
    }
}

} // namespace quarn::test
