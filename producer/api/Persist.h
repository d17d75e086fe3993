#pragma once
// Per-camera values that survive the library's close, kept in "persist.json":
// {"<serial number>": {"StreamSelector": <int64>}, ...}. Loaded when the store
// is made, written back when it is destroyed, always to the directory the
// file was read from, even if the working directory changed meanwhile. The
// file is replaced whole (common/AtomicFile.h): a new store gets 0666 less the
// umask, an existing one keeps its mode, and a store read through a symbolic
// link is written as a file of its own with the mode of the link's target,
// the target untouched. A successful write removes the temporary files that
// earlier writes, killed before their rename, left behind.
//
// A file that exists but cannot be used (not a regular file, larger than
// regularfile::kConfigLimit, unreadable, not JSON, nested deeper than
// kMaxNesting, or a top level other than an object or null) gives an empty
// store and is never overwritten: it stays as it is while nothing is recorded,
// and the first recorded value moves it aside (to the first free name of
// "persist.json.bad", "persist.json.bad.1", ...) so that the values recorded
// can be written at close. Both steps log a warning.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class Persist {
public:
    static constexpr uint64_t kStreamSelectorAddress = 0x1800;
    // Most levels of objects and arrays, the top level counted, that a usable
    // file holds; the store itself needs two.
    static constexpr int kMaxNesting = 16;

    // A missing, unreadable or malformed file gives an empty store.
    explicit Persist(const std::string& fileName);
    // Writes the store (unless the file could not be used and nothing was
    // recorded); failures are silent and never throw.
    ~Persist();
    Persist(const Persist&) = delete;
    Persist& operator=(const Persist&) = delete;

    // True only for the StreamSelector register (0x1800).
    bool IsSaveable(uint64_t address) const;

    // Records a StreamSelector write (the first 8 bytes of data, host order).
    // The device module calls it only after its register map has accepted the
    // write, so a value the device refused is not persisted. Other addresses,
    // a null data pointer and writes of fewer than 8 bytes record nothing.
    // The first value recorded into a store whose file could not be used
    // moves that file aside first; when it cannot be moved, the values are
    // kept in memory only.
    void UpdateConfig(const std::string& serialNumber, uint64_t address, const void* data, size_t size);

    // Applies the camera's recorded StreamSelector to a newly opened device
    // module's register map (GetStreamSelector_Reg for the size, then
    // SetStreamSelector_Reg; results ignored), or records {"StreamSelector": 0}
    // for a camera the store does not know. The store's lock is not held
    // while the register map runs.
    template <class RegisterMap>
    void ConfigureDevice(const std::string& serialNumber, RegisterMap* registerMap)
    {
        const std::optional<uint64_t> selector = RecordedStreamSelector(serialNumber);
        if (!selector || registerMap == nullptr) {
            return;
        }
        uint64_t value = *selector;
        size_t size = 0;
        registerMap->GetStreamSelector_Reg(nullptr, &size);
        registerMap->SetStreamSelector_Reg(&value, &size);
    }

    // The recorded value to apply for a camera, if any; adds the camera with
    // StreamSelector 0 when the store has no entry for it.
    std::optional<uint64_t> RecordedStreamSelector(const std::string& serialNumber);

    // A copy of the whole document.
    nlohmann::json Document() const;

private:
    // What becomes of the file at close.
    enum class FileState {
        Writable,    // loaded, or missing: written back
        Unusable,    // could not be used: left as it is
        NotMovable,  // could not be used nor moved aside: left as it is
    };

    void Write() const;
    // Moves an unusable file aside; the text of the warning to log (empty
    // when the file has gone meanwhile).
    std::string SetAsideUnusableFile();

    nlohmann::json m_document;
    std::string m_fileName;
    std::string m_filePath; // absolute path, fixed when the store is made
    mutable std::mutex m_mutex;
    FileState m_fileState = FileState::Writable;
    std::string m_problem; // why the file could not be used
};

extern Persist* g_persist;
