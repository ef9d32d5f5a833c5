#include "ui/frontend/FrontEndServer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "base/RunLoop.h"
#include "ui/frontend/DocumentRegistry.h"
#include "ui/frontend/FrontEnd.h"
#include "ui/frontend/PageDownloads.h"
#include "ui/frontend/PageUploads.h"

namespace ui::frontend::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Messages a page may fall behind by before it is dropped as too slow.
constexpr size_t kMaxQueuedMessages = 512;
constexpr size_t kMaxAssetBytes = 16 * 1024 * 1024;
constexpr auto kReadTimeout = std::chrono::seconds(30);
// What a frame may post to a handler of the app (a form of another site's page).
constexpr size_t kMaxFrameRequestBody = 1024 * 1024;
// What any request of the page but an upload may carry.
constexpr std::uint64_t kMaxPageRequestBody = 16 * 1024;
// How long a handler of the app may take to answer a frame's request: a
// question put to the person (a page's confirm()) waits for them.
constexpr auto kFrameHandlerTimeout = std::chrono::minutes(10);
// How long the browser may take to fetch a file offered to it.
constexpr auto kDownloadTimeout = std::chrono::minutes(30);
// How long a connection that never showed the token may wait for its next
// request: a page's own fetches follow each other closely, and the browser
// opens a new connection when it finds one closed.
constexpr auto kUnauthenticatedIdle = std::chrono::seconds(5);
// After an accept that failed for want of descriptors or memory, which would
// fail again at once, the next one waits this long.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

base::Error serverError(int code, std::string what) { return base::Error(FrontEnd::kErrorDomain, code, std::move(what)); }

} // namespace

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    if (size < 0 || static_cast<size_t>(size) > kMaxAssetBytes) return std::nullopt;
    in.seekg(0);
    std::string data(static_cast<size_t>(size), '\0');
    in.read(data.data(), size);
    return in ? std::optional(std::move(data)) : std::nullopt;
}

namespace {

// ---- the connections' budget

// What the two ports may hold open at once. Counts are atomic (a page's
// session may end on the main thread when the page's last sender lets go of
// it); the queue of idle connections is the network thread's alone.
class Connections {
public:
    // A connection that waits for its next request and may be closed to make room.
    class Idle {
    public:
        virtual ~Idle() = default;
        virtual void evict() = 0;
    };

    // Holds one place of the budget while it lives.
    class Place {
    public:
        Place() = default;
        explicit Place(std::shared_ptr<Connections> owner, bool page = false)
            : m_owner(std::move(owner)), m_page(page) {}
        Place(Place&& other) noexcept : m_owner(std::move(other.m_owner)), m_page(other.m_page) {}
        Place& operator=(Place&& other) noexcept {
            if (this != &other) {
                reset();
                m_owner = std::move(other.m_owner);
                m_page = other.m_page;
            }
            return *this;
        }
        ~Place() { reset(); }
        void reset() {
            if (!m_owner) return;
            (m_page ? m_owner->m_pages : m_owner->m_open)--;
            m_owner.reset();
        }
        explicit operator bool() const { return m_owner != nullptr; }

    private:
        std::shared_ptr<Connections> m_owner;
        bool m_page = false;
    };

    Connections(std::size_t maxConnections, std::size_t maxPages)
        : m_maxConnections(std::max<std::size_t>(maxConnections, 1)), m_maxPages(maxPages) {}

    // A place for a connection just accepted; when all are taken, the
    // longest idle one is closed for it. None: every open one is busy.
    static Place admit(const std::shared_ptr<Connections>& self) {
        if (self->m_open.load() >= self->m_maxConnections && !self->evictOldestIdle()) return {};
        ++self->m_open;
        return Place(self);
    }
    static Place openPage(const std::shared_ptr<Connections>& self) {
        if (self->m_pages.load() >= self->m_maxPages) return {};
        ++self->m_pages;
        return Place(self, true);
    }

