#include "briefings/open/CRBriefingSplitViewController.h"

#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "briefings/open/CRBriefingSectionsViewController.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/Image.h"
#include "ui/NavigationController.h"
#include "ui/PopoverPresentationController.h"

namespace corvane {

base::Result<std::shared_ptr<CRBriefingSplitViewController>> CRBriefingSplitViewController::create(
    CRBriefingOpenServices services, Briefing& briefing) {
    if (auto missing = services.verify(); !missing.empty())
        return base::Error(kErrorDomain, 1, "The open briefing lacks " + missing.front());
    std::shared_ptr<CRBriefingSplitViewController> split(new CRBriefingSplitViewController());
    split->m_actionsAlert = services.actionsAlertForBriefing;
    split->m_contents = std::make_shared<CRBriefingSectionsViewController>(std::move(services), split);
    split->m_contentsNavigation = std::make_shared<ui::NavigationController>(split->m_contents);
    split->m_contents->setBriefing(briefing);
    split->setTitle(briefing.documentTitle());
    return split;
}

void CRBriefingSplitViewController::viewDidLoad() {
    ui::SplitViewController::viewDidLoad();
    if (m_actionsAlert) {
        std::weak_ptr<CRBriefingSplitViewController> weak =
            std::static_pointer_cast<CRBriefingSplitViewController>(shared_from_this());
        m_moreButton = ui::BarButtonItem::withImage(ui::Image::named("actionsIcon"), ui::BarButtonItemStyle::Plain,
                                                    [weak](ui::BarButtonItem&) {
                                                        if (auto split = weak.lock()) split->moreAction();
                                                    });
        m_moreButton->setAccessibilityIdentifier("openBriefing.more");
        m_moreButton->setAccessibilityLabel(base::localized("Briefing Actions"));
        navigationItem().setRightBarButtonItems({m_moreButton});
    }
    // The summary beside the contents; one column shows the contents first.
    if (!m_details) m_contents->openDetailViewController();
}

void CRBriefingSplitViewController::moreAction() {
    auto* briefing = m_contents ? m_contents->briefing() : nullptr;
    if (!m_actionsAlert || !briefing) return;
    auto sheet = m_actionsAlert(*briefing);
    if (!sheet) return;
    sheet->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    if (auto* popover = sheet->popoverPresentationController()) popover->setBarButtonItem(m_moreButton);
    presentViewController(sheet, true);
}

void CRBriefingSplitViewController::showDetailsViewController(std::shared_ptr<ui::ViewController> controller) {
    if (!controller) return;
    const bool opening = m_details != nullptr;
    m_details = controller;
    if (isCollapsed() && opening) {
        // One column: the detail goes over the contents, whose back button returns.
        if (m_contentsNavigation->viewControllers().size() > 1) m_contentsNavigation->popToRootViewController(false);
        m_contentsNavigation->pushViewController(std::move(controller), true);
        return;
    }
    std::shared_ptr<ui::ViewController> shown;
    if (auto* navigation = controller->navigationController())
        shown = navigation->shared_from_this();
    else
        shown = std::make_shared<ui::NavigationController>(controller);
    setViewControllers(m_contentsNavigation, std::move(shown));
}

} // namespace corvane
