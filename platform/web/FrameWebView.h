#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/RunLoop.h"
#include "web/WebView.h"

namespace ui {
class WebFrameView;
}
namespace ui::frontend {
class DocumentRegistry;
}

namespace web {

// What a front-end page offers the web views it shows as frames.
struct FrameHost {
    // Where the frame's documents are published (the front end's frame origin).
    std::shared_ptr<ui::frontend::DocumentRegistry> documents;
    // The origins of the page the frames are shown in; a frame talks to no
    // other parent.
    std::vector<std::string> pageOrigins;
    // Evaluations and loads that get no answer fail after this.
    base::Duration callTimeout = std::chrono::seconds(15);
    // Never granted as a read-access folder (the app's container root).
    std::string containerRoot;
    // A web view of the headless engine, made for one snapshot or print of
    // the frame's document; without it those give an error.
    std::function<base::Result<std::unique_ptr<WebView>>()> makeRenderingView;
    // The front end's frame port. With it, pages of other sites load through
    // the app (see below); without it they are shown as the browser loads them.
    std::uint16_t framePort = 0;
    // Loopback ports of the app's own services (the front end's two, ...),
    // which a page of another site is never forwarded to.
    std::vector<std::uint16_t> ownLoopbackPorts = {};
    // Trust anchors (a PEM file) for those pages beside the system's; empty: the system's only.
    std::string trustAnchorsFile = {};
    // Whether a page shows the frames now. While none does, nothing can load
    // in a frame, and a load waits for a page rather than failing after
    // `callTimeout`; none: a page is taken to show them.
    std::function<bool()> pageShown = {};
};

// The web view that runs as a frame of the attached front-end page. Its
// documents are served from the front end's frame port, another port than
// the page's, so page content never reaches the page's socket or token; the
// page shows each view at an origin of its own there (a name under
// localhost made of the random part of the view's paths), so that one
// view's document cannot script another's or reach its agent. The
// app injects the bridge and an agent script into every document it serves;
// the agent carries messages, evaluations and navigation requests to the app
// through the page, and both the page and the agent check the origin of what
// they receive.
//
// Pages of other sites (http and https addresses) load through the app
// when the host names the frame port: the app fetches them and serves each
// site to the frame at a host of its own under localhost
// (internal/RemotePages.h), so that their logins reach the challenge
// handler, their document responses the response policy, and their alert,
// confirm and prompt the panel handler, as in the headless engine. They get
// no bridge, user scripts or evaluation. Without the frame port they are
// shown as the browser loads them, outside the app's reach. The app's own
// documents (custom schemes, files) pass the response policy before they
// are shown, and their panels, too, are asked of the app.
//
// Snapshots and printing load the frame's document again in a view of the
// headless engine (FrameHost::makeRenderingView), under the same read-access
// folder and scheme handlers: they show the document as loaded, not what
// the user changed in it since, and a page of another site there has the
// headless browser's cookies, not the attached browser's.
class FrameWebView {
public:
    static std::unique_ptr<WebView> make(std::shared_ptr<ui::WebFrameView> view, FrameHost host,
                                         base::RunLoop& loop);

    // The agent script served into every document (tests run it in a browser).
    static std::string agentSource(const std::vector<std::string>& pageOrigins, const std::string& nonce);
};

} // namespace web
