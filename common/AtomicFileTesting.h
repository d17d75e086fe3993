#pragma once
// For tests only: the calls by which the whole-file writer (AtomicFile.h)
// syncs and closes the files it writes, so that a test can make them fail.
// Built hidden with the writer, so that no library exports it.

namespace atomicfile::testing {

struct SystemCalls {
    int (*fsync)(int fd);
    int (*close)(int fd);
};

// Puts `calls` in place of those the writer uses and returns the ones it
// replaced. Set it while no write runs.
SystemCalls replaceSystemCalls(const SystemCalls& calls);

} // namespace atomicfile::testing
