/*
 * Keeps keychain items in the desktop's Secret Service through libsecret's synchronous calls.
 * connect() must succeed first: it finds the bus, the service and an unlocked default collection,
 * and yields a backend that holds the connection, the scope and a cache. Lookups try the cache
 * before the service, while changes drop the cached entry first and refill it only after the
 * service has accepted them. Each operation that talks to the service runs under a Deadline, whose
 * cancellable turns a stalled call into an error. The cache has no lock, so calls on one backend
 * must not overlap.
 */
#include "sec/KeychainBackend.h"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <libsecret/secret.h>

#include "base/Base64.h"
#include "sec/Hex.h"

namespace sec {

namespace {

using ItemKey = std::pair<std::string, std::string>;

// Service, account and keychain together identify an item. The generic value is stored as a
// further attribute but left out of searches.
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kKeychainAttribute = "keychain";
constexpr const char* kGenericAttribute = "generic";

// Built once, on first use, and kept for the life of the process. Value initialisation zeroes the
// unused attribute slots, and libsecret takes the first null name as the end of the list.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema built{};
        built.name = KeychainSecretServiceBackend::kSchemaName;
        built.flags = SECRET_SCHEMA_NONE;
        const char* names[] = {kServiceAttribute, kAccountAttribute, kKeychainAttribute, kGenericAttribute};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            built.attributes[i].name = names[i];
            built.attributes[i].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        }
        return built;
    }();
    return &s;
}

// The deleters here and below need no null check, because unique_ptr does not call its deleter for
// a null pointer.
struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

// Frees the list and also drops one reference on each element, so it suits only lists that own
// their elements.
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Cancels the calls given its cancellable once the time-out has passed. The
// synchronous libsecret calls wait on D-Bus (and on prompts) for as long as
// the other side takes; this puts an upper bound on that.
class Deadline {
public:
    // The thread uses the mutex, the condition variable and the flag, so it is started in the
    // constructor's body, when they all exist. The predicate guards against spurious wake-ups:
    // wait_for returns false only if m_done is still unset when the time is up.
    explicit Deadline(std::chrono::milliseconds timeout) : m_cancellable(g_cancellable_new()) {
        m_thread = std::thread([this, timeout] {
            bool expired = false;
            {
                std::unique_lock lock(m_mutex);
                expired = !m_cv.wait_for(lock, timeout, [this] { return m_done; });
            }
            if (expired) {
                g_cancellable_cancel(m_cancellable.get());
            }
        });
    }
    // Ends the wait early: a call that took 20 ms of 5000 does not hold its caller for the rest.
    // Joining before the members are destroyed keeps the thread from using them afterwards.
    ~Deadline() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }
    // The thread holds a pointer to this object, so it must not be copied.
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable.get(); }
    // Becomes true when the timer fires, even if the call had just finished. It is therefore
    // consulted only after a call has failed.
    bool expired() const { return g_cancellable_is_cancelled(m_cancellable.get()); }

private:
    GRef<GCancellable> m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

// Maps a failed call to a keychain status. The deadline is checked first because a cancelled call
// comes back as a G_IO_ERROR, which would otherwise be reported as an unreachable service. error
// may be null.
base::Error serviceError(const GErrorPtr& error, const Deadline& deadline, std::chrono::milliseconds timeout,
                         const std::string& what) {
    if (deadline.expired()) {
        return keychainError(Keychain::kNotAvailable, "The desktop's Secret Service did not answer within " +
                                                          std::to_string(timeout.count()) + " ms (" + what + ").");
    }
    std::string message = error ? error->message : "no reason given";
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        return keychainError(Keychain::kInteractionNotAllowed, "The desktop keyring is locked (" + what + "): " + message);
    }
    if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) {
        return keychainError(Keychain::kNotAvailable,
                             "The desktop's Secret Service cannot be reached (" + what + "): " + message);
    }
    return keychainError(Keychain::kIOError, "The desktop's Secret Service failed (" + what + "): " + message);
}

