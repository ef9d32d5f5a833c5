/*
 * Carries framed messages and raw files over TCP, for both accepted and outgoing connections. Each
 * received chunk goes through a frame splitter, whose sink turns the frames into delegate calls,
 * and the next chunk is requested only after that. Sends are kept in a table until the socket
 * reports on them or the connection is cancelled. Both ways of ending, fail() and cancel(), go
 * through the same teardown but reach the delegate by different calls. The server owns the
 * connections it accepts, while socket callbacks hold them weakly, so a connection lives only as
 * long as someone keeps it.
 */
#include "transfer/lan/CRTCPConnection.h"

#include <atomic>
#include <system_error>

#include "base/RunLoop.h"
#include "log/Log.h"
#include "net/Sockets.h"

namespace corvane {

namespace {

// The one count of connections in the process, so ids never repeat in a run.
std::atomic<std::int64_t> g_nextConnectionID{0};

base::Error linkError(long code, std::string text) {
    return base::Error(net::kLinkErrorDomain, code, std::move(text));
}

// Shares its code with a failed connection and an unreadable file, so only the text tells them
// apart.
base::Error closedError() { return linkError(net::LinkErrorCode::kStreamRefused, "The connection was closed."); }

} // namespace

// Hands the splitter's frames to the connection's delegate. The delegate may
// arm raw mode, cancel the connection or drop it from inside a call: the
// connection is kept alive by handleChunk and stops the splitter on cancel.
class CRTCPConnection::Sink : public net::FrameSplitter::Sink {
public:
    explicit Sink(CRTCPConnection& owner) : m_owner(owner) {}

    void onMessage(base::ByteView message) override {
        if (auto delegate = m_owner.delegate()) delegate->handleReceivedData(m_owner, message);
    }

    void onRawData(base::ByteView piece) override {
        auto delegate = m_owner.delegate();
        if (!delegate) return;
        // One chunk may hold several raw pieces, but the watchdog needs only one restart for it.
        // Without this, a long transfer that brings no messages would give no sign of life here.
        if (!m_restartedThisChunk) {
            m_restartedThisChunk = true;
            delegate->restartPingListener();
        }
        delegate->handleRawFilePiece(m_owner, piece);
    }

    void onRawComplete() override {
        // The ID is taken out before the delegate is called, so an ID stored for a following
        // transfer during that call is not wiped afterwards.
        const auto requestID = std::exchange(m_owner.m_requestID, std::string());
        if (auto delegate = m_owner.delegate()) delegate->handleRawFileData(m_owner, requestID);
    }

