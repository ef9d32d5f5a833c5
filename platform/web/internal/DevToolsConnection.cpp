/*
 * Carries browser commands and messages as NUL-terminated JSON over a socket, which a thread of
 * its own reads and writes. send() files the reply under an id, queues the frame and wakes that
 * thread through an eventfd; the answer with the same id, or an event, is then posted to the run
 * loop, where the callbacks run. A filed reply is taken out by its answer, its deadline or the end
 * of the connection, whichever comes first. The mutex guards what both sides touch, and stop()
 * joins the thread before the state is released.
 */
#include "web/internal/DevToolsConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "web/WebTypes.h"

namespace web::internal {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A message of an unexpected shape is dropped with a log line; it must not
// end the app.
template <class F> void guarded(const std::string& method, F&& f) {
    // Reading a JSON value as the wrong type throws, such as a number where value() expects a
    // string. Only these exceptions are caught; others leave the posted task.
    try {
        f();
    } catch (const nlohmann::json::exception& e) {
        LOG_WARN("[web] dropped a malformed browser message (%@): %@", method, std::string(e.what()));
    }
}

SteadyClock::duration steady(base::Duration d) { return std::chrono::duration_cast<SteadyClock::duration>(d); }

constexpr auto kSweepInterval = std::chrono::milliseconds(100);
constexpr std::size_t kReadChunk = 256 * 1024;
// The first command, answered on the socket's own thread before open() returns.
constexpr std::int64_t kHandshakeId = 0;

// A message as the pipe carries it: the JSON text and its closing NUL.
std::string frame(const Json& message) {
    std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back('\0');
    return text;
}

} // namespace

struct DevToolsConnection::Impl : std::enable_shared_from_this<Impl> {
    struct Pending {
        Reply reply;
        SteadyClock::time_point deadline;
        std::string method;
    };

    Impl(int socketFd, std::size_t maxBytes) : socket(socketFd), maxMessageBytes(maxBytes) {}
    // fail() sets the socket to -1 once it has closed it, so it is closed here only when the
    // thread never ran.
    ~Impl() {
        if (socket >= 0) ::close(socket);
        if (wake >= 0) ::close(wake);
    }

    int socket;     // socket thread only, once it runs
    int wake = -1;  // an eventfd: something to write, or time to stop
    const std::size_t maxMessageBytes;
    std::shared_ptr<base::RunLoop> loop;
    std::thread thread;
    std::atomic<std::int64_t> nextId{kHandshakeId + 1};

    mutable std::mutex mutex;
    std::map<std::int64_t, Pending> pending;
    std::deque<std::string> outbox;
    bool open = true;
    bool stopping = false;

    // Socket thread only (and open() before the thread starts).
    std::optional<std::promise<base::Result<void>>> handshake;
    std::vector<char> chunk = std::vector<char>(kReadChunk);
    PipeFrames frames{maxMessageBytes};
    std::string writing;
    std::size_t written = 0;

    // Loop thread only.
    EventSink sink;
    ClosedHandler closedHandler;

