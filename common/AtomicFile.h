#pragma once
// Replaces a whole file so that no failure, kill or concurrent writer can
// leave it cut short, mixed or empty: the content goes to a new temporary
// file in the same directory (".<name>.XXXXXX", created exclusively), which
// is written, synced and closed, every step checked, and then renamed over
// the name. Readers see the old file or the new one, whole; of two writers
// the last rename wins, whole. A symbolic link at the name is replaced by the
// rename, never written through, so its target stays untouched.
//
// The new file keeps the mode of the file it replaces (of a link's target,
// so that what was read through a link is never copied to a file that more
// users can read); a new name gets 0666 less the process's umask. The new
// file belongs to the writing user.
#include <optional>
#include <string>
#include <string_view>

namespace atomicfile {

struct Failure {
    enum class Stage {
        Create, // the temporary file could not be made (e.g. no such directory, no permission)
        Write,  // it could not be written, synced, closed or renamed (e.g. the disk is full)
    };
    Stage stage;
    std::string cause; // the system's text for the error, e.g. "No space left on device"
};

// Writes `content` to `path` whole, or leaves the file at `path` as it was and
// removes the temporary file. Empty on success. Never throws but for
// exhausted memory.
std::optional<Failure> write(const std::string& path, std::string_view content);

// Removes the temporary files that writes to `path` left behind when they were
// killed before their rename. A temporary file that a live writer still holds
// is left alone, as is anything that is not a regular file or cannot be
// opened. Failures are ignored.
void removeStaleTemporaries(const std::string& path);

} // namespace atomicfile
