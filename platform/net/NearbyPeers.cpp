/*
 * Finds peers with UDP beacons and joins them into sessions over TCP. An Advertiser announces its
 * listening port and turns an incoming Invite frame into an Invitation; a Browser collects beacons
 * into a list of peers, and a Session connects to one or adopts an accepted invitation. Once
 * joined, both sides read frames through the same kind of sink, which passes data to the delegate
 * and writes incoming files to disk. Each connection queues its writes, and work changes threads
 * by posting, so the order of posts is what keeps Accept, file start and goodbye in sequence.
 */
#include "net/NearbyPeers.h"

#include <array>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <variant>

#include <boost/asio.hpp>

#include "base/Clock.h"
#include "base/RunLoop.h"
#include "base/Timer.h"
#include "net/NearbyWire.h"

namespace net::nearby {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

// Trust: a peer is whoever holds the other end of a socket. Every frame is cut
// by the FrameReader's caps, a file arrives in a file of our own naming
// whose size must match what was announced, and a peer that breaks the rules
// loses its connection and nothing else.
//
// Threads: sockets live on the IoThread; the Session, Advertiser and Browser
// live on the main thread. The io side reaches them only by posting to the
// main run loop with a weak pointer, so nothing of theirs is touched off the
// main thread and a late event after their end is dropped.

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

base::Error error(long code, const std::string& description, const std::string& reason = {}) {
    return base::Error(kErrorDomain, code, description, reason);
}

// The lock is taken on the main thread and held for the whole call, so the object cannot vanish
// halfway through `work`.
template <class T>
void onMain(std::weak_ptr<T> weak, std::function<void(T&)> work) {
    base::RunLoop::main().post([weak = std::move(weak), work = std::move(work)] {
        if (auto strong = weak.lock()) work(*strong);
    });
}

std::uint64_t randomInstance() {
    std::random_device device;
    return (std::uint64_t(device()) << 32) ^ device() ^ 1u; // never 0
}

} // namespace

// Folds each byte into the hash, so the same name gives the same key on every run and machine. The
// result is printed as a signed number: a hash of 2^63 or more comes out negative, for instance
// 2^64 - 1 as "-1". Changing a constant or the cast changes the keys.
std::string peerKeyForDisplayName(std::string_view displayName) {
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a, 64 bits
    for (unsigned char c : displayName) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return std::to_string(static_cast<std::int64_t>(hash));
}

// The instance is drawn anew on each call, so calling this twice with one name gives two different
// values to send in beacons and hellos. Keep the result for as long as the peer should count as
// the same.
PeerID PeerID::local(std::string displayName) {
    PeerID peer;
    peer.displayName = std::move(displayName);
    peer.instance = randomInstance();
    return peer;
}

// Clamped to the total, so with a total of 100 a count of 120 is stored as 100. Observers are
// notified on each call, whether or not the value changed. The transfers post to the main loop
// before calling this.
void ResourceProgress::setCompletedUnitCount(std::uint64_t completed) {
    m_completed = std::min(completed, m_total);
    m_observers.notify(fractionCompleted());
}

// ---- io thread

struct IoThread::Impl {
    // One thread runs this context, so its handlers do not overlap and Connection's fields need no
    // lock.
    asio::io_context io{1};
    // Keeps run() from returning while no operation is pending; without it the thread could end
    // before the first socket is opened.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
};

IoThread::IoThread() : m_impl(std::make_unique<Impl>()) {
    m_impl->thread = std::thread([io = &m_impl->io] { io->run(); });
}

