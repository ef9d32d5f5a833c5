/*
 * Carries length-prefixed messages between devices over TCP, under TLS 1.3 with a pre-shared key
 * when TLS is on. A link starts as an accepted socket, a dial to a configured peer or a dial to a
 * device whose UDP beacon was heard; all three go through begin(), the handshake if there is one,
 * and ready(), which reports the link and starts reading. Connections are handled on one I/O
 * thread, to which send(), close() and stop() post their work. make() binds the listening port and
 * stop() leaves it bound, so start() can follow again.
 */
#include "docstore/TcpTransport.h"

#include <array>
#include <cstring>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <openssl/kdf.h>
#include <openssl/ssl.h>
#include <random>
#include <thread>

#include "docstore/Errors.h"
#include "log/Log.h"

namespace docstore {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

namespace {

constexpr const char* kPskIdentity = "docstore-psk-1";
// The TLS exporter label of the value a hello's proof signs (Transport::linkUp).
constexpr const char* kBindingLabel = "EXPORTER-docstore-hello-proof-1";
constexpr std::size_t kBindingBytes = 32;
// Pause between two rounds of dialStatic(). A static peer whose dial failed or whose link dropped
// is tried again in the next round, so it may wait up to this long.
constexpr auto kRetryInterval = std::chrono::seconds(2);
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// A crew's devices are a handful; more sockets than this are someone on the
// network holding connections open, and further ones are closed at once.
constexpr std::size_t kMaxConnections = 64;
// A device whose beacon has not been heard for this many intervals is
// forgotten (its link, if any, stays until it drops).
constexpr int kMissedBeacons = 5;

// Reserves one slot for application data in SSL_CTX objects, once per process: the function-local
// static is initialised on the first call, even if several threads arrive together. make() stores
// a pointer to the key in this slot, and the callbacks below read it back.
int pskIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The pointer leads to Impl::psk itself, not to a copy, so that string must stay in place and
// unchanged for as long as the context can start handshakes.
const std::string* pskOf(SSL* ssl) {
    return static_cast<const std::string*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pskIndex()));
}

// Called by OpenSSL while the client prepares its handshake. Returning 0 offers no key. The
// identity is written with its terminating zero, hence the + 1: its 14 characters need 15 bytes of
// the buffer.
unsigned int clientPsk(SSL* ssl, const char*, char* identity, unsigned int maxIdentity, unsigned char* psk,
                       unsigned int maxPsk) {
    const std::string* key = pskOf(ssl);
    if (!key || key->size() > maxPsk || std::strlen(kPskIdentity) + 1 > maxIdentity) return 0;
    std::memcpy(identity, kPskIdentity, std::strlen(kPskIdentity) + 1);
    std::memcpy(psk, key->data(), key->size());
    return unsigned(key->size());
}

// The server's half: it hands out the key just for the exact identity the client callback sends. 0
// means there is no key for that identity, and as no certificate is configured the handshake has
// nothing to fall back on.
unsigned int serverPsk(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maxPsk) {
    const std::string* key = pskOf(ssl);
    if (!key || !identity || std::strcmp(identity, kPskIdentity) != 0 || key->size() > maxPsk) return 0;
    std::memcpy(psk, key->data(), key->size());
    return unsigned(key->size());
}

} // namespace

// HKDF with SHA-256: the application id is the salt, the shared key the input secret and a fixed
// text the info. Both ends must hold the same pair to reach the same 32 bytes, and two
// applications using one shared key still get different link keys. Changing any of these inputs
// cuts this build off from devices that keep the old ones.
std::string derivePresharedKey(const std::string& applicationId, const std::string& sharedKey) {
    std::string out(32, '\0');
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    const std::string info = "docstore tls 1.3 external psk";
    size_t length = out.size();
    // The chain stops at the first step that fails, and a null context fails it before any call.
    // `length` goes in as the room available and comes back as the bytes written, which is why it
    // is tested again below.
    bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_salt(ctx, reinterpret_cast<const unsigned char*>(applicationId.data()),
                                          int(applicationId.size())) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(sharedKey.data()),
                                         int(sharedKey.size())) > 0 &&
              EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()),
                                          int(info.size())) > 0 &&
              EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), &length) > 0;
    EVP_PKEY_CTX_free(ctx);
    // No key is better than a predictable one: an empty key makes every handshake fail.
    return ok && length == 32 ? out : std::string();
}

