/*
 * Runs the editor screen of one eForm, which is either a record from the list or a package folder
 * opened from the transfer area. The bridge makes the page and reports back through the delegate
 * methods here, which load it and later learn whether its submitted fields were written. Saving
 * and sending both go through submit(), wait for that report, and then finish towards the list or,
 * for a package, pack the folder back into the transfer area. While a submit is pending, further
 * saves and sends are refused. The record's state and name are fetched asynchronously, so toolbar,
 * title and exports complete in a later callback on the main queue.
 */
#include "eforms/editor/CREFormsWebFormViewController.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "app/ui/CRMenuItem.h"
#include "app/ui/CRPopoverMenuViewController.h"
#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "base/SequenceChecker.h"
#include "eforms/editor/CRERPPackage.h"
#include "transfer/picker/CRFilePickerViewController.h"
#include "log/Log.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// menuItems() below offers the first four of these ids and the base's print id; the selection
// handler at the end of the file matches them all by text.
constexpr const char* kItemExportPdf = "0";
constexpr const char* kItemSendPdf = "1";
constexpr const char* kItemExportEmail = "menuItemExportEmail";
constexpr const char* kItemExportTransfer = "menuItemExportTransfer";
constexpr const char* kItemSave = "121";
constexpr const char* kItemShare = "122";
constexpr const char* kItemSend = "123";
constexpr const char* kItemMakeCopy = "124";
constexpr const char* kItemCancel = "131";
constexpr const char* kItemSearch = "135";

// The match is exact, so the empty state that withRecordFacts() gives without a record cannot be
// saved.
bool canSave(const std::string& state) { return state == "0 definition" || state == "1 saved"; }

// Gives text such as "20250131-094500": 15 characters and the terminator, well within the buffer.
// With four-digit years, names that differ only in this part sort by time.
std::string localTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct, so no static buffer is shared with other threads.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

} // namespace

// Returns the names of the missing services, and an empty list when the required ones are there.
// The page's own gaps get the prefix "page.", so they can be told apart. A missing transfer
// listing or mail composer is not reported, because the code that uses them tests for them.
std::vector<std::string> CREFormEditorServices::verify() const {
    std::vector<std::string> missing;
    if (!web.makeWebView) missing.push_back("web.makeWebView");
    for (const auto& name : page.verify()) missing.push_back("page." + name);
    if (documentsFolder.empty()) missing.push_back("documentsFolder");
    if (!isSettingOn) missing.push_back("isSettingOn");
    return missing;
}

// The base is initialized before the members, so `services.web` is read before `services` is moved
// from.
CREFormsWebFormViewController::CREFormsWebFormViewController(CREFormEditorServices services)
    : CRWebFormViewController(services.web), m_editorServices(std::move(services)) {}

// Detaches the bridge while both it and the web view still exist. weakSelf() must not be used
// here, since shared_from_this() no longer works during destruction.
CREFormsWebFormViewController::~CREFormsWebFormViewController() {
    if (webView() && m_handler) m_handler->removeScriptMessageHandlerForUserContentController(*webView());
}

// The controller must already be held by a shared_ptr; shared_from_this() throws otherwise, as it
// would in the constructor.
std::weak_ptr<CREFormsWebFormViewController> CREFormsWebFormViewController::weakSelf() {
    return std::static_pointer_cast<CREFormsWebFormViewController>(shared_from_this());
}

// The unchecked cast holds because makeCorvaneHandlerJS() puts this very type into m_handler.
// Before that the result is null.
CREFormsCorvaneHandlerJS* CREFormsWebFormViewController::corvaneEFormsHandlerJS() const {
    return static_cast<CREFormsCorvaneHandlerJS*>(m_handler.get());
}

