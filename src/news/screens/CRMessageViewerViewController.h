#pragma once

#include <memory>
#include <optional>
#include <string>

#include "eforms/web/CRWebFormViewController.h"

namespace corvane {

// One message of the message center as a web page: its HTML with the
// theme's style and the app's script, loaded without a base address so that
// the message reaches none of the app's files. A link into the app (a
// document at its page, an eForm, a weblink, the news) or one the system
// opens closes the viewer; a web link loads in place; another scheme is
// confirmed first and "javascript:" is refused (the host's bridge decides).
class CRMessageViewerViewController : public CRWebFormViewController {
public:
    explicit CRMessageViewerViewController(CRWebFormServices services);
    const char* typeName() const override { return "CRMessageViewerViewController"; }

    const std::optional<std::string>& htmlString() const { return m_htmlString; }
    // Set before the view loads; replaced then by its styled form.
    void setHtmlString(std::optional<std::string> html) { m_htmlString = std::move(html); }
    const std::shared_ptr<ui::BarButtonItem>& closeButton() const { return m_closeButton; }

    void viewDidLoad() override;
    void closeAction();

protected:
    web::NavigationActionPolicy decidePolicyForNavigationAction(const web::NavigationAction& action) override;
    void didFinishNavigation() override;

private:
    void setupCloseButton();

    std::optional<std::string> m_htmlString;
    std::shared_ptr<ui::BarButtonItem> m_closeButton;
};

} // namespace corvane
