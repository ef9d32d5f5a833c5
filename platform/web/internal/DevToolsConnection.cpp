#include "web/internal/DevToolsConnection.h"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "log/Log.h"
#include "web/WebTypes.h"

namespace web::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A message of an unexpected shape is dropped with a log line; it must not
// end the app.
template <class F> void guarded(const std::string& method, F&& f) {
    try {
        f();
    } catch (const nlohmann::json::exception& e) {
        LOG_WARN("[web] dropped a malformed browser message (%@): %@", method, std::string(e.what()));
    }
}

// Screenshots and PDFs come back as Base64 in one message.
constexpr std::size_t kMaxFrameBytes = 256u * 1024 * 1024;
} // namespace

struct DevToolsConnection::Impl : std::enable_shared_from_this<Impl> {
    struct Pending {
        Reply reply;
        std::chrono::steady_clock::time_point deadline;
        std::string method;
    };

    asio::io_context io;
    // Without permessage-deflate, which the browser is never offered: Beast
    // then leaves out its zlib code, an eighth of this file's compile time.
    websocket::stream<beast::tcp_stream, false> ws{io};
    asio::steady_timer sweepTimer{io};
    beast::flat_buffer readBuffer;
    std::deque<std::string> writeQueue; // io thread only
    std::thread thread;
    std::shared_ptr<base::RunLoop> loop;

    mutable std::mutex mutex;
    std::map<std::int64_t, Pending> pending;
    std::int64_t nextId = 1;
    bool open = false;

    // Loop thread only.
    EventSink sink;
    ClosedHandler closedHandler;

    void startReading() {
        ws.async_read(readBuffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->fail(webError(kWebErrorBrowserUnavailable, "The browser connection closed: " + ec.message()));
                return;
            }
            std::string text = beast::buffers_to_string(self->readBuffer.data());
            self->readBuffer.consume(self->readBuffer.size());
            self->dispatch(text);
            self->startReading();
        });
    }

    void dispatch(const std::string& text) {
        auto json = parseJson(text);
        if (!json || !json->is_object()) return;
        auto idIt = json->find("id");
        if (idIt != json->end() && idIt->is_number_integer()) {
            Pending entry;
            {
                std::lock_guard lock(mutex);
                auto it = pending.find(idIt->get<std::int64_t>());
                if (it == pending.end()) return;
                entry = std::move(it->second);
                pending.erase(it);
            }
            base::Result<Json> result = Json::object();
            auto errIt = json->find("error");
            if (errIt != json->end() && errIt->is_object()) {
                std::string message = errIt->value("message", std::string("unknown error"));
                result = webError(kWebErrorUnknown, entry.method + ": " + message);
            } else if (auto resIt = json->find("result"); resIt != json->end()) {
                result = std::move(*resIt);
            }
            loop->post([reply = std::move(entry.reply), result = std::move(result), method = entry.method]() mutable {
                if (reply) guarded(method, [&] { reply(std::move(result)); });
            });
            return;
        }
        auto methodIt = json->find("method");
        if (methodIt == json->end() || !methodIt->is_string()) return;
        std::string sessionId = json->value("sessionId", std::string());
        Json params = json->contains("params") ? std::move((*json)["params"]) : Json::object();
        loop->post([weak = weak_from_this(), method = methodIt->get<std::string>(), params = std::move(params),
                    sessionId = std::move(sessionId)] {
            if (auto self = weak.lock(); self && self->sink)
                guarded(method, [&] { self->sink(method, params, sessionId); });
        });
    }

    void write(std::string text) {
        writeQueue.push_back(std::move(text));
        if (writeQueue.size() == 1) writeNext();
    }

    void writeNext() {
        ws.text(true);
        ws.async_write(asio::buffer(writeQueue.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writeQueue.pop_front();
            if (ec) {
                self->fail(webError(kWebErrorBrowserUnavailable, "Writing to the browser failed: " + ec.message()));
                return;
            }
            if (!self->writeQueue.empty()) self->writeNext();
        });
    }

    void sweep() {
        sweepTimer.expires_after(std::chrono::milliseconds(100));
        sweepTimer.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self) return;
            self->expire();
            self->sweep();
        });
    }

    void expire() {
        auto now = std::chrono::steady_clock::now();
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

    // Fails everything waiting, once; later sends fail at once.
    void fail(const base::Error& error) {
        std::map<std::int64_t, Pending> failed;
        {
            std::lock_guard lock(mutex);
            if (!open) return;
            open = false;
            failed.swap(pending);
        }
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
        sweepTimer.cancel();
        for (auto& [id, entry] : failed) {
            loop->post([reply = std::move(entry.reply), error] {
                if (reply) reply(error);
            });
        }
        loop->post([weak = weak_from_this(), error] {
            if (auto self = weak.lock(); self && self->closedHandler) self->closedHandler(error);
        });
    }
};