    // Network thread. The key to give back to `busy`.
    std::uint64_t idle(std::weak_ptr<Idle> connection) {
        const std::uint64_t key = m_nextKey++;
        m_idle.emplace(key, std::move(connection));
        return key;
    }
    void busy(std::uint64_t key) { m_idle.erase(key); }
    bool evictOldestIdle() {
        while (!m_idle.empty()) {
            auto connection = m_idle.begin()->second.lock();
            m_idle.erase(m_idle.begin());
            if (connection) {
                connection->evict();
                return true;
            }
        }
        return false;
    }

private:
    const std::size_t m_maxConnections;
    const std::size_t m_maxPages;
    std::atomic<std::size_t> m_open{0};
    std::atomic<std::size_t> m_pages{0};
    // Oldest first.
    std::map<std::uint64_t, std::weak_ptr<Idle>> m_idle;
    std::uint64_t m_nextKey = 1;
};

void onMain(std::weak_ptr<PageHub> hub, std::function<void(PageHub&)> work) {
    base::RunLoop::main().post([hub = std::move(hub), work = std::move(work)] {
        if (auto h = hub.lock()) work(*h);
    });
}

// ---- network side

std::atomic<std::uint64_t> g_nextConnection{1};

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(tcp::socket socket, std::weak_ptr<PageHub> hub, Connections::Place connection, Connections::Place page)
        : m_ws(std::move(socket)), m_hub(std::move(hub)), m_id(g_nextConnection++), m_connection(std::move(connection)),
          m_page(std::move(page)) {}

    void accept(http::request<http::string_body> request) {
        m_ws.read_message_max(PageSession::kMaxMessageBytes);
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A message goes out as one frame in one write, not in frames of 4 KiB
        // written one after another: the page reads it whole in any case.
        m_ws.auto_fragment(false);
        m_ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
    }

    // Any thread.
    void send(std::string message) {
        net::post(m_ws.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
            if (self->m_closed) return;
            if (self->m_out.size() >= kMaxQueuedMessages) {
                std::fprintf(stderr, "front end: a page fell too far behind and is closed\n");
                self->shutDown();
                return;
            }
            self->m_out.push_back(std::move(message));
            if (self->m_out.size() == 1) self->writeNext();
        });
    }

private:
    void onAccept(beast::error_code ec) {
        if (ec) return;
        std::weak_ptr<WebSocketSession> weak = weak_from_this();
        onMain(m_hub, [id = m_id, weak](PageHub& hub) {
            hub.open(id, [weak](std::string message) {
                if (auto self = weak.lock()) self->send(std::move(message));
            });
        });
        read();
    }
    void read() {
        m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                self->m_closed = true;
                onMain(self->m_hub, [id = self->m_id](PageHub& hub) { hub.close(id); });
                return;
            }
            std::string text = beast::buffers_to_string(self->m_buffer.data());
            self->m_buffer.consume(self->m_buffer.size());
            onMain(self->m_hub, [id = self->m_id, text = std::move(text)](PageHub& hub) { hub.message(id, text); });
            self->read();
        });
    }
    void writeNext() {
        m_ws.text(true);
        m_ws.async_write(net::buffer(m_out.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                self->shutDown();
                return;
            }
            self->m_out.pop_front();
            if (!self->m_out.empty()) self->writeNext();
        });
    }
    void shutDown() {
        m_closed = true;
        m_out.clear();
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().close(ignored);
    }

    // Without permessage-deflate, which the pages never ask for: Beast then
    // leaves out its zlib code, an eighth of this file's compile time.
    websocket::stream<beast::tcp_stream, false> m_ws;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_out;
    std::weak_ptr<PageHub> m_hub;
    std::uint64_t m_id;
    bool m_closed = false;
    Connections::Place m_connection;
    Connections::Place m_page;
};

