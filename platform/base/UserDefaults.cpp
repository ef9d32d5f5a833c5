/*
 * Keeps property-list values in memory, answers reads from three layered domains and saves the
 * app's own layer to a file. Reading or changing a value first reloads the file if its stamp
 * changed, then works under m_mutex and gathers observer calls, which run after the lock is
 * released. A change raises m_generation, and flush records the generation it saved, so the two
 * counters tell whether memory is ahead of the file. Locks nest in the order registry,
 * m_writeMutex, m_mutex, observer registry. Methods ending in Locked expect the caller to hold
 * m_mutex.
 */
#include "base/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <set>

#include "base/FileManager.h"
#include "base/FileUtils.h"
#include "base/PropertyList.h"
#include "base/UUID.h"

namespace base {

namespace {

constexpr const char* kStandardName = "standard";

void logError(const std::string& message) {
    std::fprintf(stderr, "UserDefaults: %s\n", message.c_str());
}

// The mutex guards both root and stores. Entries are not erased, so the references handed out by
// shared stay valid for the life of the process.
struct Registry {
    std::mutex mutex;
    std::filesystem::path root;
    std::map<std::string, std::unique_ptr<UserDefaults>> stores;
};

Registry& registry() {
    // Never destroyed: stores may be used by threads still running at exit.
    static Registry* instance = new Registry;
    return *instance;
}

// An empty result means memory only. With a root set, the name "prefs" gives "prefs.plist"
// directly under it.
std::filesystem::path fileFor(const std::filesystem::path& root, const std::string& name) {
    if (root.empty())
        return {};
    if (!FileUtils::isPlainFileName(name)) {
        logError("the store name \"" + name + "\" is no plain file name; its values stay in memory");
        return {};
    }
    return root / (name + ".plist");
}

// A write may take fewer bytes than asked, so the loop goes on with the rest. On failure errno is
// left for the caller to report.
bool writeAll(int fd, const Data& data) {
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// ---- shared instances ----

UserDefaults& UserDefaults::standard() {
    return shared(kStandardName);
}

UserDefaults& UserDefaults::suite(const std::string& name) {
    return shared(name);
}

UserDefaults& UserDefaults::shared(const std::string& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Lookup and creation happen under one lock, so two threads asking for the same new name get
    // the same store. Creating it reads nothing; the first access loads the file.
    auto& slot = r.stores[name];
    if (!slot)
        slot.reset(new UserDefaults(fileFor(r.root, name), name));
    return *slot;
}

void UserDefaults::setStorageRoot(const Path& root) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The root and the existing stores change under one lock, so a store created at the same time
    // either gets the new root or is reset in the loop below.
    r.root = root;
    for (auto& [name, store] : r.stores)
        store->resetForRoot(fileFor(root, name));
}

UserDefaults::Path UserDefaults::storageRoot() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.root;
}

UserDefaults::UserDefaults(Path file) : UserDefaults(std::move(file), std::string()) {}

UserDefaults::UserDefaults(Path file, std::string name) : m_name(std::move(name)), m_file(std::move(file)) {}

UserDefaults::~UserDefaults() = default;

void UserDefaults::resetForRoot(const Path& file) {
    // Taking m_writeMutex first waits for a running flush to finish, so it cannot save the old
    // values after the switch.
    std::lock_guard writeLock(m_writeMutex);
    std::lock_guard lock(m_mutex);
    m_file = file;
    m_persistent.clear();
    m_registered.clear();
    m_managed.clear();
    m_stamp = {};
    // Makes the next access read the new file. As that counts as a first load, observers are not
    // told of the values that changed through the switch.
    m_loaded = false;
    m_generation = m_writtenGeneration = 0;
    m_lastWriteFailed = false;
}

UserDefaults::Path UserDefaults::filePath() const {
    std::lock_guard lock(m_mutex);
    return m_file;
}

// ---- reading ----

UserDefaults::FileStamp UserDefaults::stampOf(const Path& file) {
    // A missing file gives the default stamp, which equals itself, so a store without a file is
    // not reloaded until one appears. The inode tells a file renamed into place from the old one
    // even when size and time agree. A time of 5 s and 7 ns becomes 5000000007.
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return {};
    return FileStamp{true, static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Value UserDefaults::effectiveLocked(std::string_view key) const {
    // The order of this array is the precedence. With 10 registered and 20 stored the answer is
    // 20, and a managed 30 would hide both.
    const ValueDictionary* domains[] = {&m_managed, &m_persistent, &m_registered};
    for (const ValueDictionary* domain : domains) {
        auto it = domain->find(key);
        if (it != domain->end())
            return it->second;
    }
    return Value();
}

ValueDictionary UserDefaults::effectiveDictionaryLocked() const {
    // Built from the weakest domain up, each overwriting the one before, so the result agrees with
    // effectiveLocked.
    ValueDictionary result = m_registered;
    for (const auto& [key, value] : m_persistent)
        result.insert_or_assign(key, value);
    for (const auto& [key, value] : m_managed)
        result.insert_or_assign(key, value);
    return result;
}

void UserDefaults::collectKeyLocked(const std::string& key, const Value& oldValue, const Value& newValue,
                                    std::vector<PendingCall>& pending) const {
    if (oldValue == newValue)
        return;
    // The entries are copied into pending, callback pointer included, so a call can run later
    // without any lock even if its observer has been removed from the registry.
    std::lock_guard lock(m_observers->mutex);
    for (const auto& [id, entry] : m_observers->entries) {
        if (entry.key == key)
            pending.push_back(PendingCall{entry, oldValue, newValue});
    }
}

void UserDefaults::collectChangesLocked(const ValueDictionary& oldEffective,
                                        std::vector<PendingCall>& pending) const {
    std::set<std::string> keys;
    {
        // The lock ends with this block because collectKeyLocked takes the same mutex, which is
        // not recursive.
        std::lock_guard lock(m_observers->mutex);
        for (const auto& [id, entry] : m_observers->entries)
            keys.insert(entry.key);
    }
    for (const auto& key : keys) {
        // Compares effective values: a stored value that changed behind a managed one yields no
        // call.
        auto it = oldEffective.find(key);
        collectKeyLocked(key, it == oldEffective.end() ? Value() : it->second, effectiveLocked(key), pending);
    }
}

void UserDefaults::refreshLocked(std::vector<PendingCall>& pending) const {
    if (m_file.empty()) {
        m_loaded = true;
        return;
    }
    // Taken before the file is read. If the file is replaced in between, the older stamp is kept
    // with the newer content, and the next access simply reads again.
    FileStamp stamp = stampOf(m_file);
    if (m_loaded && stamp == m_stamp)
        return;
    // Our own unwritten changes would be lost by a reload; the coming write
    // wins over the other process's, as the later writer.
    if (m_loaded && m_generation != m_writtenGeneration)
        return;
    ValueDictionary fresh;
    // When the file is gone, fresh stays empty, so deleting the file empties the persistent domain
    // at the next access.
    if (stamp.exists) {
        auto read = PropertyList::readDictionaryFile(m_file);
        if (!read) {
            logError("cannot read " + m_file.string() + ", keeping the values in memory: " +
                     read.error().debugDescription());
            // Remembering the stamp of an unreadable file keeps each later read from parsing it
            // and logging again; it is retried once the file changes.
            m_stamp = stamp;
            m_loaded = true;
            return;
        }
        fresh = std::move(*read);
    }
    ValueDictionary oldEffective;
    bool observe = false;
    // The first load is no change to report, and without observers the copy of all values is
    // spared.
    if (m_loaded) {
        std::lock_guard lock(m_observers->mutex);
        observe = !m_observers->entries.empty();
    }
    if (observe)
        oldEffective = effectiveDictionaryLocked();
    m_persistent = std::move(fresh);
    m_stamp = stamp;
    m_loaded = true;
    if (observe)
        collectChangesLocked(oldEffective, pending);
}

Value UserDefaults::objectForKey(std::string_view key) const {
    // Even a read can find changes made by another process. Their observers run on this thread,
    // after the lock is released, so they may call back into the store.
    std::vector<PendingCall> pending;
    Value value;
    {
        std::lock_guard lock(m_mutex);
        refreshLocked(pending);
        value = effectiveLocked(key);
    }
    notify(pending);
    return value;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    return objectForKey(key).stringValue();
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    return objectForKey(key).integerValue();
}

bool UserDefaults::boolForKey(std::string_view key) const {
    return objectForKey(key).boolValue();
}

double UserDefaults::doubleForKey(std::string_view key) const {
    return objectForKey(key).doubleValue();
}

std::optional<Date> UserDefaults::dateForKey(std::string_view key) const {
    return objectForKey(key).asDate();
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (auto data = value.asData())
        return std::move(*data);
    return std::nullopt;
}

std::optional<ValueArray> UserDefaults::arrayForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (auto array = value.asArray())
        return std::move(*array);
    return std::nullopt;
}

std::optional<ValueDictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (auto dict = value.asDictionary())
        return std::move(*dict);
    return std::nullopt;
}

ValueDictionary UserDefaults::dictionaryRepresentation() const {
    std::vector<PendingCall> pending;
    ValueDictionary result;
    {
        std::lock_guard lock(m_mutex);
        // Refresh and copy share one lock, so the result is one consistent state of all three
        // domains.
        refreshLocked(pending);
        result = effectiveDictionaryLocked();
    }
    notify(pending);
    return result;
}

ValueDictionary UserDefaults::managedDomain() const {
    std::lock_guard lock(m_mutex);
    return m_managed;
}

// ---- writing ----

void UserDefaults::change(const std::function<bool()>& mutate, const std::vector<std::string>& keys) {
    std::vector<PendingCall> pending;
    bool dirty;
    {
        std::lock_guard lock(m_mutex);
        // Refreshing first lets mutate work on the file's latest content, and keeps another
        // process's changes out of the "before" values taken next.
        refreshLocked(pending);
        std::vector<Value> before;
        before.reserve(keys.size());
        for (const auto& key : keys)
            before.push_back(effectiveLocked(key));
        dirty = mutate();
        // Both sides are effective values, so a write hidden by a managed value is saved but not
        // announced.
        for (std::size_t i = 0; i < keys.size(); ++i)
            collectKeyLocked(keys[i], before[i], effectiveLocked(keys[i]), pending);
        if (dirty)
            ++m_generation;
    }
    // Must come after m_mutex is released, since flush takes m_writeMutex first and then m_mutex.
    // If saving fails, the change stays in memory and a later flush or synchronize tries again.
    if (dirty)
        flush();
    notify(pending);
}

// Answers whether the persistent domain changed, which decides if the file is written. Removing an
// absent key changes nothing and costs no write.
bool UserDefaults::storeLocked(const std::string& key, Value value) {
    if (value.isNull())
        return m_persistent.erase(key) > 0;
    auto it = m_persistent.find(key);
    // An integer and a real compare equal but are stored differently.
    if (it != m_persistent.end() && it->second.type() == value.type() && it->second == value)
        return false;
    // The bytes are discarded; this only tests the value. Since flush serialises the whole
    // dictionary, one unsuitable value let in here would make every later save fail.
    if (auto valid = PropertyList::write(value); !valid) {
        logError("refused to store \"" + key + "\": " + valid.error().debugDescription());
        return false;
    }
    m_persistent.insert_or_assign(key, std::move(value));
    return true;
}

void UserDefaults::setObjectForKey(const Value& value, const std::string& key) {
    change([&] { return storeLocked(key, value); }, {key});
}

void UserDefaults::setObjectsForKeys(const ValueDictionary& values) {
    if (values.empty())
        return;
    std::vector<std::string> keys;
    keys.reserve(values.size());
    for (const auto& [key, value] : values)
        keys.push_back(key);
    change(
        [&] {
            bool changed = false;
            // storeLocked stands left of the "or" so that it runs for each key; the other way
            // round, the first change would skip the rest. A refused value does not stop the
            // others.
            for (const auto& [key, value] : values)
                changed = storeLocked(key, value) || changed;
            return changed;
        },
        keys);
}

void UserDefaults::update(const std::string& key, const std::function<Value(const Value& current)>& transform) {
    // transform gets the effective value but its result goes to the persistent domain: with a
    // registered 10 and nothing stored, adding one stores 11. It runs with m_mutex held, so a call
    // into this store would deadlock.
    change([&] { return storeLocked(key, transform(effectiveLocked(key))); }, {key});
}

void UserDefaults::registerDefaults(const ValueDictionary& defaults) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : defaults)
        keys.push_back(key);
    change(
        [&] {
            // Registering again replaces the same keys and keeps the others. Answering false means
            // no file write, yet observers still hear of keys whose effective value changed.
            for (const auto& [key, value] : defaults) {
                if (!value.isNull())
                    m_registered.insert_or_assign(key, value);
            }
            return false;
        },
        keys);
}

