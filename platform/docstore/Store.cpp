/*
 * Public face of the document store: opens and closes it, and turns calls made on the caller's
 * thread into tasks for the serial queue of a shared StoreCore. The Store holds the core strongly,
 * while the query, sync and presence parts lock a weak reference for each call, so resetting
 * m_core is what closes the store, once tasks under way let go of it. From then on those parts
 * find no core and answer as closed. Results travel back on the queue the caller names, except
 * presence, whose handlers run on the store's own queue.
 */
#include "docstore/Store.h"

#include <fstream>
#include <sstream>

#include "docstore/DeviceKey.h"
#include "docstore/Errors.h"
#include "docstore/StoreCore.h"

namespace docstore {

namespace {

// Keeps the caller's queue alive until the deliveries made to it have run. The queue must already
// be owned by a shared_ptr, or shared_from_this() throws.
std::shared_ptr<base::DispatchQueue> shared(base::DispatchQueue& queue) { return queue.shared_from_this(); }

} // namespace

// Each step needs the one before: the key is kept in the directory, the engine takes its site id
// from the key, and the core takes over all three. Options are moved only after the engine has had
// its path and clock.
base::Result<std::unique_ptr<Store>> Store::open(Options options) {
    if (options.directory.empty()) return makeError(ErrorCode::BadArgument, "the store needs a directory");
    std::error_code ec;
    std::filesystem::create_directories(options.directory / "attachments" / "partial", ec);
    if (ec) return makeError(ErrorCode::Storage, "cannot make the store's directory: " + ec.message());
    // The site id is the device key's: a store of an earlier build, whose
    // site id was random, takes the key's at this open. Its documents stay;
    // its peers, which know it under the old id, pull its log once more.
    auto key = DeviceKey::loadOrCreate(options.directory / DeviceKey::kFileName);
    if (!key) return key.error();
    auto engine = Engine::open({options.directory / "store.sqlite", (*key)->siteId(), options.clock});
    if (!engine) return engine.error();
    auto core = std::make_shared<StoreCore>(std::move(options), std::move(*key), std::move(*engine));
    // The listener keeps a weak_from_this() of the core, which is empty inside the core's
    // constructor, so it is made once the shared_ptr exists.
    core->makeListener();
    return std::unique_ptr<Store>(new Store(std::move(core)));
}

// Site id, key and closing state are copied out of the core so that they still serve after it is
// gone. The initialisers read m_core, so it must stay declared before them.
Store::Store(std::shared_ptr<StoreCore> core)
    : m_core(std::move(core)), m_siteId(m_core->siteId()), m_key(m_core->deviceKey()), m_closing(m_core->closing()),
      m_queries(m_core), m_sync(m_core), m_presence(m_core) {}

Store::~Store() {
    if (!m_core) return; // closed already: its owner is told
    stopSync();
    // Read before the reset, while there is still a core to ask. Waiting on the store's own queue
    // would never end, since the task that is running holds the core whose end is awaited.
    const bool onItsQueue = m_core->queue()->isCurrent();
    // A task that runs now holds the core; it closes the files when it
    // returns, and what is queued behind it does nothing.
    m_core.reset();
    if (!onItsQueue) m_closing->wait();
}

// May be called again: a later call only adds its own callback, which is queued at once if the
// files are closed already.
void Store::close(base::DispatchQueue& deliverOn, std::function<void()> done) {
    auto target = shared(deliverOn);
    if (!m_core) {
        if (done) m_closing->whenClosed(std::move(target), std::move(done));
        return;
    }
    stopSync();
    // Registered before the reset, because dropping the last reference runs the core's destructor
    // right here, and that is what queues the callbacks.
    if (done) m_closing->whenClosed(std::move(target), std::move(done));
    m_core.reset();
}

const std::string& Store::siteId() const { return m_siteId; }

Signatures Store::signatures() const { return Signatures(m_key); }

void Store::setDeviceName(std::string name) {
    if (!m_core) return;
    m_core->post([name = std::move(name)](StoreCore& c) { c.setDeviceName(name); });
}

base::Result<void> Store::startSync() {
    if (!m_core) return makeError(ErrorCode::Closed, "the store is closed");
    if (!m_core->hasTransport()) return makeError(ErrorCode::Closed, "the store has no transport");
    // The exchange lets one of several callers through; the others return success without starting
    // anything twice.
    if (m_core->syncActive.exchange(true)) return {};
    // Posted before the transport starts, so the replicator is in place when the first link is
    // reported: a link event that finds no replicator is dropped.
    m_core->post([](StoreCore& c) { c.startReplication(); });
    m_core->startTransport();
    return {};
}

void Store::stopSync() {
    if (!m_core || !m_core->syncActive.exchange(false)) return;
    // The reverse of the start: the transport stops first, then the replicator goes, behind the
    // events already queued for it.
    m_core->stopTransport();
    m_core->post([](StoreCore& c) { c.stopReplication(); });
}

bool Store::isSyncActive() const { return m_core && m_core->syncActive; }

void Store::whenIdle(base::DispatchQueue& queue, std::function<void()> done) {
    auto target = shared(queue);
    if (!m_core) {
        m_closing->whenClosed(std::move(target), std::move(done));
        return;
    }
    // Queued directly and not through post(), so it does not count as waiting work: the last task
    // before it still commits its batch before `done` is handed over. Attachments still being read
    // on the copy queue are not waited for.
    m_core->queue()->async([target, done = std::move(done)] { target->async(done); });
}

// --- Queries ---

void Queries::execute(const std::string& query, Value::Map args, base::DispatchQueue& deliverOn,
                      std::function<void(base::Result<QueryResult>)> completion) {
    auto target = shared(deliverOn);
    auto core = m_core.lock();
    if (!core) {
        target->async([completion = std::move(completion)] {
            completion(makeError(ErrorCode::Closed, "the store is closed"));
        });
        return;
    }
    // The text is not parsed here, so a bad statement is reported through the completion.
    // Statements posted back to back can share one run and one commit.
    core->postStatement({query, std::move(args), std::move(target), std::move(completion)});
}

base::Result<std::unique_ptr<QueryObserver>> Queries::registerObserver(const std::string& query,
                                                                       const Value::Map& args,
                                                                       base::DispatchQueue& deliverOn,
                                                                       std::function<void(const QueryResult&)> handler) {
    auto statement = parseStatement(query);
    if (!statement) return statement.error();
    if (statement->kind != Statement::Kind::Select)
        return makeError(ErrorCode::BadStatement, "an observer takes a SELECT statement");
    // Checked now because a later delivery that fails to execute is dropped silently. "WHERE f =
    // :a" with only "b" given is refused here as "missing argument :a".
    for (const auto& c : statement->where)
        for (const auto& a : c.args)
            if (!args.count(a)) return makeError(ErrorCode::BadArgument, "missing argument :" + a);
    auto core = m_core.lock();
    if (!core) return makeError(ErrorCode::Closed, "the store is closed");
    auto state = std::make_shared<StoreCore::ObserverState>();
    state->statement = std::move(*statement);
    state->args = args;
    state->deliverOn = shared(deliverOn);
    state->handler = std::move(handler);
    core->post([state](StoreCore& c) { c.addObserver(state); });
    // The handle owns the state; the store holds it weakly, so dropping the
    // handle ends the observer even before cancel() is called.
    return std::make_unique<QueryObserver>([state] { state->cancelled = true; });
}

void Queries::newAttachment(const std::filesystem::path& path, std::map<std::string, std::string> metadata,
                            base::DispatchQueue& deliverOn,
                            std::function<void(base::Result<AttachmentToken>)> completion) {
    auto target = shared(deliverOn);
    auto core = m_core.lock();
    if (!core) {
        target->async([completion = std::move(completion)] {
            completion(makeError(ErrorCode::Closed, "the store is closed"));
        });
        return;
    }
    // Not posted: makeAttachment reads the file on the copy queue and itself posts the record back
    // to the store's queue.
    core->makeAttachment(path, std::move(metadata), std::move(target), std::move(completion));
}

std::unique_ptr<AttachmentFetcher> Queries::fetchAttachment(const AttachmentToken& token,
                                                            base::DispatchQueue& deliverOn,
                                                            std::function<void(const FetchEvent&)> handler) {
    auto subscriber = std::make_shared<StoreCore::FetchSubscriber>();
    subscriber->deliverOn = shared(deliverOn);
    subscriber->handler = std::move(handler);
    auto core = m_core.lock();
    if (!core) {
        subscriber->deliverOn->async([subscriber] {
            subscriber->handler(FetchFailed{makeError(ErrorCode::Closed, "the store is closed")});
        });
        return std::make_unique<AttachmentFetcher>([] {});
    }
    // Posted before the handle exists, so a stop always runs behind its start.
    core->post([token, subscriber](StoreCore& c) { c.startFetch(token, subscriber); });
    std::weak_ptr<StoreCore> weak = core;
    return std::make_unique<AttachmentFetcher>([weak, subscriber, id = token.id] {
        // Set at once, so events already queued for delivery are dropped when they run; the posted
        // stopFetch then removes the subscriber, and ends the transfer if it was the last.
        subscriber->stopped = true;
        if (auto c = weak.lock()) c->post([subscriber, id](StoreCore& core) { core.stopFetch(id, subscriber); });
    });
}

base::Result<std::string> FetchCompleted::data() const {
    std::ifstream in(filePath, std::ios::binary);
    if (!in) return makeError(ErrorCode::Storage, "cannot read the attachment");
    std::ostringstream s;
    // An empty file inserts nothing and sets failbit on s, but str() still gives the empty string,
    // which is its content.
    s << in.rdbuf();
    return s.str();
}

// --- Sync ---

base::Result<std::unique_ptr<Subscription>> Sync::registerSubscription(const std::string& query,
                                                                        const Value::Map&) {
    auto statement = parseStatement(query);
    if (!statement) return statement.error();
    if (!statement->isWholeCollection())
        return makeError(ErrorCode::BadStatement, "a subscription takes SELECT * FROM a collection");
    auto core = m_core.lock();
    if (!core) return makeError(ErrorCode::Closed, "the store is closed");
    std::string collection = statement->collection;
    // Subscriptions are counted per collection: two handles on one collection make 2, ending one
    // leaves 1 and it stays subscribed, ending the other reaches 0 and removes it.
    core->post([collection](StoreCore& c) { c.changeSubscription(collection, +1); });
    std::weak_ptr<StoreCore> weak = core;
    return std::make_unique<Subscription>([weak, collection] {
        if (auto c = weak.lock()) c->post([collection](StoreCore& core) { core.changeSubscription(collection, -1); });
    });
}

// --- Presence ---

std::unique_ptr<PresenceObserver> Presence::observe(std::function<void(const PresenceGraph&)> handler) {
    auto state = std::make_shared<StoreCore::PresenceState>();
    state->handler = std::move(handler);
    auto core = m_core.lock();
    if (!core) return std::make_unique<PresenceObserver>([] {});
    // The handler gets the current graph as soon as this task runs. The core holds this state
    // strongly, unlike a query observer's, so it stays until the handle's callback removes it.
    core->post([state](StoreCore& c) { c.addPresenceObserver(state); });
    std::weak_ptr<StoreCore> weak = core;
    return std::make_unique<PresenceObserver>([weak, state] {
        state->stopped = true;
        if (auto c = weak.lock()) c->post([state](StoreCore& core) { core.removePresenceObserver(state); });
    });
}

PresenceGraph Presence::graph() const {
    auto core = m_core.lock();
    if (!core) return {};
    PresenceGraph g;
    // A sync() from the serial queue onto itself would deadlock, so a presence handler asking for
    // the graph is answered directly. Other callers block until the tasks ahead have run.
    if (core->queue()->isCurrent()) return core->presenceGraph();
    core->queue()->sync([&] { g = core->presenceGraph(); });
    return g;
}

} // namespace docstore
