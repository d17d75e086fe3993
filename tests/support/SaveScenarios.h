#pragma once
// What a writer of whole files must survive, each run in child processes made
// by fork, so that the test process keeps its mounts, its user and its state:
// a full disk (a small tmpfs that a child mounts in a mount namespace of its
// own), a file bind-mounted over the name (likewise), a save by an
// unprivileged user, a writer killed at a random moment of a save loop, and
// two writers saving to one name at once. The children report back through a
// pipe or their exit status; they never touch the test's own results.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace quarn::test {

namespace detail {

inline void WriteAll(int fd, const std::string& text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0 && errno != EINTR)
            return;
        written += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

inline std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

inline std::string ErrorText(const std::string& step)
{
    return step + ": " + std::strerror(errno);
}

// Gives this process a mount namespace of its own, so that what it mounts is
// seen by it alone.
inline std::string EnterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return ErrorText("unshare(CLONE_NEWNS)");
    // Without this the mounts would propagate back to the test's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return ErrorText("making / private");
    return {};
}

// Mounts a tmpfs of `bytes` on `directory`, seen by this process only.
inline std::string MountPrivateTmpfs(const std::string& directory, size_t bytes)
{
    if (std::string problem = EnterPrivateMountNamespace(); !problem.empty())
        return problem;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return ErrorText("mounting a tmpfs");
    return {};
}

// Bind-mounts the file `source` over the file `target`, seen by this process
// only.
inline std::string BindPrivately(const std::string& source, const std::string& target)
{
    if (std::string problem = EnterPrivateMountNamespace(); !problem.empty())
        return problem;
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return ErrorText("bind-mounting " + source + " on " + target);
    return {};
}

// Makes this process run as `uid` (group `uid` too, no further groups).
inline std::string BecomeUser(uid_t uid)
{
    if (::geteuid() != 0)
        return "only root can run as another user";
    if (::setgroups(0, nullptr) != 0)
        return ErrorText("setgroups");
    if (::setgid(static_cast<gid_t>(uid)) != 0)
        return ErrorText("setgid");
    if (::setuid(uid) != 0)
        return ErrorText("setuid");
    return {};
}

inline pid_t ForkOrThrow()
{
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(ErrorText("fork"));
    return pid;
}

inline int Reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace detail

struct ChildRun {
    bool ran = false; // the child's set-up succeeded and the body ran
    std::string text; // what the body returned, or why the set-up failed
};

// Runs `setUp` and then `body` in a child process, and returns what the body
// returned (its exception's text when it threw). When `setUp` returns a
// problem, the body does not run: `ran` is false and `text` says why.
inline ChildRun RunInChild(const std::function<std::string()>& setUp, const std::function<std::string()>& body)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        throw std::runtime_error(detail::ErrorText("pipe"));
    const pid_t pid = detail::ForkOrThrow();
    if (pid == 0) {
        ::close(channel[0]);
        const std::string problem = setUp();
        std::string report;
        if (!problem.empty()) {
            report = "S";
            report += problem;
        } else {
            try {
                // Appended: GCC 12 warns falsely (-Wrestrict) about a literal
                // put before a temporary string.
                report = "R";
                report += body();
            } catch (const std::exception& e) {
                report = std::string("Rthrew ") + e.what();
            } catch (...) {
                report = "Rthrew something";
            }
        }
        detail::WriteAll(channel[1], report);
        ::_exit(0);
    }
    ::close(channel[1]);
    const std::string report = detail::ReadAll(channel[0]);
    ::close(channel[0]);
    const int status = detail::Reap(pid);
    if (report.empty())
        return {true, "the child ended without a report (wait status " + std::to_string(status) + ")"};
    return {report[0] == 'R', report.substr(1)};
}

// Runs `body` in a child process that has mounted a tmpfs of `bytes` on the
// existing `directory`. Mounting needs root; without it `ran` is false.
inline ChildRun RunOnSmallFilesystem(const std::string& directory, size_t bytes,
                                     const std::function<std::string()>& body)
{
    return RunInChild([&] { return detail::MountPrivateTmpfs(directory, bytes); }, body);
}

// Runs `body` in a child process that sees the file `source` bind-mounted
// over the file `target`. Mounting needs root; without it `ran` is false.
inline ChildRun RunWithBindMount(const std::string& source, const std::string& target,
                                 const std::function<std::string()>& body)
{
    return RunInChild([&] { return detail::BindPrivately(source, target); }, body);
}

// Runs `body` in a child process that runs as `uid`. Needs root; without it
// `ran` is false.
inline ChildRun RunAsUser(uid_t uid, const std::function<std::string()>& body)
{
    return RunInChild([&] { return detail::BecomeUser(uid); }, body);
}

// Runs `saveLoop` (which saves over and over and does not return) in a child
// process, kills it with SIGKILL after `delay` and reaps it.
inline void KillDuringSaves(const std::function<void()>& saveLoop, std::chrono::microseconds delay)
{
    const pid_t pid = detail::ForkOrThrow();
    if (pid == 0) {
        try {
            saveLoop();
        } catch (...) {
        }
        ::_exit(0);
    }
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    detail::Reap(pid);
}

// Runs `save(0)` and `save(1)`, `rounds` times each, in two child processes
// released together, and calls `whileSaving` over and over until both have
// ended. True when both ended normally with every save reporting success.
inline bool SaveConcurrently(const std::function<void(int writer)>& save, int rounds,
                             const std::function<void()>& whileSaving)
{
    int start[2];
    if (::pipe2(start, O_CLOEXEC) != 0)
        throw std::runtime_error(detail::ErrorText("pipe"));
    pid_t writers[2] = {-1, -1};
    for (int writer = 0; writer < 2; ++writer) {
        writers[writer] = detail::ForkOrThrow();
        if (writers[writer] == 0) {
            ::close(start[1]);
            char go = 0;
            while (::read(start[0], &go, 1) < 0 && errno == EINTR) {
            }
            try {
                for (int round = 0; round < rounds; ++round)
                    save(writer);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
    }
    ::close(start[0]);
    ::close(start[1]); // end of file releases both writers at once
    int statuses[2] = {-1, -1};
    bool running[2] = {true, true};
    while (running[0] || running[1]) {
        whileSaving();
        for (int writer = 0; writer < 2; ++writer) {
            if (running[writer] && ::waitpid(writers[writer], &statuses[writer], WNOHANG) == writers[writer])
                running[writer] = false;
        }
    }
    for (const int status : statuses)
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return false;
    return true;
}

} // namespace quarn::test
