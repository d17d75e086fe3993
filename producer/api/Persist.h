#pragma once
// Per-camera values that survive the library's close, kept in "persist.json":
// {"<serial number>": {"StreamSelector": <int64>}, ...}. Loaded when the store
// is made. When it is destroyed, a store that changed something writes its
// changes back, always to the directory the file was read from, even if the
// working directory changed meanwhile; a store that changed nothing leaves
// the file untouched. The changes are a StreamSelector recorded for a camera
// and the entry of a camera that the store did not hold when the camera was
// opened (with the selector the device had). Other processes may have
// written the file since it was loaded, so the write takes an exclusive lock
// that every store of that file takes, reads the file as it is now, applies
// only this store's changes (a camera's new entry only if the file still
// lacks the camera) and replaces the file whole (common/AtomicFile.h): a new
// store gets 0666 less the umask, an existing one keeps its mode, and a store
// read through a symbolic link is written as a file of its own with the mode
// of the link's target, the target untouched.
//
// The lock is an flock on the hidden file ".persist.json.lock" beside the
// store, made on the first write and never removed. The store itself cannot
// carry it: each write replaces the store by a rename, so a writer waiting on
// the old file would get its lock only once that file had been replaced, and
// would then read a file that is no longer the store. Where the lock file
// cannot be made or opened (a folder that refuses new files, where the store
// can only be written in place and so keeps its inode), the store file itself
// is locked.
//
// A file that exists but cannot be used (not a regular file, larger than
// regularfile::kConfigLimit, unreadable, not JSON, nested deeper than
// kMaxNesting, or a top level other than an object or null) gives an empty
// store and is never overwritten: it stays as it is while nothing is recorded,
// and the first recorded value moves it aside (to the first free name of
// "persist.json.bad", "persist.json.bad.1", ...) so that the values recorded
// can be written at close; a file found unusable when the store is written is
// moved aside then, if this store recorded a value. Both steps log a warning.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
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
    // Writes the changes as above; failures are silent and never throw.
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
    // SetStreamSelector_Reg; results ignored). For a camera the store does not
    // know it applies nothing but reads the map's selector and records it as
    // the camera's entry. The store's lock is not held while the register map
    // runs.
    template <class RegisterMap>
    void ConfigureDevice(const std::string& serialNumber, RegisterMap* registerMap)
    {
        if (registerMap == nullptr) {
            return;
        }
        const Recorded recorded = RecordedStreamSelector(serialNumber);
        if (!recorded.known) {
            int64_t selector = 0;
            size_t size = sizeof selector;
            if (registerMap->GetStreamSelector_Reg(&selector, &size) == 0 && size == sizeof selector) {
                RecordDeviceStreamSelector(serialNumber, selector);
            }
            return;
        }
        if (!recorded.streamSelector) {
            return;
        }
        uint64_t value = *recorded.streamSelector;
        size_t size = 0;
        registerMap->GetStreamSelector_Reg(nullptr, &size);
        registerMap->SetStreamSelector_Reg(&value, &size);
    }

    // What the store holds for a camera: whether it has an entry, and the
    // value to apply from it, if any.
    struct Recorded {
        bool known = false;
        std::optional<uint64_t> streamSelector;
    };
    Recorded RecordedStreamSelector(const std::string& serialNumber) const;

    // Adds a camera that the store does not know, with the selector its
    // device has; a camera known by then is left as it is.
    void RecordDeviceStreamSelector(const std::string& serialNumber, int64_t selector);

    // A copy of the whole document.
    nlohmann::json Document() const;

private:
    // What becomes of a file that could not be used when the store was made.
    enum class FileState {
        Writable,    // loaded, missing, or moved aside
        Unusable,    // could not be used: left as it is until a value is recorded
        NotMovable,  // could not be used nor moved aside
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
    // This store's changes, by serial number: the StreamSelector values
    // recorded, and the selectors of cameras that were added.
    std::map<std::string, int64_t> m_recorded;
    std::map<std::string, int64_t> m_added;
};

extern Persist* g_persist;
