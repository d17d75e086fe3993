/*
 * Opens the path, checks type and size on the descriptor, then reads until the end of the file.
 * File errors come back in the returned Content, and a refusal carries no partial text because it
 * is built as a fresh object. ScopedDescriptor closes the file on every return.
 */
#include "common/RegularFile.h"

#include "common/ScopedDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace regularfile {

namespace {

Content refused(std::string problem)
{
    Content content;
    content.outcome = Content::Outcome::Refused;
    content.problem = std::move(problem);
    return content;
}

Content refusedByError(const char* what, int error)
{
    return refused(std::string(what) + ": " + std::strerror(error));
}

std::string tooLarge(size_t limit)
{
    return "is larger than " + std::to_string(limit) + " bytes";
}

} // namespace

Content read(const std::string& path, size_t limit)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    ScopedDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int error = errno;
        // A path that runs through something other than a directory counts as missing too.
        if (error == ENOENT || error == ENOTDIR)
            return Content {};
        return refusedByError("cannot be opened", error);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return refusedByError("cannot be examined", errno);
    if (!S_ISREG(status.st_mode))
        return refused("is not a regular file");
    // The sign is tested before the cast, which would turn a negative size into a huge one. A file
    // of exactly the limit passes.
    if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) > limit)
        return refused(tooLarge(limit));

    Content content;
    content.outcome = Content::Outcome::Read;
    content.text.resize(static_cast<size_t>(status.st_size));
    size_t filled = 0;
    // The file may grow or shrink while it is read: read to its end, one byte
    // past the limit at most.
    for (;;) {
        // A full buffer must grow, since a read of zero bytes would look like the end of the file.
        // A steady 100-byte file fills its buffer, grows to 4196 and then reads 0.
        if (filled == content.text.size()) {
            if (filled > limit)
                return refused(tooLarge(limit));
            content.text.resize(std::min(limit + 1, filled + 4096));
        }
        const ssize_t got = ::read(fd.get(), content.text.data() + filled, content.text.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return refusedByError("cannot be read", errno);
        }
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    // Drops the unused tail, which resize had filled with zero bytes.
    content.text.resize(filled);
    return content;
}

} // namespace regularfile
