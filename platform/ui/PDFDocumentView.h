#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ui/View.h"

namespace ui {

// A PDF document drawn by the front end's viewer, with selectable text,
// search and links. The app keeps the state: the page shown, the zoom and the
// text searched for; the page reports what it did (the page it shows, the
// page count, an error) and the view follows.
class PDFDocumentView : public View {
public:
    using View::View;
    const char* typeName() const override { return "PDFDocumentView"; }

    // A path on the front end's own origin ("/doc/...") where the bytes are.
    const std::string& source() const { return m_source; }
    void setSource(std::string source) {
        m_source = std::move(source);
        m_pageCount = 0;
        m_error.reset();
        setNeedsDisplay();
    }

    // Page indexes count from 0.
    int pageIndex() const { return m_page; }
    void goToPage(int index) { m_page = index < 0 ? 0 : (m_pageCount > 0 && index >= m_pageCount ? m_pageCount - 1 : index); setNeedsDisplay(); }
    // 1 is the page's width fitted to the view; kept within 0.25...8.
    double zoom() const { return m_zoom; }
    void setZoom(double zoom) { m_zoom = !(zoom >= 0.25) ? 0.25 : zoom > 8 ? 8 : zoom; setNeedsDisplay(); }
    // The whole page fitted into the view, whatever its size there (which
    // only the page knows), rather than at the zoom.
    bool fitsPage() const { return m_fitsPage; }
    void setFitsPage(bool fits) {
        m_fitsPage = fits;
        setNeedsDisplay();
    }
    const std::string& searchText() const { return m_search; }
    void setSearchText(std::string text) { m_search = std::move(text); setNeedsDisplay(); }

    // How the pages are laid out: one page at a time, all pages side by side
    // in a horizontal strip, or small pictures of every page to choose from.
    // The strip and the pictures draw only the pages near the view.
    enum class Layout { SinglePage, HorizontalStrip, Thumbnails };
    Layout layout() const { return m_layout; }
    void setLayout(Layout layout) { m_layout = layout; setNeedsDisplay(); }

    // Pages drawn with their colours inverted (light text on dark).
    bool colorsInverted() const { return m_inverted; }
    void setColorsInverted(bool inverted) { m_inverted = inverted; setNeedsDisplay(); }

    // A page turned by a multiple of 90 degrees as shown, on top of the
    // turn the file gives it; the file is not changed.
    int pageRotation(int index) const {
        auto it = m_rotations.find(index);
        return it == m_rotations.end() ? 0 : it->second;
    }
    void setPageRotation(int index, int degrees) {
        degrees = ((degrees / 90) % 4 + 4) % 4 * 90;
        if (degrees == 0)
            m_rotations.erase(index);
        else
            m_rotations[index] = degrees;
        setNeedsDisplay();
    }
    const std::map<int, int>& pageRotations() const { return m_rotations; }

    int pageCount() const { return m_pageCount; }
    // Why the document could not be drawn, when it could not.
    const std::optional<std::string>& error() const { return m_error; }

    struct Delegate {
        std::function<void(int pageIndex)> pageShown;
        std::function<void(int pageCount)> loaded;
        std::function<void(const std::string& message)> failed;
        std::function<void(const std::string& url)> linkActivated;
        // A page picture of the thumbnails was chosen.
        std::function<void(int pageIndex)> pageChosen;
        // The reader zoomed (buttons, keys, a pinch), or asked for the page fitted again.
        std::function<void(double zoom)> zoomed = {};
        std::function<void()> fitWanted = {};
    };
    void setDelegate(Delegate delegate) { m_delegate = std::move(delegate); }

    // Reports of the front end.
    void pageDidLoad(int pageCount) {
        m_pageCount = pageCount > 0 ? pageCount : 0;
        m_error.reset();
        if (m_page >= m_pageCount && m_pageCount > 0) m_page = m_pageCount - 1;
        if (m_delegate.loaded) m_delegate.loaded(m_pageCount);
    }
    void pageDidFail(std::string message) {
        m_error = std::move(message);
        setNeedsDisplay();
        if (m_delegate.failed) m_delegate.failed(*m_error);
    }
    void pageDidShow(int index) {
        if (index < 0 || (m_pageCount > 0 && index >= m_pageCount)) return;
        m_page = index;
        if (m_delegate.pageShown) m_delegate.pageShown(index);
    }
    void pageWasChosen(int index) {
        if (index < 0 || (m_pageCount > 0 && index >= m_pageCount)) return;
        if (m_delegate.pageChosen) m_delegate.pageChosen(index);
    }
    // Without a delegate that keeps it, the zoom asked for is taken as it is.
    void pageDidZoom(double zoom) {
        if (m_delegate.zoomed)
            m_delegate.zoomed(zoom);
        else
            setZoom(zoom);
    }
    void pageWantsFit() {
        if (m_delegate.fitWanted)
            m_delegate.fitWanted();
        else
            setZoom(1);
    }
    void linkDidActivate(const std::string& url) {
        if (m_delegate.linkActivated) m_delegate.linkActivated(url);
    }

private:
    std::string m_source;
    int m_page = 0;
    int m_pageCount = 0;
    double m_zoom = 1;
    bool m_fitsPage = false;
    bool m_inverted = false;
    Layout m_layout = Layout::SinglePage;
    std::string m_search;
    std::map<int, int> m_rotations;
    std::optional<std::string> m_error;
    Delegate m_delegate;
};

} // namespace ui
