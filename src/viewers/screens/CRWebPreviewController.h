#pragma once

#include <memory>
#include <optional>
#include <string>

#include "eforms/web/CRWebFormViewController.h"
#include "store/ObjectID.h"
#include "viewers/screens/CRViewerServices.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class BarButtonItem;
} // namespace ui

namespace corvane {

class DocumentVersion;

// A document version, or a file, shown in a web view: for kinds without a
// viewer of their own. A web-page host: the page may read one folder
// (`readAccessURL`); documents that need a read confirmation get a
// "Confirm" button, exportable ones a share button.
class CRWebPreviewController : public CRWebFormViewController {
public:
    explicit CRWebPreviewController(CRViewerServices services);
    static CRWebFormServices webFormServices(const CRViewerServices& services);
    ~CRWebPreviewController() override;
    const char* typeName() const override { return "CRWebPreviewController"; }

    DocumentVersion* version() const;
    void setVersion(DocumentVersion* version);
    const std::optional<std::string>& readAccessFolder() const { return m_readAccessFolder; }
    void setReadAccessFolder(std::optional<std::string> folder) { m_readAccessFolder = std::move(folder); }
    // The file shown (the host's `url`); when unset, the version's file when the view loads.

    // Whether the shown file's own scripts run (on unless turned off before
    // the view loads). Off, a web view that cannot keep them off shows nothing
    // and says why.
    bool contentScriptsEnabled() const { return m_contentScriptsEnabled; }
    void setContentScriptsEnabled(bool enabled) { m_contentScriptsEnabled = enabled; }

    const std::shared_ptr<ui::BarButtonItem>& confirmButton() const { return m_confirmButton; }
    const std::shared_ptr<ui::BarButtonItem>& shareDocumentButton() const { return m_shareDocumentButton; }
    void setShareDocumentButton(std::shared_ptr<ui::BarButtonItem> button) { m_shareDocumentButton = std::move(button); }

    // The folder the page may read: `readAccessFolder` when set; else,
    // without a file, the app's Documents folder; else the file's folder.
    std::string readAccessURL() const;
    std::string readAccessFolderURL() override { return readAccessURL(); }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void applyTheme() override;

    void setUpBarButtons();
    void confirmAction();
    void showReadConfirmation();
    void shareDocumentAction();
    void addShareButton();

private:
    CRViewerServices m_viewerServices;
    store::ManagedObjectContext* m_context = nullptr;
    std::optional<store::ObjectID> m_versionID;
    std::optional<std::string> m_readAccessFolder;
    bool m_contentScriptsEnabled = true;
    std::shared_ptr<ui::BarButtonItem> m_confirmButton;
    std::shared_ptr<ui::BarButtonItem> m_shareDocumentButton;
};

} // namespace corvane
