#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/View.h"

namespace ui {

// Where a web page shows in the screen tree. A front end draws it as a frame
// of its own origin and carries text messages both ways: to the page's agent
// script (postToFrame) and from it (the frame message handler). The view
// knows nothing of web pages; the web layer speaks through it.
class WebFrameView : public View {
public:
    using View::View;
    const char* typeName() const override { return "WebFrameView"; }

    // A path on the front end's frame origin ("/frame/..."), or an http(s)
    // address shown as it is; empty shows nothing. Setting it again, even to
    // the same source, loads it anew.
    const std::string& source() const { return m_source; }
    void setSource(std::string source) {
        m_source = std::move(source);
        ++m_generation;
        setNeedsDisplay();
    }
    std::uint64_t loadGeneration() const { return m_generation; }

    // Whether the frame may run scripts at all; a front end draws a frame
    // that may not in a sandbox without scripts, whatever its documents ask.
    bool scriptsAllowed() const { return m_scriptsAllowed; }
    void setScriptsAllowed(bool allowed) {
        if (m_scriptsAllowed == allowed) return;
        m_scriptsAllowed = allowed;
        setNeedsDisplay();
    }

    // Messages wait here until a page that shows the view takes them; the
    // oldest are dropped past kMaxQueued (no page is attached to read them).
    static constexpr size_t kMaxQueued = 256;
    void postToFrame(std::string message) {
        if (m_outgoing.size() >= kMaxQueued) m_outgoing.pop_front();
        m_outgoing.push_back(std::move(message));
        // The page takes them when it is next sent what changed.
        setNeedsDisplay();
    }
    bool hasOutgoing() const { return !m_outgoing.empty(); }
    std::vector<std::string> takeOutgoing() {
        std::vector<std::string> out(std::make_move_iterator(m_outgoing.begin()),
                                     std::make_move_iterator(m_outgoing.end()));
        m_outgoing.clear();
        return out;
    }

    // The front end hands over what the frame posted, after checking that it
    // came from this view's frame and from the frame origin.
    void setFrameMessageHandler(std::function<void(const std::string&)> handler) { m_handler = std::move(handler); }
    void receiveFromFrame(const std::string& message) {
        if (auto handler = m_handler) handler(message);
    }

    // The front end tells where the frame went by itself (a page of another
    // site followed a link): the document's origin on the frame port, as the
    // browser gave it, and its address and title as the document told them.
    // Nothing of it is trusted: the web layer reads it only as an address
    // of a site it forwards for this view.
    struct FrameNavigation {
        std::string origin;
        std::string url;
        std::string title;
    };
    void setFrameNavigationHandler(std::function<void(const FrameNavigation&)> handler) {
        m_navigationHandler = std::move(handler);
    }
    void receiveFrameNavigation(const FrameNavigation& navigation) {
        if (auto handler = m_navigationHandler) handler(navigation);
    }

private:
    std::string m_source;
    std::uint64_t m_generation = 0;
    bool m_scriptsAllowed = true;
    std::deque<std::string> m_outgoing;
    std::function<void(const std::string&)> m_handler;
    std::function<void(const FrameNavigation&)> m_navigationHandler;
};

} // namespace ui
