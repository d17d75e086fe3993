#include "producer/api/Persist.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "common/AtomicFile.h"
#include "common/RegularFile.h"
#include "common/ScopedDescriptor.h"
#include "common/localization.h"
#include "producer/api/GLogger.h"

Persist* g_persist = nullptr;

namespace {

constexpr char kStreamSelectorKey[] = "StreamSelector";

std::string AbsolutePath(const std::string& fileName)
{
    if (!fileName.empty() && fileName.front() == '/') {
        return fileName;
    }
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
        return fileName;
    }
    std::string path = std::string(cwd) + "/" + fileName;
    std::free(cwd);
    return path;
}

struct Loaded {
    nlohmann::json document = nlohmann::json::object();
    std::string problem; // why the file cannot be used; empty when loaded or missing
    bool present = false; // a file was there
};

Loaded Unusable(std::string problem)
{
    return {nlohmann::json::object(), std::move(problem), true};
}

Loaded Load(const std::string& path)
{
    regularfile::Content file = regularfile::read(path, regularfile::kConfigLimit);
    if (file.outcome == regularfile::Content::Outcome::Missing) {
        return {};
    }
    if (file.outcome == regularfile::Content::Outcome::Refused) {
        return Unusable(file.problem);
    }
    // Lines joined without their line feeds (a token split across lines joins up).
    std::erase(file.text, '\n');
    // Writing the document back recurses once per level: refuse deep nesting
    // while parsing.
    bool tooDeep = false;
    const auto limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // depth counts the containers around the one that starts.
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        tooDeep = tooDeep || (opens && depth >= Persist::kMaxNesting);
        return !tooDeep;
    };
    nlohmann::json document = nlohmann::json::parse(file.text, limitDepth, false);
    if (tooDeep) {
        return Unusable("nests deeper than " + std::to_string(Persist::kMaxNesting) + " levels");
    }
    if (document.is_discarded()) {
        return Unusable("is not JSON");
    }
    // The store holds one object per camera: any other top level (except
    // null, which becomes an object on first use) starts an empty store.
    if (!document.is_object() && !document.is_null()) {
        return Unusable("holds no object at its top level");
    }
    return {std::move(document), {}, true};
}

// Load, with whatever it throws counted as a file that cannot be used.
Loaded LoadOrRefuse(const std::string& path)
{
    try {
        return Load(path);
    } catch (const std::exception& e) {
        return Unusable(std::string("cannot be loaded: ") + e.what());
    }
}

// Moves the file to the first free name of <path>.bad, <path>.bad.1, ...,
// so that a file set aside earlier is not replaced. Empty on success, else
// why it failed. A file that has gone meanwhile needs no moving: target is
// then empty.
std::string MoveAside(const std::string& path, std::string& target)
{
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        target = path + ".bad";
        if (attempt > 0)
            target.append(".").append(std::to_string(attempt));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return {};
        }
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without the no-replace flag: look first.
            struct stat existing {};
            if (::lstat(target.c_str(), &existing) == 0) {
                continue;
            }
            error = std::rename(path.c_str(), target.c_str()) == 0 ? 0 : errno;
        }
        if (error == ENOENT) {
            target.clear();
        }
        if (error == 0 || error == ENOENT) {
            return {};
        }
        if (error != EEXIST) {
            return std::strerror(error);
        }
    }
    return "no free name " + path + ".bad...";
}

// Moves an unusable file aside; the warning to log (empty when the file has
// gone meanwhile). `moved` tells whether the name is free for the store.
std::string SetAside(const std::string& path, const std::string& problem, bool& moved)
{
    std::string target;
    const std::string failure = MoveAside(path, target);
    moved = failure.empty();
    if (!moved) {
        return loc::al("Persist {0} {1} and cannot be moved aside ({2}): the values recorded are not saved",
                       {path.c_str(), problem.c_str(), failure.c_str()});
    }
    if (target.empty()) {
        return {};
    }
    return loc::al("Persist {0} {1}: moved to {2}, so that the values recorded can be saved",
                   {path.c_str(), problem.c_str(), target.c_str()});
}

// Opens a regular file to lock: the lock file beside the store (made when
// missing), or with `create` false an existing file only. -1 when there is
// none to open.
int OpenToLock(const std::string& path, bool create)
{
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = create ? ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0666) : -1;
    if (fd < 0) {
        fd = ::open(path.c_str(), O_RDONLY | kFlags); // another user's lock file locks as well
    }
    struct stat status {};
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

std::string LockFilePath(const std::string& storePath)
{
    const size_t slash = storePath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return storePath.substr(0, nameStart) + "." + storePath.substr(nameStart) + ".lock";
}

