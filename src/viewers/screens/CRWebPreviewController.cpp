/*
 * Shows a document version, or a file set directly, in the web page host it derives from. The
 * version is kept as a context and an object ID and looked up again on each use, by the title, the
 * bar buttons and the confirm dialog. Loading runs in a fixed order: the file is chosen, its
 * scripts are switched off if asked, the page is loaded, then the buttons are made and themed.
 * What the document record says decides whether Confirm and Share appear, and confirming writes
 * back through the record's own context.
 */
#include "viewers/screens/CRWebPreviewController.h"

#include <filesystem>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "documents/model/CRDocumentNotifications.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "store/ManagedObjectContext.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"
#include "ui/WebFrameView.h"
#include "web/WebView.h"

namespace corvane {

namespace fs = std::filesystem;

// Passes on just the services the base class takes. It is static because the constructor calls it
// before the base object exists.
CRWebFormServices CRWebPreviewController::webFormServices(const CRViewerServices& services) {
    CRWebFormServices web;
    web.makeWebView = services.makeWebView;
    web.iconImageWithName = services.iconImageWithName;
    web.themeManager = services.themeManager;
    web.scriptsFolder = services.scriptsFolder;
    web.documentsFolder = services.documentsFolder;
    web.temporaryFolder = services.temporaryFolder;
    return web;
}

// The base is initialised first and reads `services` while it is still whole; only afterwards is
// it moved into m_viewerServices. Moving it earlier would hand the base emptied fields.
CRWebPreviewController::CRWebPreviewController(CRViewerServices services)
    : CRWebFormViewController(webFormServices(services)), m_viewerServices(std::move(services)) {}

CRWebPreviewController::~CRWebPreviewController() = default;

// Null when no version was set, when the lookup fails, or when the ID belongs to another kind of
// object, so callers check the result each time instead of keeping the pointer.
DocumentVersion* CRWebPreviewController::version() const {
    if (!m_context || !m_versionID) return nullptr;
    auto object = m_context->existingObjectWithID(*m_versionID);
    return object.ok() ? dynamic_cast<DocumentVersion*>(object.value()) : nullptr;
}

// Context and ID are set and cleared together. The context is held as a plain pointer, so it has
// to outlive this controller's use of it.
void CRWebPreviewController::setVersion(DocumentVersion* version) {
    m_context = version ? version->managedObjectContext() : nullptr;
    m_versionID = version ? std::optional(version->objectID()) : std::nullopt;
}

std::string CRWebPreviewController::readAccessURL() const {
    if (m_readAccessFolder) return *m_readAccessFolder;
    if (!url()) return m_viewerServices.documentsFolder;
    std::string path = *url();
    if (path.starts_with("file://")) path = path.substr(7);
    return fs::path(path).parent_path().string();
}

void CRWebPreviewController::viewDidLoad() {
    CRWebFormViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("webpreview");
    if (frameView()) frameView()->setAccessibilityIdentifier("webpreview.content");
    if (auto* v = version()) {
        // The document viewer hands over a copy of the file in a folder of its
        // own; only without one does the page show the library's file.
        if (!url()) setUrl(v->localURL(m_viewerServices.paths));
        if (auto* document = v->document()) setTitle(document->displayName().value_or(""));
    }
    // With scripts left on, or without a web view, the default result counts as success and the
    // page loads. Only a failed attempt to turn scripts off takes the alert branch, which skips
    // load().
    if (auto turnedOff =
            webView() && !m_contentScriptsEnabled ? webView()->setContentScriptsEnabled(false) : base::Result<void>();
        !turnedOff) {
        // Never shown with the scripts it was to be shown without.
        auto alert = ui::AlertController::make(base::localized("Error"), turnedOff.error().localizedDescription(),
                                               ui::AlertControllerStyle::Alert);
        alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Default));
        // Once the screen is shown.
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        // The block holds the alert itself but the controller only weakly, so a screen closed
        // before the queue gets here is not kept alive, and the alert is then dropped.
        base::DispatchQueue::main().async([weak, alert] {
            if (auto self = weak.lock()) self->presentViewController(alert, true);
        });
    } else {
        load();
    }
    // The buttons come before the theme because applyTheme() styles m_confirmButton, which does
    // not exist until setUpBarButtons() has run.
    setUpBarButtons();
    applyTheme();
}

void CRWebPreviewController::applyTheme() {
    CRWebFormViewController::applyTheme();
    auto theme = currentTheme();
    // Both may be missing: there may be no current theme, and the button is null until the bar is
    // set up.
    if (theme && m_confirmButton) theme->customizeConfirmBarButtonItem(*m_confirmButton);
}

void CRWebPreviewController::viewWillDisappear(bool animated) {
    CRWebFormViewController::viewWillDisappear(animated);
    // Pauses the page's video elements so they do not play on behind the next screen. Nothing
    // waits for the answer, hence the empty handler.
    if (webView())
        webView()->evaluateJavaScript("var vids = document.getElementsByTagName('video'); for( var i = 0; i < "
                                      "vids.length; i++ ){vids.item(i).pause()}",
                                      [](base::Result<base::Value>) {});
}