namespace {

// Where the picker starts: `folder` relative to the transfer area, the
// area's top for anything outside it.
std::string folderInside(const std::string& area, const std::string& folder) {
    // Works on the text of the paths alone, without touching the disk or following links. With the
    // area "/t", "/t/a/b/" gives "a/b/" and so "a/b", while "/x" gives "../x" and so "". An empty
    // result means that no relative path exists, for example between an absolute and a relative
    // path.
    const auto relative = fs::path(folder).lexically_normal().lexically_relative(fs::path(area).lexically_normal());
    const std::string text = relative.generic_string();
    if (text.empty() || text == "." || text == ".." || text.rfind("../", 0) == 0) return "";
    return text.back() == '/' ? text.substr(0, text.size() - 1) : text;
}

} // namespace

void CREFormsWebFormViewController::makeCorvaneHandlerJS() {
    // This is a copy: the picker added below goes to this bridge and leaves the editor's own
    // services as they were.
    auto bridgeServices = m_editorServices.bridge;
    // A picker supplied by the app wins. Without one, and without a listing to browse, the bridge
    // gets none.
    if (!bridgeServices.pickTransferFile && m_editorServices.transferListing) {
        // The picker is shown over this editor; a page whose editor has gone hears that nothing was chosen.
        bridgeServices.pickTransferFile =
            [weak = weakSelf(), listing = m_editorServices.transferListing, area = m_editorServices.documentsFolder,
             themes = services().themeManager](const std::string& startFolder, std::function<void(std::string)> done) {
                auto self = weak.lock();
                if (!self) {
                    // Answered in a later turn of the main queue, so the bridge's callback does
                    // not run inside its own call to the picker.
                    base::DispatchQueue::main().async([done = std::move(done)] { done(""); });
                    return;
                }
                CRFilePickerViewController::present(*self, listing, folderInside(area, startFolder), std::move(done),
                                                    themes);
            };
    }
    auto bridge = std::make_unique<CREFormsCorvaneHandlerJS>(std::move(bridgeServices), m_editorServices.page);
    auto self = std::static_pointer_cast<CREFormsWebFormViewController>(shared_from_this());
    // This shared_ptr shares ownership with the controller but points at its delegate part. The
    // bridge keeps it as a weak_ptr, so the bridge, which the controller owns, does not keep the
    // controller alive.
    bridge->setDelegate(std::shared_ptr<EFormsCorvaneHandlerJSDelegate>(self, self.get()));
    // The record must be known to the bridge before viewDidLoad() asks it for the page.
    if (m_eForm) bridge->setEForm(m_eForm);
    m_handler = std::move(bridge);
}

// Fetches the record's state and display name and passes them to `then` on the main queue, after
// this call has returned. Without a record both are empty. If the editor or the record has gone by
// then, `then` is not called at all, so nothing that must happen may depend on it.
void CREFormsWebFormViewController::withRecordFacts(
    std::function<void(CREFormsWebFormViewController&, const std::string&, const std::string&)> then) {
    auto weak = weakSelf();
    if (!m_eForm) {
        base::DispatchQueue::main().async([weak, then] {
            if (auto self = weak.lock()) then(*self, "", "");
        });
        return;
    }
    std::weak_ptr<CREFormRecord> record = m_eForm;
    // The record is read inside its own perform(), and just the two copied strings travel on to
    // the main queue. The weak pointers let the editor and the record go away while the request
    // waits.
    m_eForm->perform([weak, record, then] {
        auto strong = record.lock();
        if (!strong) return;
        std::string state = strong->state(), name = strong->displayName();
        base::DispatchQueue::main().async([weak, then, state, name] {
            if (auto self = weak.lock()) then(*self, state, name);
        });
    });
}