// Held by shared_ptr because the asynchronous handlers capture `self`: the state lives until the
// last of them has run, even after the TcpTransport has let go of it.
struct TcpTransport::Impl : std::enable_shared_from_this<Impl> {
    // One socket from begin() to close(). Its pending handlers hold it by shared_ptr, so it can
    // outlive its entry in `connections`; `closed` tells such late handlers that nothing is left
    // to do.
    struct Connection : std::enable_shared_from_this<Connection> {
        // The parameter is moved into the member of the same name, so the timer and the TLS stream
        // must use this->socket. The member order matters too: `socket` has to be built before
        // `timer` asks it for its executor.
        Connection(Impl& owner, tcp::socket socket)
            : owner(owner.weak_from_this()), socket(std::move(socket)), timer(this->socket.get_executor()) {
            if (owner.sslContext) stream.emplace(this->socket, *owner.sslContext);
        }
        std::weak_ptr<Impl> owner;
        tcp::socket socket;
        // The TLS layer over `socket` (a reference to it), when TLS is on.
        std::optional<asio::ssl::stream<tcp::socket&>> stream;
        asio::steady_timer timer;
        LinkId id = 0;
        // Set by ready(). Until then write() sends nothing, the handshake timer may close the
        // connection, and close() reports no linkDown.
        bool up = false;
        bool closed = false;
        // Index into Config::staticPeers, or -1 for a link that was accepted or dialled from a
        // beacon. close() uses it to free the peer for redialling.
        int staticIndex = -1;
        std::uint64_t discovered = 0; // the instance of the beacon it was dialled for
        std::string address;
        std::array<unsigned char, 4> header{};
        std::string body;
        // Frames waiting to go out, length header included. The front one stays here while it is
        // being written, because the pending write reads straight from its buffer.
        std::deque<std::string> outbox;
        std::size_t outboxBytes = 0;
        bool writing = false;

        // `f` is a generic lambda, compiled once for the TLS stream and once for the bare socket,
        // so the read and write code below is the same with and without TLS.
        template <class F>
        void withStream(F&& f) {
            if (stream) f(*stream);
            else f(socket);
        }
    };

    asio::io_context io;
    // Keeps io.run() from returning while nothing is pending. On the I/O thread it is also the
    // running flag: stop() empties it, and handlers that find it empty do not start anything new.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::ssl::context> sslContext;
    std::string psk;
    Config config;
    std::mutex mutex; // guards listener and running, read from send()
    std::weak_ptr<TransportListener> listener;
    bool running = false;
    std::map<LinkId, std::shared_ptr<Connection>> connections; // on the I/O thread
    // True from the moment a static peer is dialled, not just once it is linked, so that a slow
    // connect is not joined by a second one in the next round.
    std::vector<bool> staticConnected;
    // Sockets whose connect is still pending. They are in no Connection yet, so stop() needs this
    // set to reach and close them.
    std::set<std::shared_ptr<tcp::socket>> dialing;
    std::optional<asio::steady_timer> retry;
    LinkId next = 0;

    // Discovery, on the I/O thread.
    struct Heard {
        std::chrono::steady_clock::time_point lastSeen;
        bool linked = false;
    };
    std::uint64_t instance = 0;
    std::uint64_t applicationHash = 0;
    std::optional<udp::socket> beaconOut;
    std::optional<udp::socket> beaconIn;
    udp::endpoint beaconTarget;
    std::optional<asio::steady_timer> beaconTimer;
    // One byte longer than the largest beacon: a datagram that is too long then arrives with a
    // length above kMaxBytes, instead of being cut to look like one that just fits.
    std::array<char, Beacon::kMaxBytes + 1> beaconBuffer{};
    udp::endpoint beaconSender;
    std::map<std::uint64_t, Heard> heard;