// GLib looks for the session bus in DBUS_SESSION_BUS_ADDRESS and then at
// $XDG_RUNTIME_DIR/bus; with neither there is no bus to ask, and nothing is
// tried that might start one.
bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set but empty counts as not set.
    if (address && *address) {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        return false;
    }
    struct stat st {};
    std::string socket = std::string(runtime) + "/bus";
    // The path must be a socket; an ordinary file of that name does not count as a bus.
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// True for valid UTF-8 without zero bytes. Attributes are handed over as C strings, so a name such
// as "a", zero, "b" would be cut to "a" and could match another item. The empty string passes.
bool isText(const std::string& s) { return g_utf8_validate_len(s.data(), s.size(), nullptr); }

} // namespace

struct KeychainSecretServiceBackend::State {
    GRef<SecretService> service;
    std::string scope;
    std::chrono::milliseconds timeout;
    // Items as last read or written here; what other processes change is
    // seen by the next keychain opened.
    std::map<ItemKey, std::optional<KeychainItem>> cache;

    // The table borrows its strings and frees nothing, so service, account and this state must
    // outlive it. The generic value is left out so that an item is found whatever its generic
    // value is.
    HashTablePtr lookupAttributes(const std::string& service, const std::string& account) const {
        HashTablePtr attrs(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(attrs.get(), const_cast<char*>(kServiceAttribute), const_cast<char*>(service.c_str()));
        g_hash_table_insert(attrs.get(), const_cast<char*>(kAccountAttribute), const_cast<char*>(account.c_str()));
        g_hash_table_insert(attrs.get(), const_cast<char*>(kKeychainAttribute), const_cast<char*>(scope.c_str()));
        return attrs;
    }

    // The first matching item, unlocked; none when there is none.
    base::Result<GRef<SecretItem>> searchItem(const std::string& service, const std::string& account, bool loadSecret,
                                              const Deadline& deadline) {
        auto attrs = lookupAttributes(service, account);
        GError* raw = nullptr;
        // Without SECRET_SEARCH_ALL the service returns at most one match. Secrets are loaded only
        // on request, as store() needs just the item itself.
        int flags = SECRET_SEARCH_UNLOCK | (loadSecret ? SECRET_SEARCH_LOAD_SECRETS : 0);
        GList* found = secret_service_search_sync(this->service.get(), schema(), attrs.get(),
                                                  static_cast<SecretSearchFlags>(flags), deadline.cancellable(), &raw);
        GErrorPtr error(raw);
        ItemListPtr items(found);
        if (error) {
            return serviceError(error, deadline, timeout, "search");
        }
        // An empty GList is a null pointer, so no match without an error ends up here.
        if (!items) {
            return GRef<SecretItem>();
        }
        // The list drops its own reference when this function returns, so the result takes one of
        // its own.
        return GRef<SecretItem>(SECRET_ITEM(g_object_ref(items->data)));
    }
};

KeychainSecretServiceBackend::KeychainSecretServiceBackend(std::unique_ptr<State> state) : m_state(std::move(state)) {}

KeychainSecretServiceBackend::~KeychainSecretServiceBackend() = default;

base::Result<std::unique_ptr<KeychainSecretServiceBackend>> KeychainSecretServiceBackend::connect(
    const std::string& scope, std::chrono::milliseconds timeout, std::chrono::milliseconds unlockTimeout) {
    if (!sessionBusConfigured()) {
        return keychainError(Keychain::kNotAvailable, "No session bus is running, so there is no Secret Service.");
    }
    // One time limit covers the bus, the service and the collection lookup together, not each of
    // them separately.
    Deadline deadline(timeout);
    GError* raw = nullptr;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &raw));
    GErrorPtr error(raw);
    if (!bus) {
        return serviceError(error, deadline, timeout, "session bus");
    }
    // The app may outlive the bus of the session it started in; losing the
    // bus must not end the process, which GLib's default for it would do.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

    auto state = std::make_unique<State>();
    // Attribute values must be text, but a scope made from a file path may hold any bytes; such a
    // scope is stored in hex behind a prefix.
    state->scope = isText(scope) ? scope : "hex:" + hexString(base::byteView(scope));
    state->timeout = timeout;
    // GLib expects the error pointer to be null before each call, so it is cleared whenever it is
    // used again.
    raw = nullptr;
    state->service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw));
    error.reset(raw);
    if (!state->service) {
        return serviceError(error, deadline, timeout, "connect");
    }
    raw = nullptr;
    GRef<SecretCollection> collection(secret_collection_for_alias_sync(
        state->service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &raw));
    error.reset(raw);
    if (error) {
        return serviceError(error, deadline, timeout, "default keyring");
    }
    // A missing default collection is not an error to libsecret: it returns null with no error
    // set, which is why this is checked separately.
    if (!collection) {
        return keychainError(Keychain::kNotAvailable, "The desktop's Secret Service has no default keyring.");
    }
    if (secret_collection_get_locked(collection.get())) {
        // Unlocking may wait for the user to type a password, so it gets its own, usually longer
        // limit. The first deadline may run out meanwhile without effect, as no later call uses
        // it.
        Deadline unlockDeadline(unlockTimeout);
        // This list only borrows the collection, so it is released with g_list_free; the list of
        // unlocked objects owns its elements and goes to ItemListPtr.
        GList* objects = g_list_append(nullptr, collection.get());
        GList* unlocked = nullptr;
        raw = nullptr;
        secret_service_unlock_sync(state->service.get(), objects, unlockDeadline.cancellable(), &unlocked, &raw);
        g_list_free(objects);
        ItemListPtr unlockedList(unlocked);
        error.reset(raw);
        // Running out of time is reported as kNotAvailable, and other failures as
        // kInteractionNotAllowed. A dismissed prompt can leave no error and an empty list, so the
        // list is checked as well.
        if (error && unlockDeadline.expired()) {
            return serviceError(error, unlockDeadline, unlockTimeout, "unlock");
        }
        if (error || !unlockedList) {
            return keychainError(Keychain::kInteractionNotAllowed,
                                 std::string("The desktop's default keyring stays locked") +
                                     (error ? std::string(": ") + error->message : std::string(".")));
        }
    }
    // The constructor is private, so make_unique cannot call it.
    return std::unique_ptr<KeychainSecretServiceBackend>(new KeychainSecretServiceBackend(std::move(state)));
}

