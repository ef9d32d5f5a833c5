/*
 * Shows one briefing section as a web page, remembering the section by object id and finding it
 * again in the main context. Loading the view, or switching sections, hands the section to the
 * script bridge, which prepares the document; the page itself is loaded when the bridge asks for
 * it through the delegate interface. When navigation ends, the viewer's style is applied first,
 * then the page is shown, its anchors are collected and the search term is marked. A jump asked
 * for too early waits in one shared field until the anchors have been collected. Replies from the
 * page hold the controller weakly.
 */
#include "briefings/web/CRBriefingWebFormViewController.h"

#include <filesystem>

#include "app/ui/CRMenuItem.h"
#include "base/DispatchQueue.h"
#include "base/JSON.h"
#include "base/Localization.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "ui/AlertController.h"
#include "ui/SearchBar.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Names and texts are joined into script source, so they pass through here: a quote inside a name
// must not end the string early.
std::string scriptLiteral(std::string_view text) { return web::ScriptCall::stringLiteral(text); }

// The page's anchors as [[name, text], ...]: as many as the page has
// "strheadline" headings, taken from document.anchors by position, those
// without a name left out.
constexpr const char* kAnchorsScript =
    "(function () { var n = document.getElementsByClassName('strheadline').length; var out = [];"
    " for (var i = 0; i < n && document.anchors && i < document.anchors.length; i++) {"
    "  var a = document.anchors[i]; if (a.name) out.push([String(a.name), String(a.text || '')]); }"
    " return JSON.stringify(out); })();";

} // namespace

// The bridge and briefing services are kept as members because makeCorvaneHandlerJS copies them
// into the bridge later.
CRBriefingWebFormViewController::CRBriefingWebFormViewController(CRWebFormServices services, CRBridgeServices bridge,
                                                                 CRBriefingBridgeServices briefing, Settings settings)
    : CRWebFormViewController(std::move(services)), m_bridgeServices(std::move(bridge)),
      m_briefingServices(std::move(briefing)), m_settings(std::move(settings)) {}

CRBriefingWebFormViewController::~CRBriefingWebFormViewController() = default;

// Null when there is no handler yet or it is of another type, so callers test the result. The
// handler stays owned by m_handler.
CRBriefingCorvaneHandlerJS20* CRBriefingWebFormViewController::corvaneBriefingHandlerJS() const {
    return dynamic_cast<CRBriefingCorvaneHandlerJS20*>(m_handler.get());
}

// Asks the bridge and not m_section, so the title and the PDF name follow the section last handed
// over, even if setBriefingSection has since stored another id.
BriefingSection* CRBriefingWebFormViewController::section() const {
    auto* bridge = corvaneBriefingHandlerJS();
    return bridge ? bridge->briefingSection() : nullptr;
}

// Anything but exactly "day" counts as night: a missing callback, an empty setting, or "Day" with
// a capital all give "night".
std::string CRBriefingWebFormViewController::viewerTheme() const {
    std::string theme = m_settings.briefingViewerTheme ? m_settings.briefingViewerTheme() : std::string();
    return theme == "day" ? "day" : "night";
}

// Needs the controller to be owned by a shared_ptr already, since shared_from_this throws
// otherwise. The delegate is set before the bridge becomes the handler.
void CRBriefingWebFormViewController::makeCorvaneHandlerJS() {
    auto bridge = std::make_unique<CRBriefingCorvaneHandlerJS20>(m_bridgeServices, m_briefingServices);
    bridge->setDelegate(std::static_pointer_cast<CRBriefingWebFormViewController>(shared_from_this()));
    m_handler = std::move(bridge);
}

void CRBriefingWebFormViewController::viewDidLoad() {
    CRWebFormViewController::viewDidLoad();
    // Does nothing without a bridge, so the handler has to exist by the time the base's
    // viewDidLoad returns.
    handOverSection();
}

void CRBriefingWebFormViewController::handOverSection() {
    auto* bridge = corvaneBriefingHandlerJS();
    if (!bridge) return;
    auto& context = m_briefingServices.mainContext;
    // Stays null for an empty id, an id the context does not find or an object of another type;
    // the null is handed over too, so the bridge does not keep the previous section.
    BriefingSection* shown = nullptr;
    if (context && !m_section.isNull()) shown = dynamic_cast<BriefingSection*>(context->objectRegisteredForID(m_section));
    bridge->setBriefingSection(shown);
    bridge->setBriefingActionManager(m_actionManager);
    // An error left from an earlier section or export is dropped here, before the new document is
    // prepared; a later successful export does not clear it.
    m_lastError.reset();
    if (auto prepared = bridge->prepareDocument(); !prepared) m_lastError = prepared.error();
    // Comes after the hand-over because the title is read from the bridge's section.
    updateTitle();
}