    void signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wake, &one, sizeof one);
    }

    void run() {
        auto nextSweep = SteadyClock::now() + kSweepInterval;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                // A stop() that comes just after this check is not missed: its signal leaves the
                // eventfd readable, and poll() returns at once.
                if (stopping) break;
                if (writing.empty() && !outbox.empty()) {
                    writing = std::move(outbox.front());
                    outbox.pop_front();
                    written = 0;
                }
            }
            // POLLOUT is asked for only with something to write: an idle socket is nearly always
            // writable, and the loop would spin.
            pollfd fds[2] = {{wake, POLLIN, 0},
                             {socket, static_cast<short>(POLLIN | (writing.empty() ? 0 : POLLOUT)), 0}};
            // Rounded up, as 0.4 ms cut to 0 would make poll() spin until the sweep; held at 0 or
            // more, as a negative timeout waits without end.
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextSweep - SteadyClock::now()).count();
            int ready = ::poll(fds, 2, static_cast<int>(std::max<decltype(wait)>(wait, 0)));
            if (ready < 0 && errno != EINTR) {
                fail(webError(kWebErrorBrowserUnavailable,
                              std::string("Waiting on the browser failed: ") + std::strerror(errno)));
                return;
            }
            if (ready > 0 && (fds[0].revents & POLLIN)) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto ignored = ::read(wake, &count, sizeof count);
            }
            // A hang-up also goes to recv(), which hands over bytes still buffered before it
            // reports the end. False from either call means fail() has closed the socket, so the
            // loop must not touch it again.
            if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !readSome()) return;
            if (ready > 0 && (fds[1].revents & POLLOUT) && !writeSome()) return;
            if (SteadyClock::now() >= nextSweep) {
                expire();
                nextSweep = SteadyClock::now() + kSweepInterval;
            }
        }
        fail(webError(kWebErrorBrowserUnavailable, "The browser connection was closed"));
    }

    // False once the connection has failed.
    bool readSome() {
        ssize_t n = ::recv(socket, chunk.data(), chunk.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        if (n <= 0) {
            fail(webError(kWebErrorBrowserUnavailable,
                          std::string("The browser connection closed: ") +
                              (n == 0 ? "the browser ended" : std::strerror(errno))));
            return false;
        }
        if (!frames.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)),
                           [this](std::string_view text) { dispatch(text); })) {
            fail(webError(kWebErrorBrowserUnavailable, "The browser sent a message of more than " +
                                                           std::to_string(maxMessageBytes) + " bytes"));
            return false;
        }
        return true;
    }

    // Sends until the frame is done or the socket is full. If 200 of 300 bytes go out, `written`
    // stays at 200 and the next POLLOUT resumes there. MSG_NOSIGNAL turns a write to an ended
    // browser into an error; SIGPIPE would by default end the app.
    bool writeSome() {
        while (written < writing.size()) {
            ssize_t n = ::send(socket, writing.data() + written, writing.size() - written, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n < 0) {
                fail(webError(kWebErrorBrowserUnavailable,
                              std::string("Writing to the browser failed: ") + std::strerror(errno)));
                return false;
            }
            written += static_cast<std::size_t>(n);
        }
        writing.clear();
        written = 0;
        return true;
    }

    void dispatch(std::string_view text) {
        BrowserMessage message = readBrowserMessage(text);
        if (message.kind == BrowserMessage::Kind::Malformed) {
            LOG_WARN("[web] dropped a browser message that is no JSON object (%@ bytes)",
                     static_cast<std::uint64_t>(text.size()));
            return;
        }
        if (message.kind == BrowserMessage::Kind::Reply) {
            const auto id = message.id;
            if (id == kHandshakeId) {
                // Settled here and not through the loop: open() blocks its caller, and on the
                // loop's own thread a posted answer could not run. An answer carrying an error
                // counts too.
                if (handshake) handshake->set_value({});
                handshake.reset();
                return;
            }
            Pending entry;
            {
                std::lock_guard lock(mutex);
                auto it = pending.find(id);
                if (it == pending.end()) return;
                entry = std::move(it->second);
                pending.erase(it);
            }
            base::Result<Json> result = Json::object();
            if (message.error)
                result = webError(kWebErrorUnknown, entry.method + ": " + *message.error);
            else
                result = std::move(message.result);
            // The task holds the reply itself and not the connection, so the answer is delivered
            // even when the connection is gone by then.
            loop->post([reply = std::move(entry.reply), result = std::move(result), method = entry.method]() mutable {
                if (reply) guarded(method, [&] { reply(std::move(result)); });
            });
            return;
        }
        if (message.kind != BrowserMessage::Kind::Event) return;
        // An event is dropped when the connection has gone or close() has cleared the sink before
        // the task runs. The sink is read inside the task because it belongs to the loop's thread.
        loop->post([weak = weak_from_this(), method = std::move(message.method), params = std::move(message.params),
                    sessionId = std::move(message.sessionId)] {
            if (auto self = weak.lock(); self && self->sink)
                guarded(method, [&] { self->sink(method, params, sessionId); });
        });
    }

    // Only the wait ends here: the command is not taken out of the outbox or recalled from the
    // browser, so it may still take effect.
    void expire() {
        const auto now = SteadyClock::now();
        std::vector<Pending> expired;
        {
            std::lock_guard lock(mutex);
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->second.deadline <= now) {
                    expired.push_back(std::move(it->second));
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& entry : expired) {
            loop->post([reply = std::move(entry.reply), method = entry.method] {
                if (reply) reply(webError(kWebErrorTimedOut, "The browser did not answer " + method + " in time"));
            });
        }
    }

    // Socket thread only. Fails everything waiting, once, and closes the
    // socket, so that a browser still running ends; later sends fail at once.
    void fail(const base::Error& error) {
        std::map<std::int64_t, Pending> failed;
        {
            std::lock_guard lock(mutex);
            if (!open) return;
            // Cleared under the lock that send() checks it with: a command is either in `pending`
            // before the swap and fails here, or finds the connection closed and fails in send().
            open = false;
            failed.swap(pending);
            outbox.clear();
        }
        ::close(socket);
        socket = -1;
        if (handshake) handshake->set_value(error);
        handshake.reset();
        for (auto& [id, entry] : failed) {
            loop->post([reply = std::move(entry.reply), error] {
                if (reply) reply(error);
            });
        }
        loop->post([weak = weak_from_this(), error] {
            if (auto self = weak.lock(); self && self->closedHandler) self->closedHandler(error);
        });
    }

    // Must run on another thread than the socket's, which cannot join itself. A second call finds
    // nothing to join.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        signal();
        if (thread.joinable()) thread.join();
    }
};

