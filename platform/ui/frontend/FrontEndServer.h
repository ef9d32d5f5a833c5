#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "ui/frontend/PageSession.h"

// The front end's network side: its two ports, their HTTP connections and
// the pages' WebSockets, on a thread of its own. It is the only unit of the
// front end that compiles Boost.Beast and Asio, the heaviest headers of the
// tree; the rest of the front end reaches it through this header alone.
namespace ui::frontend {

class DocumentRegistry;
class PageDownloads;
class PageUploads;

namespace server {

struct Config {
    std::string token;
    std::string assets;
    std::uint16_t port = 0;
    std::uint16_t framePort = 0;
    std::shared_ptr<DocumentRegistry> documents;
    std::shared_ptr<PageDownloads> downloads;
    std::shared_ptr<PageUploads> uploads;
    bool ownFrameHost(std::string_view host) const {
        return host == "127.0.0.1:" + std::to_string(framePort) || host == "localhost:" + std::to_string(framePort);
    }
    // Each web view's documents have an origin of their own, a name under
    // "localhost" (which browsers resolve to loopback) made of the random
    // part of the view's paths: "<part>.localhost:<frame port>" serves
    // "/frame/<part>/..." and nothing else, so that a document of one web
    // view can neither script another's nor reach its agent and bridge.
    bool ownViewFrameHost(std::string_view host, std::string_view path) const {
        const std::string suffix = ".localhost:" + std::to_string(framePort);
        if (!host.ends_with(suffix) || !path.starts_with("/frame/")) return false;
        std::string_view label = host.substr(0, host.size() - suffix.size());
        std::string_view rest = path.substr(7);
        if (label.empty() || label.size() > 63 || !rest.starts_with(label) || rest.size() == label.size() ||
            rest[label.size()] != '/')
            return false;
        for (char c : label)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        return true;
    }
    // The label of "<label>.localhost:<frame port>", empty for any other host.
    std::string_view frameHostLabel(std::string_view host) const {
        const std::string suffix = ".localhost:" + std::to_string(framePort);
        if (!host.ends_with(suffix)) return {};
        std::string_view label = host.substr(0, host.size() - suffix.size());
        if (label.size() != 32) return {};
        for (char c : label)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
        return label;
    }
    std::string frameSources() const {
        return "http://127.0.0.1:" + std::to_string(framePort) + " http://localhost:" + std::to_string(framePort) +
               " http://*.localhost:" + std::to_string(framePort);
    }
    std::string hostIP() const { return "127.0.0.1:" + std::to_string(port); }
    std::string hostName() const { return "localhost:" + std::to_string(port); }
    bool ownHost(std::string_view host) const { return host == hostIP() || host == hostName(); }
    bool ownOrigin(std::string_view origin) const {
        return origin == "http://" + hostIP() || origin == "http://" + hostName();
    }
};

// The main-thread side of the pages' sockets: each call is posted to the
// main run loop, and none comes once the hub is gone.
class PageHub {
public:
    virtual ~PageHub() = default;
    // A page's socket opened; `send` reaches it from any thread.
    virtual void open(std::uint64_t id, PageSession::Sender send) = 0;
    virtual void message(std::uint64_t id, const std::string& text) = 0;
    virtual void close(std::uint64_t id) = 0;
};

// Both ports, listening on 127.0.0.1 from `listen` on, and accepting from
// `start` on. Ending it stops the network thread and closes both ports.
class Server {
public:
    // 0: any free port; the ports taken are written into `config`.
    static base::Result<std::unique_ptr<Server>> listen(std::shared_ptr<Config> config, std::uint16_t port,
                                                        std::uint16_t framePort);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Once; the network thread starts here.
    void start(std::weak_ptr<PageHub> hub, std::size_t maxConnections, std::size_t maxPages);

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// A file of the page's assets, whole; none when missing or too large.
std::optional<std::string> readFile(const std::string& path);

} // namespace server
} // namespace ui::frontend
