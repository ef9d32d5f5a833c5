#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ui/ViewController.h"
#include "viewers/screens/CRViewerServices.h"

namespace ui {
class WebFrameView;
}
namespace web {
class WebView;
}

namespace corvane {

// The web page a link in a PDF document opens, with back and forward
// buttons; its bars keep the colours of the current theme whenever the page
// changes.
class CRPDFWebViewController : public ui::ViewController {
public:
    CRPDFWebViewController(CRViewerServices services, std::string url);
    ~CRPDFWebViewController() override;
    const char* typeName() const override { return "CRPDFWebViewController"; }

    // Only web addresses (http, https) open; anything else is refused.
    static bool isOpenableURL(const std::string& url);
    const std::string& url() const { return m_url; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void webViewDidFinishNavigation();
    void goBack();
    void goForward();
    // Rebuilds the back and forward buttons, each off where the page has no
    // page before or after it.
    void updateToolbarItems();
    // The pages seen in this screen: the back button is off on the first
    // one, the forward button on the last.
    bool canGoBack() const { return m_position > 0; }
    bool canGoForward() const { return m_position + 1 < m_history.size(); }
    // Nothing outside a navigation controller; otherwise the bars take the
    // theme's "navigationbarColor" and "textColor".
    void applyCustomThemeStylingToNavBar();

private:
    CRViewerServices m_services;
    std::string m_url;
    std::shared_ptr<ui::WebFrameView> m_frame;
    std::unique_ptr<web::WebView> m_webView;
    void pageDidChange(const std::string& url);
    std::vector<std::string> m_history;
    size_t m_position = 0;
    int m_pendingStep = 0; // -1 or 1 while a back or forward step is on its way
    bool m_firstPageLoaded = false;
};

} // namespace corvane