// Makes both buttons whatever the document says, then decides which to place. The controller owns
// the buttons and they own their handlers, so the handlers hold the controller weakly; a strong
// pointer would form a cycle.
void CRWebPreviewController::setUpBarButtons() {
    std::weak_ptr<CRWebPreviewController> weak = std::static_pointer_cast<CRWebPreviewController>(shared_from_this());
    m_confirmButton = ui::BarButtonItem::withTitle(base::localized("Confirm"), ui::BarButtonItemStyle::Done,
                                                   [weak](ui::BarButtonItem&) {
                                                       if (auto self = weak.lock()) self->confirmAction();
                                                   });
    m_confirmButton->setAccessibilityIdentifier("webpreview.confirm");
    m_shareDocumentButton = ui::BarButtonItem::withImage(m_viewerServices.icon("shareIcon"), ui::BarButtonItemStyle::Plain,
                                                         [weak](ui::BarButtonItem&) {
                                                             if (auto self = weak.lock()) self->shareDocumentAction();
                                                         });
    m_shareDocumentButton->setAccessibilityIdentifier("webpreview.share");
    m_shareDocumentButton->setAccessibilityLabel(base::localized("Share"));

    auto* v = version();
    auto* document = v ? v->document() : nullptr;
    // A file shown without a document record has nothing to confirm, but can still be shared.
    if (!document) {
        addShareButton();
        return;
    }
    // An unset value counts as 0, meaning no confirmation is required.
    if (document->confirmationRequired().value_or(0) != 0) {
        auto* last = document->lastVersion();
        // The document's last version decides here, which need not be the version on screen.
        if (last && last->isConfirmed()) {
            navigationItem().setLeftBarButtonItem(navigationItem().backBarButtonItem());
            m_confirmButton->setEnabled(true);
        } else {
            navigationItem().setLeftBarButtonItem(m_confirmButton);
            m_confirmButton->setEnabled(true);
        }
    } else {
        // Kept on the enclosing navigation controller's own item, where it never shows.
        m_confirmButton->setEnabled(false);
        if (auto* nav = navigationController()) nav->navigationItem().setLeftBarButtonItem(m_confirmButton);
    }
    // An unset flag counts as not exportable, so Share must be allowed explicitly.
    if (document->isExportable().value_or(false)) addShareButton();
}

void CRWebPreviewController::addShareButton() { navigationItem().setRightBarButtonItem(m_shareDocumentButton); }

void CRWebPreviewController::confirmAction() {
    showReadConfirmation();
    navigationItem().setLeftBarButtonItem(navigationItem().backBarButtonItem());
}

void CRWebPreviewController::showReadConfirmation() {
    auto* v = version();
    auto* document = v ? v->document() : nullptr;
    std::string name = document ? document->displayName().value_or("") : "";
    // Covers a missing document, a missing name and an empty one alike.
    if (name.empty()) name = "no Display Name";
    std::string format = base::localized("Please confirm that you have read the document \r\n '%@'");
    auto at = format.find("%@");
    // Replaces the two characters of "%@" with the name, so a document named "Plan" reads 'Plan'
    // in the message. A translation without the placeholder is shown as it stands.
    std::string message = at == std::string::npos ? format : format.replace(at, 2, name);
    auto alert = ui::AlertController::make(base::localized("Read Confirmation"), message, ui::AlertControllerStyle::Alert);
    std::weak_ptr<CRWebPreviewController> weak = std::static_pointer_cast<CRWebPreviewController>(shared_from_this());
    alert->addAction(ui::AlertAction::make(base::localized("Confirm"), ui::AlertActionStyle::Default,
                                           [weak](ui::AlertAction&) {
                                               // The answer may come long after the dialog opened,
                                               // so the controller and the document are looked up
                                               // afresh, and the tap does nothing if either is
                                               // gone.
                                               auto self = weak.lock();
                                               if (!self) return;
                                               auto* v = self->version();
                                               auto* document = v ? v->document() : nullptr;
                                               if (!document) return;
                                               if (auto* context = document->managedObjectContext()) {
                                                   // The refresh comes before confirm(), so that the
                                                   // confirmation is made on the refreshed object.
                                                   context->refreshObject(document, true);
                                                   document->confirm();
                                                   base::NotificationCenter::defaultCenter().post(
                                                       kDocumentStructureDidChangeNotification, nullptr);
                                                   auto saved = context->save();
                                                   // A successful save ends quietly; a failed one is
                                                   // reported in a second alert.
                                                   if (!saved.ok()) {
                                                       auto error = ui::AlertController::make(
                                                           base::localized("Error"),
                                                           saved.error().localizedDescription(),
                                                           ui::AlertControllerStyle::Alert);
                                                       error->addAction(ui::AlertAction::make(
                                                           base::localized("OK"), ui::AlertActionStyle::Default));
                                                       self->presentViewController(error, true);
                                                   }
                                               }
                                           }));
    alert->addAction(ui::AlertAction::make(base::localized("Later"), ui::AlertActionStyle::Cancel));
    presentViewController(alert, true);
}

void CRWebPreviewController::shareDocumentAction() {
    // Without a file or a share handler the tap does nothing.
    if (url() && m_viewerServices.shareFile) m_viewerServices.shareFile(*url(), *this);
}

} // namespace corvane