void CREFormsWebFormViewController::viewDidLoad() {
    CRWebFormViewController::viewDidLoad();
    // The bridge is used at once below, so it must be in m_handler when the base's viewDidLoad()
    // returns.
    auto* bridge = corvaneEFormsHandlerJS();
    if (m_eForm) {
        // A failure is logged and the screen still opens; the toolbar then goes by whether the
        // page's file exists.
        auto prepared = bridge->prepareEFormDocument();
        if (!prepared)
            LOG_ERROR("[eForms] The form's page could not be made: %@", prepared.error().localizedDescription());
        withRecordFacts([](CREFormsWebFormViewController& self, const std::string&, const std::string& name) {
            self.setTitle(name);
        });
    } else if (m_pathToERPFolderInTransfer) {
        auto prepared = bridge->prepareDocumentInFolder(*m_pathToERPFolderInTransfer);
        if (!prepared)
            LOG_ERROR("[eForms] The package's page could not be made: %@", prepared.error().localizedDescription());
    }
    // Comes after the preparation because the toolbar checks whether the page made there is on
    // disk.
    configureToolbar();
}

// Loading waits for a later turn of the main queue, so a page reported during viewDidLoad() starts
// loading after that has returned. The URL is read at that moment, and without one it is cleared
// and nothing is loaded.
void CREFormsWebFormViewController::eFormsHandlerDidPrepareDocument() {
    auto weak = weakSelf();
    base::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto url = self->corvaneEFormsHandlerJS()->url();
        self->setUrl(url);
        if (url) self->loadWithUrl(*url);
    });
}

void CREFormsWebFormViewController::didFinishNavigation() {
    CRWebFormViewController::didFinishNavigation();
    showWebView();
    // disableAll() is a function of the page, so it can be called only once the page has loaded. A
    // package has the empty state and stays editable.
    withRecordFacts([](CREFormsWebFormViewController& self, const std::string& state, const std::string&) {
        // A sent form is shown, never changed.
        if (state == "3 sent" && self.webView())
            self.webView()->evaluateJavaScript("disableAll()", [](base::Result<base::Value>) {});
    });
}

// Builds the buttons anew and then fills the bar. For a package this happens at once; for a record
// it waits for the record's state, which decides whether copying or saving and sending is offered.
void CREFormsWebFormViewController::configureToolbar() {
    auto weak = weakSelf();
    auto button = [&](const char* icon, const char* id, const char* label,
                      std::function<void(CREFormsWebFormViewController&)> action, bool titledWhenMissing = false) {
        // The controller holds the buttons, so their actions hold it weakly.
        ui::BarButtonItem::Action tapped = [weak, action](ui::BarButtonItem&) {
            if (auto self = weak.lock()) action(*self);
        };
        // Save and send are what the crew came for: where the app carries no
        // artwork for them they carry their word instead of an empty mark.
        std::optional<ui::Image> artwork =
            services().iconImageWithName ? services().iconImageWithName(icon) : std::nullopt;
        // Cancel and copy do not ask for a title, so without artwork they still get whatever image
        // services().icon() gives.
        bool missing = !artwork;
        auto item = titledWhenMissing && missing
                        ? ui::BarButtonItem::withTitle(base::localized(label), ui::BarButtonItemStyle::Plain, tapped)
                        : ui::BarButtonItem::withImage(services().icon(icon), ui::BarButtonItemStyle::Plain, tapped);
        item->setAccessibilityIdentifier(std::string("eform.") + id);
        item->setAccessibilityLabel(base::localized(label));
        return item;
    };
    m_cancelButton = button("closeIcon", "cancel", "Cancel", [](auto& self) { self.cancelAction(); });
    m_saveButton = button("saveIcon", "save", "SAVE", [](auto& self) { self.saveAction(); }, true);
    m_sendButton = button("sendIcon", "send", "SEND", [](auto& self) { self.sendAction(); }, true);
    m_makeCopyButton = button("copyIcon", "copy", "Make Copy", [](auto& self) { self.makeCopyAction(); });
    // A rebuilt bar keeps a pending save's buttons disabled.
    setButtonsEnabled(!m_submitPending);
    // A package has no record state to wait for. With the back button hidden, the form is left
    // through cancel, which also removes the unpacked folder.
    if (isTransferFileMode()) {
        navigationItem().setHidesBackButton(true);
        navigationItem().setRightBarButtonItems({m_cancelButton, shareButton(), m_saveButton});
        return;
    }
    // Without a URL the page counts as missing. The error_code form does not throw, and a failed
    // check also gives false, so it counts as missing too.
    bool pageMissing = true;
    if (auto url = corvaneEFormsHandlerJS() ? corvaneEFormsHandlerJS()->url() : std::nullopt) {
        std::error_code ec;
        pageMissing = !fs::exists(*url, ec);
    }
    // With the actions setting on and the search bar hidden, "1 saved" gives cancel, share, send,
    // save and search, and "3 sent" gives cancel, copy, share and search. The buttons are read
    // from the editor when this runs, so after two quick rebuilds the bar shows the newest ones.
    withRecordFacts([pageMissing](CREFormsWebFormViewController& self, const std::string& state, const std::string&) {
        std::vector<std::shared_ptr<ui::BarButtonItem>> right{self.m_cancelButton};
        if (state == "3 sent") right.push_back(self.m_makeCopyButton);
        if (self.m_editorServices.isSettingOn && self.m_editorServices.isSettingOn("eFormsActionsAvailable"))
            right.push_back(self.shareButton());
        if (canSave(state)) {
            right.push_back(self.m_sendButton);
            right.push_back(self.m_saveButton);
        }
        if (!self.isSearchToolbarVisible()) right.push_back(self.searchButton());
        // Without a page there are no fields to collect, so saving and sending stay visible but
        // disabled.
        if (pageMissing) {
            self.m_sendButton->setEnabled(false);
            self.m_saveButton->setEnabled(false);
        }
        self.navigationItem().setLeftBarButtonItems({self.textZoomButton()});
        self.navigationItem().setRightBarButtonItems(right);
    });
}

