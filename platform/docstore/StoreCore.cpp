#include "docstore/StoreCore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>

#include "base/ConcurrencyDiagnostics.h"
#include "docstore/Errors.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "sec/Hex.h"
#include "sec/Random.h"

namespace docstore {

namespace {

std::shared_ptr<sec::Digest> freshDigest() { return std::make_shared<sec::Digest>(sec::DigestAlgorithm::SHA256); }

QueryResult itemsOf(std::vector<Document> docs) {
    QueryResult out;
    out.reserve(docs.size());
    for (Document& d : docs) out.emplace_back(std::move(d));
    return out;
}

} // namespace

// Moves what the transport reports (on its own threads) onto the store's queue.
class StoreCore::Listener : public TransportListener {
public:
    explicit Listener(std::weak_ptr<StoreCore> core) : m_core(std::move(core)) {}
    void linkUp(LinkId link, const std::string& type, const std::string& address,
                const std::string& binding) override {
        post([=](Replicator& r) { r.linkUp(link, type, address, binding); });
    }
    void linkDown(LinkId link) override {
        post([=](Replicator& r) { r.linkDown(link); });
    }
    void received(LinkId link, const std::string& message) override {
        post([=](Replicator& r) { r.received(link, message); });
    }
    void receivedOwned(LinkId link, std::string&& message) override {
        post([link, message = std::move(message)](Replicator& r) mutable { r.receivedOwned(link, std::move(message)); });
    }

private:
    void post(std::function<void(Replicator&)> work) {
        if (auto core = m_core.lock()) {
            core->post([work = std::move(work)](StoreCore& c) {
                c.commitBatch(); // a peer reads and merges committed changes only
                if (c.m_replicator) work(*c.m_replicator);
            });
        }
    }
    std::weak_ptr<StoreCore> m_core;
};

StoreCore::StoreCore(Store::Options options, std::shared_ptr<const DeviceKey> key, std::unique_ptr<Engine> engine)
    : deviceName(options.deviceName), m_options(std::move(options)), m_key(std::move(key)), m_siteId(engine->siteId()),
      m_queue(base::DispatchQueue::makeSerial("docstore." + m_siteId)),
      m_copyQueue(base::DispatchQueue::makeSerial("docstore.copy." + m_siteId)), m_engine(std::move(engine)) {}

StoreCore::~StoreCore() {
    // The store closed with statements done but not committed: they are
    // kept, and their completions told. Nobody observes a closed store.
    if (m_engine) commitBatch(false);
    // The files close here, before the owner is told, and not with the
    // members after: the replicator reads through the engine, so it goes first.
    m_replicator.reset();
    m_fetches.clear();
    m_openBlobs.clear();
    m_engine.reset();
    m_closing->markClosed();
}

void StoreClosing::whenClosed(std::shared_ptr<base::DispatchQueue> queue, std::function<void()> done) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_closed) {
            m_waiting.emplace_back(std::move(queue), std::move(done));
            return;
        }
    }
    queue->async(std::move(done));
}

void StoreClosing::wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_closed; });
}

void StoreClosing::markClosed() {
    decltype(m_waiting) waiting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        waiting.swap(m_waiting);
    }
    m_changed.notify_all();
    for (auto& [queue, done] : waiting) queue->async(std::move(done));
}

void StoreCore::post(std::function<void(StoreCore&)> work) {
    std::lock_guard<std::mutex> lock(m_postMutex);
    postLocked(std::move(work));
}

void StoreCore::postStatement(QueuedStatement statement) {
    std::lock_guard<std::mutex> lock(m_postMutex);
    // The run is still waiting and nothing was posted behind it: the
    // statement joins it, and keeps its place.
    if (m_openRun && m_openRunPost == m_posts) {
        m_openRun->push_back(std::move(statement));
        return;
    }
    auto run = std::make_shared<StatementRun>();
    run->push_back(std::move(statement));
    m_openRun = run;
    postLocked([run](StoreCore& c) {
        {
            // Started: later statements make a run of their own.
            std::lock_guard<std::mutex> closing(c.m_postMutex);
            if (c.m_openRun == run) c.m_openRun.reset();
        }
        for (QueuedStatement& s : *run) c.runStatement(std::move(s));
    });
    m_openRunPost = m_posts;
}