void UserDefaults::setManagedDomain(ValueDictionary values) {
    std::vector<std::string> keys;
    {
        std::lock_guard lock(m_mutex);
        // Takes the keys of both the old and the new domain, so observers also learn of values
        // that vanish: going from {a, b} to {b, c} checks a, b and c.
        std::set<std::string> all;
        for (const auto& [key, value] : m_managed)
            all.insert(key);
        for (const auto& [key, value] : values)
            all.insert(key);
        keys.assign(all.begin(), all.end());
    }
    change(
        [&] {
            m_managed = std::move(values);
            return false;
        },
        keys);
}

Result<void> UserDefaults::loadManagedConfigurationFile(const Path& file) {
    auto configuration = PropertyList::readDictionaryFile(file);
    if (!configuration)
        return configuration.error();
    // Starts from a copy of the current domain so that its other keys survive, because
    // setManagedDomain replaces everything.
    ValueDictionary domain = managedDomain();
    domain.insert_or_assign(kManagedConfigurationKey, Value(std::move(*configuration)));
    setManagedDomain(std::move(domain));
    return {};
}

bool UserDefaults::flush() {
    // Held to the end, so one thread writes at a time and an older snapshot cannot be renamed over
    // a newer one. m_mutex is taken only for the copy and the rename, so readers do not wait for
    // the disk.
    std::lock_guard writeLock(m_writeMutex);
    ValueDictionary snapshot;
    std::uint64_t generation;
    Path file;
    {
        std::lock_guard lock(m_mutex);
        if (m_file.empty()) {
            // With no file there is nothing to save, so the change counts as written and
            // synchronize does not ask for a retry.
            m_writtenGeneration = m_generation;
            m_lastWriteFailed = false;
            return true;
        }
        // A writer before us may have saved our change already.
        if (m_generation == m_writtenGeneration && !m_lastWriteFailed)
            return true;
        // The snapshot is copied together with its generation. If generation 5 is being written
        // while another thread makes change 6, only 5 is recorded as saved, and the flush for 6
        // still finds work.
        snapshot = m_persistent;
        generation = m_generation;
        file = m_file;
    }
    // Takes m_mutex itself, so it may be called only where that is not held; the rename branch
    // below sets the flag by hand for this reason.
    auto fail = [&](const std::string& reason) {
        logError("cannot save " + file.string() + ": " + reason);
        std::lock_guard lock(m_mutex);
        m_lastWriteFailed = true;
        return false;
    };
    auto bytes = PropertyList::write(Value(std::move(snapshot)));
    if (!bytes)
        return fail(bytes.error().debugDescription());
    Path folder = file.parent_path();
    if (auto made = FileManager::createDirectory(folder, true); !made)
        return fail(made.error().debugDescription());

    // Lies in the target's own folder because rename works only within one file system. The random
    // part keeps the temporary files of two processes apart.
    Path temporary = folder / ("." + file.filename().string() + ".tmp-" + UUID::random().uuidString());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(std::string("creating a temporary file: ") + std::strerror(errno));
    struct stat st;
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content. fstat comes last to catch the final size and time for the stamp.
    bool written = writeAll(fd, *bytes) && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
    // Saved at once, since close and unlink may overwrite errno. An error from close replaces it
    // only when all before had succeeded.
    int savedErrno = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        savedErrno = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return fail(std::strerror(savedErrno));
    }
    {
        std::lock_guard lock(m_mutex);
        if (file != m_file) {
            // The store was pointed elsewhere meanwhile; this content is stale.
            ::unlink(temporary.c_str());
            return true;
        }
        // Rename and stamp update share one hold of m_mutex. Otherwise a reader in between would
        // see an unknown stamp and take our own file for another process's.
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            int err = errno;
            ::unlink(temporary.c_str());
            m_lastWriteFailed = true;
            logError("cannot save " + file.string() + ": " + std::strerror(err));
            return false;
        }
        // The renamed file keeps the temporary file's inode, size and time.
        m_stamp = FileStamp{true, static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
        m_writtenGeneration = std::max(m_writtenGeneration, generation);
        m_lastWriteFailed = false;
    }
    // Flushing the folder makes the rename itself last through a power cut. Failure here is not
    // reported, as the new file is already in place.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool UserDefaults::synchronize() {
    std::vector<PendingCall> pending;
    bool needsWrite;
    {
        std::lock_guard lock(m_mutex);
        refreshLocked(pending);
        // Worked out after the refresh, which leaves unwritten changes in memory alone, so the
        // retry saves them over whatever the file holds now.
        needsWrite = m_lastWriteFailed || m_generation != m_writtenGeneration;
    }
    notify(pending);
    return needsWrite ? flush() : true;
}