void CREFormsWebFormViewController::setButtonsEnabled(bool enabled) {
    // Goes over pointers to the members to avoid copying them, and skips buttons not made yet.
    // Copy and share keep their state.
    for (auto* button : {&m_cancelButton, &m_sendButton, &m_saveButton})
        if (*button) (*button)->setEnabled(enabled);
}

// Starts a save or send by asking the page for its fields. The pending flag is set before the page
// is asked, so a second tap or a page request finds it. The completion here tells only whether the
// page could be asked; the outcome of the write arrives in eFormsHandlerDidSaveFormData(), which
// clears the flag.
void CREFormsWebFormViewController::submit(CREFormAction action) {
    m_lastAction = action;
    m_submitPending = true;
    setButtonsEnabled(false);
    auto weak = weakSelf();
    corvaneEFormsHandlerJS()->submitFormWithAction(action == CREFormAction::Send ? "send" : "save",
                                                   [weak](base::Result<base::Value> evaluated) {
                                                       auto self = weak.lock();
                                                       // The page could not even be asked: nothing will be written.
                                                       if (self && !evaluated) {
                                                           // No write report will follow in this case, so the
                                                           // flag must be cleared here or the editor would
                                                           // refuse later saves and sends.
                                                           self->m_submitPending = false;
                                                           self->setButtonsEnabled(true);
                                                       }
                                                   });
}

void CREFormsWebFormViewController::saveAction() {
    if (m_submitPending) return;
    submit(CREFormAction::Save);
}

// Unconfirmed, it shows an alert whose Send button calls it again with true. The pending check
// then runs a second time, because a submit may have started while the alert was open.
void CREFormsWebFormViewController::sendAction(bool confirmed) {
    if (m_submitPending) return;
    if (confirmed) {
        submit(CREFormAction::Send);
        return;
    }
    auto weak = weakSelf();
    auto alert = ui::AlertController::make(base::localized("Send eForm"),
                                           base::localized("The eForm will be sent to the server"),
                                           ui::AlertControllerStyle::Alert);
    alert->addAction(
        ui::AlertAction::make(base::localized("Send"), ui::AlertActionStyle::Default, [weak](ui::AlertAction&) {
            if (auto self = weak.lock()) self->sendAction(true);
        }));
    alert->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel));
    presentAlertForPage(alert);
}