// Queued under m_postMutex, so that the order of the posts is the order of the tasks.
void StoreCore::postLocked(std::function<void(StoreCore&)> work) {
    ++m_posts;
    ++m_queued;
    m_queue->async([weak = weak_from_this(), work = std::move(work)] {
        auto core = weak.lock();
        if (!core) return;
        --core->m_queued;
        work(*core);
        // Nothing of the store waits behind this task: what it wrote commits
        // now, and the WAL is checkpointed while nobody waits for it.
        if (core->m_queued == 0) core->commitBatch();
        if (core->m_queued == 0) core->m_engine->checkpointIfDue();
    });
}

void StoreCore::runStatement(QueuedStatement statement) {
    std::set<std::string> touched;
    const bool joined = m_engine->batchOpen();
    auto r = m_engine->executeInBatch(statement.text, statement.args, &touched);
    base::Result<QueryResult> result = r ? base::Result<QueryResult>(itemsOf(std::move(*r)))
                                         : base::Result<QueryResult>(r.error());
    auto deliverOn = std::move(statement.deliverOn);
    auto completion = std::move(statement.completion);
    if (!m_engine->batchOpen()) {
        // A read with no write before it, or a batch that could not begin.
        if (completion)
            deliverOn->async([completion = std::move(completion), result = std::move(result),
                              spent = std::move(statement)] { completion(result); });
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!joined) m_batchStarted = now;
    const bool wrote = result.ok() && !touched.empty();
    m_batchTouched.insert(touched.begin(), touched.end());
    // Without a completion nothing goes back to the caller: its arguments are freed here.
    if (!completion) statement = {};
    m_pending.push_back({std::move(deliverOn), std::move(completion), std::move(result), wrote, std::move(statement)});
    if (m_engine->batchSize() >= kMaxBatchStatements || now - m_batchStarted >= kMaxBatchDuration) commitBatch();
}

void StoreCore::commitBatch(bool notify) {
    if (!m_engine->batchOpen()) return;
    auto committed = m_engine->commitBatch();
    auto pending = std::move(m_pending);
    m_pending.clear();
    auto touched = std::move(m_batchTouched);
    m_batchTouched.clear();
    // One hand-over per queue and run of completions, in their order: a
    // burst of writes from one caller is told in one task, not one each.
    // The statements' texts and arguments ride along, to be freed on the
    // caller's queue once told.
    struct Telling {
        std::function<void(base::Result<QueryResult>)> completion;
        base::Result<QueryResult> result;
        QueuedStatement spent;
    };
    using Told = std::vector<Telling>;
    auto tell = [](const std::shared_ptr<base::DispatchQueue>& queue, Told told) {
        if (told.empty()) return;
        queue->async([told = std::make_shared<Told>(std::move(told))] {
            // Each on its own, as separate tasks would be: one that throws
            // does not keep the others from being told.
            for (auto& t : *told)
                base::runGuarded([&] { t.completion(t.result); }, "a peer store completion");
        });
    };
    std::shared_ptr<base::DispatchQueue> runQueue;
    Told run;
    for (PendingCompletion& p : pending) {
        if (!committed && p.wrote) p.result = committed.error();
        if (!p.completion) continue;
        if (p.deliverOn != runQueue) {
            tell(runQueue, std::move(run));
            run.clear();
            runQueue = p.deliverOn;
        }
        run.push_back({std::move(p.completion), std::move(p.result), std::move(p.spent)});
    }
    tell(runQueue, std::move(run));
    if (!notify || !committed || touched.empty()) return;
    if (m_replicator) m_replicator->localChanged();
    collectionsChanged(touched);
}

void StoreCore::addObserver(std::shared_ptr<ObserverState> observer) {
    commitBatch();
    std::erase_if(m_observers, [](const auto& w) { return w.expired(); });
    m_observers.push_back(observer);
    m_engine->trackChangedDocuments(true);
    deliver(observer);
}

void StoreCore::deliver(const std::shared_ptr<ObserverState>& observer, const Engine::ChangedRows* changed) {
    if (observer->cancelled) return;
    if (!observer->live) observer->live = std::make_unique<LiveQuery>(observer->statement);
    LiveQuery& live = *observer->live;
    bool updated = false;
    if (changed && live.primed()) {
        auto docs = m_engine->selectChanged(live.wholeRead(), observer->args, *changed);
        if (docs) {
            live.apply(changed->ids, std::move(*docs));
            updated = true;
        }
    }
    if (!updated) {
        auto r = m_engine->execute(live.wholeRead(), observer->args);
        if (!r) return; // an argument missing: the registration already refused that
        live.reset(std::move(*r));
    }
    QueryResult result = live.result();
    observer->deliverOn->async([weak = std::weak_ptr<ObserverState>(observer), result = std::move(result)] {
        auto o = weak.lock();
        if (o && !o->cancelled) o->handler(result);
    });
}

