#pragma once

#include <memory>
#include <optional>
#include <string>

#include "store/ObjectID.h"
#include "ui/ViewController.h"
#include "viewers/screens/CRViewerServices.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class BarButtonItem;
class WebFrameView;
} // namespace ui
namespace web {
class WebView;
}

namespace corvane {

class DocumentVersion;

// A document version, or a file, shown in a web view: for kinds without a
// viewer of their own. The page may read one folder (`readAccessURL`);
// documents that need a read confirmation get a "Confirm" button, exportable
// ones a share button.
class CRWebPreviewController : public ui::ViewController {
public:
    explicit CRWebPreviewController(CRViewerServices services);
    ~CRWebPreviewController() override;
    const char* typeName() const override { return "CRWebPreviewController"; }

    DocumentVersion* version() const;
    void setVersion(DocumentVersion* version);
    const std::optional<std::string>& readAccessFolder() const { return m_readAccessFolder; }
    void setReadAccessFolder(std::optional<std::string> folder) { m_readAccessFolder = std::move(folder); }
    // The file shown; when unset, the version's file when the view loads.
    const std::optional<std::string>& url() const { return m_url; }
    void setUrl(std::optional<std::string> url) { m_url = std::move(url); }

    const std::shared_ptr<ui::BarButtonItem>& confirmButton() const { return m_confirmButton; }
    const std::shared_ptr<ui::BarButtonItem>& shareDocumentButton() const { return m_shareDocumentButton; }
    void setShareDocumentButton(std::shared_ptr<ui::BarButtonItem> button) { m_shareDocumentButton = std::move(button); }

    // The folder the page may read: `readAccessFolder` when set; else,
    // without a file, the app's Documents folder; else the file's folder.
    std::string readAccessURL() const;

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void applyTheme();

    void setUpBarButtons();
    void confirmAction();
    void showReadConfirmation();
    void shareDocumentAction();
    void addShareButton();

    const std::shared_ptr<ui::WebFrameView>& frameView() const { return m_frame; }

private:
    CRViewerServices m_services;
    store::ManagedObjectContext* m_context = nullptr;
    std::optional<store::ObjectID> m_versionID;
    std::optional<std::string> m_readAccessFolder;
    std::optional<std::string> m_url;
    std::shared_ptr<ui::BarButtonItem> m_confirmButton;
    std::shared_ptr<ui::BarButtonItem> m_shareDocumentButton;
    std::shared_ptr<ui::WebFrameView> m_frame;
    std::unique_ptr<web::WebView> m_webView;
};

} // namespace corvane