// Tells the list in a later turn of the main queue, so the code that called finish() has returned
// before the delegate closes the editor. The strong pointer keeps the editor alive during that
// call.
void CREFormsWebFormViewController::finish(CREFormAction action) {
    m_lastAction = action;
    auto weak = weakSelf();
    base::DispatchQueue::main().async([weak, action] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->m_delegate.lock()) delegate->eFormsWebFormDidFinishWithAction(*self, action);
    });
}

void CREFormsWebFormViewController::cancelAction() {
    setButtonsEnabled(false);
    // Only the folder this form's package was unpacked into goes, never one
    // that holds the transfer area: the crew's own folders there (one may
    // well be called "Extracted") are theirs.
    if (m_pathToERPFolderInTransfer && !m_pathToERPFolderInTransfer->empty()) {
        // Both paths are normalized first, so that "." and ".." cannot hide that one holds the
        // other.
        const fs::path unpacked = fs::path(*m_pathToERPFolderInTransfer).lexically_normal();
        const fs::path area = fs::path(m_editorServices.documentsFolder).lexically_normal();
        // Compares component by component. With the area "/d/T", the path "/d" is used up without
        // a difference, so it holds the area and is kept; "/d/T/X" differs at "X" and is removed.
        const bool holdsArea =
            std::mismatch(unpacked.begin(), unpacked.end(), area.begin(), area.end()).first == unpacked.end();
        std::error_code ec;
        // A failed removal is ignored, so cancelling still finishes.
        if (!holdsArea) fs::remove_all(unpacked, ec);
    }
    if (presentedViewController()) dismissViewController(true);
    finish(CREFormAction::Cancel);
}

// Goes to the list without a submit, so fields changed in the page are not written first.
void CREFormsWebFormViewController::makeCopyAction() {
    if (presentedViewController()) dismissViewController(true);
    // The record stays as it is; the list makes the copy.
    finish(CREFormAction::Copy);
}

// Completes what submit() began; a report that arrives with no submit pending is ignored. After a
// failure the buttons come back so the crew can try again. After success they stay disabled, since
// the editor is about to finish.
void CREFormsWebFormViewController::eFormsHandlerDidSaveFormData(const base::Result<void>& written) {
    if (!m_submitPending) return;
    m_submitPending = false;
    if (!written) {
        setButtonsEnabled(true);
        tell(base::localized("The eForm could not be saved"), true);
        return;
    }
    if (isTransferFileMode()) {
        // Only now is the page's data in the folder that is packed.
        auto saved = writeBackPackage("ERP is saved");
        // If packing fails, the unpacked folder and its new data stay, and the save can be
        // repeated.
        if (!saved) {
            setButtonsEnabled(true);
            return;
        }
        // The data is in the package by now, so the unpacked folder can go. The list hears of a
        // cancel here, not of a save.
        cancelAction();
        return;
    }
    if (m_lastAction) finish(*m_lastAction);
}

// Handles save, send and cancel asked for by the page itself. Once an action has been taken or a
// submit is pending, requests are ignored, so one form does not finish twice. A send from the page
// goes straight to submit(), without the alert.
void CREFormsWebFormViewController::eFormsHandlerDidRequestAction(CREFormAction action) {
    if (m_lastAction || m_submitPending) return;
    if (action == CREFormAction::Cancel)
        cancelAction();
    else if (action == CREFormAction::Save || action == CREFormAction::Send)
        submit(action);
}

void CREFormsWebFormViewController::tell(const std::string& text, bool failed) {
    auto alert =
        ui::AlertController::make(base::localized(failed ? "Error" : "Info"), text, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Default));
    presentAlertForPage(alert);
}

