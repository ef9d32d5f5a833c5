#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/DispatchQueue.h"
#include "docstore/Engine.h"
#include "docstore/LiveQuery.h"
#include "docstore/Queries.h"
#include "docstore/Replicator.h"
#include "docstore/Store.h"

namespace sec {
class Digest;
}

namespace docstore {

// Told once the core has closed its database and attachment files, on
// whichever thread let it go last. The Store keeps it past the core, to
// wait for that or be told.
class StoreClosing {
public:
    // Runs `done` on `queue` once closed (at once, if it is already):
    // after every delivery the core made to that queue.
    void whenClosed(std::shared_ptr<base::DispatchQueue> queue, std::function<void()> done);
    // Blocks until closed. Never from the store's queue.
    void wait();
    void markClosed();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    std::vector<std::pair<std::shared_ptr<base::DispatchQueue>, std::function<void()>>> m_waiting;
};

// The state behind a Store and its facades. Everything but the atomics and
// the queue is touched only on `queue`, the store's one sequence: the engine
// is its file's single writer, and no lock is held while a handler runs.
// Tasks hold the core weakly; once the Store is gone they do nothing.
//
// Writes commit in groups. Statements that follow each other on the queue
// share one write transaction, committed when no task of the store waits
// behind them, after kMaxBatchStatements statements, or after
// kMaxBatchDuration, whichever comes first; any other task (a peer's
// message, an observer's registration, an attachment) commits first, so
// that peers and observers only ever see committed changes.
//
// What a write's completion means is unchanged by the grouping: it runs
// after the commit that holds the write, so a write reported done is in the
// store's file (WAL, synchronous=NORMAL: it survives the app's crash; a
// power loss may take the last commits, as it could before). A commit that
// fails fails every write of its group, and none of them is kept. Observers
// get the whole result once after each commit, and peers hear of the
// changes then. Completions keep the order of their statements. An
// observer's result is held and brought up to date from the documents each
// commit wrote, read again by id: a whole read only comes first, or after a
// commit that wrote too many of them.
class StoreCore : public std::enable_shared_from_this<StoreCore> {
public:
    static constexpr std::int64_t kMaxAttachmentBytes = 4LL * 1024 * 1024 * 1024;
    // Bounds of one group commit: how long a completion may wait for the
    // statements queued behind it, and how large the transaction (and the
    // WAL it grows) may get. A burst of 10,000 upserts then costs 10 commits
    // rather than 10,000, which is where its time went.
    static constexpr std::size_t kMaxBatchStatements = 1000;
    static constexpr std::chrono::milliseconds kMaxBatchDuration{50};

    struct ObserverState {
        Statement statement;
        Value::Map args;
        std::shared_ptr<base::DispatchQueue> deliverOn;
        std::function<void(const QueryResult&)> handler;
        std::atomic<bool> cancelled{false};
        std::unique_ptr<LiveQuery> live; // on the queue, from the first delivery
    };
    struct PresenceState {
        std::function<void(const PresenceGraph&)> handler;
        std::atomic<bool> stopped{false};
    };
    struct FetchSubscriber {
        std::shared_ptr<base::DispatchQueue> deliverOn;
        std::function<void(const FetchEvent&)> handler;
        std::atomic<bool> stopped{false};
    };
    // Bytes arrive in order on a link: `received` is the partial file's
    // length and `digest` the SHA-256 of those bytes, taken as they are
    // written; `requested` is how far the bytes asked of `link` reach.
    struct Fetch {
        AttachmentToken token;
        std::vector<std::shared_ptr<FetchSubscriber>> subscribers;
        std::optional<LinkId> link;
        bool ranged = false; // the link's peer takes range requests (wire::BlobGet)
        std::set<LinkId> tried;
        std::int64_t received = 0;
        std::int64_t requested = 0;
        std::shared_ptr<sec::Digest> digest;
    };
    // How far ahead of what arrived one fetch asks, and how many bytes the
    // fetches from one peer together may have asked of it and not received:
    // what a peer queues for us stays bounded however many attachments are
    // fetched.
    static constexpr std::int64_t kFetchWindowBytes = 2 * 1024 * 1024;
    static constexpr std::int64_t kMaxFetchBytesInFlight = 16 * 1024 * 1024;
    // Attachment files kept open while peers read them, so that a fetch's
    // ranges do not open the file again each time.
    static constexpr std::size_t kMaxOpenBlobs = 16;

    StoreCore(Store::Options options, std::shared_ptr<const DeviceKey> key, std::unique_ptr<Engine> engine);
    // Commits what is still open, hands its completions on, closes the files
    // and tells `closing()`.
    ~StoreCore();

    // Posts work to the store's queue; it runs only while the core lives.
    void post(std::function<void(StoreCore&)> work);
    // A statement to run on the queue, in its place among the posted work.
    // Statements posted one after another, with no other work between them,
    // ride in one task: a burst of writes is one hand-over to the queue,
    // not one each.
    struct QueuedStatement {
        std::string text;
        Value::Map args;
        std::shared_ptr<base::DispatchQueue> deliverOn;
        std::function<void(base::Result<QueryResult>)> completion;
    };
    void postStatement(QueuedStatement statement);
    // Any thread: takes the file in (read and linked or copied) on a queue of
    // its own, then records it and completes on the store's queue.
    void makeAttachment(const std::filesystem::path& path, std::map<std::string, std::string> metadata,
                        std::shared_ptr<base::DispatchQueue> deliverOn,
                        std::function<void(base::Result<AttachmentToken>)> completion);

