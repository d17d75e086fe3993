#pragma once

#include <string>

namespace quarn::test {

// Moves the calling thread into a network namespace for the guard's lifetime and back
// into the namespace it was in before. Threads and sockets created meanwhile stay in
// the namespace they were created in. Throws std::runtime_error when the move fails.
class ScopedNetns {
public:
    explicit ScopedNetns(const std::string& namespacePath);
    ~ScopedNetns();
    ScopedNetns(ScopedNetns&& other) noexcept;
    ScopedNetns(const ScopedNetns&) = delete;
    ScopedNetns& operator=(const ScopedNetns&) = delete;
    ScopedNetns& operator=(ScopedNetns&&) = delete;

private:
    int originalFd_ = -1;
};

}  // namespace quarn::test