// Puts messages together across reads. With "ab" held and "c\0d" arriving, the search starts at 2,
// finds the NUL at 3, passes on "abc" and keeps "d". The view passed on points into the inbox and
// is good only during the call.
bool PipeFrames::append(std::string_view bytes, const std::function<void(std::string_view)>& message) {
    // What the inbox held has no NUL: only the new bytes are searched.
    std::size_t scanned = m_inbox.size();
    m_inbox.append(bytes);
    std::size_t start = 0;
    for (;;) {
        const void* nul = std::memchr(m_inbox.data() + scanned, '\0', m_inbox.size() - scanned);
        if (nul == nullptr) break;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(nul) - m_inbox.data());
        message(std::string_view(m_inbox).substr(start, end - start));
        start = scanned = end + 1;
    }
    m_inbox.erase(0, start);
    return m_inbox.size() <= m_maxMessageBytes;
}

BrowserMessage readBrowserMessage(std::string_view text) {
    BrowserMessage message;
    auto json = parseJson(text);
    if (!json || !json->is_object()) return message;
    if (auto id = integerValue(member(*json, "id"))) {
        message.kind = BrowserMessage::Kind::Reply;
        message.id = *id;
        const Json& error = member(*json, "error");
        if (error.is_object()) {
            const Json& description = member(error, "message");
            message.error = description.is_string() ? description.get<std::string>() : std::string("unknown error");
        } else if (auto result = json->find("result"); result != json->end()) {
            message.result = std::move(*result);
        }
        return message;
    }
    const Json& method = member(*json, "method");
    if (!method.is_string()) {
        message.kind = BrowserMessage::Kind::Other;
        return message;
    }
    message.kind = BrowserMessage::Kind::Event;
    message.method = method.get<std::string>();
    const Json& session = member(*json, "sessionId");
    // Stays empty for events of the browser as a whole, which BrowserCore routes by target id.
    if (session.is_string()) message.sessionId = session.get<std::string>();
    if (auto params = json->find("params"); params != json->end()) message.params = std::move(*params);
    return message;
}

DevToolsConnection::DevToolsConnection(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Takes the socket over even when it fails, and blocks the caller until the browser answers the
// first command or `timeout` runs out. Each return after the thread has started either stops it
// first or hands it to the connection, whose destructor does.
base::Result<std::unique_ptr<DevToolsConnection>> DevToolsConnection::open(int socket, base::RunLoop& loop,
                                                                           base::Duration timeout,
                                                                           std::size_t maxMessageBytes) {
    auto impl = std::make_shared<Impl>(socket, maxMessageBytes);
    impl->loop = loop.shared_from_this();
    impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int flags = ::fcntl(socket, F_GETFL);
    // One thread serves both directions: were the socket blocking, a full send could keep it from
    // reading while the browser waits to be read.
    if (impl->wake < 0 || flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return webError(kWebErrorBrowserUnavailable,
                        std::string("Could not prepare the browser connection: ") + std::strerror(errno));

    auto answered = impl->handshake.emplace().get_future();
    impl->outbox.push_back(frame({{"id", kHandshakeId}, {"method", "Browser.getVersion"}, {"params", Json::object()}}));
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    if (answered.wait_for(steady(timeout)) != std::future_status::ready) {
        impl->stop();
        return webError(kWebErrorTimedOut, "The browser did not answer in time while starting");
    }
    if (auto started = answered.get(); !started) {
        impl->stop();
        return webError(kWebErrorBrowserUnavailable, "The browser ended while starting (" +
                                                         started.error().localizedDescription() + ")");
    }
    return std::unique_ptr<DevToolsConnection>(new DevToolsConnection(std::move(impl)));
}

DevToolsConnection::~DevToolsConnection() { close(); }

void DevToolsConnection::setEventSink(EventSink sink) { m_impl->sink = std::move(sink); }
void DevToolsConnection::setClosedHandler(ClosedHandler handler) { m_impl->closedHandler = std::move(handler); }

// Turns false as soon as the socket's thread fails, possibly before the closed handler has run on
// the loop.
bool DevToolsConnection::isOpen() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->open;
}

void DevToolsConnection::send(const std::string& method, Json params, const std::string& sessionId, Reply reply,
                              base::Duration timeout) {
    auto& impl = *m_impl;
    const std::int64_t id = impl.nextId++;
    Json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : std::move(params)}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    std::string text = frame(message);
    {
        std::unique_lock lock(impl.mutex);
        // A refusal is posted too: a reply never runs inside send(), whatever the outcome.
        if (!impl.open || impl.stopping) {
            lock.unlock();
            impl.loop->post([reply = std::move(reply), method] {
                if (reply) reply(webError(kWebErrorBrowserUnavailable, "The browser is not running (" + method + ")"));
            });
            return;
        }
        // Filed before the frame can go out, or a quick answer would find no entry. The deadline
        // counts from here, so time spent in the outbox is included.
        impl.pending.emplace(id, Impl::Pending{std::move(reply), SteadyClock::now() + steady(timeout), method});
        impl.outbox.push_back(std::move(text));
    }
    impl.signal();
}

// Belongs on the loop's thread, which owns both handlers. They are cleared before stop(), whose
// fail() posts the closed handler; replies still waiting do run, with an error.
void DevToolsConnection::close() {
    // What the closing itself reports is no news to the owner.
    m_impl->sink = nullptr;
    m_impl->closedHandler = nullptr;
    m_impl->stop();
}

} // namespace web::internal