    // On the queue:
    // The statement's text and arguments go back with its completion, to
    // be freed on the caller's queue rather than on the store's.
    void runStatement(QueuedStatement statement);
    void addObserver(std::shared_ptr<ObserverState> observer);
    void changeSubscription(const std::string& collection, int delta);
    void addPresenceObserver(std::shared_ptr<PresenceState> observer);
    void removePresenceObserver(const std::shared_ptr<PresenceState>& observer);
    void startFetch(const AttachmentToken& token, std::shared_ptr<FetchSubscriber> subscriber);
    void stopFetch(const std::string& id, const std::shared_ptr<FetchSubscriber>& subscriber);
    // The transport is started and stopped on the caller's thread, right
    // after the replicator's start is queued (or right before its stop), so
    // that no link reported in between is missed: its report queues behind.
    void makeListener();
    void startTransport();
    void stopTransport();
    bool hasTransport() const { return m_options.transport != nullptr; }
    void startReplication();
    void stopReplication();
    PresenceGraph presenceGraph() const;
    void setDeviceName(const std::string& name);

    const std::string& siteId() const { return m_siteId; }
    const std::shared_ptr<const DeviceKey>& deviceKey() const { return m_key; }
    std::shared_ptr<base::DispatchQueue> queue() const { return m_queue; }
    const std::shared_ptr<StoreClosing>& closing() const { return m_closing; }
    std::atomic<bool> syncActive{false};
    std::string deviceName; // on the queue

private:
    class Listener;

    // Commits the open batch, then delivers its completions, observers' results
    // and tells peers.
    void commitBatch(bool notify = true);
    void collectionsChanged(const std::set<std::string>& touched);
    // The observer's result after a commit that changed `changed` of its
    // collection (read again by id and applied to the held result), or read
    // whole (none: the first delivery, or too many changed).
    void deliver(const std::shared_ptr<ObserverState>& observer, const Engine::ChangedRows* changed = nullptr);
    void peersChanged();
    void tryNextPeer(Fetch& fetch);
    // Asks the fetches' peers for more bytes, within the window and the budget.
    void requestMore();
    static void forgetRequests(Fetch& fetch) { fetch.requested = fetch.received; }
    void finishFetch(const std::string& id, const FetchEvent& event);
    void blobPart(LinkId link, const wire::BlobPart& part);
    void blobNone(LinkId link, const std::string& id);
    // Off the queue (they touch no state but the store's folder): the file
    // under its SHA-256 in attachments/, not yet recorded.
    base::Result<AttachmentToken> takeIn(const std::filesystem::path& path,
                                         std::map<std::string, std::string> metadata) const;
    // Takes the file into the store by a second name when it can (none: copy
    // it; `metadata` is then left as it was).
    std::optional<base::Result<AttachmentToken>> linkAttachment(const std::filesystem::path& path,
                                                                std::map<std::string, std::string>& metadata) const;
    std::optional<std::pair<std::string, std::int64_t>> readBlob(const std::string& id, std::int64_t offset,
                                                                 std::int64_t max);
    std::filesystem::path blobPath(const std::string& id) const;
    std::filesystem::path partPath(const std::string& id) const;
    static void emit(const std::shared_ptr<FetchSubscriber>& s, FetchEvent event);

    std::shared_ptr<StoreClosing> m_closing = std::make_shared<StoreClosing>();
    Store::Options m_options;
    std::shared_ptr<const DeviceKey> m_key;
    std::string m_siteId;
    std::shared_ptr<base::DispatchQueue> m_queue;
    std::shared_ptr<base::DispatchQueue> m_copyQueue; // copies attachments in
    std::unique_ptr<Engine> m_engine;
    std::shared_ptr<Listener> m_listener;
    std::shared_ptr<Replicator> m_replicator;
    std::vector<std::weak_ptr<ObserverState>> m_observers;
    std::map<std::string, int> m_subscriptions;
    std::vector<std::shared_ptr<PresenceState>> m_presenceObservers;
    std::map<std::string, Fetch> m_fetches;
    struct OpenBlob {
        int fd = -1;
        std::int64_t size = 0;
        std::uint64_t used = 0;
        OpenBlob() = default;
        OpenBlob(const OpenBlob&) = delete;
        OpenBlob& operator=(const OpenBlob&) = delete;
        ~OpenBlob();
    };
    std::map<std::string, OpenBlob> m_openBlobs;
    std::uint64_t m_openBlobUses = 0;

    struct PendingCompletion {
        std::shared_ptr<base::DispatchQueue> deliverOn;
        std::function<void(base::Result<QueryResult>)> completion;
        base::Result<QueryResult> result;
        bool wrote = false; // its result stands only if the commit succeeds
        QueuedStatement spent; // its text and arguments, freed where it is told
    };
    // Tasks posted and not yet started: none left means the batch commits.
    std::atomic<std::size_t> m_queued{0};
    // Posting, from any thread. `m_openRun` gathers the statements posted
    // since the last other work, until its task starts and takes them;
    // `m_posts` counts the tasks posted, `m_openRunPost` is the run's.
    using StatementRun = std::vector<QueuedStatement>;
    void postLocked(std::function<void(StoreCore&)> work);
    std::mutex m_postMutex;
    std::uint64_t m_posts = 0;
    std::shared_ptr<StatementRun> m_openRun;
    std::uint64_t m_openRunPost = 0;
    std::vector<PendingCompletion> m_pending;
    std::set<std::string> m_batchTouched;
    std::chrono::steady_clock::time_point m_batchStarted;
};

} // namespace docstore