// A package is named after its folder, so "/t/X/Form 7" gives "Form 7" and the display name passed
// in is not used. A record's name is turned into a file name.
std::string CREFormsWebFormViewController::packageName(const std::string& displayName) const {
    if (m_pathToERPFolderInTransfer) return fs::path(*m_pathToERPFolderInTransfer).filename().string();
    return CRERPPackage::fileNameForDisplayName(displayName);
}

// Packs the opened folder into the transfer area and returns the package's path. Both outcomes of
// the packing are shown to the user here, so callers need not report them again; a missing folder
// is returned as an error without an alert.
base::Result<std::string> CREFormsWebFormViewController::writeBackPackage(const std::string& confirmation) {
    if (!m_pathToERPFolderInTransfer) return base::Error("CREFormsWebFormViewController", 1, "No package folder");
    // The empty display name does no harm, since with a package folder packageName() does not look
    // at it.
    std::string name = CRERPPackage::fileNameForDisplayName(packageName(""));
    auto packed = CRERPPackage::packIntoArea(*m_pathToERPFolderInTransfer, m_editorServices.documentsFolder, name);
    if (!packed) {
        tell(base::localized("The ERP could not be written") + ": " + packed.error().localizedDescription(), true);
        return packed.error();
    }
    tell(base::localized(confirmation), false);
    return packed.value().string();
}

void CREFormsWebFormViewController::exportERPToTransfer() {
    if (isTransferFileMode()) {
        (void)writeBackPackage("ERP was exported to Transfer");
        return;
    }
    auto record = m_eForm;
    auto working = record ? record->workingFolderPath() : std::nullopt;
    // A record without a working folder has nothing to pack, and the export ends without a
    // message.
    if (!working) return;
    withRecordFacts([folder = *working](CREFormsWebFormViewController& self, const std::string&,
                                        const std::string& displayName) {
        // The name carries no time, so exporting a form again under the same display name leads to
        // the same path.
        fs::path target = fs::path(self.m_editorServices.documentsFolder) /
                          (CRERPPackage::fileNameForDisplayName(displayName) + CRERPPackage::kExtension);
        auto packed = CRERPPackage::pack(folder, target);
        if (packed)
            self.tell(base::localized("ERP was exported to Transfer"), false);
        else
            self.tell(base::localized("The ERP could not be written") + ": " + packed.error().localizedDescription(),
                      true);
    });
}

// Gives the page its current theme again after a PDF export. The name is handed over as a value,
// not joined into the script text here; if no script can be made from it, the page is left as it
// is.
void CREFormsWebFormViewController::restoreThemeInPage() {
    std::string theme = m_editorServices.page.themeName ? m_editorServices.page.themeName() : std::string();
    auto script = web::ScriptCall::make("setTheme", {base::Value(theme)});
    if (webView() && script) webView()->evaluateJavaScript(*script, [](base::Result<base::Value>) {});
}