std::string contentType(const std::string& path) {
    static const std::map<std::string, std::string> types{
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"}, {".png", "image/png"}, {".json", "application/json"}};
    auto dot = path.find_last_of('.');
    if (dot != std::string::npos)
        if (auto it = types.find(path.substr(dot)); it != types.end()) return it->second;
    return "application/octet-stream";
}

bool plainName(std::string_view name, bool allowUpper = true) {
    if (name.empty() || name.size() > 100 || name[0] == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                  (allowUpper && c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    return name.find("..") == std::string_view::npos;
}

// The file under the assets folder that `path` names, or empty when it names none.
std::string assetFile(const Config& config, std::string_view path) {
    static const std::map<std::string, std::string, std::less<>> vendored{
        {"/vendor/preact.js", "node_modules/preact/dist/preact.module.js"},
        {"/vendor/preact-hooks.js", "node_modules/preact/hooks/dist/hooks.module.js"},
        {"/vendor/htm.js", "node_modules/htm/dist/htm.module.js"},
        {"/vendor/pdf.mjs", "node_modules/pdfjs-dist/build/pdf.min.mjs"},
        {"/vendor/pdf.worker.mjs", "node_modules/pdfjs-dist/build/pdf.worker.min.mjs"},
        {"/vendor/pdf_viewer.css", "node_modules/pdfjs-dist/web/pdf_viewer.css"},
    };
    if (auto it = vendored.find(path); it != vendored.end()) return config.assets + "/" + it->second;
    constexpr std::string_view kApp = "/app/", kIcons = "/icons/";
    if (path.starts_with(kApp) && plainName(path.substr(kApp.size()))) return config.assets + std::string(path);
    if (path.starts_with(kIcons) && path.ends_with(".svg") && plainName(path.substr(kIcons.size()), false))
        return config.assets + "/node_modules/lucide-static/icons/" + std::string(path.substr(kIcons.size()));
    return {};
}


std::string queryValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        if (part.size() > key.size() && part.starts_with(key) && part[key.size()] == '=')
            return std::string(part.substr(key.size() + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

class HttpSession : public std::enable_shared_from_this<HttpSession>, public Connections::Idle {
public:
    HttpSession(tcp::socket socket, std::shared_ptr<const Config> config, std::weak_ptr<PageHub> hub, bool frameOrigin,
                std::shared_ptr<Connections> connections, Connections::Place place)
        : m_stream(std::move(socket)), m_config(std::move(config)), m_hub(std::move(hub)), m_frameOrigin(frameOrigin),
          m_connections(std::move(connections)), m_place(std::move(place)) {}

    void read() {
        m_parser.emplace();
        m_parser->header_limit(8 * 1024);
        // A frame's form may post more than a page's request ever sends; a
        // page's upload goes into a file, and any other request of the page
        // is held to its own small limit once its head is read (onHeader).
        if (m_frameOrigin)
            m_parser->body_limit(kMaxFrameRequestBody);
        else if (m_config->uploads)
            m_parser->body_limit(boost::none);
        else
            m_parser->body_limit(kMaxPageRequestBody);
        // Until it has shown the token, a connection may be closed to make
        // room for another, and waits only a short while.
        if (m_authenticated) {
            m_stream.expires_after(kReadTimeout);
        } else {
            m_stream.expires_after(kUnauthenticatedIdle);
            m_idleKey = m_connections->idle(std::weak_ptr<HttpSession>(shared_from_this()));
        }
        // The head first: an upload's body goes into a file, never into memory.
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
    }

    void evict() override {
        m_idleKey = 0;
        beast::error_code ignored;
        m_stream.socket().close(ignored);
        m_place.reset();
    }

private:
    void onHeader(beast::error_code ec) {
        if (m_idleKey) m_connections->busy(std::exchange(m_idleKey, 0));
        if (!ec && !m_frameOrigin && m_config->uploads && m_parser->get().method() == http::verb::post) {
            std::string_view target(m_parser->get().target().data(), m_parser->get().target().size());
            if (target.substr(0, target.find('?')) == PageUploads::kPath) return receiveUpload();
        }
        if (ec) return onRead(ec);
        if (!m_frameOrigin) {
            if (auto length = m_parser->content_length(); length && *length > kMaxPageRequestBody)
                return onRead(http::error::body_limit);
            m_parser->body_limit(kMaxPageRequestBody);
        }
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    // A file a page sends (PageUploads): with the page's token, from the
    // page's own origin, streamed into a file of the uploads' folder, at
    // most the uploads' limit; the answer names the upload for the page's
    // "fileUploaded" event.
    void receiveUpload() {
        const auto& head = m_parser->get();
        m_uploadHead.emplace(head.method(), head.target(), head.version());
        m_uploadHead->keep_alive(head.keep_alive());
        auto& request = *m_uploadHead;
        std::string_view target(head.target().data(), head.target().size());
        auto question = target.find('?');
        std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
        std::string_view host(head[http::field::host].data(), head[http::field::host].size());
        auto originField = head.find(http::field::origin);
        auto refuse = [&](http::status status, const std::string& why) {
            std::fprintf(stderr, "front end: refused an upload: %s\n", why.c_str());
            request.keep_alive(false);
            respond(request, status, "text/plain; charset=utf-8", why + "\n");
        };
        if (head.count(http::field::host) > 1) return refuse(http::status::bad_request, "more than one Host");
        if (!m_config->ownHost(host)) return refuse(http::status::forbidden, "foreign host");
        // A page's fetch always names its origin; another site's never is ours.
        if (originField == head.end() ||
            !m_config->ownOrigin(std::string_view(originField->value().data(), originField->value().size())))
            return refuse(http::status::forbidden, "foreign origin");
        if (!constantTimeEquals(queryValue(query, "token"), m_config->token))
            return refuse(http::status::forbidden, "wrong token");
        m_authenticated = true;
        const std::uint64_t limit = m_config->uploads->maximumBytes();
        if (auto length = m_parser->content_length(); length && *length > limit)
            return refuse(http::status::payload_too_large, "the file is too large");
        auto slot = m_config->uploads->begin();
        if (!slot) return refuse(http::status::service_unavailable, slot.error().localizedDescription());
        m_uploadID = slot->id;
        m_uploadPath = slot->path;
        m_upload.emplace(std::move(*m_parser));
        m_upload->body_limit(limit);
        beast::error_code ec;
        m_upload->get().body().open(slot->path.c_str(), beast::file_mode::write_existing, ec);
        if (ec) {
            m_config->uploads->failed(m_uploadID);
            return refuse(http::status::internal_server_error, "the upload's file cannot be written");
        }
        // However long the file takes to arrive.
        m_stream.expires_after(kDownloadTimeout);
        http::async_read(m_stream, m_buffer, *m_upload,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->onUploaded(ec); });
    }

    void onUploaded(beast::error_code ec) {
        m_upload->get().body().close();
        std::error_code sized;
        const std::uint64_t bytes = std::filesystem::file_size(m_uploadPath, sized);
        auto& request = *m_uploadHead;
        const std::string id = std::exchange(m_uploadID, std::string());
        m_upload.reset();
        if (ec) {
            m_config->uploads->failed(id);
            std::fprintf(stderr, "front end: an upload was cut short: %s\n", ec.message().c_str());
            request.keep_alive(false);
            if (ec == http::error::body_limit)
                return respond(request, http::status::payload_too_large, "text/plain; charset=utf-8",
                               "the file is too large\n");
            beast::error_code ignored;
            m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        if (sized) {
            m_config->uploads->failed(id);
            request.keep_alive(false);
            return respond(request, http::status::internal_server_error, "text/plain; charset=utf-8",
                           "the upload's file cannot be read\n");
        }
        m_config->uploads->finished(id, bytes);
        respond(request, http::status::ok, "application/json", nlohmann::json{{"upload", id}}.dump());
    }

    void onRead(beast::error_code ec) {
        if (m_idleKey) m_connections->busy(std::exchange(m_idleKey, 0));
        if (ec) {
            beast::error_code ignored;
            m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        auto request = m_parser->release();
        std::string_view target(request.target().data(), request.target().size());
        auto question = target.find('?');
        std::string_view path = target.substr(0, question);
        std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
        std::string_view host(request[http::field::host].data(), request[http::field::host].size());
        auto originField = request.find(http::field::origin);
        bool hasOrigin = originField != request.end();
        std::string_view origin = hasOrigin ? std::string_view(originField->value().data(), originField->value().size())
                                            : std::string_view();

        auto refuse = [&](http::status status, const std::string& why) {
            std::fprintf(stderr, "front end: refused %.*s: %s\n", static_cast<int>(path.size()), path.data(), why.c_str());
            respond(request, status, "text/plain; charset=utf-8", why + "\n");
        };
        // Which host is meant is unclear when a request names two: neither port
        // guesses.
        if (request.count(http::field::host) > 1) return refuse(http::status::bad_request, "more than one Host");
        if (m_frameOrigin) return serveFrame(request, path, host);
        if (!m_config->ownHost(host)) return refuse(http::status::forbidden, "foreign host");
        if (hasOrigin && !m_config->ownOrigin(origin)) return refuse(http::status::forbidden, "foreign origin");
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return refuse(http::status::method_not_allowed, "only GET");

        if (path == "/ws") {
            if (!websocket::is_upgrade(request)) return refuse(http::status::bad_request, "not a WebSocket upgrade");
            // Browsers always name the page that opens a socket; one without a name is no page of ours.
            if (!hasOrigin) return refuse(http::status::forbidden, "no origin");
            if (!constantTimeEquals(queryValue(query, "token"), m_config->token))
                return refuse(http::status::forbidden, "wrong token");
            auto page = Connections::openPage(m_connections);
            if (!page) return refuse(http::status::service_unavailable, "too many pages");
            std::make_shared<WebSocketSession>(m_stream.release_socket(), m_hub, std::move(m_place), std::move(page))
                ->accept(std::move(request));
            return;
        }
        if (path == "/" || path == "/index.html") {
            if (!constantTimeEquals(queryValue(query, "token"), m_config->token))
                return refuse(http::status::forbidden, "wrong token");
            m_authenticated = true;
            auto page = readFile(m_config->assets + "/index.html");
            if (!page) return refuse(http::status::internal_server_error, "the page is missing");
            return respond(request, http::status::ok, "text/html; charset=utf-8", std::move(*page));
        }
        if (path.starts_with(PageDownloads::kPathPrefix)) {
            // A file offered to a page: with the token, once.
            if (!constantTimeEquals(queryValue(query, "token"), m_config->token))
                return refuse(http::status::forbidden, "wrong token");
            m_authenticated = true;
            // Only a fetch takes it; a look at its head does not.
            if (request.method() != http::verb::get) return refuse(http::status::method_not_allowed, "only GET");
            auto offer = m_config->downloads->take(path);
            if (!offer) return refuse(http::status::not_found, "not found");
            return sendDownload(request, *offer);
        }
        if (path.starts_with("/doc/")) {
            // The app's documents for the page's viewers: the token, as for the page.
            if (!constantTimeEquals(queryValue(query, "token"), m_config->token))
                return refuse(http::status::forbidden, "wrong token");
            m_authenticated = true;
            auto document = m_config->documents->findShared(DocumentRegistry::Scope::Page, std::string(path));
            if (!document) return refuse(http::status::not_found, "not found");
            // The PDF viewer reads a long file by parts: what the page shown needs, not all of it.
            auto rangeField = request.find(http::field::range);
            auto range = rangeField == request.end()
                             ? ByteRange{}
                             : ByteRange::requested(std::string_view(rangeField->value().data(), rangeField->value().size()),
                                                    document->body.size());
            const std::string total = std::to_string(document->body.size());
            switch (range.answer) {
            case ByteRange::Answer::Whole:
                return respond(request, http::status::ok, document->mimeType, document->body, std::string());
            case ByteRange::Answer::Unsatisfiable:
                return respond(request, http::status::range_not_satisfiable, "text/plain; charset=utf-8", {},
                               "bytes */" + total);
            case ByteRange::Answer::Part:
                return respond(request, http::status::partial_content, document->mimeType,
                               document->body.substr(range.first, range.length),
                               "bytes " + std::to_string(range.first) + "-" +
                                   std::to_string(range.first + range.length - 1) + "/" + total);
            }
        }
        std::string file = assetFile(*m_config, path);
        if (file.empty()) return refuse(http::status::not_found, "not found");
        auto data = readFile(file);
        if (!data) return refuse(http::status::not_found, "not found");
        respond(request, http::status::ok, contentType(file), std::move(*data));
    }

    // The file as it is now, read as it is written (a backup of the whole
    // area does not fit in memory), saved by the browser under the offered name.
    void sendDownload(const http::request<http::string_body>& request, const PageDownloads::Offer& offer) {
        beast::error_code ec;
        http::file_body::value_type file;
        file.open(offer.path.c_str(), beast::file_mode::scan, ec);
        if (ec) {
            std::fprintf(stderr, "front end: a download cannot be read: %s\n", ec.message().c_str());
            return respond(request, http::status::not_found, "text/plain; charset=utf-8", "not found\n");
        }
        auto response = std::make_shared<http::response<http::file_body>>(http::status::ok, request.version());
        response->set(http::field::content_type, "application/octet-stream");
        response->set(http::field::content_disposition, PageDownloads::contentDisposition(offer.fileName));
        response->set(http::field::cache_control, "no-store");
        response->set("Referrer-Policy", "no-referrer");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("X-Frame-Options", "DENY");
        response->set("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'; sandbox");
        response->body() = std::move(file);
        response->prepare_payload();
        response->keep_alive(request.keep_alive());
        // However long the file takes to write; the browser reads it as it comes.
        m_stream.expires_after(kDownloadTimeout);
        http::async_write(m_stream, *response, [self = shared_from_this(), response](beast::error_code ec, size_t) {
            if (ec || !response->keep_alive()) {
                beast::error_code ignored;
                self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    // The frame origin serves only what the app published for web views,
    // and only into the front end's page.
    void serveFrame(const http::request<http::string_body>& request, std::string_view path, std::string_view host) {
        auto refuse = [&](http::status status, const std::string& why) {
            std::fprintf(stderr, "front end: refused frame %.*s: %s\n", static_cast<int>(path.size()), path.data(),
                         why.c_str());
            respond(request, status, "text/plain; charset=utf-8", why + "\n");
        };
        // A host of its own that the app answers for (another site's pages,
        // fetched for one web view).
        if (auto label = m_config->frameHostLabel(host); !label.empty()) {
            if (auto handler = m_config->documents->findHost(label)) return forward(request, std::move(handler));
        }
        if (!m_config->ownFrameHost(host) && !m_config->ownViewFrameHost(host, path))
            return refuse(http::status::forbidden, "foreign host");
        if (auto handler = m_config->documents->findHandler(path)) return forward(request, std::move(handler));
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return refuse(http::status::method_not_allowed, "only GET");
        if (!path.starts_with("/frame/")) return refuse(http::status::not_found, "not found");
        auto document = m_config->documents->find(DocumentRegistry::Scope::Frame, std::string(path));
        if (!document) return refuse(http::status::not_found, "not found");
        respond(request, http::status::ok, document->mimeType, std::move(document->body), std::nullopt,
                document->contentSecurityPolicy);
    }

    // Hands the request to the app's handler and writes its reply when it
    // comes, on this connection's thread; no other request is read meanwhile.
    void forward(const http::request<http::string_body>& request, std::shared_ptr<FrameRequestHandler> handler) {
        FrameRequest asked;
        asked.method = std::string(request.method_string());
        asked.target = std::string(request.target());
        for (const auto& field : request) {
            if (field.name() == http::field::host) continue;
            asked.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        asked.body = request.body();
        auto head = std::make_shared<http::request<http::empty_body>>(request.method(), request.target(),
                                                                      request.version());
        head->keep_alive(request.keep_alive());
        // The handler's wait is its own; the server's limit still holds.
        m_stream.expires_after(kFrameHandlerTimeout);
        auto executor = m_stream.get_executor();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<HttpSession> weak = shared_from_this();
        handler->handleFrameRequest(std::move(asked), [executor, weak, head, answered](FrameReply reply) {
            if (answered->exchange(true)) return;
            net::post(executor, [weak, head, reply = std::move(reply)]() mutable {
                if (auto self = weak.lock()) self->respondForwarded(*head, std::move(reply));
            });
        });
        // The timer's wait holds the connection until the reply is written or the time is up.
        auto self = shared_from_this();
        m_forwardTimer = std::make_unique<net::steady_timer>(executor, kFrameHandlerTimeout);
        m_forwardTimer->async_wait([self, answered](beast::error_code ec) {
            if (ec || answered->exchange(true)) return;
            beast::error_code ignored;
            self->m_stream.socket().close(ignored);
        });
    }

    void respondForwarded(const http::request<http::empty_body>& request, FrameReply reply) {
        if (m_forwardTimer) m_forwardTimer->cancel();
        int code = reply.status >= 100 && reply.status <= 999 ? reply.status : 502;
        auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(code),
                                                                            request.version());
        for (auto& [name, value] : reply.headers) {
            // The framing is this connection's; the frame origin's own
            // security headers follow.
            auto field = http::string_to_field(name);
            if (field == http::field::content_length || field == http::field::transfer_encoding ||
                field == http::field::connection || field == http::field::keep_alive ||
                field == http::field::upgrade || field == http::field::te || field == http::field::trailer ||
                field == http::field::content_encoding || field == http::field::cache_control)
                continue;
            if (value.find_first_of("\r\n") != std::string::npos || name.empty()) continue;
            response->insert(name, value);
        }
        response->set(http::field::cache_control, "no-store");
        response->set("Referrer-Policy", "no-referrer");
        response->insert("Content-Security-Policy",
                         "frame-ancestors http://" + m_config->hostIP() + " http://" + m_config->hostName());
        response->set("Origin-Agent-Cluster", "?1");
        response->keep_alive(request.keep_alive() && code < 400);
        if (request.method() == http::verb::head) {
            response->content_length(reply.body.size());
        } else {
            response->body() = std::move(reply.body);
            response->prepare_payload();
        }
        m_stream.expires_after(kReadTimeout);
        http::async_write(m_stream, *response, [self = shared_from_this(), response](beast::error_code ec, size_t) {
            if (ec || !response->keep_alive()) {
                beast::error_code ignored;
                self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    // `contentRange` set: an answer of the page's documents, which are read by parts.
    // `documentPolicy`: a frame document's own Content-Security-Policy, enforced beside the origin's.
    void respond(const http::request<http::string_body>& request, http::status status, const std::string& type,
                 std::string body, std::optional<std::string> contentRange = std::nullopt,
                 const std::string& documentPolicy = {}) {
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::content_type, type);
        if (contentRange) {
            response->set(http::field::accept_ranges, "bytes");
            if (!contentRange->empty()) response->set(http::field::content_range, *contentRange);
        }
        response->set(http::field::cache_control, "no-store");
        response->set("Referrer-Policy", "no-referrer");
        response->set("X-Content-Type-Options", "nosniff");
        if (m_frameOrigin) {
            // A view's documents may also be framed by its own (a file shown
            // only to be read sits in a page of the view's own).
            response->set("Content-Security-Policy", "frame-ancestors 'self' http://" + m_config->hostIP() +
                                                         " http://" + m_config->hostName());
            if (!documentPolicy.empty() && documentPolicy.find_first_of("\r\n") == std::string::npos)
                response->insert("Content-Security-Policy", documentPolicy);
            // No document.domain: two views' origins never merge into one.
            response->set("Origin-Agent-Cluster", "?1");
        } else {
            response->set("X-Frame-Options", "DENY");
            // PDF.js runs its parser in a worker of the page's own origin.
            response->set("Content-Security-Policy",
                          "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                          "font-src 'self' data: blob:; worker-src 'self' blob:; frame-src " +
                              m_config->frameSources() + " http: https:; connect-src 'self' ws://" +
                              m_config->hostIP() + " ws://" + m_config->hostName() + "; frame-ancestors 'none'");
        }
        response->keep_alive(request.keep_alive() &&
                             (status == http::status::ok || status == http::status::partial_content));
        if (request.method() == http::verb::head) response->content_length(body.size());
        else response->body() = std::move(body);
        response->prepare_payload();
        http::async_write(m_stream, *response, [self = shared_from_this(), response](beast::error_code ec, size_t) {
            if (ec || !response->keep_alive()) {
                beast::error_code ignored;
                self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    // While a page's upload is read: its parser (into the upload's file), its
    // head (for the answer) and its id.
    std::optional<http::request_parser<http::file_body>> m_upload;
    std::optional<http::request<http::string_body>> m_uploadHead;
    std::string m_uploadID, m_uploadPath;
    std::shared_ptr<const Config> m_config;
    std::weak_ptr<PageHub> m_hub;
    bool m_frameOrigin = false;
    // While a handler of the app has the request: when the connection gives up on it.
    std::unique_ptr<net::steady_timer> m_forwardTimer;
    std::shared_ptr<Connections> m_connections;
    Connections::Place m_place;
    // Showed the token on this connection.
    bool m_authenticated = false;
    // In the idle queue of m_connections while non-zero.
    std::uint64_t m_idleKey = 0;
};

// One of the two ports.
struct Listener {
    explicit Listener(net::io_context& io, bool frameOrigin) : acceptor(io), retry(io), frameOrigin(frameOrigin) {}
    tcp::acceptor acceptor;
    net::steady_timer retry;
    const bool frameOrigin;
    bool backingOff = false;
};

void acceptNext(Listener& listener, std::shared_ptr<const Config> config, std::weak_ptr<PageHub> hub,
                std::shared_ptr<Connections> connections) {
    listener.acceptor.async_accept([&listener, config, hub, connections](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (!ec || ec == net::error::connection_aborted) {
            // (A client that gave up before its turn leaves nothing to wait for.)
            listener.backingOff = false;
            if (!ec) {
                if (auto place = Connections::admit(connections)) {
                    // The page and the app talk in small messages that each
                    // wait for an answer: with Nagle's algorithm a message
                    // written in more than one piece waited for the page's
                    // delayed acknowledgement (40 ms) before its last piece left.
                    beast::error_code ignored;
                    socket.set_option(tcp::no_delay(true), ignored);
                    std::make_shared<HttpSession>(std::move(socket), config, hub, listener.frameOrigin, connections,
                                                  std::move(place))
                        ->read();
                } else {
                    // Every connection is busy with a request: this one waits for nothing.
                    beast::error_code ignored;
                    socket.close(ignored);
                }
            }
            return acceptNext(listener, config, hub, connections);
        }
        // Out of descriptors (EMFILE, ENFILE) or memory: the connection stays
        // queued and the next accept would fail at once, round after round.
        // An idle connection gives its descriptor back, and the next try waits.
        if (!listener.backingOff)
            std::fprintf(stderr, "front end: cannot accept (%s); trying again shortly\n", ec.message().c_str());
        listener.backingOff = true;
        connections->evictOldestIdle();
        listener.retry.expires_after(kAcceptBackoff);
        listener.retry.async_wait([&listener, config, hub, connections](beast::error_code waited) {
            if (!waited) acceptNext(listener, config, hub, connections);
        });
    });
}

beast::error_code listenOn(tcp::acceptor& acceptor, std::uint16_t port) {
    beast::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    return ec;
}

} // namespace

struct Server::Impl {
    net::io_context io{1};
    Listener page{io, false};
    Listener frames{io, true};
    std::thread thread;
    std::shared_ptr<Config> config;

    ~Impl() {
        io.stop();
        if (thread.joinable()) thread.join();
        beast::error_code ignored;
        page.acceptor.close(ignored);
        frames.acceptor.close(ignored);
    }
};

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Server::~Server() = default;

base::Result<std::unique_ptr<Server>> Server::listen(std::shared_ptr<Config> config, std::uint16_t port,
                                                     std::uint16_t framePort) {
    auto impl = std::make_unique<Impl>();
    impl->config = std::move(config);
    if (auto ec = listenOn(impl->page.acceptor, port))
        return serverError(3, "the front end cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                  ec.message());
    if (auto ec = listenOn(impl->frames.acceptor, framePort))
        return serverError(3, "the front end's frames cannot listen on 127.0.0.1:" +
                                  std::to_string(framePort) + ": " + ec.message());
    impl->config->port = impl->page.acceptor.local_endpoint().port();
    impl->config->framePort = impl->frames.acceptor.local_endpoint().port();
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::start(std::weak_ptr<PageHub> hub, std::size_t maxConnections, std::size_t maxPages) {
    auto connections = std::make_shared<Connections>(maxConnections, maxPages);
    acceptNext(m_impl->page, m_impl->config, hub, connections);
    acceptNext(m_impl->frames, m_impl->config, hub, connections);
    m_impl->thread = std::thread([io = &m_impl->io] { io->run(); });
}

} // namespace ui::frontend::server