    // Gives a strong reference, or null once stop() has cleared `running`. The mutex is released
    // before the caller uses the listener, so a listener that calls stop() from its callback does
    // not block on it.
    std::shared_ptr<TransportListener> currentListener() {
        std::lock_guard lock(mutex);
        return running ? listener.lock() : nullptr;
    }

    void accept() {
        if (!acceptor) return;
        acceptor->async_accept([self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !self->acceptor) return;
            // Past the limit the socket is simply not passed on, and is closed when it goes out of
            // scope at the end of the handler. Accepting goes on either way, also after an error
            // other than a cancel.
            if (!ec && self->connections.size() < kMaxConnections) self->begin(std::move(socket), -1, false);
            self->accept();
        });
    }

    void dialStatic() {
        for (std::size_t i = 0; i < config.staticPeers.size(); ++i) {
            if (staticConnected[i]) continue;
            boost::system::error_code ec;
            auto address = asio::ip::make_address(config.staticPeers[i].first, ec);
            // Only numeric addresses parse here; a host name is skipped in each round, as nothing
            // resolves it.
            if (ec) continue;
            staticConnected[i] = true; // until this attempt fails
            auto socket = std::make_shared<tcp::socket>(io);
            dialing.insert(socket);
            tcp::endpoint endpoint(address, config.staticPeers[i].second);
            socket->async_connect(endpoint, [self = shared_from_this(), socket, i](boost::system::error_code ec) {
                self->dialing.erase(socket);
                // `work` is checked as well as the error, since a connect may have succeeded just
                // before stop() ran, with this handler still queued behind it.
                if (ec || !self->work) {
                    if (ec && ec != asio::error::operation_aborted)
                        LOG_DEBUG("[PeerStore] could not reach %@:%@: %@", self->config.staticPeers[i].first,
                                  std::to_string(self->config.staticPeers[i].second), ec.message());
                    self->staticConnected[i] = false;
                    return;
                }
                self->begin(std::move(*socket), int(i), true);
            });
        }
        retry.emplace(io, kRetryInterval);
        retry->async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec && self->work) self->dialStatic();
        });
    }

    // Opens the beacon's sockets; on failure discovery stays off, the links
    // to static peers still work.
    void openBeacon(const asio::ip::address& target) {
        const BeaconConfig& b = *config.beacon;
        boost::system::error_code ec;
        beaconTarget = udp::endpoint(target, b.port);
        beaconOut.emplace(io);
        beaconOut->open(target.is_v6() ? udp::v6() : udp::v4(), ec);
        if (!ec && target.is_multicast()) {
            // Loopback lets several stores on one machine hear each other. It also brings this
            // store's own beacons back, which heardBeacon() drops by their instance. A hop limit
            // of 1 keeps the datagrams on the local network.
            beaconOut->set_option(asio::ip::multicast::enable_loopback(true), ec);
            if (!ec) beaconOut->set_option(asio::ip::multicast::hops(1), ec);
        }
        beaconIn.emplace(io);
        if (!ec) beaconIn->open(target.is_v6() ? udp::v6() : udp::v4(), ec);
        // Has to be set before bind() to have an effect; it lets several stores on one machine
        // share the beacon port.
        if (!ec) beaconIn->set_option(udp::socket::reuse_address(true), ec);
        const auto bindAddress = target.is_multicast() ? (target.is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                                                         : asio::ip::address(asio::ip::address_v4::any()))
                                                       : target;
        // A listenPort of 0 means the port beacons are sent to. With port 5000 and listenPort
        // 5001, beacons go out to 5000 and are awaited on 5001, so two stores with the ports
        // swapped can hear each other on one host.
        if (!ec) beaconIn->bind(udp::endpoint(bindAddress, b.listenPort ? b.listenPort : b.port), ec);
        if (!ec && target.is_multicast()) beaconIn->set_option(asio::ip::multicast::join_group(target), ec);
        if (ec) {
            beaconOut.reset();
            beaconIn.reset();
        }
    }

    void sendBeacon() {
        if (!beaconOut || !work) return;
        boost::system::error_code ec;
        // A store that does not listen has no port to announce and sends no beacon, but the timer
        // and the clean-up below still run, and it can still dial devices it hears.
        const std::uint16_t listening = acceptor ? acceptor->local_endpoint(ec).port() : 0;
        if (listening && !ec) {
            Beacon beacon{applicationHash, instance, listening, config.beacon->deviceName};
            auto bytes = std::make_shared<std::string>(beacon.encode());
            // The handler does nothing but own `bytes`, which must stay alive until the send has
            // finished.
            beaconOut->async_send_to(asio::buffer(*bytes), beaconTarget,
                                     [bytes](boost::system::error_code, std::size_t) {});
        }
        const auto now = std::chrono::steady_clock::now();
        for (auto it = heard.begin(); it != heard.end();) {
            // With an interval of 2 seconds, a device is dropped once it has been silent for more
            // than 10. A linked entry is kept however old, because it is what stops a second dial
            // to the same device.
            if (!it->second.linked && now - it->second.lastSeen > config.beacon->interval * kMissedBeacons)
                it = heard.erase(it);
            else ++it;
        }
        beaconTimer.emplace(io, config.beacon->interval);
        beaconTimer->async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec && self->work) self->sendBeacon();
        });
    }

    // One receive is pending at a time, so a single buffer and sender are enough. The beacon must
    // be handled before the next receive is started, which overwrites both.
    void receiveBeacon() {
        if (!beaconIn) return;
        beaconIn->async_receive_from(asio::buffer(beaconBuffer), beaconSender,
                                     [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                                         if (ec == asio::error::operation_aborted || !self->work || !self->beaconIn)
                                             return;
                                         if (!ec) {
                                             auto beacon = Beacon::decode(std::string_view(self->beaconBuffer.data(), n));
                                             if (beacon) self->heardBeacon(*beacon, self->beaconSender.address());
                                         }
                                         self->receiveBeacon();
                                     });
    }

    void heardBeacon(const Beacon& beacon, const asio::ip::address& from) {
        // Drops beacons of other applications and this store's own, which multicast loopback
        // returns to it.
        if (beacon.applicationHash != applicationHash || beacon.instance == instance) return;
        auto it = heard.find(beacon.instance);
        if (it == heard.end()) {
            // Someone sending beacons of every instance must not fill the memory.
            if (heard.size() >= kMaxConnections) return;
            it = heard.emplace(beacon.instance, Heard{}).first;
        }
        it->second.lastSeen = std::chrono::steady_clock::now();
        // Of two devices, one dials: a pair gets one link, not two.
        if (it->second.linked || instance > beacon.instance) return;
        // `linked` is still false here, so a later beacon from the device tries again once there
        // is room.
        if (connections.size() >= kMaxConnections) return;
        it->second.linked = true; // until this attempt or its link ends
        auto socket = std::make_shared<tcp::socket>(io);
        dialing.insert(socket);
        const std::uint64_t peer = beacon.instance;
        // The address is the one the datagram came from, while the port is the TCP port named in
        // the beacon; the sender's UDP port is of no use for dialling.
        socket->async_connect(tcp::endpoint(from, beacon.port),
                              [self = shared_from_this(), socket, peer](boost::system::error_code ec) {
                                  self->dialing.erase(socket);
                                  if (ec || !self->work) {
                                      self->undial(peer);
                                      return;
                                  }
                                  self->begin(std::move(*socket), -1, true, peer);
                              });
    }

    // Lets the next beacon from this device start a new dial. The entry may have been forgotten in
    // the meantime, which is fine.
    void undial(std::uint64_t peer) {
        auto it = heard.find(peer);
        if (it != heard.end()) it->second.linked = false;
    }

    void begin(tcp::socket socket, int staticIndex, bool client, std::uint64_t discovered = 0) {
        // A frame goes out as it is written. With Nagle's rule a small frame
        // written while an earlier one is still unacknowledged waited for that
        // acknowledgement, which the peer holds back for up to 40 ms: every
        // chat message took at least that long to reach the other device.
        boost::system::error_code noDelay;
        socket.set_option(tcp::no_delay(true), noDelay);
        auto c = std::make_shared<Connection>(*this, std::move(socket));
        // Ids start at 1 and the counter is not reset by stop(), so a late send() or close() for
        // an old link cannot hit a newer one.
        c->id = ++next;
        c->staticIndex = staticIndex;
        c->discovered = discovered;
        boost::system::error_code ec;
        auto remote = c->socket.remote_endpoint(ec);
        c->address = ec ? std::string("tcp:?") : "tcp:" + remote.address().to_string() + ":" + std::to_string(remote.port());
        connections[c->id] = c;
        if (!c->stream) return ready(c);
        // A peer that never finishes the handshake is not kept waiting for.
        c->timer.expires_after(kHandshakeTimeout);
        // The timer holds the connection weakly, so it does not keep a finished one alive.
        // Cancelling cannot recall a handler that is already queued, which is why `up` is checked
        // again before closing.
        c->timer.async_wait([weak = std::weak_ptr<Connection>(c), self = shared_from_this()](boost::system::error_code ec) {
            auto conn = weak.lock();
            if (!ec && conn && !conn->up) self->close(conn);
        });
        c->stream->async_handshake(client ? asio::ssl::stream_base::client : asio::ssl::stream_base::server,
                                   [c, self = shared_from_this()](boost::system::error_code ec) {
                                       if (ec) {
                                           LOG_DEBUG("[PeerStore] no link with %@: the handshake failed: %@", c->address,
                                                     ec.message());
                                           return self->close(c);
                                       }
                                       c->timer.cancel();
                                       self->ready(c);
                                   });
    }

    void ready(const std::shared_ptr<Connection>& c) {
        if (c->closed) return;
        c->up = true;
        // Both ends of this session, and only they, derive this value: a
        // hello signed over it is bound to this link. Without TLS there is
        // none, and no peer on the link can prove its key.
        std::string binding;
        if (c->stream) {
            binding.assign(kBindingBytes, '\0');
            if (SSL_export_keying_material(c->stream->native_handle(), reinterpret_cast<unsigned char*>(binding.data()),
                                           binding.size(), kBindingLabel, std::strlen(kBindingLabel), nullptr, 0,
                                           0) != 1)
                return close(c);
        }
        // The link is reported before its first read starts, so the listener knows the id before
        // any message arrives under it.
        if (auto l = currentListener()) l->linkUp(c->id, "TCP", c->address, binding);
        readHeader(c);
        if (!c->outbox.empty()) write(c);
    }

    void readHeader(const std::shared_ptr<Connection>& c) {
        c->withStream([&](auto& s) {
            asio::async_read(s, asio::buffer(c->header), [c, self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                if (ec) {
                    if (ec != asio::error::operation_aborted)
                        LOG_DEBUG("[PeerStore] link %@ with %@ ends: %@", std::to_string(c->id), c->address, ec.message());
                    return self->close(c);
                }
                // The length is four bytes, highest first, and does not count itself: 00 01 02 03
                // announces a body of 66051 bytes. It is checked against the limit before memory
                // is set aside for the body.
                std::size_t length = (std::size_t(c->header[0]) << 24) | (std::size_t(c->header[1]) << 16) |
                                     (std::size_t(c->header[2]) << 8) | std::size_t(c->header[3]);
                if (length > kMaxFrameBytes) return self->close(c); // refused unread
                c->body.assign(length, '\0');
                self->readBody(c);
            });
        });
    }

    void readBody(const std::shared_ptr<Connection>& c) {
        c->withStream([&](auto& s) {
            asio::async_read(s, asio::buffer(c->body), [c, self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                if (ec) return self->close(c);
                // The body is moved to the listener, and the next header is read after the call
                // returns. Messages of a link therefore arrive in order, one at a time; a listener
                // that takes long here holds up every link, as they share the I/O thread.
                if (auto l = self->currentListener()) l->receivedOwned(c->id, std::move(c->body));
                self->readHeader(c);
            });
        });
    }

    // One write at a time per connection, since overlapping writes could mix the bytes of two
    // frames. The completion handler calls this again until the outbox is empty; send() calls it
    // for each new frame and does nothing more if a write is already running.
    void write(const std::shared_ptr<Connection>& c) {
        if (c->writing || c->outbox.empty() || !c->up || c->closed) return;
        c->writing = true;
        c->withStream([&](auto& s) {
            asio::async_write(s, asio::buffer(c->outbox.front()), [c, self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                c->writing = false;
                if (ec) return self->close(c);
                // Counted off only when the whole frame is written, so the frame in flight still
                // weighs against kMaxOutboxBytes.
                c->outboxBytes -= c->outbox.front().size();
                c->outbox.pop_front();
                self->write(c);
            });
        });
    }

    // May be reached several times for one connection, as closing the socket makes its pending
    // read and write fail and call this again; the first call does the work and later ones return
    // at once.
    void close(const std::shared_ptr<Connection>& c) {
        if (c->closed) return;
        c->closed = true;
        boost::system::error_code ec;
        c->timer.cancel();
        c->socket.shutdown(tcp::socket::shutdown_both, ec);
        c->socket.close(ec);
        connections.erase(c->id);
        // Frees the peer's slot, so the next round of dialStatic() dials it again.
        if (c->staticIndex >= 0 && std::size_t(c->staticIndex) < staticConnected.size())
            staticConnected[std::size_t(c->staticIndex)] = false;
        if (c->discovered) undial(c->discovered);
        if (c->up)
            if (auto l = currentListener()) l->linkDown(c->id);
    }
};

