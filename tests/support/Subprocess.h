#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quarn::test {

struct CommandResult {
    int exitCode = -1;   // -1 when the command could not be started or did not exit normally
    std::string output;  // standard output and standard error, interleaved
};

// Runs argv to completion. With netnsFd >= 0 the child enters that network namespace
// before exec. argv[0] without a slash is looked up in PATH and the sbin folders.
CommandResult RunCommand(const std::vector<std::string>& argv, int netnsFd = -1);

// Runs `ip` commands (one per line, without the leading "ip") in a single process, in
// the named network namespace or, with an empty name, in the caller's; one process
// per command costs far more than the commands. With continueOnError the later
// commands run after a failed one.
CommandResult RunIpBatch(const std::string& netnsName, const std::vector<std::string>& lines,
                         bool continueOnError = false);

// A child process started in a network namespace, with its output captured in a
// temporary file. The child gets SIGKILL when the thread that started it ends, so a
// crashed test leaves no camera running; start it from a thread that lives as long
// as the object (normally the test's main thread).
class SpawnedProcess {
public:
    SpawnedProcess(const std::vector<std::string>& argv, int netnsFd);
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    // True once a UDP socket bound to the port exists in the child's network namespace.
    bool WaitForUdpPort(unsigned port, std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after a grace period; reaps the child. Safe to call twice.
    void Stop();
    std::string Output() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string logPath_;
};

// Absolute path of an executable, or empty when it is not found.
std::string FindExecutable(const std::string& name);

}  // namespace quarn::test
