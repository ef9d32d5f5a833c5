#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "base/Result.h"
#include "docstore/Presence.h"
#include "docstore/Queries.h"
#include "docstore/Signatures.h"
#include "docstore/Sync.h"
#include "docstore/Transport.h"

namespace docstore {

class DeviceKey;
class StoreClosing;
class StoreCore;

// Every device of one operator shares the application id and the key.
// The key is held for the transport's handshake only: never logged, never
// written to the store's files. Each store's own site id is the public key
// of its device key, made at first open and kept in its folder
// (DeviceKey::kFileName).
struct Identity {
    std::string applicationId;
    std::string sharedKey;
};

// One peer-to-peer document store: a SQLite file under `directory`, the
// attachments beside it, and replication over the transport given. All work
// runs on the store's own serial queue; callers are never blocked.
class Store {
public:
    struct Options {
        Identity identity;
        std::filesystem::path directory;
        std::shared_ptr<base::Clock> clock;     // none: the system clock
        std::shared_ptr<Transport> transport;   // none: sync cannot start
        std::string deviceName;
    };

    static base::Result<std::unique_ptr<Store>> open(Options options);
    // Closes the store, as close() does, and waits until its files are
    // closed, so that its folder may go right after; the completions of what
    // it committed are on their queues by then. From a task of the store's
    // own queue it cannot wait: the files close once that task returned.
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& siteId() const;
    // Signs with this device's key and checks peers' signatures.
    Signatures signatures() const;
    void setDeviceName(std::string name);
    // Only one protocol generation exists here: the switch changes nothing.
    void disableLegacyProtocol() {}

    base::Result<void> startSync();
    void stopSync();
    bool isSyncActive() const;

    Queries& queries() { return m_queries; }
    Sync& sync() { return m_sync; }
    Presence& presence() { return m_presence; }

    // Synchronisation stops, and `done` runs on `deliverOn` once the database
    // and attachment files are closed, after every delivery the store made to
    // that queue. What was posted and has not started does nothing. The store
    // then answers every call as closed. Never blocks: from a task of the
    // store's own queue, the files close once that task returned.
    void close(base::DispatchQueue& deliverOn, std::function<void()> done);
    bool isClosed() const { return m_core == nullptr; }

    // Runs `done` on `queue` once every task posted to the store so far ran (tests).
    void whenIdle(base::DispatchQueue& queue, std::function<void()> done);

private:
    explicit Store(std::shared_ptr<StoreCore> core);

    std::shared_ptr<StoreCore> m_core; // none once closed
    std::string m_siteId;
    std::shared_ptr<const DeviceKey> m_key;
    std::shared_ptr<StoreClosing> m_closing; // outlives the core, to tell of its end
    Queries m_queries;
    Sync m_sync;
    Presence m_presence;
};

} // namespace docstore