base::Result<std::shared_ptr<TcpTransport>> TcpTransport::make(Config config) {
    auto impl = std::make_shared<Impl>();
    impl->config = std::move(config);
    impl->staticConnected.assign(impl->config.staticPeers.size(), false);
    try {
        if (impl->config.tls) {
            impl->psk = derivePresharedKey(impl->config.applicationId, impl->config.sharedKey);
            // The shared key is tested on its own because a derivation from an empty secret could
            // still yield 32 bytes that anyone could compute.
            if (impl->psk.empty() || impl->config.sharedKey.empty())
                return makeError(ErrorCode::BadArgument, "no key for the peer links");
            impl->sslContext.emplace(asio::ssl::context::tls);
            SSL_CTX* ctx = impl->sslContext->native_handle();
            SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
            // The key is derived with SHA-256, which fixes the suite.
            SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
            // Stores the address of the key, not its bytes. It holds because Impl sits on the heap
            // behind a shared_ptr and does not move when the TcpTransport takes it over.
            SSL_CTX_set_ex_data(ctx, pskIndex(), &impl->psk);
            SSL_CTX_set_psk_client_callback(ctx, clientPsk);
            SSL_CTX_set_psk_server_callback(ctx, serverPsk);
            // No certificates: the key is what authenticates both ends.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
            SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        }
        // Binding here rather than in start() makes a port already in use an error of make(),
        // through the catch below, and lets port() give the real number before the transport runs,
        // also when port 0 left the choice to the system.
        if (impl->config.listen) {
            tcp::endpoint endpoint(asio::ip::make_address(impl->config.listenAddress), impl->config.port);
            impl->acceptor.emplace(impl->io);
            impl->acceptor->open(endpoint.protocol());
            impl->acceptor->set_option(tcp::acceptor::reuse_address(true));
            impl->acceptor->bind(endpoint);
            impl->acceptor->listen();
        }
        if (impl->config.beacon) {
            boost::system::error_code ec;
            const auto target = asio::ip::make_address(impl->config.beacon->address, ec);
            // An interval of zero or less would make the beacon timer fire without pause.
            if (ec || impl->config.beacon->port == 0 || impl->config.beacon->interval.count() <= 0)
                return makeError(ErrorCode::BadArgument, "bad beacon address: " + impl->config.beacon->address);
            std::random_device random;
            // Zero is drawn again, because Connection::discovered uses it for "not dialled from a
            // beacon".
            while (impl->instance == 0)
                impl->instance = (std::uint64_t(random()) << 32) ^ std::uint64_t(random());
            impl->applicationHash = Beacon::hashApplicationId(impl->config.applicationId);
            impl->openBeacon(target);
        }
    } catch (const std::exception& e) {
        return makeError(ErrorCode::Storage, std::string("cannot listen for peers: ") + e.what());
    }
    return std::shared_ptr<TcpTransport>(new TcpTransport(std::move(impl)));
}

