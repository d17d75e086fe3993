#include "producer/api/Persist.h"

#include <fcntl.h>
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
};

Loaded Unusable(std::string problem)
{
    return {nlohmann::json::object(), std::move(problem)};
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
    return {std::move(document), {}};
}

// Moves the file to the first free name of <path>.bad, <path>.bad.1, ...,
// so that a file set aside earlier is not replaced. Empty on success, else
// why it failed. A file that has gone meanwhile needs no moving: target is
// then empty.
std::string MoveAside(const std::string& path, std::string& target)
{
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        target = path + ".bad" + (attempt == 0 ? std::string() : "." + std::to_string(attempt));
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
        Loaded loaded;
        try {
            loaded = Load(m_filePath);
        } catch (const std::exception& e) {
            loaded = Unusable(std::string("cannot be loaded: ") + e.what());
        }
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
    }
    if (!warning.empty()) {
        GLogger::Warn(warning.c_str());
    }
}

std::string Persist::SetAsideUnusableFile()
{
    std::string target;
    const std::string failure = MoveAside(m_filePath, target);
    if (!failure.empty()) {
        m_fileState = FileState::NotMovable;
        return loc::al("Persist {0} {1} and cannot be moved aside ({2}): the values recorded are not saved",
                       {m_filePath.c_str(), m_problem.c_str(), failure.c_str()});
    }
    m_fileState = FileState::Writable;
    if (target.empty()) {
        return {};
    }
    return loc::al("Persist {0} {1}: moved to {2}, so that the values recorded can be saved",
                   {m_filePath.c_str(), m_problem.c_str(), target.c_str()});
}

std::optional<uint64_t> Persist::RecordedStreamSelector(const std::string& serialNumber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_document.is_object()) {
        const auto camera = m_document.find(serialNumber);
        if (camera != m_document.end()) {
            if (!camera->is_object()) {
                return std::nullopt;
            }
            const auto selector = camera->find(kStreamSelectorKey);
            return selector == camera->end() ? std::nullopt : SelectorValue(*selector);
        }
    } else {
        m_document = nlohmann::json::object();
    }
    m_document[serialNumber] = nlohmann::json::object({{kStreamSelectorKey, 0}});
    return std::nullopt;
}

nlohmann::json Persist::Document() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_document;
}

void Persist::Write() const
{
    if (m_fileState != FileState::Writable) {
        return;
    }
    // Texts from cameras need not be valid UTF-8: replace bad bytes rather
    // than throw.
    const std::string text = m_document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!atomicfile::write(m_filePath, text)) {
        atomicfile::removeStaleTemporaries(m_filePath);
    }
}