void StoreCore::collectionsChanged(const std::set<std::string>& touched) {
    // Every row written since the last time, whoever wrote it: a collection
    // the engine names is delivered even if `touched` missed it.
    const Engine::ChangedDocuments changes = m_engine->takeChangedDocuments();
    std::vector<std::shared_ptr<ObserverState>> live;
    for (const auto& w : m_observers)
        if (auto o = w.lock()) live.push_back(std::move(o));
    std::erase_if(m_observers, [](const auto& w) { return w.expired(); });
    if (m_observers.empty()) m_engine->trackChangedDocuments(false);
    static const Engine::ChangedRows none;
    for (const auto& o : live) {
        const std::string& coll = o->statement.collection;
        auto it = changes.find(coll);
        if (it != changes.end()) deliver(o, it->second.tooMany ? nullptr : &it->second);
        else if (touched.count(coll)) deliver(o, &none);
    }
}

void StoreCore::changeSubscription(const std::string& collection, int delta) {
    commitBatch();
    int& n = m_subscriptions[collection];
    n += delta;
    if (n <= 0) m_subscriptions.erase(collection);
    if (m_replicator) {
        std::set<std::string> colls;
        for (const auto& [c, count] : m_subscriptions) colls.insert(c);
        m_replicator->setSubscriptions(std::move(colls));
    }
}

void StoreCore::makeListener() { m_listener = std::make_shared<Listener>(weak_from_this()); }

void StoreCore::startTransport() {
    if (m_options.transport) m_options.transport->start(m_listener);
}

void StoreCore::stopTransport() {
    if (m_options.transport) m_options.transport->stop();
}

void StoreCore::startReplication() {
    commitBatch();
    if (m_replicator || !m_options.transport) return;
    Replicator::Hooks hooks;
    // The replicator lives inside the core and calls these on the queue.
    hooks.changed = [this](const std::set<std::string>& touched) { collectionsChanged(touched); };
    hooks.peersChanged = [this] { peersChanged(); };
    hooks.readBlob = [this](const std::string& id, std::int64_t offset, std::int64_t max) {
        return readBlob(id, offset, max);
    };
    hooks.blobPart = [this](LinkId link, const wire::BlobPart& part) { blobPart(link, part); };
    hooks.blobNone = [this](LinkId link, const std::string& id) { blobNone(link, id); };
    hooks.log = [](const std::string& what) { LOG_WARN("%@", what); };
    m_replicator = std::make_shared<Replicator>(*m_engine, m_key, m_options.transport, deviceName, std::move(hooks));
    std::set<std::string> colls;
    for (const auto& [c, count] : m_subscriptions) colls.insert(c);
    m_replicator->setSubscriptions(std::move(colls));
    peersChanged();
}

void StoreCore::stopReplication() {
    commitBatch();
    if (!m_replicator) return;
    m_replicator.reset();
    for (auto& [id, fetch] : m_fetches) {
        fetch.link.reset();
        forgetRequests(fetch);
    }
    peersChanged();
}

void StoreCore::setDeviceName(const std::string& name) {
    commitBatch();
    deviceName = name;
    if (m_replicator) m_replicator->setDeviceName(name);
    peersChanged();
}

PresenceGraph StoreCore::presenceGraph() const {
    auto keyBytes = [](const std::string& site) {
        auto bytes = sec::dataFromHexString(site);
        return bytes ? *bytes : std::vector<std::uint8_t>(site.begin(), site.end());
    };
    PresenceGraph g;
    g.localPeer.deviceName = deviceName;
    g.localPeer.peerKeyString = m_siteId;
    g.localPeer.peerKey = keyBytes(m_siteId);
    if (!m_replicator) return g;
    for (const RemotePeer& p : m_replicator->peers()) {
        PeerConnection c{p.connectionType, "link-" + std::to_string(p.link), m_siteId, p.site};
        g.localPeer.connections.push_back(c);
        // Two links to one device (both dialled each other) show one peer.
        auto same = std::find_if(g.remotePeers.begin(), g.remotePeers.end(),
                                 [&](const PresencePeer& r) { return r.peerKeyString == p.site; });
        if (same != g.remotePeers.end()) {
            same->connections.push_back(c);
            same->caughtUp = same->caughtUp || p.caughtUp;
            continue;
        }
        PresencePeer remote;
        remote.deviceName = p.deviceName;
        remote.peerKeyString = p.site;
        remote.peerKey = p.key; // proven by its hello
        remote.address = p.address;
        remote.connections.push_back(c);
        remote.caughtUp = p.caughtUp;
        g.remotePeers.push_back(std::move(remote));
    }
    return g;
}