TcpTransport::~TcpTransport() {
    stop();
    if (m->acceptor) {
        boost::system::error_code ec;
        m->acceptor->close(ec);
    }
    // Handlers still queued hold the state that holds the queue: run them
    // out (each ends at once, everything being closed) so both can go.
    m->io.restart();
    // Depends on the restart() above: a run() that ended for lack of work leaves the context
    // stopped, and a further run() would return at once without calling the handlers.
    m->io.run();
}

// False when no beacon is configured and also when its sockets could not be opened, which make()
// does not report as an error.
bool TcpTransport::discovering() const { return m->beaconIn.has_value(); }

std::uint16_t TcpTransport::port() const {
    boost::system::error_code ec;
    return m->acceptor ? m->acceptor->local_endpoint(ec).port() : 0;
}

void TcpTransport::start(std::weak_ptr<TransportListener> listener) {
    {
        std::lock_guard lock(m->mutex);
        if (m->running) return;
        m->listener = std::move(listener);
        m->running = true;
    }
    m->io.restart();
    // Must be in place before the I/O thread starts, since the handlers take an empty `work` for a
    // stopped transport.
    m->work.emplace(m->io.get_executor());
    asio::post(m->io, [self = m] {
        self->accept();
        self->dialStatic();
        self->sendBeacon();
        self->receiveBeacon();
    });
    m->thread = std::thread([self = m] { self->io.run(); });
}

