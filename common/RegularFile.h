#pragma once
// Reads a whole file that comes from outside the process (the working
// directory's configuration files, feature files). Only a regular file is
// read, and only up to a limit, so that a FIFO, a device, a directory or a
// huge file can neither block the caller nor exhaust its memory. The type is
// checked on the opened descriptor, so a file swapped in between a check and
// the open makes no difference; the open does not block on a FIFO.
#include <cstddef>
#include <string>

namespace regularfile {

// Sizes far above any real file of each kind.
constexpr size_t kConfigLimit = size_t {1} << 20;       // tavix_log.conf, TavixGentl.cfg, persist.json
constexpr size_t kFeatureFileLimit = size_t {32} << 20;  // feature files

struct Content {
    enum class Outcome {
        Read,     // text holds the whole file
        Missing,  // no file of that name
        Refused,  // there is something, but it was not read: problem says why
    };
    Outcome outcome = Outcome::Missing;
    std::string text;
    std::string problem;  // e.g. "is not a regular file", "is larger than 1048576 bytes"
};

// Never throws but for exhausted memory.
Content read(const std::string& path, size_t limit);

} // namespace regularfile