// Runs as a chain of callbacks: record name, page made ready for paper, PDF written, theme
// restored, result shown. Each later step looks the editor up again and stops if it has gone.
void CREFormsWebFormViewController::exportPDFToTransfer() {
    withRecordFacts([](CREFormsWebFormViewController& self, const std::string&, const std::string& displayName) {
        std::string name = self.packageName(displayName);
        // stem() drops the last extension, so a folder "a.b" gives "a" and the PDF does not carry
        // two extensions.
        if (self.m_pathToERPFolderInTransfer) name = fs::path(name).stem().string();
        std::string plain;
        // Spaces are dropped and the local time added: "Day Log" would become
        // "DayLog-20250131-094500.pdf" if the file name keeps the display name. Exports made in
        // different seconds thus get different files.
        for (char ch : CRERPPackage::fileNameForDisplayName(name))
            if (ch != ' ') plain += ch;
        std::string file =
            (fs::path(self.m_editorServices.documentsFolder) / (plain + "-" + localTimestamp() + ".pdf")).string();
        auto weak = self.weakSelf();
        auto write = [weak, file] {
            auto self = weak.lock();
            if (!self) return;
            self->writePDF(file, false, 0, 0, 0, 0, [weak](base::Result<void> written) {
                auto self = weak.lock();
                if (!self) return;
                // Done before the result is looked at, so the page gets its theme back after a
                // failed write too.
                self->restoreThemeInPage();
                if (written)
                    self->tell(base::localized("Exported PDF to Transfer"), false);
                else
                    self->tell(base::localized("The PDF could not be written") + ": " +
                                   written.error().localizedDescription(),
                               true);
            });
        };
        // The page readies itself for paper first, whatever its answer.
        if (self.webView())
            self.webView()->evaluateJavaScript("prepareDocumentForExport();",
                                               [write](base::Result<base::Value>) { write(); });
        else
            write();
    });
}

void CREFormsWebFormViewController::sendERPByMail() {
    auto compose = m_editorServices.bridge.composeMail;
    // A record is mailed from its working folder, a package from the folder it was opened in. With
    // neither, nothing happens.
    auto working = m_eForm ? m_eForm->workingFolderPath() : m_pathToERPFolderInTransfer;
    if (!working) return;
    withRecordFacts([compose, folder = *working](CREFormsWebFormViewController& self, const std::string&,
                                                 const std::string& displayName) {
        if (!compose) {
            self.tell(base::localized("Your Mail app is not installed or is not configured to send emails."), true);
            return;
        }
        std::string file =
            CRERPPackage::fileNameForDisplayName(self.packageName(displayName)) + CRERPPackage::kExtension;
        // The package is made in a folder of its own, new and private to the
        // user (a folder of a name others can guess could be theirs, made
        // first to read or swap the crew's form), and gone with the package.
        base::Result<base::Data> bytes = base::Error();
        // `bytes` starts as an error and is replaced on both branches, so a failed folder, a
        // failed packing and a failed read all end in the one check below.
        if (auto temporary = base::FileManager::makeTemporaryDirectory("corvane-erp-"); !temporary) {
            bytes = temporary.error();
        } else {
            fs::path package = *temporary / file;
            auto packed = CRERPPackage::pack(folder, package);
            // The package is read into memory before its folder is removed, so the mail needs no
            // file on disk.
            bytes = packed ? base::FileManager::readFile(package) : base::Result<base::Data>(packed.error());
            std::error_code ec;
            fs::remove_all(*temporary, ec);
        }
        if (!bytes) {
            self.tell(base::localized("The ERP could not be written") + ": " + bytes.error().localizedDescription(),
                      true);
            return;
        }
        CRBridgeMailDraft draft;
        draft.subject = "Corvane eForm: " + file;
        draft.body = base::localized("Sent by Corvane");
        draft.attachments.push_back({file, CRERPPackage::kMimeType, std::move(*bytes)});
        if (auto shown = compose(draft); !shown) self.tell(shown.error().localizedDescription(), true);
    });
}