// The id is stored first, as handOverSection reads it. The old page's anchors go at once, while a
// search term or a waiting jump is kept for the new page.
void CRBriefingWebFormViewController::reloadBriefingSection(BriefingSection* section) {
    setBriefingSection(section);
    m_anchors.clear();
    handOverSection();
}

void CRBriefingWebFormViewController::reloadFromHandlerURL() {
    auto* bridge = corvaneBriefingHandlerJS();
    if (!bridge || !bridge->url()) return;
    // With an error code, a failed check reads as "no file" instead of throwing.
    std::error_code ec;
    // A page the transformation could not make is not loaded.
    if (!fs::exists(*bridge->url(), ec)) return;
    setUrl(*bridge->url());
    load();
}

// The list is held weakly, so this is null once it is gone; the pointer returned does not keep it
// alive.
CRBriefingContentsViewControllerProtocol* CRBriefingWebFormViewController::contentsListController() {
    return m_contents.lock().get();
}

BriefingCorvaneHandlerJS20Delegate::Size CRBriefingWebFormViewController::webControlSize() const {
    auto frame = const_cast<CRBriefingWebFormViewController*>(this)->view()->frame();
    return {frame.size.width, frame.size.height};
}

void CRBriefingWebFormViewController::didFinishNavigation() {
    CRWebFormViewController::didFinishNavigation();
    std::weak_ptr<CRBriefingWebFormViewController> weak =
        std::static_pointer_cast<CRBriefingWebFormViewController>(shared_from_this());
    // The rest waits for the style, so that the page is not revealed in the wrong one.
    // applyViewerCSS calls back even when the style could not be applied, so a failure there does
    // not leave the page hidden.
    applyViewerCSS([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->showWebView();
        self->collectAnchors();
        // The term the section was found by, marked as the page's own search marks it.
        if (self->m_searchTerm && !self->m_searchTerm->empty()) {
            // The term is not cleared afterwards, so the next page to load is marked with it as
            // well.
            if (auto& bar = self->searchBar()) bar->setText(*self->m_searchTerm);
            self->setSearchToolbarVisible(true);
            self->highlightAllOccurrences(*self->m_searchTerm);
        }
    });
}

store::ManagedObject* CRBriefingWebFormViewController::briefingDetail() const {
    auto& context = m_briefingServices.mainContext;
    if (!context || m_section.isNull()) return nullptr;
    return context->objectRegisteredForID(m_section);
}

// A detail that is not a BriefingSection, such as a Briefing, clears the stored id. The page shown
// does not change until the section is handed over again.
void CRBriefingWebFormViewController::setBriefingDetail(store::ManagedObject* detail) {
    setBriefingSection(dynamic_cast<BriefingSection*>(detail));
}

void CRBriefingWebFormViewController::collectAnchors(std::function<void()> done) {
    m_anchors.clear();
    if (!webView()) return;
    std::weak_ptr<CRBriefingWebFormViewController> weak =
        std::static_pointer_cast<CRBriefingWebFormViewController>(shared_from_this());
    webView()->evaluateJavaScript(kAnchorsScript, [weak, done](base::Result<base::Value> result) {
        auto self = weak.lock();
        if (!self) return;
        // A failed script leaves no text and so no anchors, but the waiting jump and the callback
        // below still run.
        auto text = result ? result->stringValue() : std::nullopt;
        // The page's answer is outside input: a flat list, parsed with a depth limit.
        auto parsed = text ? base::parseJSON(*text, 4) : std::nullopt;
        // Entries that are not a pair of strings are skipped: [["a","Alpha"],["b"]] gives the
        // single anchor a.
        if (parsed && parsed->is_array())
            for (const auto& item : *parsed)
                if (item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_string())
                    self->m_anchors.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
        if (!self->m_anchors.empty()) self->updateTitle();
        // The field is emptied before the jump, because jumpToAnchorWithName may store the name
        // again when the view is not in a window; clearing it afterwards would lose that.
        if (auto anchor = std::exchange(self->m_anchorToJump, std::nullopt)) self->jumpToAnchorWithName(*anchor);
        if (done) done();
    });
}

// Only notes the anchor; the jump happens when collectAnchors next gets its answer. A document
// without an ARINC id leaves an earlier waiting jump as it was.
void CRBriefingWebFormViewController::openBriefingDocument(const BriefingDocument& document) {
    auto* arinc = document.arincDocument();
    if (arinc && arinc->id()) m_anchorToJump = *arinc->id();
}

void CRBriefingWebFormViewController::jumpToAnchorWithName(const std::string& name) {
    if (!webView() || !view()->window()) {
        m_anchorToJump = name;
        return;
    }
    // Setting the hash makes the browser scroll to the anchor of that name.
    evaluate("window.location.hash=" + scriptLiteral(name) + ";");
}