// stop() makes run() return without waiting for pending operations; dropping the work guard alone
// would wait for every open socket. Because of the join this must not run on the io thread.
// Sessions, advertisers and browsers keep a reference to this object, so it must outlive them.
IoThread::~IoThread() {
    m_impl->work.reset();
    m_impl->io.stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

namespace {

// One TCP stream to a peer, on the io thread. Its sink hears every frame and
// the close, once, on the io thread.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Sink = std::function<void(std::optional<Frame> frame, std::optional<base::Error> closed)>;

    Connection(tcp::socket socket, std::size_t maxBulk) : m_socket(std::move(socket)), m_reader(maxBulk) {}

    asio::any_io_executor executor() { return m_socket.get_executor(); }

    // Io thread.
    void setSink(Sink sink) { m_sink = std::move(sink); }
    bool isClosed() const { return m_closed; }
    void startReading() { readMore(); }

    // Any thread. `written` runs on the io thread once the bytes left, or with
    // false when the connection closed first.
    void send(base::Data bytes, std::function<void(bool)> written = {}) {
        // The closed flag and the queue are looked at on the io thread, so a send racing with a
        // close either joins the queue or reports false. Sends posted from one thread keep their
        // order. Two async_write calls must not overlap on one socket, so a write in progress is
        // left to pick up the new entry.
        asio::post(executor(), [self = shared_from_this(), bytes = std::move(bytes), written = std::move(written)]() mutable {
            if (self->m_closed) {
                if (written) written(false);
                return;
            }
            self->m_writes.push_back({std::move(bytes), std::move(written)});
            if (!self->m_writing) self->writeNext();
        });
    }
    // Any thread: after what is queued has left.
    void closeAfterWrites() {
        // With a write in progress the flag is left for writeNext() to act on; with none the
        // socket closes at once. This is posted like the sends, so a send() followed by
        // closeAfterWrites() from the same thread still gets its bytes out first.
        asio::post(executor(), [self = shared_from_this()] {
            self->m_closeWhenDrained = true;
            if (!self->m_writing) self->closeNow(std::nullopt);
        });
    }
    // Unlike closeAfterWrites(), this drops what is still queued, and the callbacks of those
    // writes get false.
    void close(std::optional<base::Error> reason = std::nullopt) {
        asio::post(executor(), [self = shared_from_this(), reason] { self->closeNow(reason); });
    }

    // Io thread: connects, then sends `first` and starts reading.
    void connect(tcp::endpoint endpoint, base::Data first) {
        // The handler keeps the connection alive until the attempt ends. If it was closed
        // meanwhile, the sink has been told already and there is nothing left to do.
        m_socket.async_connect(endpoint, [self = shared_from_this(), first = std::move(first)](boost::system::error_code ec) mutable {
            if (self->m_closed) return;
            if (ec) return self->closeNow(error(kNotConnected, "Cannot reach the peer", ec.message()));
            self->send(std::move(first));
            self->startReading();
        });
    }

    // Io thread.
    void closeNow(std::optional<base::Error> reason) {
        // The flag is set before any callback runs, so one that closes again returns here and the
        // sink hears a single close.
        if (m_closed) return;
        m_closed = true;
        boost::system::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        // A callback may call send(), which only posts, so the queue does not change under this
        // loop.
        for (auto& pending : m_writes)
            if (pending.written) pending.written(false);
        m_writes.clear();
        // Moving the sink out releases what it captured: the inviter's sink holds this connection
        // strongly, and the two would otherwise keep each other alive. Without a reason the sink
        // gets kConnectionLost, after an orderly end too.
        if (auto sink = std::move(m_sink)) sink(std::nullopt, reason ? reason : std::optional(error(kConnectionLost, "Connection lost")));
    }

private:
    struct PendingWrite {
        base::Data bytes;
        std::function<void(bool)> written;
    };

    void readMore() {
        // One read is outstanding at a time, so m_buffer can be reused once its bytes have been
        // fed to the reader.
        m_socket.async_read_some(asio::buffer(m_buffer), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
            if (self->m_closed) return;
            if (ec) return self->closeNow(std::nullopt);
            if (!self->m_reader.feed(base::ByteView(self->m_buffer.data(), n)))
                return self->closeNow(*self->m_reader.error());
            // One read may complete several frames or none, so the reader is drained before
            // reading on. The sink may close the connection between two frames, hence the check on
            // each turn. Without a sink the loop returns and does not read again, so a sink must
            // be set before startReading().
            while (auto frame = self->m_reader.next()) {
                if (self->m_closed || !self->m_sink) return;
                // A copy: the sink may hand the connection to another sink.
                Sink sink = self->m_sink;
                sink(std::move(frame), std::nullopt);
            }
            if (!self->m_closed) self->readMore();
        });
    }

    void writeNext() {
        if (m_writes.empty()) {
            m_writing = false;
            if (m_closeWhenDrained) closeNow(std::nullopt);
            return;
        }
        // The entry stays in the deque until its write completes, because async_write reads the
        // bytes in place. push_back on a deque does not move existing elements, so sends may be
        // queued meanwhile.
        m_writing = true;
        asio::async_write(m_socket, asio::buffer(m_writes.front().bytes),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              // closeNow() has emptied the queue by then, so front() must not be
                              // touched.
                              if (self->m_closed) return;
                              if (ec) return self->closeNow(std::nullopt);
                              // Taken out first, because pop_front() destroys the entry the
                              // callback sits in.
                              auto done = std::move(self->m_writes.front().written);
                              self->m_writes.pop_front();
                              if (done) done(true);
                              self->writeNext();
                          });
    }

    tcp::socket m_socket;
    FrameReader m_reader;
    std::array<std::uint8_t, kChunkSize> m_buffer{};
    std::deque<PendingWrite> m_writes;
    Sink m_sink;
    bool m_writing = false;
    bool m_closed = false;
    bool m_closeWhenDrained = false;
};

// What a connection is receiving, on the io thread.
struct IncomingFile {
    std::string name;
    std::uint64_t size = 0;
    // Stays at or below size: each chunk is checked against the remainder before it is written.
    std::uint64_t received = 0;
    // A temporary path in the receive folder. The peer's name for the file is only passed to the
    // delegate and plays no part in the path.
    std::filesystem::path path;
    std::ofstream out;
    std::shared_ptr<ResourceProgress> progress;
};

} // namespace

// ---- session

struct Session::Impl : std::enable_shared_from_this<Impl> {
    // One peer as the main thread sees it. A link lives from the invitation or adoption until its
    // state becomes NotConnected, when setState() destroys it.
    struct Link {
        PeerID peer;
        std::shared_ptr<Connection> connection;
        SessionState state = SessionState::NotConnected;
        std::unique_ptr<base::Timer> inviteTimer;
    };

    Impl(IoThread& io, PeerID me, NearbyConfiguration configuration)
        : io(io), me(std::move(me)), configuration(std::move(configuration)) {}

    IoThread& io;
    PeerID me;
    NearbyConfiguration configuration;
    std::weak_ptr<SessionDelegate> delegate;
    // Held by pointer, so a Link& stays valid when the vector grows or other links are erased.
    std::vector<std::unique_ptr<Link>> links;
    std::uint32_t nextResourceId = 1;

    Link* find(const PeerID& peer) {
        for (auto& link : links)
            if (link->peer == peer) return link.get();
        return nullptr;
    }
    // Events from the io thread look up their link by connection and not by peer: when a peer has
    // rejoined, the late close of its old connection must not end the new link.
    Link* find(const Connection* connection) {
        for (auto& link : links)
            if (link->connection.get() == connection) return link.get();
        return nullptr;
    }

    // Stores the state and then tells the delegate; an unchanged state is not reported.
    // NotConnected destroys the link, so `link` and pointers to it are dead afterwards, and the
    // peer is copied beforehand for the report. The delegate is called last and finds the list
    // already updated.
    void setState(Link& link, SessionState state) {
        if (link.state == state) return;
        link.state = state;
        const PeerID peer = link.peer;
        if (state == SessionState::NotConnected) {
            link.inviteTimer.reset();
            std::erase_if(links, [&](const auto& held) { return held.get() == &link; });
        }
        if (auto target = delegate.lock()) target->sessionPeerDidChangeState(peer, state);
    }

