/*
 * Runs programs by fork and exec, either to completion with their output read from a pipe, or in
 * the background with it going to a temporary file. Both ways look up the program and build its
 * argument array before the fork, since these steps allocate memory and the child must not. The
 * child then enters the namespace, redirects its streams and execs. For a background process, pid_
 * and reaped_ hold the state: Running reaps the child when it has ended, and the waiting and
 * stopping code polls through it.
 */
#include "support/Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quarn::test {
namespace {

// Owns the writable, null-terminated argument array that execv takes. The pointers refer into this
// object's own strings, so it must outlive the exec call and must not be copied.
struct ArgvBuffer {
    std::vector<std::string> strings;
    std::vector<char*> pointers;

    explicit ArgvBuffer(const std::vector<std::string>& argv) : strings(argv) {
        for (auto& s : strings) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const std::string& path, char* const* argv, int netnsFd, int outFd, bool dieWithParent) {
    if (dieWithParent) prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Exit codes 126 (namespace not entered) and 127 (exec failed) are how the parent learns of a
    // failure in here.
    if (netnsFd >= 0 && setns(netnsFd, CLONE_NEWNET) != 0) _exit(126);
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    // dup2 leaves close-on-exec off on the new descriptors, so these survive the exec although the
    // pipe was opened with O_CLOEXEC.
    dup2(outFd, STDOUT_FILENO);
    dup2(outFd, STDERR_FILENO);
    execv(path.c_str(), argv);
    _exit(127);
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

// A name with a slash is checked as it stands and not searched for. Empty PATH entries are
// skipped, so they don't stand for the current directory.
std::string FindExecutable(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
    std::string dirs = getenv("PATH") ? getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

CommandResult RunCommand(const std::vector<std::string>& argv, int netnsFd) {
    CommandResult result;
    if (argv.empty()) return result;
    const std::string path = FindExecutable(argv[0]);
    if (path.empty()) {
        result.output = argv[0] + ": not found";
        return result;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.output = "pipe failed";
        return result;
    }
    ArgvBuffer args(argv);
    const pid_t pid = fork();
    if (pid == 0) ExecChild(path, args.pointers.data(), netnsFd, pipeFds[1], false);
    // The parent's copy of the write end must go, or the read loop below would never see end of
    // file.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        result.output = "fork failed";
        return result;
    }
    char chunk[512];
    // The output is drained before waitpid: a child that fills the pipe blocks until someone reads
    // it, and waiting for its exit first would hang both.
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.output.append(chunk, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = ExitCodeOf(status);
    return result;
}

CommandResult RunIpBatch(const std::string& ns, const std::vector<std::string>& lines, bool continueOnError) {
    char path[] = "/tmp/quarn-ip-batch-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return CommandResult{-1, "cannot create an ip batch file"};
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    // A short write counts as a failure, so a truncated batch is never run.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    std::vector<std::string> argv{"ip"};
    if (!ns.empty()) argv.insert(argv.end(), {"-n", ns});
    if (continueOnError) argv.push_back("-force");
    argv.insert(argv.end(), {"-batch", path});
    CommandResult result = written ? RunCommand(argv) : CommandResult{-1, "cannot write the ip batch file"};
    // ip has ended by now, as RunCommand waits for it, so the file is no longer needed.
    unlink(path);
    return result;
}

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv, int netnsFd) {
    if (argv.empty()) throw std::invalid_argument("empty command");
    const std::string path = FindExecutable(argv[0]);
    if (path.empty()) throw std::runtime_error(argv[0] + ": not found");
    char logTemplate[] = "/tmp/quarn-spawn-XXXXXX";
    const int logFd = mkstemp(logTemplate);
    if (logFd < 0) throw std::runtime_error("cannot create a log file for " + argv[0]);
    logPath_ = logTemplate;
    ArgvBuffer args(argv);
    pid_ = fork();
    if (pid_ == 0) ExecChild(path, args.pointers.data(), netnsFd, logFd, true);
    close(logFd);
    if (pid_ < 0) {
        unlink(logPath_.c_str());
        throw std::runtime_error("fork failed for " + argv[0]);
    }
}

SpawnedProcess::~SpawnedProcess() {
    Stop();
    unlink(logPath_.c_str());
}

// Reaps the child once it has ended and remembers that in reaped_. Another waitpid on the same ID
// would fail and make the child look alive, and a signal might reach a new process with that ID.
bool SpawnedProcess::Running() {
    if (reaped_) return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) reaped_ = true;
    return !reaped_;
}

bool SpawnedProcess::WaitForUdpPort(unsigned port, std::chrono::milliseconds timeout) {
    char wanted[8];
    // The table shows ports as four upper-case hex digits after the address, so port 80 is looked
    // for as ":0050".
    snprintf(wanted, sizeof wanted, ":%04X", port);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && Running()) {
        std::ifstream table("/proc/" + std::to_string(pid_) + "/net/udp");
        std::string line;
        std::getline(table, line);  // column titles
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            // The size check comes first because compare throws when its start position, here size
            // minus 5, wraps round.
            if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void SpawnedProcess::Stop() {
    if (pid_ <= 0 || !Running()) return;
    kill(pid_, SIGTERM);
    // 100 polls of 10 ms give the child about a second to end after SIGTERM.
    for (int i = 0; i < 100 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Running()) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
    }
}

std::string SpawnedProcess::Output() const {
    std::ifstream in(logPath_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace quarn::test