void StoreCore::addPresenceObserver(std::shared_ptr<PresenceState> observer) {
    m_presenceObservers.push_back(observer);
    if (!observer->stopped) observer->handler(presenceGraph());
}

void StoreCore::removePresenceObserver(const std::shared_ptr<PresenceState>& observer) {
    std::erase(m_presenceObservers, observer);
}

void StoreCore::peersChanged() {
    PresenceGraph g = presenceGraph();
    // A handler may stop itself or another: walk a copy.
    auto observers = m_presenceObservers;
    for (const auto& o : observers)
        if (!o->stopped) o->handler(g);
    // Transfers whose peer went look for another; waiting ones try newcomers.
    std::set<LinkId> present;
    if (m_replicator)
        for (const RemotePeer& p : m_replicator->peers()) present.insert(p.link);
    for (auto& [id, fetch] : m_fetches) {
        if (fetch.link && !present.count(*fetch.link)) {
            fetch.link.reset();
            forgetRequests(fetch);
        }
        if (!fetch.link) tryNextPeer(fetch);
    }
    requestMore();
}

// --- attachments ---

std::filesystem::path StoreCore::blobPath(const std::string& id) const {
    // Callers have checked the id is a SHA-256 in hex: it is a plain file name.
    return m_options.directory / "attachments" / id;
}

std::filesystem::path StoreCore::partPath(const std::string& id) const {
    return m_options.directory / "attachments" / "partial" / (id + ".part");
}

void StoreCore::emit(const std::shared_ptr<FetchSubscriber>& s, FetchEvent event) {
    s->deliverOn->async([s, event = std::move(event)] {
        if (!s->stopped) s->handler(event);
    });
}

void StoreCore::makeAttachment(const std::filesystem::path& path, std::map<std::string, std::string> metadata,
                               std::shared_ptr<base::DispatchQueue> deliverOn,
                               std::function<void(base::Result<AttachmentToken>)> completion) {
    // The file is read (and copied, if it must be) on a queue of its own, so
    // that the store's queue answers peers meanwhile: a burst of attachments
    // then goes out to them while the later ones are still being read. A
    // queued copy holds the core weakly (a closing store waits for the one
    // under way, not for the queue); the record and the completion come back
    // to the store's queue, in the order of the calls.
    m_copyQueue->async([weak = weak_from_this(), path, metadata = std::move(metadata), deliverOn = std::move(deliverOn),
                        completion = std::move(completion)]() mutable {
        auto core = weak.lock();
        if (!core) return;
        auto result = core->takeIn(path, std::move(metadata));
        core->post([result = std::move(result), deliverOn = std::move(deliverOn),
                    completion = std::move(completion)](StoreCore& c) mutable {
            c.commitBatch();
            if (result)
                if (auto r = c.m_engine->recordBlob(result->id, result->len); !r) result = r.error();
            deliverOn->async([completion = std::move(completion), result = std::move(result)] { completion(result); });
        });
    });
}