    // The frames of a joined peer, read on the io thread. Files are written
    // there, so no bulk crosses to the main thread.
    Connection::Sink joinedSink(const std::shared_ptr<Connection>& connection, const PeerID& peer) {
        // A sink is copied for each frame it handles, so the table is shared through a pointer.
        // Captured by value, a file entered by its start frame would be missing when its first
        // chunk came.
        auto files = std::make_shared<std::map<std::uint32_t, IncomingFile>>();
        // Both pointers are weak: the connection stores this sink, so a strong one back would keep
        // it alive, and the session may end before the socket does.
        std::weak_ptr<Impl> weak = weak_from_this();
        std::weak_ptr<Connection> weakConnection = connection;
        const std::size_t maxData = configuration.maxDataSize;
        const std::uint64_t maxResource = configuration.maxResourceSize;
        const std::filesystem::path folder = configuration.receiveFolder;
        return [weak, weakConnection, peer, files, maxData, maxResource, folder](std::optional<Frame> frame,
                                                                                std::optional<base::Error> closed) {
            // Closing calls this same sink again, nested and without a frame, which empties
            // `files`. A caller must therefore return at once and not touch an IncomingFile
            // reference after it.
            auto fail = [&](const std::string& reason) {
                if (auto connection = weakConnection.lock()) connection->closeNow(error(kBadInput, "Bad data from peer", reason));
            };
            if (!frame) {
                // No frame means the connection has closed. Unfinished files are removed here
                // without needing the session, so they go even when it has ended; only the report
                // to the delegate is dropped then.
                for (auto& [id, file] : *files) {
                    file.out.close();
                    std::error_code ignored;
                    std::filesystem::remove(file.path, ignored);
                    onMain<Impl>(weak, [peer, name = file.name](Impl& self) {
                        if (auto target = self.delegate.lock())
                            target->sessionDidFinishReceivingResource(name, peer, std::nullopt,
                                                                     error(kConnectionLost, "Connection lost", "The peer left before the file was complete."));
                    });
                }
                files->clear();
                // Posted after the file failures above. It finds no link when the main thread has
                // already ended it, as after a timeout or disconnect().
                onMain<Impl>(weak, [weakConnection](Impl& self) {
                    auto connection = weakConnection.lock();
                    if (Link* link = connection ? self.find(connection.get()) : nullptr)
                        self.setState(*link, SessionState::NotConnected);
                });
                (void)closed;
                return;
            }
            switch (frame->type) {
            case FrameType::Data:
                // The reader is built with maxDataSize + 16, looser than this limit, so the exact
                // one is kept here.
                if (frame->payload.size() > maxData) return fail("data too large");
                onMain<Impl>(weak, [peer, data = std::move(frame->payload)](Impl& self) {
                    if (auto target = self.delegate.lock()) target->sessionDidReceiveData(data, peer);
                });
                return;
            case FrameType::ResourceStart: {
                auto header = decodeResourceHeader(frame->payload, maxResource);
                if (!header) return fail(header.error().failureReason());
                // The peer chooses the ids, so one still in use is refused. So is a seventeenth
                // file while sixteen are open, which bounds the file handles one connection can
                // hold.
                if (files->count(header.value().id) || files->size() >= 16) return fail("resource id in use");
                // Never a file in whatever the working folder happens to be.
                if (folder.empty()) return fail("no folder for incoming files");
                IncomingFile file;
                file.name = header.value().name;
                file.size = header.value().size;
                // The random part keeps two transfers of the same file name from writing to one
                // file.
                file.path = folder / (".nearby-" + std::to_string(randomInstance()) + ".part");
                file.out.open(file.path, std::ios::binary | std::ios::trunc);
                if (!file.out) return fail("cannot write incoming file");
                file.progress = std::make_shared<ResourceProgress>(file.size);
                onMain<Impl>(weak, [peer, name = file.name, progress = file.progress](Impl& self) {
                    if (auto target = self.delegate.lock()) target->sessionDidStartReceivingResource(name, peer, progress);
                });
                files->emplace(header.value().id, std::move(file));
                return;
            }
            case FrameType::ResourceChunk: {
                auto chunk = decodeResourceChunk(frame->payload);
                if (!chunk) return fail("bad chunk");
                auto it = files->find(chunk.value().id);
                if (it == files->end()) return fail("chunk of an unknown resource");
                IncomingFile& file = it->second;
                // The subtraction cannot wrap, since received does not pass size. With 100 bytes
                // announced and 90 received, a chunk of 20 is more than the 10 left and closes the
                // connection.
                if (chunk.value().bytes.size() > file.size - file.received) return fail("more bytes than announced");
                file.out.write(reinterpret_cast<const char*>(chunk.value().bytes.data()),
                               static_cast<std::streamsize>(chunk.value().bytes.size()));
                // The stream buffers, so a full disk may show only later; the end frame checks the
                // stream again after closing it.
                if (!file.out) return fail("cannot write incoming file");
                file.received += chunk.value().bytes.size();
                // The count is captured by value, because the io thread may have written further
                // chunks by the time this runs.
                onMain<Impl>(weak, [progress = file.progress, received = file.received](Impl&) {
                    progress->setCompletedUnitCount(received);
                });
                return;
            }
            case FrameType::ResourceEnd:
            case FrameType::ResourceCancel: {
                auto id = decodeResourceId(frame->payload);
                if (!id) return fail("bad resource id");
                auto it = files->find(id.value());
                if (it == files->end()) return fail("end of an unknown resource");
                // Taken out of the table first, so that when fail() closes the connection below,
                // the cleanup does not remove and report this file a second time.
                IncomingFile file = std::move(it->second);
                files->erase(it);
                file.out.close();
                // Closing flushes the buffer, and a failed flush sets the fail bit, so the stream
                // is asked after close(). With 100 bytes announced, an end frame at 99 is a
                // failure, and so is a cancel at 100.
                const bool complete = frame->type == FrameType::ResourceEnd && file.received == file.size && !file.out.fail();
                if (!complete) {
                    std::error_code ignored;
                    std::filesystem::remove(file.path, ignored);
                }
                onMain<Impl>(weak, [peer, name = file.name, path = file.path, complete](Impl& self) {
                    auto target = self.delegate.lock();
                    if (complete) {
                        if (target) target->sessionDidFinishReceivingResource(name, peer, path, std::nullopt);
                    } else if (target) {
                        target->sessionDidFinishReceivingResource(name, peer, std::nullopt,
                                                                 error(kConnectionLost, "File not received", "The sender ended the file early."));
                    }
                    // A complete file exists only until the delegate's callback returns, so a
                    // delegate that wants to keep it must move or copy it within the call.
                    std::error_code ignored;
                    std::filesystem::remove(path, ignored);
                });
                // A cancel is an ordinary end and leaves the connection open; an end frame without
                // a complete file closes it.
                if (frame->type == FrameType::ResourceEnd && !complete) return fail("file shorter than announced");
                return;
            }
            case FrameType::Bye:
                if (auto connection = weakConnection.lock()) connection->closeNow(std::nullopt);
                return;
            default:
                return fail("unexpected frame in a session");
            }
        };
    }

