#include "producer/api/Persist.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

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

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Lines joined without their line feeds (a token split across lines joins up).
nlohmann::json Load(const std::string& path)
{
    std::ifstream file(path);
    if (!file.is_open()) {
        return nlohmann::json::object();
    }
    std::string text;
    std::string line;
    while (std::getline(file, line)) {
        text += line;
    }
    if (file.bad()) {
        return nlohmann::json::object();
    }
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return nlohmann::json::object();
    }
    // The store holds one object per camera: any other top level (except
    // null, which becomes an object on first use) starts an empty store.
    if (!document.is_object() && !document.is_null()) {
        return nlohmann::json::object();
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

bool WriteAll(int fd, const std::string& text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

Persist::Persist(const std::string& fileName) : m_fileName(fileName), m_filePath(AbsolutePath(fileName))
{
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        m_document = Load(m_filePath);
    } catch (...) {
        m_document = nlohmann::json::object();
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
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_document.is_object()) {
        m_document = nlohmann::json::object();
    }
    nlohmann::json& camera = m_document[serialNumber];
    if (!camera.is_object()) {
        camera = nlohmann::json::object();
    }
    camera[kStreamSelectorKey] = value;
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
    // Texts from cameras need not be valid UTF-8: replace bad bytes rather
    // than throw.
    const std::string text = m_document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string temporary = DirectoryOf(m_filePath) + "/.persist.json.XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return;
    }
    ::fchmod(fd, 0644);
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), m_filePath.c_str()) != 0) {
        ::unlink(temporary.c_str());
    }
}