base::Result<AttachmentToken> StoreCore::takeIn(const std::filesystem::path& path,
                                                std::map<std::string, std::string> metadata) const {
    {
        std::error_code ec;
        std::filesystem::create_directories(m_options.directory / "attachments" / "partial", ec);
        if (auto linked = linkAttachment(path, metadata)) return std::move(*linked);
        std::ifstream in(path, std::ios::binary);
        if (!in) return makeError(ErrorCode::Storage, "cannot read the attachment's file");
        auto suffix = sec::Random::bytes(8);
        auto temp = m_options.directory / "attachments" / "partial" /
                    ("new-" + (suffix ? sec::hexString(*suffix) : std::string("0")) + ".tmp");
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return makeError(ErrorCode::Storage, "cannot write the attachment");
        sec::Digest digest(sec::DigestAlgorithm::SHA256);
        std::vector<char> buffer(wire::kChunkBytes);
        std::int64_t size = 0;
        while (in) {
            in.read(buffer.data(), std::streamsize(buffer.size()));
            auto n = in.gcount();
            if (n <= 0) break;
            size += n;
            if (size > kMaxAttachmentBytes) {
                out.close();
                std::filesystem::remove(temp, ec);
                return makeError(ErrorCode::BadDocument, "attachment too large");
            }
            digest.update(std::string_view(buffer.data(), std::size_t(n)));
            out.write(buffer.data(), n);
        }
        out.close();
        if (in.bad() || !out) {
            std::filesystem::remove(temp, ec);
            return makeError(ErrorCode::Storage, "copying the attachment failed");
        }
        AttachmentToken token{sec::hexString(digest.finish()), size, std::move(metadata)};
        std::filesystem::rename(temp, blobPath(token.id), ec);
        if (ec) {
            std::filesystem::remove(temp, ec);
            return makeError(ErrorCode::Storage, "storing the attachment failed");
        }
        return token;
    }
}

namespace {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

std::optional<FileStamp> stampOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

} // namespace

std::optional<base::Result<AttachmentToken>> StoreCore::linkAttachment(const std::filesystem::path& path,
                                                                       std::map<std::string, std::string>& metadata) const {
    // On the store's own file system the file is read once, for its hash,
    // and the store takes a second name for it: no bytes are written and no
    // file made, which on a busy file system costs more than the copy. The
    // file must not change while it is read (checked after); one changed in
    // place later is refused by every peer, which checks the hash of what it
    // receives before anyone sees it. Anything else copies, as before.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat folder {};
    const auto before = stampOf(fd);
    if (!before || ::stat((m_options.directory / "attachments").c_str(), &folder) != 0 ||
        folder.st_dev != before->device)
        return std::nullopt;
    if (before->size > kMaxAttachmentBytes) return base::Result<AttachmentToken>(makeError(ErrorCode::BadDocument, "attachment too large"));
    sec::Digest digest(sec::DigestAlgorithm::SHA256);
    // Not zeroed first: the reads fill what is used, and zeroing a buffer
    // for every file costs more than reading a small file.
    constexpr std::size_t kReadBytes = 256 * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBytes);
    std::int64_t size = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer.get(), kReadBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        size += n;
        digest.update(std::string_view(buffer.get(), std::size_t(n)));
    }
    if (size != before->size || stampOf(fd) != before) return std::nullopt;
    AttachmentToken token{sec::hexString(digest.finish()), size, std::move(metadata)};
    const auto target = blobPath(token.id);
    // The name of the open file, so the file linked is the one hashed even if
    // the path has meanwhile come to name another.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0 && errno != EEXIST) {
        metadata = std::move(token.metadata);
        return std::nullopt;
    }
    // Held already (EEXIST): that file went in under its hash the same way.
    if (stampOf(fd) != before) {
        // Written to between the check and the link: it is not what was hashed.
        std::error_code ec;
        struct stat held {};
        if (::stat(target.c_str(), &held) == 0 && held.st_ino == before->inode && held.st_dev == before->device)
            std::filesystem::remove(target, ec);
        metadata = std::move(token.metadata);
        return std::nullopt;
    }
    return base::Result<AttachmentToken>(std::move(token));
}

StoreCore::OpenBlob::~OpenBlob() {
    if (fd >= 0) ::close(fd);
}