    // A connection whose peer has joined: read its frames as a session's.
    void join(const std::shared_ptr<Connection>& connection, const PeerID& peer) {
        asio::post(connection->executor(), [connection, sink = joinedSink(connection, peer)]() mutable {
            connection->setSink(std::move(sink));
        });
    }

    void invite(const PeerID& peer, base::Duration timeout) {
        if (find(peer)) return; // already connecting or connected
        auto link = std::make_unique<Link>();
        link->peer = peer;
        auto connection = std::make_shared<Connection>(tcp::socket(io.impl().io), configuration.maxDataSize + 16);
        link->connection = connection;
        std::weak_ptr<Impl> weak = weak_from_this();
        // One timeout covers both connecting and waiting for the answer. close() only posts, so
        // the link is ended here directly; the close event that follows finds no link and does
        // nothing.
        link->inviteTimer = base::performAfter(timeout, [weak, connection] {
            if (auto self = weak.lock())
                if (Link* held = self->find(connection.get()); held && held->state == SessionState::Connecting) {
                    connection->close(error(kTimedOut, "No answer"));
                    self->setState(*held, SessionState::NotConnected);
                }
        });
        // Pending until the peer answers: it is "connecting" only once it
        // has accepted, and a refusal or silence ends it as "not connected".
        link->state = SessionState::Connecting;
        Link& held = *link;
        links.push_back(std::move(link));

        const std::string expectedName = peer.displayName;
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(peer.address, ec);
        // A peer without a usable address or port fails before anything is sent. The delegate
        // hears of it before invite() returns, and `held` is gone after setState().
        if (ec || peer.port == 0) {
            setState(held, SessionState::NotConnected);
            return;
        }
        const Hello hello{me.displayName, me.instance};
        // The sink is set in the same handler and before connecting, so a failed attempt has
        // someone to report to.
        asio::post(connection->executor(), [weak, connection, endpoint = tcp::endpoint(address, peer.port), hello,
                                            expectedName, joined = joinedSink(connection, peer)] {
            // Until the answer: the first frame decides, anything else ends it.
            connection->setSink([weak, connection, expectedName, joined](std::optional<Frame> frame, std::optional<base::Error>) {
                bool accepted = false;
                if (frame && frame->type == FrameType::Accept) {
                    auto answer = decodeHello(frame->payload);
                    // The answer must carry the name that was invited; its instance number is not
                    // compared.
                    accepted = answer && answer.value().displayName == expectedName;
                }
                // Switched on the io thread before the next frame is taken from the reader, so
                // frames sent right behind the Accept already reach the session's sink.
                if (accepted) connection->setSink(joined);
                else if (frame) connection->closeNow(std::nullopt);
                onMain<Impl>(weak, [connection, accepted](Impl& self) {
                    Link* link = self.find(connection.get());
                    // A timeout or disconnect() may have ended the link first. Its connection is
                    // closing then, and an Accept that comes too late is ignored.
                    if (!link || link->state != SessionState::Connecting) return;
                    if (!accepted) return self.setState(*link, SessionState::NotConnected);
                    link->inviteTimer.reset();
                    link->state = SessionState::NotConnected; // so that "connecting" is told
                    self.setState(*link, SessionState::Connecting);
                    self.setState(*link, SessionState::Connected);
                });
            });
            connection->connect(endpoint, encodeFrame(FrameType::Invite, encodeHello(hello)));
        });
    }

    // The advertiser's side: an accepted invitation joins this session.
    void adopt(const std::shared_ptr<Connection>& connection, const PeerID& peer) {
        // A peer that joins again replaces its old link. That one is ended first, so the delegate
        // hears NotConnected before the new Connecting, and the list keeps one link per peer.
        if (Link* old = find(peer)) {
            old->connection->close();
            setState(*old, SessionState::NotConnected);
        }
        auto link = std::make_unique<Link>();
        link->peer = peer;
        link->connection = connection;
        Link& held = *link;
        links.push_back(std::move(link));
        // The inviter may have gone while the crew read the prompt.
        asio::post(connection->executor(), [weak = weak_from_this(), connection, joined = joinedSink(connection, peer)] {
            if (!connection->isClosed()) return connection->setSink(joined);
            onMain<Impl>(weak, [connection](Impl& self) {
                if (Link* link = self.find(connection.get())) self.setState(*link, SessionState::NotConnected);
            });
        });
        // Queued after the sink switch above. The inviter's session sends nothing before it has
        // seen the Accept, and until the switch the advertiser's sink would close the connection
        // at any further frame.
        connection->send(encodeFrame(FrameType::Accept, encodeHello(Hello{me.displayName, me.instance})));
        setState(held, SessionState::Connecting);
        setState(held, SessionState::Connected);
    }