void TcpTransport::stop() {
    {
        std::lock_guard lock(m->mutex);
        if (!m->running) return;
        m->running = false; // from here no listener call starts
    }
    asio::post(m->io, [self = m] {
        self->work.reset();
        if (self->retry) self->retry->cancel();
        if (self->beaconTimer) self->beaconTimer->cancel();
        if (self->beaconIn) {
            boost::system::error_code ec;
            self->beaconIn->cancel(ec);
        }
        for (auto& [instance, peer] : self->heard) peer.linked = false;
        if (self->acceptor) {
            boost::system::error_code ec;
            // Cancelled, not closed: the pending accept ends but the port stays bound, so start()
            // can accept on it again. The beacon socket above is treated the same way.
            self->acceptor->cancel(ec);
        }
        // Walks a copy, because close() erases from `connections`. The listener hears no linkDown
        // for these links, as `running` is already false.
        auto all = self->connections;
        for (auto& [id, c] : all) self->close(c);
        for (const auto& socket : self->dialing) {
            boost::system::error_code ec;
            socket->close(ec);
        }
    });
    if (m->thread.joinable()) {
        // stop() may be called from a listener callback, on the I/O thread itself, and a thread
        // cannot join itself. It is detached instead, and the `self` it captured keeps the state
        // alive until run() returns.
        if (m->thread.get_id() == std::this_thread::get_id()) m->thread.detach();
        else m->thread.join();
    }
}

