#include "common/AtomicFile.h"

#include "common/AtomicFileTesting.h"
#include "common/ScopedDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

// Temporary files and the cleaners of stale ones meet through an exclusive
// lock (flock) that the writer takes right after creating its temporary file
// and holds until the rename is done. A cleaner removes only a temporary that
// it can lock itself, so only one whose writer has died; a writer whose fresh
// file a cleaner took for stale (before the writer's lock) finds it removed
// and starts again under a new name.

namespace atomicfile {
namespace {

constexpr char kSuffixAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 6;
constexpr int kCreateAttempts = 100;
constexpr mode_t kNewFileMode = 0666; // less the umask, which the system applies
constexpr mode_t kPermissionBits = 0777;

testing::SystemCalls g_calls {::fsync, ::close};

struct Location {
    std::string directory;
    std::string name;
};

Location split(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// ".<name>." with the name cut so that the temporary name fits the file-name
// limit wherever the name itself does.
std::string temporaryPrefix(const std::string& name)
{
    constexpr size_t kRoom = NAME_MAX - 2 - kSuffixLength;
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a
    // literal put before a temporary string.
    std::string prefix(".");
    prefix.append(name, 0, kRoom);
    prefix += '.';
    return prefix;
}

bool isSuffixCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isTemporaryName(const std::string& entry, const std::string& prefix)
{
    if (entry.size() != prefix.size() + kSuffixLength || entry.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < entry.size(); ++i)
        if (!isSuffixCharacter(entry[i]))
            return false;
    return true;
}

std::string randomSuffix()
{
    unsigned char bytes[kSuffixLength] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet (early boot): names need only differ, the exclusive
        // create takes care of the rest.
        static std::atomic<uint64_t> counter {0};
        uint64_t mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL) ^ (static_cast<uint64_t>(::getpid()) << 40);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mix);
            mix = (mix >> 8) | (mix << 56);
        }
    }
    std::string suffix;
    for (unsigned char byte : bytes)
        suffix += kSuffixAlphabet[byte % (sizeof kSuffixAlphabet - 1)];
    return suffix;
}

Failure failure(Failure::Stage stage, int error)
{
    return {stage, std::error_code(error, std::generic_category()).message()};
}

// Takes the writer's lock on a file just created. False when the file is
// not ours to write any more: a cleaner holds it or has removed it. Where
// the file system has no locks, the writer goes on unlocked: no cleaner can
// lock the file either, so none removes it.
bool lockAsWriter(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno != EWOULDBLOCK;
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_nlink > 0;
}

// Creates and locks a new temporary file beside the name; its path goes to
// `temporary`. The file is created with `mode` (less the umask, so never
// wider); -1 with errno set on failure.
int createTemporary(const Location& location, mode_t mode, std::string& temporary)
{
    const std::string prefix = location.directory + "/" + temporaryPrefix(location.name);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        temporary = prefix + randomSuffix();
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (lockAsWriter(fd))
            return fd;
        struct stat status {};
        if (::fstat(fd, &status) == 0 && status.st_nlink > 0)
            ::unlink(temporary.c_str());
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Gives the new file the mode of the file it replaces, where the umask made
// it narrower. Best effort: some file systems keep no modes, and a narrower
// mode exposes nothing.
void keepMode(int fd, mode_t mode)
{
    struct stat status {};
    if (::fstat(fd, &status) == 0 && (status.st_mode & kPermissionBits) != mode)
        (void)::fchmod(fd, mode);
}

// 0 when all was written, else the error.
int writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        content.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

// Closes a second descriptor of the file: a failed flush is reported as
// closing the only one would report it, while the first keeps the writer's
// lock through the rename.
int closeChecked(int fd)
{
    const int second = ::dup(fd);
    if (second < 0)
        return errno;
    return g_calls.close(second) == 0 ? 0 : errno;
}

// Writes, syncs and closes a regular file; 0 when all went well, else the
// first error.
int finish(int fd, std::string_view content)
{
    if (const int error = writeAll(fd, content); error != 0)
        return error;
    if (g_calls.fsync(fd) != 0)
        return errno;
    return closeChecked(fd);
}

// Holds SIGPIPE back from the calling thread while it writes to a FIFO, so
// that a reader who leaves fails the write (EPIPE) instead of ending the
// process; a SIGPIPE that the write raised is taken back before the mask is
// restored.
class PipeSignalHeld {
public:
    PipeSignalHeld()
    {
        ::sigemptyset(&m_pipe);
        ::sigaddset(&m_pipe, SIGPIPE);
        m_held = ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous) == 0;
    }
    ~PipeSignalHeld()
    {
        if (!m_held)
            return;
        if (m_raised) {
            const timespec noWait {};
            while (::sigtimedwait(&m_pipe, nullptr, &noWait) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
    void Raised() { m_raised = true; }

private:
    sigset_t m_pipe {};
    sigset_t m_previous {};
    bool m_held = false;
    bool m_raised = false;
};

// Removes the temporary file unless the rename has taken it.
class TemporaryGuard {
public:
    explicit TemporaryGuard(const std::string& path) : m_path(path) {}
    ~TemporaryGuard()
    {
        if (!m_renamed)
            ::unlink(m_path.c_str());
    }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;
    void Renamed() { m_renamed = true; }

private:
    const std::string& m_path;
    bool m_renamed = false;
};

// The entries of the directory whose names are temporary names for `prefix`.
std::vector<std::string> temporaryEntries(DIR* listing, const std::string& prefix)
{
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (isTemporaryName(entry->d_name, prefix))
            names.emplace_back(entry->d_name);
    }
    return names;
}

// Removes the entry when it is a regular file that no writer holds.
void removeIfStale(int directory, const std::string& name)
{
    ScopedDescriptor fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return; // a live writer holds it (or the file system cannot tell)
    // The name may have been renamed away and taken again since it was opened.
    struct stat named {};
    if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
        return;
    ::unlinkat(directory, name.c_str(), 0);
}

// Removes the temporary files that saves to `path` left behind when they
// were killed before their rename. A temporary file that a live writer still
// holds is left alone, as is anything that is not a regular file or cannot
// be opened. Failures are ignored.
void removeStaleTemporaries(const std::string& path)
{
    const Location location = split(path);
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(location.directory.c_str()), ::closedir);
    if (!listing)
        return;
    for (const std::string& name : temporaryEntries(listing.get(), temporaryPrefix(location.name)))
        removeIfStale(::dirfd(listing.get()), name);
}

// Why the name cannot be opened for writing.
Failure refusal(const std::string& path, int error)
{
    struct stat status {};
    if (error == ENXIO && ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode))
        return {Failure::Stage::Create, "No process has the FIFO open for reading"};
    return failure(Failure::Stage::Create, error);
}