    void disconnectAll() {
        // The peers are copied because setState() erases from `links`, which must not happen while
        // looping over it.
        std::vector<PeerID> peers;
        for (auto& link : links) {
            // The Bye goes behind sends already queued, and the socket closes once it has left. On
            // this side the links end at once, without waiting for that.
            link->connection->send(encodeFrame(FrameType::Bye, {}));
            link->connection->closeAfterWrites();
            peers.push_back(link->peer);
        }
        for (const auto& peer : peers)
            if (Link* link = find(peer)) setState(*link, SessionState::NotConnected);
    }
};

Session::Session(IoThread& io, PeerID myPeer, NearbyConfiguration configuration)
    : m_impl(std::make_shared<Impl>(io, std::move(myPeer), std::move(configuration))) {}

// Closes without a Bye and drops unsent writes; disconnect() is the orderly way out. The sockets
// themselves close later, on the io thread.
Session::~Session() {
    for (auto& link : m_impl->links) link->connection->close();
}

const PeerID& Session::myPeerID() const { return m_impl->me; }
void Session::setDelegate(std::weak_ptr<SessionDelegate> delegate) { m_impl->delegate = std::move(delegate); }
void Session::invitePeer(const PeerID& peer, base::Duration timeout) { m_impl->invite(peer, timeout); }
void Session::disconnect() { m_impl->disconnectAll(); }

std::vector<PeerID> Session::connectedPeers() const {
    std::vector<PeerID> peers;
    for (auto& link : m_impl->links)
        if (link->state == SessionState::Connected) peers.push_back(link->peer);
    return peers;
}

// Checks every target before sending anything, so one unconnected peer means that nobody gets the
// data. Success means queued, not delivered, and an empty list of peers succeeds without sending.
base::Result<void> Session::sendData(const base::Data& data, const std::vector<PeerID>& peers) {
    if (data.size() > m_impl->configuration.maxDataSize) return error(kBadInput, "Data too large");
    std::vector<Impl::Link*> targets;
    for (const auto& peer : peers) {
        Impl::Link* link = m_impl->find(peer);
        if (!link || link->state != SessionState::Connected)
            return error(kNotConnected, "Peer not connected", peer.displayName);
        targets.push_back(link);
    }
    const base::Data frame = encodeFrame(FrameType::Data, data);
    for (auto* link : targets) link->connection->send(frame);
    return {};
}

namespace {

// Streams one file, a chunk at a time: the next chunk is read when the last
// has left, so memory stays flat whatever the file's size.
struct OutgoingFile : std::enable_shared_from_this<OutgoingFile> {
    std::shared_ptr<Connection> connection;
    std::ifstream in;
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    std::uint64_t sent = 0;
    std::function<void(std::uint64_t)> progress; // io thread
    std::function<void(std::optional<base::Error>)> done; // io thread, once

    // The callback is moved out before it is called, so a second finish() has nothing to call.
    void finish(std::optional<base::Error> failure) {
        if (auto call = std::move(done)) call(std::move(failure));
    }

    void sendNext() {
        // An empty file goes straight to its end frame. One of 150000 bytes leaves as chunks of
        // 65536, 65536 and 18928, after which sent equals size.
        if (sent == size) {
            connection->send(encodeFrame(FrameType::ResourceEnd, encodeResourceId(id)),
                             [self = shared_from_this()](bool ok) {
                                 // Here ok means the end frame was written to the socket; the
                                 // receiver sends no confirmation that it has the file.
                                 self->finish(ok ? std::nullopt : std::optional(error(kConnectionLost, "Connection lost")));
                             });
            return;
        }
        base::Data chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, size - sent)));
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        // The size was fixed at the start, so a file that has shrunk since runs short here, and
        // the cancel makes the receiver discard its part. A file that has grown is sent up to the
        // old size.
        if (static_cast<std::size_t>(in.gcount()) != chunk.size()) {
            connection->send(encodeFrame(FrameType::ResourceCancel, encodeResourceId(id)));
            return finish(error(kFileError, "Cannot read the file"));
        }
        sent += chunk.size();
        connection->send(encodeFrame(FrameType::ResourceChunk, encodeResourceChunk(id, chunk)),
                         [self = shared_from_this()](bool ok) {
                             if (!ok) return self->finish(error(kConnectionLost, "Connection lost"));
                             // Runs once the chunk has left, so progress counts bytes written and
                             // not bytes queued. The captured self keeps this object alive from
                             // one chunk to the next.
                             self->progress(self->sent);
                             self->sendNext();
                         });
    }
};

} // namespace

std::shared_ptr<ResourceProgress> Session::sendResource(const std::filesystem::path& file, const std::string& name,
                                                        const PeerID& peer,
                                                        std::function<void(std::optional<base::Error>)> completion) {
    // Failures found up front are posted too, so completion does not run before this function has
    // returned. The caller still gets a progress object, with a total of 0.
    auto fail = [&](base::Error failure) {
        base::RunLoop::main().post([completion = std::move(completion), failure] { if (completion) completion(failure); });
        return std::make_shared<ResourceProgress>(0);
    };
    Impl::Link* link = m_impl->find(peer);
    if (!link || link->state != SessionState::Connected) return fail(error(kNotConnected, "Peer not connected", peer.displayName));
    if (!isValidResourceName(name)) return fail(error(kBadInput, "Bad file name", name));
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return fail(error(kFileError, "Cannot read the file", ec.message()));

    auto outgoing = std::make_shared<OutgoingFile>();
    outgoing->in.open(file, std::ios::binary);
    if (!outgoing->in) return fail(error(kFileError, "Cannot read the file", file.string()));
    outgoing->connection = link->connection;
    outgoing->id = m_impl->nextResourceId++;
    outgoing->size = size;
    auto progress = std::make_shared<ResourceProgress>(size);
    std::weak_ptr<ResourceProgress> weakProgress = progress;
    // Held weakly, so a caller may drop the progress object without disturbing the transfer; the
    // updates are then skipped.
    outgoing->progress = [weakProgress](std::uint64_t sent) {
        base::RunLoop::main().post([weakProgress, sent] {
            if (auto held = weakProgress.lock()) held->setCompletedUnitCount(sent);
        });
    };
    // The caller hears even when the session has gone meanwhile: a send that
    // never reports would leave it waiting.
    outgoing->done = [completion = std::move(completion)](std::optional<base::Error> failure) {
        base::RunLoop::main().post([completion, failure] { if (completion) completion(failure); });
    };
    link->connection->send(encodeFrame(FrameType::ResourceStart, encodeResourceHeader(ResourceHeader{outgoing->id, size, name})));
    // Posted after the start frame, so no chunk can overtake it. From here on `outgoing` is used
    // on the io thread only, kept alive by the callbacks of its pending writes.
    asio::post(link->connection->executor(), [outgoing] { outgoing->sendNext(); });
    return progress;
}

