#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eforms/bridge/CREFormsCorvaneHandlerJS.h"
#include "eforms/web/CRWebFormViewController.h"

namespace corvane {

class CREFormsWebFormViewController;

// Told when the editor's session has ended (the eForms list, the transfer area).
class CREFormsWebFormDelegate {
public:
    virtual ~CREFormsWebFormDelegate() = default;
    virtual void eFormsWebFormDidFinishWithAction(CREFormsWebFormViewController& editor, CREFormAction action) = 0;
};

// What the editor needs of the app, handed down by whoever opens a form.
class CRTransferAreaListing;

struct CREFormEditorServices {
    CRWebFormServices web;
    CRBridgeServices bridge;
    CREFormPageResources page;
    // The transfer area, where packages and PDF files are exported.
    std::string documentsFolder;
    // The boolean settings of the actions menu ("eFormActionExportPdfEnabled",
    // "eFormActionSendPdfEnabled", "eFormActionExportERPEnabled",
    // "eFormActionSendERPEnabled", "eFormActionPrintEnabled",
    // "eFormsActionsAvailable"), read each time they count.
    std::function<bool(const std::string& key)> isSettingOn;
    // The transfer area's folders, from which a page picks a file when its
    // bridge is given no picker of its own (none: a page's pick finds nothing).
    std::shared_ptr<const CRTransferAreaListing> transferListing;

    std::vector<std::string> verify() const;
};

// The screen in which a crew member fills one eForm and saves, sends,
// copies, exports, mails or prints it: the web-page host with the eForms
// bridge. Either over an eForm record (eReport mode) or over a package the
// transfer area unpacked (transfer-file mode, `pathToERPFolderInTransfer`).
//
// The editor changes no state itself: it asks the page to submit its fields
// and, once the bridge has written them, tells its delegate which action
// finished. While a save or send is pending its buttons stay disabled, also
// across a rebuilt toolbar, so a second tap cannot submit twice; a failed
// write enables them again and says so. Every export reports its failure.
class CREFormsWebFormViewController : public CRWebFormViewController, public EFormsCorvaneHandlerJSDelegate {
public:
    explicit CREFormsWebFormViewController(CREFormEditorServices services);
    ~CREFormsWebFormViewController() override;
    const char* typeName() const override { return "CREFormsWebFormViewController"; }

    void setEForm(std::shared_ptr<CREFormRecord> eForm) { m_eForm = std::move(eForm); }
    const std::shared_ptr<CREFormRecord>& eForm() const { return m_eForm; }
    void setPathToERPFolderInTransfer(std::optional<std::string> path) {
        m_pathToERPFolderInTransfer = std::move(path);
    }
    const std::optional<std::string>& pathToERPFolderInTransfer() const { return m_pathToERPFolderInTransfer; }
    void setDelegate(std::weak_ptr<CREFormsWebFormDelegate> delegate) { m_delegate = std::move(delegate); }
    CREFormsCorvaneHandlerJS* corvaneEFormsHandlerJS() const;
    const std::optional<CREFormAction>& lastAction() const { return m_lastAction; }
    bool isTransferFileMode() const { return !m_eForm && m_pathToERPFolderInTransfer.has_value(); }

    const std::shared_ptr<ui::BarButtonItem>& makeCopyButton() const { return m_makeCopyButton; }
    const std::shared_ptr<ui::BarButtonItem>& cancelButton() const { return m_cancelButton; }
    const std::shared_ptr<ui::BarButtonItem>& saveButton() const { return m_saveButton; }
    const std::shared_ptr<ui::BarButtonItem>& sendButton() const { return m_sendButton; }

    void makeCorvaneHandlerJS() override;
    void viewDidLoad() override;
    void didFinishNavigation() override;

    // Rebuilds the bar for the record's state (on rotation and size changes too).
    void configureToolbar();
    void saveAction();
    // From the send button: asks first; `confirmed`: sends at once.
    void sendAction(bool confirmed = false);
    void cancelAction();
    // Copies the form as the toolbar menu's "Make Copy" does: the list makes a separate copy.
    void makeCopyAction();

    std::vector<std::shared_ptr<CRMenuItem>> menuItems() override;
    void menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController& menu, CRMenuItem& item) override;

    // The actions menu's exports; each reports how it went.
    void exportERPToTransfer();
    void exportPDFToTransfer();
    void sendERPByMail();
    void sendPDFByMail();
    // Tells the page the current theme again (after a PDF or print).
    void restoreThemeInPage();
    // The package written back into the transfer area (transfer-file mode).
    base::Result<std::string> writeBackPackage(const std::string& confirmation);

    // EFormsCorvaneHandlerJSDelegate
    void eFormsHandlerDidPrepareDocument() override;
    void eFormsHandlerDidSaveFormData(const base::Result<void>& written) override;
    void eFormsHandlerDidRequestAction(CREFormAction action) override;

private:
    std::weak_ptr<CREFormsWebFormViewController> weakSelf();
    // Reads the record's state and display name on its queue, then runs `then` on the main queue.
    void withRecordFacts(
        std::function<void(CREFormsWebFormViewController&, const std::string& state, const std::string& displayName)>
            then);
    void submit(CREFormAction action);
    void setButtonsEnabled(bool enabled);
    void finish(CREFormAction action);
    void tell(const std::string& text, bool failed);
    std::string packageName(const std::string& displayName) const;

    CREFormEditorServices m_editorServices;
    std::shared_ptr<CREFormRecord> m_eForm;
    std::optional<std::string> m_pathToERPFolderInTransfer;
    std::weak_ptr<CREFormsWebFormDelegate> m_delegate;
    std::optional<CREFormAction> m_lastAction;
    // A save or send waits for the bridge to confirm the write.
    bool m_submitPending = false;
    std::shared_ptr<ui::BarButtonItem> m_makeCopyButton, m_cancelButton, m_saveButton, m_sendButton;
};

} // namespace corvane