// ---- observers ----

ObserverToken UserDefaults::addObserver(const std::string& key, Observer observer) {
    // One flag shared by the token, the registry entry and any copies in pending lists, so that
    // resetting the token also stops calls already gathered but not yet started.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_observers->mutex);
        id = m_observers->nextId++;
        m_observers->entries.emplace(id, ObserverEntry{key, std::make_shared<Observer>(std::move(observer)), alive});
    }
    // A weak pointer lets the registry go with its store; a token that lives longer then finds
    // nothing to remove.
    std::weak_ptr<ObserverRegistry> weakRegistry = m_observers;
    return ObserverToken([weakRegistry, id, alive] {
        alive->store(false);
        auto registry = weakRegistry.lock();
        if (!registry)
            return;
        std::shared_ptr<Observer> released; // destroyed outside the lock
        // Declared after released, so it unlocks before the callback is destroyed. Objects
        // captured by the callback may hold tokens of this store, whose removal needs the same
        // mutex.
        std::lock_guard lock(registry->mutex);
        if (auto it = registry->entries.find(id); it != registry->entries.end()) {
            released = std::move(it->second.callback);
            registry->entries.erase(it);
        }
    });
}

// Call this with no lock held, as observers may use the store. The flag is tested right before
// each call, so an observer that resets another's token stops that one's call later in the list.
void UserDefaults::notify(std::vector<PendingCall>& pending) const {
    for (auto& call : pending) {
        if (call.entry.alive->load())
            (*call.entry.callback)(call.oldValue, call.newValue);
    }
}

} // namespace base