void TcpTransport::close(LinkId link) {
    asio::post(m->io, [self = m, link] {
        auto it = self->connections.find(link);
        if (it != self->connections.end()) self->close(it->second);
    });
}

// May be called from any thread; frames posted one after another go out in that order. Nothing is
// reported back: a message over the frame limit, or for a link that is gone, is dropped.
void TcpTransport::send(LinkId link, std::string message) {
    if (message.size() > kMaxFrameBytes) return;
    // The length goes in front of the message in its own buffer (attachment
    // pieces leave room for it), so its bytes are not copied to a new one.
    const std::size_t length = message.size();
    const char header[4] = {char((length >> 24) & 0xFF), char((length >> 16) & 0xFF), char((length >> 8) & 0xFF),
                            char(length & 0xFF)};
    std::string frame = std::move(message);
    frame.insert(0, header, 4);
    asio::post(m->io, [self = m, link, frame = std::move(frame)]() mutable {
        auto it = self->connections.find(link);
        if (it == self->connections.end()) return;
        auto c = it->second;
        // A peer that reads too slowly loses its link rather than single messages, so what it
        // receives has no gaps. The size counted includes the 4 header bytes, matching what
        // write() takes off again.
        if (c->outboxBytes + frame.size() > kMaxOutboxBytes) return self->close(c);
        c->outboxBytes += frame.size();
        c->outbox.push_back(std::move(frame));
        self->write(c);
    });
}

} // namespace docstore