// Writes into a device or a FIFO, which are never replaced.
std::optional<Failure> writeThrough(int fd, std::string_view content)
{
    // Opened without waiting for a FIFO's reader; written with waits, as the
    // reader takes the content.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failure(Failure::Stage::Write, errno);
    int error = 0;
    {
        PipeSignalHeld held;
        error = writeAll(fd, content);
        if (error == EPIPE)
            held.Raised();
    }
    if (error == 0)
        error = closeChecked(fd);
    if (error != 0)
        return failure(Failure::Stage::Write, error);
    return std::nullopt;
}

// Errors by which the folder refuses a new file although the file at the
// name may be written: no write permission on the folder, or a read-only
// folder with the file mounted from a writable file system.
bool folderRefusesNewFiles(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// Errors by which the rename over a file that may be written is refused: a
// mount on the name, or a sticky folder and a file of another user.
bool folderRefusesReplacing(int error)
{
    return error == EBUSY || error == EXDEV || error == EPERM;
}

// Writes the existing regular file, open for writing, in place.
std::optional<Failure> writeInPlace(const std::string& path, int fd, std::string_view content)
{
    if (::ftruncate(fd, 0) != 0)
        return failure(Failure::Stage::Write, errno);
    if (const int error = finish(fd, content); error != 0)
        return failure(Failure::Stage::Write, error);
    removeStaleTemporaries(path);
    return std::nullopt;
}

// Replaces the regular file at the name (`existing`, open for writing, with
// the permission bits `mode`), or makes a new one when `existing` is -1.
std::optional<Failure> replace(const std::string& path, int existing, std::optional<mode_t> mode,
                               std::string_view content)
{
    std::string temporary;
    ScopedDescriptor fd(createTemporary(split(path), mode.value_or(kNewFileMode), temporary));
    if (fd.get() < 0) {
        const int error = errno;
        if (existing >= 0 && folderRefusesNewFiles(error))
            return writeInPlace(path, existing, content);
        return failure(Failure::Stage::Create, error);
    }
    TemporaryGuard guard(temporary);
    if (mode)
        keepMode(fd.get(), *mode);
    if (const int error = finish(fd.get(), content); error != 0)
        return failure(Failure::Stage::Write, error);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        if (existing >= 0 && folderRefusesReplacing(error))
            return writeInPlace(path, existing, content);
        return failure(Failure::Stage::Write, error);
    }
    guard.Renamed();
    removeStaleTemporaries(path);
    return std::nullopt;
}

} // namespace

std::optional<Failure> write(const std::string& path, std::string_view content)
{
    if (split(path).name.empty())
        return failure(Failure::Stage::Create, EISDIR);
    // What is at the name, opened as it would be written through: without
    // waiting for a FIFO's reader, creating or truncating anything. The open
    // is also the test of whether the process may write it, and its type is
    // taken from the opened file itself.
    ScopedDescriptor existing(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (existing.get() < 0) {
        if (errno != ENOENT)
            return refusal(path, errno);
        return replace(path, -1, std::nullopt, content); // nothing there, or a link to nothing
    }
    struct stat status {};
    if (::fstat(existing.get(), &status) != 0)
        return failure(Failure::Stage::Create, errno);
    if (!S_ISREG(status.st_mode))
        return writeThrough(existing.get(), content);
    return replace(path, existing.get(), status.st_mode & kPermissionBits, content);
}

testing::SystemCalls testing::replaceSystemCalls(const SystemCalls& calls)
{
    return std::exchange(g_calls, calls);
}

} // namespace atomicfile
