/*
 * Chooses and sets up the screen that shows a briefing's summary or one of its sections. A
 * section's mapping decides between a web form, a PDF viewer and a default page with a toolbar;
 * for PDF, a setting read at that moment picks between two viewers. The default page gets a viewer
 * for the first of the section's documents that can be shown, judged by declared type first and
 * file extension second. Nothing is kept between calls: each builds a new controller from the
 * services passed in.
 */
#include "briefings/open/SubstitutableDetailViewControllerFactory.h"

#include <filesystem>

#include "base/AsciiCase.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/open/BriefingDetailDefaultViewController.h"
#include "briefings/open/BriefingDetailPDFViewController.h"
#include "briefings/open/BriefingDetailToolbarViewController.h"
#include "briefings/open/BriefingDetailViewController.h"
#include "briefings/open/CRPDFKitBriefingViewController.h"
#include "briefings/web/CRBriefingWebFormViewController.h"
#include "viewers/screens/CRWebPreviewController.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// The length test comes first, so a text shorter than the prefix is false: "text" has 4 characters
// against the 5 of "text/". For "IMAGE/png" and "image/", the first 6 characters are compared and
// match.
bool startsWithIgnoringCase(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && base::asciiEqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The viewer of a section of no kind the app knows: its first document
// whose file is on the device and of a type the app shows; none when it
// has no such document.
std::shared_ptr<ui::ViewController> nativeDocumentViewer(const CRBriefingOpenServices& services,
                                                         BriefingSection& section) {
    using Kind = SubstitutableDetailViewControllerFactory::DocumentKind;
    // Sorted order decides which document wins: the first that passes the checks is returned and
    // later ones are not looked at.
    for (auto* document : section.documentsSorted()) {
        auto path = section.filePathForBriefingDocument(services.paths, *document);
        std::error_code ec;
        // A document without a path, or whose path is missing or a folder, is passed over; the
        // error code overload keeps a file system error from throwing.
        if (!path || !fs::is_regular_file(*path, ec)) continue;
        auto* arinc = document->arincDocument();
        // Without an ARINC document, or with one that has no type, the type is empty and the file
        // extension decides.
        switch (SubstitutableDetailViewControllerFactory::documentKindOf(arinc ? arinc->type().value_or("") : "",
                                                                         *path)) {
        case Kind::PDF: {
            // The PDF viewer shows the section's combined file, which only
            // a section mapped to PDF documents has.
            const auto combined = section.documentFile();
            // Inside the switch, "continue" goes on to the next document of the loop, so a later
            // one can still be shown.
            if (!combined || fs::path(*combined).extension() != ".pdf") continue;
            auto pdf = std::make_shared<BriefingDetailPDFViewController>(services.mainContext, services.viewer);
            // The viewer is given the section, not this document, and so finds the combined file
            // by itself.
            pdf->setBriefingDetail(&section);
            return pdf;
        }
        case Kind::Preview: {
            // A document of the briefing is only to be read: the page may
            // read its own folder and runs none of its scripts.
            auto preview = std::make_shared<CRWebPreviewController>(services.viewer);
            preview->setContentScriptsEnabled(false);
            preview->setUrl(*path);
            preview->setReadAccessFolder(fs::path(*path).parent_path().string());
            return preview;
        }
        // Leaves only the switch, and the loop then tries the next document.
        case Kind::None: break;
        }
    }
    return nullptr;
}

} // namespace

// A known type outranks the name: "text/plain" with "notes.pdf" is a Preview. An unknown type
// falls back to the extension in either letter case, so "application/octet-stream" with
// "chart.PDF" is a PDF, while "scan.tiff" matches nothing and gives None.
SubstitutableDetailViewControllerFactory::DocumentKind SubstitutableDetailViewControllerFactory::documentKindOf(
    const std::string& type, const std::string& fileName) {
    if (base::asciiEqualsIgnoringCase(type, "application/pdf")) return DocumentKind::PDF;
    if (startsWithIgnoringCase(type, "text/") || startsWithIgnoringCase(type, "image/") ||
        base::asciiEqualsIgnoringCase(type, "application/xhtml+xml"))
        return DocumentKind::Preview;
    // A type the app does not know, or none: the file's own extension says.
    const std::string extension = fs::path(fileName).extension().string();
    if (base::asciiEqualsIgnoringCase(extension, ".pdf")) return DocumentKind::PDF;
    for (const char* shown : {".txt", ".htm", ".html", ".xhtml", ".png", ".jpg", ".jpeg", ".gif", ".svg", ".webp"})
        if (base::asciiEqualsIgnoringCase(extension, shown)) return DocumentKind::Preview;
    return DocumentKind::None;
}

