/*
 * Moves the calling thread into another network namespace with setns and holds a descriptor of the
 * one it left for the destructor to return to; a negative originalFd_ means there is nothing to
 * restore.
 */
#include "support/ScopedNetns.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>

namespace quarn::test {

ScopedNetns::ScopedNetns(const std::string& namespacePath) {
    originalFd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (originalFd_ < 0) throw std::runtime_error(std::string("cannot open the current network namespace: ") + strerror(errno));
    const int target = open(namespacePath.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is saved here because the close below may change it.
    const int error = target < 0 ? errno : (setns(target, CLONE_NEWNET) == 0 ? 0 : errno);
    if (target >= 0) close(target);
    // A constructor that throws gets no destructor call, so the descriptor is closed here.
    if (error != 0) {
        close(originalFd_);
        originalFd_ = -1;
        throw std::runtime_error("cannot enter network namespace " + namespacePath + ": " + strerror(error));
    }
}

ScopedNetns::ScopedNetns(ScopedNetns&& other) noexcept : originalFd_(other.originalFd_) { other.originalFd_ = -1; }

ScopedNetns::~ScopedNetns() {
    if (originalFd_ < 0) return;
    setns(originalFd_, CLONE_NEWNET);
    close(originalFd_);
}

}  // namespace quarn::test
