#include "briefings/open/SubstitutableDetailViewControllerFactory.h"

#include "base/AsciiCase.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/open/BriefingDetailDefaultViewController.h"
#include "briefings/open/BriefingDetailPDFViewController.h"
#include "briefings/open/BriefingDetailToolbarViewController.h"
#include "briefings/open/BriefingDetailViewController.h"
#include "briefings/open/CRPDFKitBriefingViewController.h"
#include "briefings/web/CRBriefingWebFormViewController.h"

namespace corvane {

SubstitutableDetailViewControllerFactory::ViewerKind SubstitutableDetailViewControllerFactory::viewerKindOfSection(
    const BriefingSection& section) {
    auto* mapping = section.mappingSection();
    auto kind = mapping ? mapping->crViewer() : std::nullopt;
    // No kind at all is a web section; an empty one is a kind of its own.
    if (!kind) return ViewerKind::Web;
    if (base::asciiEqualsIgnoringCase(*kind, "web")) return ViewerKind::Web;
    if (base::asciiEqualsIgnoringCase(*kind, "pdf")) return ViewerKind::PDF;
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
        if (services.showBriefingPDFInQuicklook && services.showBriefingPDFInQuicklook()) {
            auto plain = std::make_shared<CRPDFKitBriefingViewController>(services.mainContext, services.viewer);
            plain->setBriefingDetail(&section);
            made = plain;
        } else {
            auto pdf = std::make_shared<BriefingDetailPDFViewController>(services.mainContext, services.viewer);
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
        std::weak_ptr<BriefingDetailDefaultViewController> page = other;
        BriefingDetailToolbarViewController::Actions actions;
        actions.brightnessPopover = services.brightnessPopover;
        actions.openActiveBriefing = services.openActiveBriefing;
        actions.toggleMaximized = [page] {
            auto shown = page.lock();
            return shown && shown->toggleMaximized();
        };
        auto* briefing = section.briefing();
        other->setBriefingDetailToolbarViewController(BriefingDetailToolbarViewController::create(
            services.mainContext, briefing ? briefing->objectID() : store::ObjectID(), std::move(actions)));
        made = other;
        break;
    }
    }
    return made;
}

} // namespace corvane