// ---- invitations

struct Invitation::Impl {
    PeerID peer;
    std::shared_ptr<Connection> connection;
    bool answered = false;
};

Invitation::Invitation(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// An invitation dropped without an answer counts as refused, so the inviter need not wait for its
// timeout. After accept() this does nothing.
Invitation::~Invitation() { refuse(); }
const PeerID& Invitation::peer() const { return m_impl->peer; }

// An invitation takes one answer; false means it was already accepted or refused. True means it
// was handed to the session, not that the inviter is still there: adopt() finds that out and ends
// the link.
bool Invitation::accept(Session& session) {
    if (m_impl->answered) return false;
    m_impl->answered = true;
    session.impl().adopt(m_impl->connection, m_impl->peer);
    return true;
}

void Invitation::refuse() {
    if (m_impl->answered) return;
    m_impl->answered = true;
    m_impl->connection->send(encodeFrame(FrameType::Refuse, {}));
    m_impl->connection->closeAfterWrites();
}

// ---- advertiser

struct Advertiser::Impl : std::enable_shared_from_this<Impl> {
    Impl(IoThread& io, PeerID me, std::string serviceType, NearbyConfiguration configuration)
        : io(io), me(std::move(me)), serviceType(std::move(serviceType)), configuration(std::move(configuration)) {}

    IoThread& io;
    PeerID me;
    std::string serviceType;
    NearbyConfiguration configuration;
    std::weak_ptr<AdvertiserDelegate> delegate;
    // The sockets of one advertising run: opened on the main thread, then used
    // and closed on the io thread only. A new run opens new ones, so a stop
    // that is still closing cannot touch the next run's.
    struct Channel {
        explicit Channel(asio::io_context& io) : acceptor(io), beacon(io) {}
        tcp::acceptor acceptor;
        udp::socket beacon;
        udp::endpoint target;
    };
    std::shared_ptr<Channel> channel;
    // The port the acceptor really got, which the beacons carry. It differs from the configured
    // one when that is 0 and the system picks.
    std::uint16_t port = 0;
    bool advertising = false;
    // Accepted connections that have not invited yet; io thread only.
    std::size_t idleConnections = 0;
    std::unique_ptr<base::Timer> beaconTimer;

    base::Data beacon(Beacon::Kind kind) const {
        return encodeBeacon(Beacon{kind, serviceType, me.displayName, me.instance, port});
    }

    // The channel is stored only once it is complete, so a failure leaves `channel` and `port` as
    // they were. From acceptor.open() on, each step runs only if the ones before it succeeded, so
    // ec keeps the first failure.
    base::Result<void> open() {
        boost::system::error_code ec;
        auto opened = std::make_shared<Channel>(io.impl().io);
        auto& acceptor = opened->acceptor;
        auto& beaconSocket = opened->beacon;
        const auto listen = asio::ip::make_address(configuration.listenAddress, ec);
        if (ec) return error(kBadInput, "Bad listen address", configuration.listenAddress);
        const auto target = asio::ip::make_address(configuration.beaconAddress, ec);
        if (ec) return error(kBadInput, "Bad beacon address", configuration.beaconAddress);
        opened->target = udp::endpoint(target, configuration.beaconPort);
        acceptor.open(listen.is_v6() ? tcp::v6() : tcp::v4(), ec);
        // Has to come before bind(), and lets a new run take a port on which old connections are
        // still winding down.
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(tcp::endpoint(listen, configuration.listenPort), ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) beaconSocket.open(target.is_v6() ? udp::v6() : udp::v4(), ec);
        // Lets browsers on the same machine hear the beacons as well.
        if (!ec && target.is_multicast()) beaconSocket.set_option(asio::ip::multicast::enable_loopback(true), ec);
        if (ec) {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            beaconSocket.close(ignored);
            return error(kNotConnected, "Cannot advertise", ec.message());
        }
        port = acceptor.local_endpoint().port();
        channel = std::move(opened);
        return {};
    }

    void acceptNext(std::shared_ptr<Channel> on) {
        // The loop holds the advertiser weakly and uses `this` only after the lock has succeeded.
        // `on` is the channel of this run, so a loop left over from a stopped run cannot accept on
        // the next one's.
        on->acceptor.async_accept([weak = weak_from_this(), this, on](boost::system::error_code ec, tcp::socket socket) {
            auto self = weak.lock();
            if (!self || ec || !on->acceptor.is_open()) return; // closed
            // At the limit the newcomer is dropped and accepting goes on; places free up as others
            // invite, close or time out.
            if (idleConnections >= configuration.maxIdleConnections) {
                boost::system::error_code ignored;
                socket.close(ignored);
                acceptNext(on);
                return;
            }
            ++idleConnections;
            // Counted until it invites or closes, whichever comes first.
            auto idle = std::make_shared<bool>(true);
            auto leaveIdle = [weak, idle] {
                // Both the deadline and the sink may call this, and the exchange lets only the
                // first one count. On expiry the count goes from, say, 3 to 2, and the sink's own
                // call during closeNow() leaves it at 2.
                if (!std::exchange(*idle, false)) return;
                if (auto self = weak.lock()) --self->idleConnections;
            };
            auto connection = std::make_shared<Connection>(std::move(socket), configuration.maxDataSize + 16);
            std::weak_ptr<Connection> weakConnection = connection;
            auto deadline = std::make_shared<asio::steady_timer>(
                io.impl().io, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  configuration.idleConnectionTimeout));
            deadline->async_wait([weakConnection, idle, leaveIdle, deadline](boost::system::error_code waited) {
                // Cancelling completes the wait with an error. A timer that had already expired
                // may still deliver its handler without one, so `idle` is checked too.
                if (waited || !*idle) return;
                leaveIdle();
                if (auto held = weakConnection.lock()) held->closeNow(std::nullopt);
            });
            connection->setSink([weak, weakConnection, leaveIdle, deadline](std::optional<Frame> frame,
                                                                            std::optional<base::Error>) {
                // The first frame ends the idle time whatever its type, and so does a close, which
                // arrives without a frame.
                leaveIdle();
                deadline->cancel();
                auto connection = weakConnection.lock();
                if (!connection || !frame) return;
                auto hello = frame->type == FrameType::Invite ? decodeHello(frame->payload)
                                                              : base::Result<Hello>(error(kBadInput, "Not an invitation"));
                if (!hello) return connection->closeNow(std::nullopt);
                // Nothing more is read as an invitation's until it is answered.
                connection->setSink([weakConnection](std::optional<Frame> more, std::optional<base::Error>) {
                    // A close needs no action here: the connection remembers it, and adopt() asks
                    // isClosed() before joining.
                    if (auto held = weakConnection.lock(); held && more) held->closeNow(std::nullopt);
                });
                PeerID peer;
                peer.displayName = hello.value().displayName;
                peer.instance = hello.value().instance;
                onMain<Impl>(weak, [connection, peer](Impl& self) {
                    // Made before the checks below, so that if advertising has stopped or the
                    // delegate is gone, its destructor sends the refusal.
                    auto invitation = std::make_shared<Invitation>(
                        std::make_shared<Invitation::Impl>(Invitation::Impl{peer, connection, false}));
                    if (!self.advertising) return; // refused as it ends
                    if (auto target = self.delegate.lock()) target->advertiserDidReceiveInvitation(peer, std::move(invitation));
                });
            });
            connection->startReading();
            acceptNext(on);
        });
    }

    void sendBeacon(Beacon::Kind kind) {
        if (!channel) return;
        // Encoded here on the main thread, where port is written; the io thread gets finished
        // bytes. A failed send is ignored, and an announcement is repeated at the next interval
        // anyway.
        asio::post(io.impl().io, [on = channel, bytes = beacon(kind)] {
            if (!on->beacon.is_open()) return;
            boost::system::error_code ignored;
            on->beacon.send_to(asio::buffer(bytes), on->target, 0, ignored);
        });
    }

    void start() {
        if (advertising) return;
        if (auto opened = open(); !opened) {
            if (auto target = delegate.lock()) target->advertiserDidNotStartAdvertising(opened.error());
            return;
        }
        advertising = true;
        asio::post(io.impl().io, [self = shared_from_this(), on = channel] { self->acceptNext(on); });
        // The first announcement goes out at once instead of after one interval. The timer's
        // callback holds the advertiser weakly, since the advertiser owns the timer.
        sendBeacon(Beacon::Kind::Announce);
        beaconTimer = base::Timer::schedule(configuration.beaconInterval, true, [weak = weak_from_this()](base::Timer&) {
            if (auto self = weak.lock()) self->sendBeacon(Beacon::Kind::Announce);
        });
    }

    void stop() {
        if (!advertising) return;
        advertising = false;
        beaconTimer.reset();
        // Has to come before the channel is moved away, as sendBeacon() does nothing without one.
        // The flag is already cleared, so invitations still on their way to the main thread are
        // refused.
        sendBeacon(Beacon::Kind::Bye);
        // Closed on the io thread, after the goodbye has left.
        asio::post(io.impl().io, [on = std::move(channel)] {
            boost::system::error_code ignored;
            on->acceptor.close(ignored);
            on->beacon.close(ignored);
        });
    }
};