base::Result<std::optional<KeychainItem>> KeychainSecretServiceBackend::find(const std::string& service,
                                                                             const std::string& account) {
    ItemKey key{service, account};
    // A cached entry without a value means the item is known to be absent, which also saves a call
    // to the service.
    if (auto it = m_state->cache.find(key); it != m_state->cache.end()) {
        return it->second;
    }
    if (!isText(service) || !isText(account)) {
        return std::optional<KeychainItem>();  // such an item cannot have been stored here
    }
    Deadline deadline(m_state->timeout);
    auto item = m_state->searchItem(service, account, true, deadline);
    if (!item) {
        return item.error();
    }
    // Two levels are tested: the Result above tells whether the search worked, and the pointer in
    // it whether an item was found.
    if (!*item) {
        m_state->cache[key] = std::nullopt;
        return std::optional<KeychainItem>();
    }
    // Null when the secret was not loaded, as happens if the item stayed locked through the
    // search. This is not cached, so the next call asks again.
    SecretValuePtr value(secret_item_get_secret(item->get()));
    if (!value) {
        return keychainError(Keychain::kInteractionNotAllowed, "The desktop keyring holding the item is locked.");
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The length is passed explicitly, so a secret containing zero bytes is kept whole.
    KeychainItem found{service, account, std::string(bytes, length), {}};
    HashTablePtr attrs(secret_item_get_attributes(item->get()));
    if (auto* generic = static_cast<const char*>(g_hash_table_lookup(attrs.get(), kGenericAttribute))) {
        // A value that does not decode reads as empty, just like a missing one; the secret is
        // still returned.
        found.generic = base::Base64::decode(generic).value_or(base::Data{});
    }
    m_state->cache[key] = found;
    return std::optional<KeychainItem>(std::move(found));
}

base::Result<void> KeychainSecretServiceBackend::store(const KeychainItem& item) {
    if (!isText(item.service) || !isText(item.account)) {
        return keychainError(Keychain::kParamError, "The Secret Service keeps only items whose service and account are text.");
    }
    ItemKey key{item.service, item.account};
    // Whatever happens below, the stored state is known only once it worked.
    m_state->cache.erase(key);

    // The search and the writes that follow share this one limit.
    Deadline deadline(m_state->timeout);
    auto existing = m_state->searchItem(item.service, item.account, false, deadline);
    if (!existing) {
        return existing.error();
    }
    // The content type records whether the secret is text; find() does not look at it and returns
    // the bytes either way.
    SecretValuePtr value(secret_value_new(item.secret.data(), static_cast<gssize>(item.secret.size()),
                                          isText(item.secret) ? "text/plain" : "application/octet-stream"));
    // Attributes hold only text, so the generic bytes are stored as Base64. The string must live
    // as long as attrs, which keeps just a pointer to it.
    std::string generic = base::Base64::encode(base::ByteView(item.generic));
    auto attrs = m_state->lookupAttributes(item.service, item.account);
    g_hash_table_insert(attrs.get(), const_cast<char*>(kGenericAttribute), const_cast<char*>(generic.c_str()));
    GError* raw = nullptr;
    if (*existing) {
        // Changed in place: storing anew with a changed generic attribute
        // would leave the old item beside the new one.
        secret_item_set_secret_sync(existing->get(), value.get(), deadline.cancellable(), &raw);
        GErrorPtr error(raw);
        if (error) {
            return serviceError(error, deadline, m_state->timeout, "write");
        }
        HashTablePtr old(secret_item_get_attributes(existing->get()));
        auto* oldGeneric = static_cast<const char*>(g_hash_table_lookup(old.get(), kGenericAttribute));
        // Skips a second call when the generic value is unchanged. When it differs, the whole
        // attribute set is sent, including the three identifying ones, because the call replaces
        // all attributes. If it fails, the new secret is already stored, and the dropped cache
        // entry makes the next find() read the real state.
        if (!oldGeneric || generic != oldGeneric) {
            raw = nullptr;
            secret_item_set_attributes_sync(existing->get(), schema(), attrs.get(), deadline.cancellable(), &raw);
            error.reset(raw);
            if (error) {
                return serviceError(error, deadline, m_state->timeout, "write attributes");
            }
        }
    } else {
        // The label is for people looking through their keyring; searches here go by attributes,
        // not by label.
        std::string label = item.service + " (" + item.account + ")";
        secret_service_store_sync(m_state->service.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.get(), deadline.cancellable(), &raw);
        GErrorPtr error(raw);
        if (error) {
            return serviceError(error, deadline, m_state->timeout, "add");
        }
    }
    m_state->cache[key] = item;
    return {};
}

base::Result<bool> KeychainSecretServiceBackend::erase(const std::string& service, const std::string& account) {
    // store() refuses such names, so there is nothing to delete, and this is reported as absent,
    // not as an error.
    if (!isText(service) || !isText(account)) {
        return false;
    }
    ItemKey key{service, account};
    // Dropped before the call, so that a failed or timed-out delete leaves no stale answer behind.
    m_state->cache.erase(key);
    Deadline deadline(m_state->timeout);
    auto attrs = m_state->lookupAttributes(service, account);
    GError* raw = nullptr;
    gboolean removed = secret_service_clear_sync(m_state->service.get(), schema(), attrs.get(), deadline.cancellable(), &raw);
    GErrorPtr error(raw);
    if (error) {
        return serviceError(error, deadline, m_state->timeout, "delete");
    }
    // Absence is recorded whether an item was deleted or none existed; only the return value tells
    // the two apart.
    m_state->cache[key] = std::nullopt;
    return removed != FALSE;
}

} // namespace sec