DevToolsConnection::DevToolsConnection(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

base::Result<std::unique_ptr<DevToolsConnection>> DevToolsConnection::connect(int port, const std::string& path,
                                                                              base::RunLoop& loop,
                                                                              base::Duration timeout) {
    auto impl = std::make_shared<Impl>();
    impl->loop = loop.shared_from_this();
    // Asynchronous, so that the stream's deadline bounds the connect and the
    // handshake; both finish (or are cancelled) before io.run() returns.
    std::string failure;
    bool connected = false;
    auto& stream = beast::get_lowest_layer(impl->ws);
    stream.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
    impl->ws.read_message_max(kMaxFrameBytes);
    std::string host = "127.0.0.1:" + std::to_string(port);
    stream.async_connect(
        tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)),
        [&](beast::error_code ec) {
            if (ec) {
                failure = ec.message();
                return;
            }
            impl->ws.async_handshake(host, path, [&](beast::error_code ec) {
                if (ec) failure = ec.message();
                else connected = true;
            });
        });
    impl->io.run();
    impl->io.restart();
    if (!connected)
        return webError(kWebErrorBrowserUnavailable, "Could not reach the browser: " + failure);
    stream.expires_never();
    impl->open = true;
    impl->startReading();
    impl->sweep();
    impl->thread = std::thread([raw = impl.get()] { raw->io.run(); });
    return std::unique_ptr<DevToolsConnection>(new DevToolsConnection(std::move(impl)));
}

DevToolsConnection::~DevToolsConnection() { close(); }

void DevToolsConnection::setEventSink(EventSink sink) { m_impl->sink = std::move(sink); }
void DevToolsConnection::setClosedHandler(ClosedHandler handler) { m_impl->closedHandler = std::move(handler); }

bool DevToolsConnection::isOpen() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->open;
}

void DevToolsConnection::send(const std::string& method, Json params, const std::string& sessionId, Reply reply,
                              base::Duration timeout) {
    auto& impl = *m_impl;
    std::int64_t id;
    std::unique_lock lock(impl.mutex);
    if (!impl.open) {
        lock.unlock();
        impl.loop->post([reply = std::move(reply), method] {
            if (reply) reply(webError(kWebErrorBrowserUnavailable, "The browser is not running (" + method + ")"));
        });
        return;
    }
    id = impl.nextId++;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    impl.pending.emplace(id, Impl::Pending{std::move(reply), deadline, method});
    lock.unlock();

    Json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : std::move(params)}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    asio::post(impl.io, [self = m_impl, text = message.dump(-1, ' ', false, Json::error_handler_t::replace)]() mutable {
        self->write(std::move(text));
    });
}

void DevToolsConnection::close() {
    if (!m_impl) return;
    auto impl = m_impl;
    // What the closing itself reports is no news to the owner.
    impl->sink = nullptr;
    impl->closedHandler = nullptr;
    asio::post(impl->io, [impl] {
        impl->fail(webError(kWebErrorBrowserUnavailable, "The browser connection was closed"));
        impl->io.stop();
    });
    if (impl->thread.joinable()) {
        if (impl->thread.get_id() == std::this_thread::get_id()) impl->thread.detach();
        else {
            impl->thread.join();
            // Lets the handlers still queued finish against the closed socket,
            // so they release the connection they hold.
            impl->io.restart();
            impl->io.poll();
        }
    }
}

} // namespace web::internal