Advertiser::Advertiser(IoThread& io, PeerID myPeer, std::string serviceType, NearbyConfiguration configuration)
    : m_impl(std::make_shared<Impl>(io, std::move(myPeer), std::move(serviceType), std::move(configuration))) {}
Advertiser::~Advertiser() { m_impl->stop(); }
void Advertiser::setDelegate(std::weak_ptr<AdvertiserDelegate> delegate) { m_impl->delegate = std::move(delegate); }
void Advertiser::startAdvertisingPeer() { m_impl->start(); }
void Advertiser::stopAdvertisingPeer() { m_impl->stop(); }
bool Advertiser::isAdvertising() const { return m_impl->advertising; }
std::uint16_t Advertiser::port() const { return m_impl->advertising ? m_impl->port : 0; }

// ---- browser

struct Browser::Impl : std::enable_shared_from_this<Impl> {
    Impl(IoThread& io, PeerID me, std::string serviceType, NearbyConfiguration configuration)
        : io(io), me(std::move(me)), serviceType(std::move(serviceType)), configuration(std::move(configuration)) {}

    struct Seen {
        PeerID peer;
        // Monotonic time, so setting the device's clock does not make peers appear lost.
        base::MonoTime lastSeen;
    };

    IoThread& io;
    PeerID me;
    std::string serviceType;
    NearbyConfiguration configuration;
    std::weak_ptr<BrowserDelegate> delegate;
    // The socket of one browsing run, as the advertiser's channel.
    struct Listening {
        explicit Listening(asio::io_context& io) : socket(io) {}
        udp::socket socket;
        // One byte more than the largest beacon, so a longer datagram shows a size above the limit
        // instead of being cut to exactly that.
        std::array<std::uint8_t, kMaxBeaconSize + 1> buffer{};
        udp::endpoint sender;
    };
    std::shared_ptr<Listening> listening;
    std::uint16_t port = 0;
    bool browsing = false;
    std::vector<Seen> seen;
    std::unique_ptr<base::Timer> sweepTimer;