// Holds the exclusive lock that the writers of one store take (see the
// header), waiting for it as long as another writer holds it.
class StoreLock {
public:
    explicit StoreLock(const std::string& storePath) : m_fd(OpenLock(storePath))
    {
        if (m_fd.get() >= 0) {
            while (::flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }

private:
    static int OpenLock(const std::string& storePath)
    {
        const int fd = OpenToLock(LockFilePath(storePath), true);
        return fd >= 0 ? fd : OpenToLock(storePath, false);
    }

    ScopedDescriptor m_fd;
};

// The file's document with this store's changes applied: cameras added only
// where the file still lacks them, recorded selectors over whatever the file
// holds for them, the other members of each camera's object kept.
nlohmann::json Merge(nlohmann::json document, const std::map<std::string, int64_t>& added,
                     const std::map<std::string, int64_t>& recorded)
{
    if (!document.is_object()) {
        document = nlohmann::json::object();
    }
    for (const auto& [serialNumber, selector] : added) {
        if (!document.contains(serialNumber)) {
            document[serialNumber] = nlohmann::json::object({{kStreamSelectorKey, selector}});
        }
    }
    for (const auto& [serialNumber, selector] : recorded) {
        nlohmann::json& camera = document[serialNumber];
        if (!camera.is_object()) {
            camera = nlohmann::json::object();
        }
        camera[kStreamSelectorKey] = selector;
    }
    return document;
}

// The recorded selector as the register map takes it: integers keep their
// 64-bit pattern, finite numbers in range are truncated toward zero.
std::optional<uint64_t> SelectorValue(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>();
    }
    if (value.is_number_integer()) {
        return static_cast<uint64_t>(value.get<int64_t>());
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 18446744073709551616.0) {
            return std::nullopt;
        }
        return number < 0 ? static_cast<uint64_t>(static_cast<int64_t>(number)) : static_cast<uint64_t>(number);
    }
    return std::nullopt;
}

} // namespace

Persist::Persist(const std::string& fileName) : m_fileName(fileName), m_filePath(AbsolutePath(fileName))
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Loaded loaded = LoadOrRefuse(m_filePath);
        m_document = std::move(loaded.document);
        m_problem = std::move(loaded.problem);
        if (!m_problem.empty()) {
            m_fileState = FileState::Unusable;
        }
    }
    if (m_fileState == FileState::Unusable) {
        GLogger::Warn(loc::al("Persist {0} {1}: it is kept as it is, and the store starts empty",
                              {m_filePath.c_str(), m_problem.c_str()})
                          .c_str());
    }
}

Persist::~Persist()
{
    try {
        Write();
    } catch (...) {
        // A store that cannot be written loses its changes silently.
    }
}

bool Persist::IsSaveable(uint64_t address) const
{
    return address == kStreamSelectorAddress;
}

void Persist::UpdateConfig(const std::string& serialNumber, uint64_t address, const void* data, size_t size)
{
    if (address != kStreamSelectorAddress || data == nullptr || size < sizeof(int64_t)) {
        return;
    }
    int64_t value = 0;
    std::memcpy(&value, data, sizeof(value));
    std::string warning;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fileState == FileState::Unusable) {
            warning = SetAsideUnusableFile();
        }
        if (!m_document.is_object()) {
            m_document = nlohmann::json::object();
        }
        nlohmann::json& camera = m_document[serialNumber];
        if (!camera.is_object()) {
            camera = nlohmann::json::object();
        }
        camera[kStreamSelectorKey] = value;
        m_recorded[serialNumber] = value;
    }
    if (!warning.empty()) {
        GLogger::Warn(warning.c_str());
    }
}

std::string Persist::SetAsideUnusableFile()
{
    bool moved = false;
    std::string warning = SetAside(m_filePath, m_problem, moved);
    m_fileState = moved ? FileState::Writable : FileState::NotMovable;
    return warning;
}

Persist::Recorded Persist::RecordedStreamSelector(const std::string& serialNumber) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_document.is_object()) {
        return {};
    }
    const auto camera = m_document.find(serialNumber);
    if (camera == m_document.end()) {
        return {};
    }
    if (!camera->is_object()) {
        return {true, std::nullopt};
    }
    const auto selector = camera->find(kStreamSelectorKey);
    return {true, selector == camera->end() ? std::nullopt : SelectorValue(*selector)};
}

void Persist::RecordDeviceStreamSelector(const std::string& serialNumber, int64_t selector)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_document.is_object()) {
        m_document = nlohmann::json::object();
    }
    if (m_document.contains(serialNumber)) {
        return;
    }
    m_document[serialNumber] = nlohmann::json::object({{kStreamSelectorKey, selector}});
    m_added[serialNumber] = selector;
}

nlohmann::json Persist::Document() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_document;
}

void Persist::Write() const
{
    std::map<std::string, int64_t> recorded;
    std::map<std::string, int64_t> added;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        recorded = m_recorded;
        added = m_added;
    }
    if (recorded.empty() && added.empty()) {
        return;
    }
    const StoreLock storeLock(m_filePath);
    Loaded current = LoadOrRefuse(m_filePath);
    if (!current.problem.empty()) {
        // Cameras merely opened do not move an unusable file aside.
        if (recorded.empty()) {
            return;
        }
        bool moved = false;
        const std::string warning = SetAside(m_filePath, current.problem, moved);
        if (!warning.empty()) {
            GLogger::Warn(warning.c_str());
        }
        if (!moved) {
            return;
        }
        current = Loaded {};
    }
    const nlohmann::json merged = Merge(current.document, added, recorded);
    if (current.present && merged == current.document) {
        return;
    }
    // Texts from cameras need not be valid UTF-8: replace bad bytes rather
    // than throw.
    const std::string text = merged.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)atomicfile::write(m_filePath, text);
}