SubstitutableDetailViewControllerFactory::ViewerKind SubstitutableDetailViewControllerFactory::viewerKindOfSection(
    const BriefingSection& section) {
    // A section without a mapping is treated like a mapping without a viewer, and both end up as
    // Web.
    auto* mapping = section.mappingSection();
    auto kind = mapping ? mapping->crViewer() : std::nullopt;
    // No kind at all is a web section; an empty one is a kind of its own.
    if (!kind) return ViewerKind::Web;
    if (base::asciiEqualsIgnoringCase(*kind, "web")) return ViewerKind::Web;
    if (base::asciiEqualsIgnoringCase(*kind, "pdf")) return ViewerKind::PDF;
    // An empty or unfamiliar name lands here, which leads to the default page with its search for
    // a showable document.
    return ViewerKind::Other;
}

std::shared_ptr<ui::ViewController> SubstitutableDetailViewControllerFactory::detailViewControllerWithBriefing(
    const CRBriefingOpenServices& services, Briefing& briefing) {
    BriefingDetailViewController::Services page;
    page.mainContext = services.mainContext;
    page.signing = services.signing;
    page.masterUserTitle = services.masterUserTitle;
    page.deviceName = services.deviceName;
    page.themeManager = services.viewer.themeManager;
    auto detail = std::make_shared<BriefingDetailViewController>(std::move(page));
    detail->setBriefingDetail(&briefing);
    return detail;
}

std::shared_ptr<ui::ViewController> SubstitutableDetailViewControllerFactory::detailViewControllerWithBriefingSection(
    const CRBriefingOpenServices& services, BriefingSection& section) {
    std::shared_ptr<ui::ViewController> made;
    switch (viewerKindOfSection(section)) {
    case ViewerKind::Web: {
        CRBriefingWebFormViewController::Settings settings;
        settings.briefingViewerTheme = services.briefingViewerTheme;
        settings.setBriefingViewerTheme = services.setBriefingViewerTheme;
        auto web = std::make_shared<CRBriefingWebFormViewController>(services.web, services.bridge, services.briefing,
                                                                     settings);
        web->setBriefingDetail(&section);
        web->setBriefingActionManager(services.actionManager);
        made = web;
        break;
    }
    case ViewerKind::PDF:
        // The setting is a callback that may be unset; unset counts as no. It is asked for each
        // section opened, so a change takes effect with the next one.
        if (services.showBriefingPDFInQuicklook && services.showBriefingPDFInQuicklook()) {
            auto plain = std::make_shared<CRPDFKitBriefingViewController>(services.mainContext, services.viewer);
            plain->setBriefingDetail(&section);
            made = plain;
        } else {
            auto pdf = std::make_shared<BriefingDetailPDFViewController>(services.mainContext, services.viewer);
            // Peer sync is wired only into this viewer, and before it is given its section; an
            // unset callback leaves it off.
            if (services.dittoPDFSyncEnabled && services.dittoPDFSyncEnabled())
                pdf->setPeerSyncNotifications(services.briefing.notifications);
            pdf->setBriefingDetail(&section);
            made = pdf;
        }
        break;
    case ViewerKind::Other: {
        auto other =
            std::make_shared<BriefingDetailDefaultViewController>(services.mainContext, services.viewer.themeManager);
        other->setBriefingDetail(&section);
        // May be null when no document can be shown; the page is still made and returned with its
        // toolbar.
        other->setDocumentViewController(nativeDocumentViewer(services, section));
        // The toolbar's actions end up inside the page itself, so a shared pointer here would keep
        // the page alive for good.
        std::weak_ptr<BriefingDetailDefaultViewController> page = other;
        BriefingDetailToolbarViewController::Actions actions;
        actions.brightnessPopover = services.brightnessPopover;
        actions.openActiveBriefing = services.openActiveBriefing;
        actions.toggleMaximized = [page] {
            auto shown = page.lock();
            // Reports false once the page is gone, the same answer as when the page itself returns
            // false.
            return shown && shown->toggleMaximized();
        };
        auto* briefing = section.briefing();
        // A section without a briefing still gets a toolbar, with a null object ID in place of the
        // briefing's.
        other->setBriefingDetailToolbarViewController(BriefingDetailToolbarViewController::create(
            services.mainContext, briefing ? briefing->objectID() : store::ObjectID(), std::move(actions)));
        made = other;
        break;
    }
    }
    return made;
}

} // namespace corvane