    base::Result<void> open() {
        boost::system::error_code ec;
        const auto target = asio::ip::make_address(configuration.beaconAddress, ec);
        if (ec) return error(kBadInput, "Bad beacon address", configuration.beaconAddress);
        // For a multicast target the socket is bound to any address and joins the group below; a
        // plain address is bound itself.
        const auto bindAddress = target.is_multicast() ? (target.is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                                                          : asio::ip::address(asio::ip::address_v4::any()))
                                                       : target;
        auto opened = std::make_shared<Listening>(io.impl().io);
        auto& socket = opened->socket;
        socket.open(target.is_v6() ? udp::v6() : udp::v4(), ec);
        // Has to come before bind(), and lets several browsers on one machine share the beacon
        // port.
        if (!ec) socket.set_option(udp::socket::reuse_address(true), ec);
        if (!ec) socket.bind(udp::endpoint(bindAddress, configuration.beaconPort), ec);
        if (!ec && target.is_multicast()) socket.set_option(asio::ip::multicast::join_group(target), ec);
        if (ec) {
            boost::system::error_code ignored;
            socket.close(ignored);
            return error(kNotConnected, "Cannot browse", ec.message());
        }
        port = socket.local_endpoint().port();
        listening = std::move(opened);
        return {};
    }

    void receiveNext(std::shared_ptr<Listening> on) {
        on->socket.async_receive_from(asio::buffer(on->buffer), on->sender, [weak = weak_from_this(), this, on](boost::system::error_code ec, std::size_t n) {
            auto self = weak.lock();
            // The loop ends when the browser has gone or the socket was closed. After another
            // error it goes on receiving.
            if (!self || ec == asio::error::operation_aborted || !on->socket.is_open()) return;
            if (!ec) {
                auto beacon = decodeBeacon(base::ByteView(on->buffer.data(), n));
                // Beacons of other services stop here and do not reach the main thread. The
                // sender's address is turned into text now, because the next receive overwrites
                // on->sender.
                if (beacon && beacon.value().serviceType == serviceType)
                    onMain<Impl>(weak, [beacon = beacon.value(), address = on->sender.address().to_string()](Impl& self) {
                        self.heard(beacon, address);
                    });
            }
            receiveNext(on);
        });
    }

    void heard(const Beacon& beacon, const std::string& address) {
        // A beacon posted before stop() may arrive after it.
        if (!browsing) return;
        PeerID peer;
        peer.displayName = beacon.displayName;
        peer.instance = beacon.instance;
        peer.address = address;
        peer.port = beacon.port;
        // A device that advertises and browses at once hears its own beacons too.
        if (peer == me) return;
        auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& held) { return held.peer == peer; });
        // A goodbye ends the peer at once instead of after the sweep's limit. From a peer that is
        // not in the list it is ignored.
        if (beacon.kind == Beacon::Kind::Bye) {
            if (it == seen.end()) return;
            seen.erase(it);
            if (auto target = delegate.lock()) target->browserLostPeer(peer);
            return;
        }
        const auto now = base::Clock::current().monotonicNow();
        // Refreshed without a report: the delegate hears of a peer when it is first seen, not at
        // each beacon.
        if (it != seen.end()) {
            it->lastSeen = now;
            it->peer.address = address;
            it->peer.port = beacon.port;
            return;
        }
        seen.push_back(Seen{peer, now});
        if (auto target = delegate.lock()) target->browserFoundPeer(peer);
    }

    void sweep() {
        // With an interval of 2 seconds and 3 missed beacons the limit lies 6 seconds back: a peer
        // last heard 7 seconds ago is lost, one heard exactly 6 seconds ago stays. The sweep runs
        // once per interval, so the report can come up to one interval later.
        const auto limit = base::Clock::current().monotonicNow() -
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               configuration.beaconInterval * configuration.missedBeaconsUntilLost);
        std::vector<PeerID> lost;
        std::erase_if(seen, [&](const Seen& held) {
            if (held.lastSeen >= limit) return false;
            lost.push_back(held.peer);
            return true;
        });
        // Reported from a copy after the list is updated, because the delegate may stop browsing,
        // which clears `seen`. For the same reason `browsing` is asked again before each call.
        for (const auto& peer : lost)
            if (auto target = delegate.lock(); target && browsing) target->browserLostPeer(peer);
    }

    void start() {
        if (browsing) return;
        if (auto opened = open(); !opened) {
            if (auto target = delegate.lock()) target->browserDidNotStartBrowsing(opened.error());
            return;
        }
        browsing = true;
        asio::post(io.impl().io, [self = shared_from_this(), on = listening] { self->receiveNext(on); });
        sweepTimer = base::Timer::schedule(configuration.beaconInterval, true, [weak = weak_from_this()](base::Timer&) {
            if (auto self = weak.lock()) self->sweep();
        });
    }

    void stop() {
        if (!browsing) return;
        browsing = false;
        sweepTimer.reset();
        // These peers are not reported as lost; a new run starts with an empty list and reports
        // them as found again.
        seen.clear();
        // Closing completes the pending receive with operation_aborted, which ends the loop in
        // receiveNext().
        asio::post(io.impl().io, [on = std::move(listening)] {
            boost::system::error_code ignored;
            on->socket.close(ignored);
        });
    }
};

Browser::Browser(IoThread& io, PeerID myPeer, std::string serviceType, NearbyConfiguration configuration)
    : m_impl(std::make_shared<Impl>(io, std::move(myPeer), std::move(serviceType), std::move(configuration))) {}
Browser::~Browser() { m_impl->stop(); }
void Browser::setDelegate(std::weak_ptr<BrowserDelegate> delegate) { m_impl->delegate = std::move(delegate); }
void Browser::startBrowsingForPeers() { m_impl->start(); }
void Browser::stopBrowsingForPeers() { m_impl->stop(); }
bool Browser::isBrowsing() const { return m_impl->browsing; }
std::uint16_t Browser::port() const { return m_impl->browsing ? m_impl->port : 0; }

} // namespace net::nearby
