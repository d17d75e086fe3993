#pragma once
// Writes a whole file so that no failure, kill or concurrent writer can leave
// it cut short, mixed or empty, wherever the system lets the file be
// replaced: the content goes to a new temporary file in the same directory
// (".<name>.XXXXXX", created exclusively), which is written, synced and
// closed, every step checked, and then renamed over the name. Readers see the
// old file or the new one, whole; of two writers the last rename wins, whole.
// A symbolic link at the name is replaced by the rename, never written
// through, so its target stays untouched.
//
// What lies at the name decides first:
// - a regular file (or a link to one) that the process may not open for
//   writing (its mode, a read-only file system, ...) is refused and left as
//   it is;
// - what is not a regular file, a character or block device or a FIFO
//   (directly or as a link's final target, as /dev/stdout is), is never
//   replaced but opened for writing, without creating or truncating it, and
//   written through. A FIFO is opened without waiting, so one that no
//   process reads is refused at once;
// - a regular file that the process may write, where its folder refuses the
//   temporary file (no write permission on the folder, or a read-only folder
//   with the file mounted from elsewhere) or refuses the rename (a mount on
//   the name, or a sticky folder and a file of another user), is written in
//   place: truncated, written, synced and closed. Only then can a failure or
//   a kill cut the file.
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
        Create, // the name or the temporary file could not be opened (e.g. no such directory, no permission)
        Write,  // the file could not be written, synced, closed or renamed (e.g. the disk is full)
    };
    Stage stage;
    std::string cause; // the system's text for the error, e.g. "No space left on device"
};

// Writes `content` to `path` as above. On failure the file at `path` is as it
// was (unless written in place) and no temporary file is left. After a
// successful save of a regular file, the temporary files that earlier saves
// of that name left when they were killed are removed: only those that no
// live writer holds. Empty on success. Never throws but for exhausted memory.
std::optional<Failure> write(const std::string& path, std::string_view content);

} // namespace atomicfile
