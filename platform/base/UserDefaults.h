#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ObserverToken.h"
#include "base/Result.h"
#include "base/Value.h"

namespace base {

// A persistent dictionary of property-list values, shared by the whole process.
//
// Reads look in three domains, first match wins: the managed domain (read-only,
// installed from outside), the persistent domain (what the app wrote, kept in a
// property-list file) and the registered defaults (memory only).
//
// Every write is flushed at once: the file is written to a temporary file,
// flushed to disk and renamed over the old one, so a crash at any moment leaves
// a readable store. Safe to use from any thread. When another process rewrote
// the file, the next access reads it again.
class UserDefaults {
public:
    using Path = std::filesystem::path;
    // Called with the value before and after a change (none when absent), on the
    // thread that made the change, after the change is stored.
    using Observer = std::function<void(const Value& oldValue, const Value& newValue)>;

    // The key under which device management hands the app its configuration.
    static constexpr const char* kManagedConfigurationKey = "com.apple.configuration.managed";

    // The app's own store, file "standard.plist" under the storage root.
    static UserDefaults& standard();
    // A named store (an app group shared with another process), file
    // "<name>.plist" under the storage root. A name that is not a plain file
    // name gets a store that lives in memory only.
    static UserDefaults& suite(const std::string& name);
    // The folder of the shared stores' files. Until it is set they live in
    // memory only. Setting it points every shared store at its file under the
    // new folder and starts it afresh (registered and managed values dropped,
    // observers kept).
    static void setStorageRoot(const Path& root);
    static Path storageRoot();

    // A store of its own on `file`; an empty path keeps it in memory only.
    explicit UserDefaults(Path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The stored value, or none (a null Value).
    Value objectForKey(std::string_view key) const;
    // Text, or a number as text; none otherwise.
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Coercions of Value: 0 / false / 0.0 when absent or not convertible.
    std::int64_t integerForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    std::optional<Date> dateForKey(std::string_view key) const;
    std::optional<Data> dataForKey(std::string_view key) const;
    std::optional<ValueArray> arrayForKey(std::string_view key) const;
    std::optional<ValueDictionary> dictionaryForKey(std::string_view key) const;

    // A null value removes the key. Values a property list cannot hold (a null
    // inside an array, invalid text) are refused with a logged error.
    void setObjectForKey(const Value& value, const std::string& key);
    void setStringForKey(const std::string& value, const std::string& key) { setObjectForKey(Value(value), key); }
    void setBoolForKey(bool value, const std::string& key) { setObjectForKey(Value(value), key); }
    void setIntegerForKey(std::int64_t value, const std::string& key) { setObjectForKey(Value(value), key); }
    void setDoubleForKey(double value, const std::string& key) { setObjectForKey(Value(value), key); }
    void removeObjectForKey(const std::string& key) { setObjectForKey(Value(), key); }
    // Several keys in one write, each stored as setObjectForKey stores it: a
    // crash leaves all of them written or none, and the file is written and
    // flushed once rather than once a key.
    void setObjectsForKeys(const ValueDictionary& values);

    // Atomic read-modify-write: `transform` gets the current value (none when
    // absent) and returns the new one (none removes). No other write to this
    // store can come between. `transform` must not call back into this store.
    void update(const std::string& key, const std::function<Value(const Value& current)>& transform);

    // Fallbacks for keys the store does not hold; never written to disk.
    void registerDefaults(const ValueDictionary& defaults);

    // Every key of every domain with the value a read would answer.
    ValueDictionary dictionaryRepresentation() const;

    // The read-only managed domain, replaced as a whole.
    void setManagedDomain(ValueDictionary values);
    ValueDictionary managedDomain() const;
    // Installs the dictionary of a property-list file as the managed
    // configuration (under kManagedConfigurationKey). A missing or broken file
    // is an error and leaves the managed domain unchanged.
    Result<void> loadManagedConfigurationFile(const Path& file);

    // Observes one key for as long as the token lasts (it may outlive the
    // store). Equal writes do not call the observer. Once the token is reset
    // or destroyed no new call starts; one already running may finish.
    ObserverToken addObserver(const std::string& key, Observer observer);

    // Writes are already flushed; this picks up another process's changes and
    // retries a write that failed. False when the store could not be saved.
    bool synchronize();

    Path filePath() const;

private:
    struct FileStamp {
        bool exists = false;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t mtimeNanoseconds = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct ObserverEntry {
        std::string key;
        std::shared_ptr<Observer> callback;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    // Apart from the store, so that a token that outlives it finds it gone.
    // Its lock is taken after m_mutex, never before.
    struct ObserverRegistry {
        std::mutex mutex;
        std::map<std::uint64_t, ObserverEntry> entries;
        std::uint64_t nextId = 1;
    };
    struct PendingCall {
        ObserverEntry entry;
        Value oldValue;
        Value newValue;
    };

    UserDefaults(Path file, std::string name);
    static UserDefaults& shared(const std::string& name);
    static FileStamp stampOf(const Path& file);

    Value effectiveLocked(std::string_view key) const;
    void loadLocked() const;
    void refreshLocked(std::vector<PendingCall>& pending) const;
    void collectChangesLocked(const ValueDictionary& oldEffective, std::vector<PendingCall>& pending) const;
    ValueDictionary effectiveDictionaryLocked() const;
    void collectKeyLocked(const std::string& key, const Value& oldValue, const Value& newValue,
                          std::vector<PendingCall>& pending) const;
    // Runs `mutate` under the lock (it answers whether the persistent domain
    // changed), saves when it did and tells the observers of `keys`.
    void change(const std::function<bool()>& mutate, const std::vector<std::string>& keys);
    bool storeLocked(const std::string& key, Value value);
    bool flush();
    void notify(std::vector<PendingCall>& pending) const;
    void resetForRoot(const Path& file);

    const std::string m_name;
    mutable std::mutex m_mutex;
    std::mutex m_writeMutex;
    Path m_file;
    mutable ValueDictionary m_persistent;
    ValueDictionary m_registered;
    ValueDictionary m_managed;
    mutable FileStamp m_stamp;
    mutable bool m_loaded = false;
    std::uint64_t m_generation = 0;
    std::uint64_t m_writtenGeneration = 0;
    bool m_lastWriteFailed = false;
    const std::shared_ptr<ObserverRegistry> m_observers = std::make_shared<ObserverRegistry>();
};

} // namespace base