void CREFormsWebFormViewController::sendPDFByMail() {
    auto compose = m_editorServices.bridge.composeMail;
    if (!compose) {
        tell(base::localized("Your Mail app is not installed or is not configured to send emails."), true);
        return;
    }
    // A record's PDF is written into its working folder, a package's into the transfer area. The
    // name has no time in it, so mailing the same form again uses the same path.
    auto working =
        m_eForm ? m_eForm->workingFolderPath() : std::optional<std::string>(m_editorServices.documentsFolder);
    if (!working) return;
    withRecordFacts([compose, folder = *working](CREFormsWebFormViewController& self, const std::string&,
                                                 const std::string& displayName) {
        std::string name = self.packageName(displayName);
        if (self.m_pathToERPFolderInTransfer) name = fs::path(name).stem().string();
        std::string plain;
        for (char ch : CRERPPackage::fileNameForDisplayName(name))
            if (ch != ' ') plain += ch;
        std::string file = (fs::path(folder) / (plain + ".pdf")).string();
        auto weak = self.weakSelf();
        self.writePDF(file, false, 0, 0, 0, 0, [weak, compose, name, file](base::Result<void> written) {
            auto self = weak.lock();
            if (!self) return;
            // Reads the file only after a successful write and otherwise passes the write's error
            // on, so one message covers both failures.
            auto bytes = written ? base::FileManager::readFile(file) : base::Result<base::Data>(written.error());
            if (!bytes) {
                self->tell(base::localized("The PDF could not be written") + ": " +
                               bytes.error().localizedDescription(),
                           true);
                return;
            }
            CRBridgeMailDraft draft;
            draft.subject = name;
            draft.body = "Sent from CorvaneApp";
            draft.attachments.push_back({fs::path(file).filename().string(), "application/pdf", std::move(*bytes)});
            if (auto shown = compose(draft); !shown) self->tell(shown.error().localizedDescription(), true);
        });
    });
}

// Each entry depends on a setting of its own, and without a settings source the menu is empty. A
// package has no export to the transfer area, since saving already packs it back there.
std::vector<std::shared_ptr<CRMenuItem>> CREFormsWebFormViewController::menuItems() {
    auto on = [this](const char* key) { return m_editorServices.isSettingOn && m_editorServices.isSettingOn(key); };
    auto item = [](const char* id, const char* title) {
        return CRMenuItem::menuItemWithItemIdTitleItemObjectImage(id, base::localized(title), {}, std::nullopt);
    };
    std::vector<std::shared_ptr<CRMenuItem>> items;
    if (on("eFormActionExportPdfEnabled"))
        items.push_back(item(kItemExportPdf, isTransferFileMode() ? "Export as PDF" : "Export as PDF to Transfer"));
    if (on("eFormActionSendPdfEnabled")) items.push_back(item(kItemSendPdf, "Send as PDF per Email"));
    if (on("eFormActionExportERPEnabled")) items.push_back(item(kItemExportEmail, "Send ERP per Email"));
    if (on("eFormActionSendERPEnabled") && !isTransferFileMode())
        items.push_back(item(kItemExportTransfer, "Export ERP to Transfer"));
    if (on("eFormActionPrintEnabled")) items.push_back(item(kPrintActionItemId, "Print"));
    return items;
}

void CREFormsWebFormViewController::menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController& menu,
                                                                        CRMenuItem& item) {
    const std::string id = item.itemId();
    // The menu is taken down first, because the actions below may present an alert or a mail of
    // their own.
    if (presentedViewController()) dismissViewController(true);
    if (id == kItemExportPdf) {
        exportPDFToTransfer();
    } else if (id == kItemSendPdf) {
        sendPDFByMail();
    } else if (id == kPrintActionItemId) {
        // Printing belongs to the base class, which gets the selection unchanged.
        CRWebFormViewController::menuViewControllerDidSelectMenuItem(menu, item);
    } else if (id == kItemSave) {
        saveAction();
    } else if (id == kItemSend) {
        // Choosing send in a menu counts as the confirmation, so no alert follows.
        sendAction(true);
    } else if (id == kItemShare) {
        shareAction();
    } else if (id == kItemExportEmail) {
        sendERPByMail();
    } else if (id == kItemExportTransfer) {
        exportERPToTransfer();
    } else if (id == kItemMakeCopy) {
        makeCopyAction();
    } else if (id == kItemCancel) {
        finish(CREFormAction::Cancel);
    } else if (id == kItemSearch) {
        // Searching keeps the editor open: the search bar is shown and finish() is not called.
        m_lastAction = CREFormAction::Search;
        setSearchToolbarVisible(true);
    }
}

} // namespace corvane