std::optional<std::pair<std::string, std::int64_t>> StoreCore::readBlob(const std::string& id, std::int64_t offset,
                                                                          std::int64_t max) {
    if (!isSha256Hex(id) || offset < 0 || max < 0) return std::nullopt;
    auto it = m_openBlobs.find(id);
    if (it == m_openBlobs.end()) {
        // An attachment's file never changes once under its hash, so one open
        // file serves every range of it, to every peer.
        int fd = ::open(blobPath(id).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return std::nullopt;
        }
        if (m_openBlobs.size() >= kMaxOpenBlobs) {
            auto oldest = std::min_element(m_openBlobs.begin(), m_openBlobs.end(),
                                           [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
            m_openBlobs.erase(oldest);
        }
        it = m_openBlobs.try_emplace(id).first;
        it->second.fd = fd;
        it->second.size = std::int64_t(st.st_size);
    }
    OpenBlob& blob = it->second;
    blob.used = ++m_openBlobUses;
    const std::int64_t size = blob.size;
    if (offset > size) return std::nullopt;
    // Room for the piece's header and the frame's in front, so that neither
    // moves the bytes to a new buffer.
    std::string data;
    data.reserve(std::size_t(std::min(size - offset, max)) + wire::kBinaryRoom);
    data.resize(std::size_t(std::min(size - offset, max)));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pread(blob.fd, data.data() + done, data.size() - done, off_t(offset + std::int64_t(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_openBlobs.erase(it);
            return std::nullopt;
        }
        done += std::size_t(n);
    }
    // Read to its end: the next peer asking opens it again.
    if (offset + std::int64_t(data.size()) >= size) m_openBlobs.erase(it);
    return std::make_pair(std::move(data), size);
}

void StoreCore::startFetch(const AttachmentToken& token, std::shared_ptr<FetchSubscriber> subscriber) {
    commitBatch();
    if (!isSha256Hex(token.id) || token.len < 0 || token.len > kMaxAttachmentBytes) {
        emit(subscriber, FetchFailed{makeError(ErrorCode::BadArgument, "not an attachment token")});
        return;
    }
    std::error_code ec;
    if (std::filesystem::is_regular_file(blobPath(token.id), ec)) {
        emit(subscriber, FetchCompleted{blobPath(token.id), token.metadata});
        return;
    }
    if (!m_engine->referencesAttachment(token.id)) {
        emit(subscriber, FetchDeleted{});
        return;
    }
    if (token.len == 0) {
        // Nothing to fetch: the empty file is its own, if the token names it.
        if (token.id != sec::sha256Hex(std::string_view())) {
            emit(subscriber, FetchFailed{makeError(ErrorCode::BadArgument, "not an attachment token")});
            return;
        }
        std::filesystem::create_directories(blobPath(token.id).parent_path(), ec);
        std::ofstream(blobPath(token.id), std::ios::binary | std::ios::trunc);
        if (!std::filesystem::is_regular_file(blobPath(token.id), ec)) {
            emit(subscriber, FetchFailed{makeError(ErrorCode::Storage, "storing the attachment failed")});
            return;
        }
        (void)m_engine->recordBlob(token.id, 0);
        emit(subscriber, FetchCompleted{blobPath(token.id), token.metadata});
        return;
    }
    auto [it, fresh] = m_fetches.try_emplace(token.id);
    Fetch& fetch = it->second;
    fetch.subscribers.push_back(std::move(subscriber));
    if (!fresh) return;
    fetch.token = token;
    std::filesystem::create_directories(partPath(token.id).parent_path(), ec);
    // What an earlier, broken transfer left is kept: it goes on from there.
    auto size = std::filesystem::file_size(partPath(token.id), ec);
    fetch.received = ec ? 0 : std::int64_t(size);
    if (fetch.received > token.len) {
        std::filesystem::remove(partPath(token.id), ec);
        fetch.received = 0;
    }
    fetch.digest = freshDigest();
    if (fetch.received > 0) {
        // The digest goes on from the bytes already there, read once now.
        std::ifstream in(partPath(token.id), std::ios::binary);
        std::vector<char> buffer(sec::Digest::kFileChunkSize);
        std::int64_t hashed = 0;
        while (in && hashed < fetch.received) {
            in.read(buffer.data(), std::streamsize(std::min<std::int64_t>(fetch.received - hashed, std::int64_t(buffer.size()))));
            if (in.gcount() <= 0) break;
            fetch.digest->update(std::string_view(buffer.data(), std::size_t(in.gcount())));
            hashed += in.gcount();
        }
        if (hashed != fetch.received) {
            std::filesystem::remove(partPath(token.id), ec);
            fetch.received = 0;
            fetch.digest = freshDigest();
        }
    }
    fetch.requested = fetch.received;
    tryNextPeer(fetch);
    requestMore();
}

void StoreCore::stopFetch(const std::string& id, const std::shared_ptr<FetchSubscriber>& subscriber) {
    auto it = m_fetches.find(id);
    if (it == m_fetches.end()) return;
    std::erase(it->second.subscribers, subscriber);
    if (it->second.subscribers.empty()) {
        m_fetches.erase(it);
        requestMore(); // its share of the budget goes to the others
    }
}

void StoreCore::tryNextPeer(Fetch& fetch) {
    if (!m_replicator) return;
    for (const RemotePeer& p : m_replicator->peers()) {
        if (fetch.tried.count(p.link)) continue;
        fetch.link = p.link;
        fetch.ranged = p.blobs >= 2;
        forgetRequests(fetch);
        return;
    }
    fetch.link.reset(); // waits for a peer that may have it
}

void StoreCore::finishFetch(const std::string& id, const FetchEvent& event) {
    auto it = m_fetches.find(id);
    if (it == m_fetches.end()) return;
    auto subscribers = std::move(it->second.subscribers);
    m_fetches.erase(it);
    for (const auto& s : subscribers) emit(s, event);
}

void StoreCore::blobNone(LinkId link, const std::string& id) {
    auto it = m_fetches.find(id);
    if (it == m_fetches.end() || it->second.link != link) return;
    it->second.tried.insert(link);
    it->second.link.reset();
    forgetRequests(it->second);
    tryNextPeer(it->second);
    requestMore();
}

void StoreCore::requestMore() {
    if (!m_replicator) return;
    // Counted per link: a peer that stops answering holds up only the
    // fetches it serves.
    std::map<LinkId, std::int64_t> inFlight;
    for (const auto& [id, fetch] : m_fetches)
        if (fetch.link) inFlight[*fetch.link] += fetch.requested - fetch.received;
    for (auto& [id, fetch] : m_fetches) {
        if (!fetch.link) continue;
        // A peer of protocol 1 sends one piece per request, so one is asked at a time.
        if (!fetch.ranged && fetch.requested > fetch.received) continue;
        std::int64_t& asked = inFlight[*fetch.link];
        const std::int64_t upTo = std::min(fetch.token.len, fetch.received + kFetchWindowBytes);
        while (fetch.requested < upTo && asked < kMaxFetchBytesInFlight) {
            const std::int64_t n = std::min<std::int64_t>(
                upTo - fetch.requested, fetch.ranged ? wire::kMaxRangeBytes : std::int64_t(wire::kChunkBytes));
            m_replicator->requestBlob(*fetch.link, id, fetch.requested, fetch.ranged ? n : 0);
            fetch.requested += n;
            asked += n;
            if (!fetch.ranged) break;
        }
    }
}

void StoreCore::blobPart(LinkId link, const wire::BlobPart& part) {
    auto it = m_fetches.find(part.id);
    if (it == m_fetches.end() || it->second.link != link) return;
    Fetch& fetch = it->second;
    std::error_code ec;
    auto refuse = [&] {
        // This peer sends what the token does not describe: try another.
        fetch.tried.insert(link);
        fetch.link.reset();
        std::filesystem::remove(partPath(part.id), ec);
        fetch.received = 0;
        fetch.requested = 0;
        fetch.digest = freshDigest();
        tryNextPeer(fetch);
        requestMore();
    };
    // A reply to a request made before the fetch went on from elsewhere:
    // bytes travel in order on a link, so the current ones follow.
    if (part.offset != fetch.received) return;
    if (part.total != fetch.token.len || part.offset + std::int64_t(part.data.size()) > part.total ||
        (part.data.empty() && part.offset < part.total))
        return refuse();
    {
        int fd = ::open(partPath(part.id).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        std::size_t done = 0;
        while (fd >= 0 && done < part.data.size()) {
            ssize_t n = ::write(fd, part.data.data() + done, part.data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        if (fd >= 0) ::close(fd);
        if (fd < 0 || done != part.data.size()) {
            // What went in half stays out of the digest: the next fetch starts over.
            std::filesystem::remove(partPath(part.id), ec);
            return finishFetch(part.id, FetchFailed{makeError(ErrorCode::Storage, "writing the attachment failed")});
        }
    }
    fetch.digest->update(std::string_view(part.data));
    fetch.received += std::int64_t(part.data.size());
    fetch.requested = std::max(fetch.requested, fetch.received);
    for (const auto& s : fetch.subscribers) emit(s, FetchProgress{fetch.received, part.total});
    if (fetch.received < part.total) return requestMore();
    if (sec::hexString(fetch.digest->finish()) != part.id) return refuse();
    std::filesystem::rename(partPath(part.id), blobPath(part.id), ec);
    if (ec) return finishFetch(part.id, FetchFailed{makeError(ErrorCode::Storage, "storing the attachment failed")});
    (void)m_engine->recordBlob(part.id, part.total); // the file is the record; the row is for bookkeeping
    finishFetch(part.id, FetchCompleted{blobPath(part.id), fetch.token.metadata});
    requestMore();
}

} // namespace docstore