    void beginChunk() { m_restartedThisChunk = false; }

private:
    CRTCPConnection& m_owner;
    bool m_restartedThisChunk = false;
};

// The splitter reads its limits from m_settings because `settings` has already been moved from.
// This needs m_settings to be declared before m_splitter, as members are initialised in
// declaration order.
CRTCPConnection::CRTCPConnection(std::shared_ptr<net::TcpConnection> connection,
                                 std::weak_ptr<CRTCPConnectionDelegate> delegate, CRTCPConnectionSettings settings)
    : m_id(g_nextConnectionID.fetch_add(1)), m_connection(std::move(connection)), m_delegate(std::move(delegate)),
      m_settings(std::move(settings)), m_splitter(m_settings.maxMessageBytes, m_settings.maxRawFileBytes) {}

CRTCPConnection::~CRTCPConnection() { m_connection->cancel(); }

std::string CRTCPConnection::remoteAddress() const { return m_connection->remoteAddress(); }

// The object must already be held by a shared_ptr: otherwise weak_from_this() is empty and the
// state handler does nothing. A second start, or one after cancel(), is ignored.
void CRTCPConnection::start() {
    if (m_started || m_cancelled) return;
    m_started = true;
    LOG_INFO("connection %lld will start", static_cast<long long>(m_id));
    m_connection->setStateHandler([weak = weak_from_this()](net::TcpConnection::State state,
                                                            const std::optional<base::Error>& error) {
        auto self = weak.lock();
        if (!self || self->m_cancelled) return;
        switch (state) {
        case net::TcpConnection::State::Ready:
            // Receiving is set up before the delegate is told. The delegate comes last because it
            // may cancel the connection in its call.
            self->receiveNextChunk();
            if (auto delegate = self->delegate()) delegate->didStartConnection(*self);
            break;
        case net::TcpConnection::State::Failed:
            self->fail(error.value_or(linkError(net::LinkErrorCode::kStreamRefused, "The connection failed.")));
            break;
        case net::TcpConnection::State::Cancelled:
            self->cancel();
            break;
        case net::TcpConnection::State::Setup:
        case net::TcpConnection::State::Preparing:
            break;
        }
    });
    m_connection->start();
}

// Called when the connection is ready and then at the end of handleChunk, so one chunk is fully
// processed before the next is asked for and the splitter sees the bytes in order.
void CRTCPConnection::receiveNextChunk() {
    m_connection->receive(net::TcpConnection::kMaxReceiveLength,
                          [weak = weak_from_this()](base::ByteView chunk, bool isComplete,
                                                    const std::optional<base::Error>& error) {
                              if (auto self = weak.lock()) self->handleChunk(chunk, isComplete, error);
                          });
}

void CRTCPConnection::handleChunk(base::ByteView chunk, bool isComplete, const std::optional<base::Error>& error) {
    // Delegate calls made from the splitter may release the last outside reference; this one keeps
    // the members valid until the method returns.
    auto keepAlive = shared_from_this();
    if (m_cancelled) return;
    if (!chunk.empty()) {
        Sink sink(*this);
        sink.beginChunk();
        auto fed = m_splitter.feed(chunk, sink);
        // Checked again because the delegate may have cancelled during feed(). Going on would
        // report an error or request more data for a connection that has already ended.
        if (m_cancelled) return;
        if (!fed) {
            LOG_ERROR("connection %lld: %@", static_cast<long long>(m_id), fed.error().localizedDescription());
            fail(fed.error());
            return;
        }
    }
    // Looked at after the chunk is fed, so bytes that arrive together with the end of the stream
    // are still delivered. A normal end goes to cancel() and is reported as connectionLost, while
    // an error goes to fail() and closeConnection.
    if (isComplete) {
        cancel();
        return;
    }
    if (error) {
        fail(*error);
        return;
    }
    receiveNextChunk();
}

void CRTCPConnection::fail(const base::Error& error) {
    if (m_cancelled) return;
    auto delegate = this->delegate();
    m_delegate.reset(); // the failure is reported once, as closeConnection, not again as a loss
    // Completes the pending sends too, so their senders hear of the end before the delegate gets
    // closeConnection.
    cancel();
    if (delegate) delegate->closeConnection(*this, error);
}

void CRTCPConnection::cancel() {
    if (m_cancelled) return;
    // Set before any callback runs: a completion or delegate that calls cancel() again returns at
    // once, and one that sends again gets closedError() instead of adding to the table.
    m_cancelled = true;
    LOG_INFO("connection %lld will end", static_cast<long long>(m_id));
    m_splitter.stop();
    // The handler is removed first, so the socket's own Cancelled state does not come back in
    // here.
    m_connection->setStateHandler({});
    m_connection->cancel();
    // Sends still on their way will not complete now: their senders hear so.
    auto pending = std::move(m_pendingSends);
    m_pendingSends.clear();
    for (auto& [id, completion] : pending)
        if (completion) completion(closedError());
    if (auto delegate = this->delegate()) {
        m_delegate.reset();
        delegate->connectionLost(*this);
    }
}

// Appends one kEndOfMessage byte to a copy of the message, so 5 bytes go out as 6 and an empty
// message as the end byte alone.
void CRTCPConnection::sendMessage(base::ByteView message, SendCompletion completion) {
    base::Data framed;
    framed.reserve(message.size() + 1);
    framed.assign(message.begin(), message.end());
    framed.push_back(kEndOfMessage);
    sendRawData(std::move(framed), std::move(completion));
}

// Sends the bytes without an end byte. The completion waits in m_pendingSends under its own ID,
// and whichever comes first, the socket's callback or cancel(), takes it out, so it runs once.
void CRTCPConnection::sendRawData(base::Data bytes, SendCompletion completion) {
    if (m_cancelled) {
        if (completion) completion(closedError());
        return;
    }
    const auto sendID = m_nextSendID++;
    m_pendingSends.emplace(sendID, std::move(completion));
    m_connection->send(std::move(bytes), [weak = weak_from_this(), sendID](const std::optional<base::Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        auto found = self->m_pendingSends.find(sendID);
        if (found == self->m_pendingSends.end()) return;
        auto completion = std::move(found->second);
        // Erased before the cancel() below, which would otherwise answer this send with
        // closedError(); its sender gets the real error instead.
        self->m_pendingSends.erase(found);
        if (error) {
            LOG_INFO("connection %lld did fail to send: %@", static_cast<long long>(self->m_id),
                     error->localizedDescription());
            self->cancel();
        }
        if (completion) completion(error);
    });
}

// The stream is opened once and shared with the callback of each piece, which carries the reading
// position from one piece to the next.
void CRTCPConnection::sendRawFile(const std::filesystem::path& file, SendCompletion completion) {
    auto input = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (!*input) {
        if (completion)
            completion(linkError(net::LinkErrorCode::kStreamRefused, "The file " + file.string() + " cannot be read."));
        return;
    }
    sendNextFilePiece(std::move(input), std::move(completion));
}

// Reads and sends one piece, then continues from that send's completion. Only one piece is in
// flight at a time, so memory use does not grow with the size of the file.
void CRTCPConnection::sendNextFilePiece(std::shared_ptr<std::ifstream> input, SendCompletion completion) {
    if (m_cancelled) {
        if (completion) completion(closedError());
        return;
    }
    base::Data piece(kRawSendPiece);
    input->read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    const auto count = static_cast<std::size_t>(input->gcount());
    // A read that returns nothing without reaching the end of the file counts as a failure, not as
    // a finished file.
    if (input->bad() || (count == 0 && !input->eof())) {
        if (completion) completion(linkError(net::LinkErrorCode::kStreamRefused, "The file cannot be read."));
        return;
    }
    // Reached by an empty file, which succeeds without sending anything, and by a file whose
    // length is an exact multiple of kRawSendPiece.
    if (count == 0) {
        if (completion) completion(std::nullopt);
        return;
    }
    piece.resize(count);
    // The end shows only when a read comes up short. A file of two and a half pieces ends with its
    // third send; one of exactly two pieces needs a third read, which returns 0 bytes.
    const bool last = input->eof();
    sendRawData(std::move(piece), [weak = weak_from_this(), input, last,
                                   completion = std::move(completion)](const std::optional<base::Error>& error) {
        if (error || last) {
            if (completion) completion(error);
            return;
        }
        if (auto self = weak.lock()) self->sendNextFilePiece(input, completion);
    });
}

base::Result<void> CRTCPConnection::setRawTransferExpected(bool expected, std::int64_t size) {
    if (!expected) {
        if (m_splitter.isReadingRaw())
            return linkError(net::LinkErrorCode::kRawSizeRefused, "A raw file is arriving and cannot be called off.");
        return {};
    }
    // Must come before the cast below: a size of -1 would turn into 18446744073709551615.
    if (size <= 0) return linkError(net::LinkErrorCode::kRawSizeRefused, "A raw file needs a size.");
    return m_splitter.expectRaw(static_cast<std::uint64_t>(size));
}

// ---- server -----------------------------------------------------------------

base::Result<std::unique_ptr<CRTCPServer>> CRTCPServer::make(std::shared_ptr<net::SocketService> service,
                                                             base::RunLoop& loop, const std::string& address,
                                                             std::uint16_t port, CRTCPConnectionSettings settings) {
    // Only creates the listener; connections are taken once start() has handed it the handlers.
    auto listener = net::TcpListener::make(std::move(service), loop, address, port);
    if (!listener) return listener.error();
    return std::unique_ptr<CRTCPServer>(new CRTCPServer(std::move(*listener), std::move(settings)));
}

CRTCPServer::CRTCPServer(std::shared_ptr<net::TcpListener> listener, CRTCPConnectionSettings settings)
    : m_listener(std::move(listener)), m_settings(std::move(settings)) {}

CRTCPServer::~CRTCPServer() { stop(); }

std::uint16_t CRTCPServer::port() const { return m_listener->port(); }

void CRTCPServer::start() {
    if (m_stopped) return;
    LOG_INFO("server will start");
    // The listener belongs to this server and is cancelled in stop(), so its
    // handlers never run after the server is gone.
    m_listener->start([this](std::shared_ptr<net::TcpConnection> connection) { didAccept(std::move(connection)); },
                      [this](const base::Error& error) {
                          if (m_connectionsByID.empty()) return;
                          LOG_ERROR("server did fail, error: %@", error.localizedDescription());
                          stop();
                      });
}

// Final for this server: m_stopped also makes a later start() return at once. Setting it first
// keeps a nested call from running the shutdown twice.
void CRTCPServer::stop() {
    if (m_stopped) return;
    m_stopped = true;
    LOG_INFO("server will stop");
    m_listener->cancel();
    closeAllConnections();
}

void CRTCPServer::closeAllConnections() {
    // The map is emptied before the loop, since cancel() runs send completions that may call back
    // into the server and change it.
    auto connections = std::move(m_connectionsByID);
    m_connectionsByID.clear();
    for (auto& [id, connection] : connections) {
        // Comes before cancel() so that a shutdown by the server itself is not reported to the
        // delegate as a lost connection.
        connection->clearDelegate();
        connection->cancel();
    }
}

void CRTCPServer::didAccept(std::shared_ptr<net::TcpConnection> accepted) {
    // Connections that ended stay in the map until the next accept. They are dropped here first,
    // so they do not count towards kMaxConnections.
    std::erase_if(m_connectionsByID, [](const auto& entry) { return entry.second->isCancelled(); });
    if (m_connectionsByID.size() >= kMaxConnections) {
        // A device talks to one peer at a time; a flood of connections must not
        // make it hold sockets and buffers without end.
        LOG_WARN("server refused a connection from %@: %d are open", accepted->remoteAddress(),
                 static_cast<int>(m_connectionsByID.size()));
        accepted->cancel();
        return;
    }
    std::shared_ptr<CRTCPConnection> connection(new CRTCPConnection(std::move(accepted), m_delegate, m_settings));
    // The map holds the lasting reference. The connection's own callbacks are weak, so without
    // this entry it would be destroyed when this method returns.
    m_connectionsByID[connection->id()] = connection;
    connection->start();
    LOG_INFO("server did open connection %lld", static_cast<long long>(connection->id()));
}

// ---- client -----------------------------------------------------------------

CRTCPClient::CRTCPClient(std::shared_ptr<net::SocketService> service, base::RunLoop& loop, const std::string& host,
                         std::uint16_t port, std::weak_ptr<CRTCPConnectionDelegate> delegate,
                         CRTCPConnectionSettings settings)
    : m_connection(new CRTCPConnection(net::TcpConnection::makeClient(std::move(service), loop, host, port),
                                       std::move(delegate), std::move(settings))) {}

} // namespace corvane