void CRBriefingWebFormViewController::applyViewerCSS(std::function<void()> completion) {
    // Read once and kept; if the read gave nothing, the next call tries again.
    if (!m_changeCSSJSCommand) m_changeCSSJSCommand = readScriptResource("changeCSS");
    // Each way out goes through here. The completion is queued on the main queue, so it does not
    // run inside the call to applyViewerCSS.
    auto finish = [completion] {
        if (completion) base::DispatchQueue::main().async(completion);
    };
    if (!webView() || !m_changeCSSJSCommand) return finish();
    const std::string theme = scriptLiteral(viewerTheme());
    const std::string command =
        "changeCSS(" + theme + ",getIndexForThemeLink()); changeThemeClassInHTMLTag(" + theme + ");";
    auto* view = webView();
    // Two steps in order: the first script defines the functions the command calls, so the command
    // is skipped if it fails. For night the command is changeCSS("night",getIndexForThemeLink());
    // changeThemeClassInHTMLTag("night");
    view->evaluateJavaScript(*m_changeCSSJSCommand, [view, command, finish](base::Result<base::Value> loaded) {
        if (!loaded) return finish();
        view->evaluateJavaScript(command, [finish](base::Result<base::Value>) { finish(); });
    });
}

void CRBriefingWebFormViewController::themeSegementedControlAction(bool day) {
    // Stored before the style is applied, since applyViewerCSS reads the setting back through
    // viewerTheme.
    if (m_settings.setBriefingViewerTheme) m_settings.setBriefingViewerTheme(day ? "day" : "night");
    applyViewerCSS();
}

// The title is a snapshot of the briefing's state, so call this again after the state changes.
// Other states, or no briefing, clear it.
void CRBriefingWebFormViewController::updateTitle() {
    auto* s = section();
    auto* briefing = s ? s->briefing() : nullptr;
    const auto state = briefing ? briefing->state() : BriefingState::Unknown;
    if (state == BriefingState::Finalized)
        setTitle(base::localized("briefing is not sent yet"));
    else if (state == BriefingState::Archived)
        setTitle(base::localized("briefing sent"));
    else
        setTitle("");
}

std::vector<std::shared_ptr<CRMenuItem>> CRBriefingWebFormViewController::menuItems() {
    std::vector<std::shared_ptr<CRMenuItem>> items;
    if (m_settings.exportPdfEnabled)
        items.push_back(CRMenuItem::menuItemWithItemIdTitleItemObjectImage(
            kExportPDFItemId, base::localized("Export as PDF to Transfer"), {}, std::nullopt));
    // Turning printing off leaves out all of the base's items, not just one.
    if (m_settings.printEnabled)
        for (auto& item : CRWebFormViewController::menuItems()) items.push_back(item);
    return items;
}

void CRBriefingWebFormViewController::menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController& menu,
                                                                          CRMenuItem& item) {
    // Export's id is taken before the base sees the item, so a base item must not use the same id.
    if (item.itemId() == kExportPDFItemId) {
        exportPDFToTransfer();
        return;
    }
    CRWebFormViewController::menuViewControllerDidSelectMenuItem(menu, item);
}

void CRBriefingWebFormViewController::exportPDFToTransfer(std::function<void(base::Result<std::string>)> completion) {
    auto* s = section();
    auto* mapping = s ? s->mappingSection() : nullptr;
    // A missing mapping, a missing name and an empty name all fall back to "briefingPrint".
    std::string name = mapping && mapping->name() && !mapping->name()->empty() ? *mapping->name() : "briefingPrint";
    // Fixed before writing starts, so a change of section meanwhile does not alter the path
    // reported.
    const std::string path =
        (fs::path(m_services.transferFolder) / (pdfFileNameForTitle(name) + ".pdf")).string();
    std::weak_ptr<CRBriefingWebFormViewController> weak =
        std::static_pointer_cast<CRBriefingWebFormViewController>(shared_from_this());
    // A4 with the paper as its printable area.
    writePDF(path, false, 0, 0, 0, 0, [weak, path, completion](base::Result<void> written) {
        auto self = weak.lock();
        if (!self) return;
        if (!written) {
            LOG_ERROR("[Briefings] the section PDF was not written: %@", written.error().debugDescription());
            self->m_lastError = written.error();
            auto alert = ui::AlertController::make(base::localized("Error"), written.error().localizedDescription(),
                                                   ui::AlertControllerStyle::Alert);
            alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Default));
            self->presentAlertForPage(alert);
            // The completion gets the error after the alert has been put up, so a caller need not
            // show it again.
            if (completion) completion(written.error());
            return;
        }
        if (completion) completion(path);
    });
}

} // namespace corvane
