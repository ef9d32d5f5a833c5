#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Result.h"

namespace ui {
class Window;
class WindowScene;
} // namespace ui

namespace ui::frontend {

class DocumentRegistry;
class PageDownloads;
class PageUploads;

// A notice the pages show the person: through the browser's notifications
// when the person allowed them, else as a banner in the page.
struct PageNotification {
    // A newer notice with the same identifier replaces the older.
    std::string identifier;
    std::string title;
    std::string body;
};

struct FrontEndOptions {
    // 0: any free port.
    std::uint16_t port = 0;
    // The page and its assets: index.html, app.js, ... and node_modules/.
    std::string assetsDirectory;
    // Empty: a random one, made now.
    std::string token;
    // The frame origin's port (web content); 0: any free port.
    std::uint16_t framePort = 0;
    // What the front end serves besides its page; made when not given.
    std::shared_ptr<DocumentRegistry> documents = nullptr;
    // Files the app hands a page to save (its downloads); made when not given.
    std::shared_ptr<PageDownloads> downloads = nullptr;
    // Where files a page sends over HTTP go (file inputs that take uploads);
    // none: the page's uploads are refused.
    std::shared_ptr<PageUploads> uploads = nullptr;
    // With it, each page is a window scene of its own: the scene is connected
    // when the page opens, this makes the window the page draws, and the scene
    // is disconnected when the page closes. Without it every page draws the
    // key window.
    std::function<std::shared_ptr<Window>(const std::shared_ptr<WindowScene>& scene)> connectScene = nullptr;
    // The person closed a notice in a page (on the main thread).
    std::function<void(const std::string& identifier)> notificationDismissed = nullptr;
    // Connections open at once on both ports, pages and their requests
    // together. Any local process can connect; when they are all taken, the
    // connection that has waited longest for a request and never showed the
    // token makes room, so the person's page still gets in.
    std::size_t maxConnections = 256;
    // Pages attached at once; a further page is refused until one closes.
    std::size_t maxPages = 16;
    // Whether a page loads the PDF viewer ahead of its first document; a page
    // that never shows one (the favourites widget's) starts sooner without.
    bool preloadPdfViewer = true;
};

// Serves the key window to a browser on this machine: one page over HTTP and
// its WebSocket, on 127.0.0.1 only. The page and the socket need the token
// made at each start; requests whose Host or Origin is not this server's own
// are refused, so neither another site nor a DNS-rebound name can drive the
// app. A connection that has not shown the token is closed when it sits idle
// for a few seconds, and connections and pages are capped (FrontEndOptions),
// so that no local process can take the descriptors the app needs. Network
// work runs on a thread of its own; every touch of the tree happens on the
// main run loop.
//
// Besides the window, the pages stand in for the device's own services:
// web addresses the app opens outside itself go to a new tab of the
// browser (openInNewTab), the application's icon badge shows in the page's
// title ("(3) Corvane"),
// the page holds a screen wake lock while the application's idle timer is
// disabled, and notices given to showNotification are shown in every page.
//
// Made and ended on the main thread. Ending it closes every page.
class FrontEnd {
public:
    static constexpr const char* kErrorDomain = "ui.frontend.server";

    static base::Result<std::unique_ptr<FrontEnd>> start(FrontEndOptions options);
    ~FrontEnd();
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    std::uint16_t port() const;
    // Web content is served from this other port, a distinct origin that
    // cannot reach the page's socket or token.
    std::uint16_t framePort() const;
    std::string frameOrigin() const;
    // The origins the page may have ("http://127.0.0.1:PORT", "http://localhost:PORT").
    std::vector<std::string> pageOrigins() const;
    const std::shared_ptr<DocumentRegistry>& documents() const;
    const std::shared_ptr<PageDownloads>& downloads() const;
    const std::string& token() const;
    // The address to open, token included.
    std::string url() const;
    // Pages attached now.
    int connectedPages() const;
    // Sends every page what changed, now (tests and benchmarks; the front
    // end does this by itself at the end of each turn of the main loop).
    void flush();

    // Opens an http or https address in a new tab of the browser of the page
    // the person used last, as a device hands links to its browser; false
    // when no page is attached or the address is of another kind.
    bool openInNewTab(const std::string& url);

    // Notices shown in every page, and in pages opened later, until removed
    // (at most kMaxNotifications; the oldest drop out).
    static constexpr size_t kMaxNotifications = 64;
    void showNotification(PageNotification notification);
    void removeNotification(const std::string& identifier);

    struct Impl;

private:
    explicit FrontEnd(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

// A random token of 32 hex digits from the system's random source.
std::string makeToken();
// Compares in time that depends only on the lengths.
bool constantTimeEquals(const std::string& a, const std::string& b);

} // namespace ui::frontend
