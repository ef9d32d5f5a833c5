/*
 * Runs the screen of an open briefing, with its contents list on one side and the current detail
 * on the other. The factory checks the services, builds the contents list and the bar buttons and
 * keeps the briefing by object id; loading the view then adds the actions button, starts watching
 * the store and asks the contents list for a first detail. A pick in the clipboard menu is handed
 * to the contents list, which decides what to show. A detail given to showDetailsViewController
 * goes beside the contents in two columns, or over them in one column once an earlier detail
 * exists.
 */
#include "briefings/open/CRBriefingSplitViewController.h"

#include <any>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "app/ui/CRMenuItem.h"
#include "base/Localization.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingDocumentQueries.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/open/CRBriefingSectionsViewController.h"
#include "briefings/open/CRBriefingSplitViewNavigationController.h"
#include "store/ManagedObjectContext.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/Image.h"
#include "ui/NavigationController.h"
#include "ui/PopoverPresentationController.h"

namespace corvane {

base::Result<std::shared_ptr<CRBriefingSplitViewController>> CRBriefingSplitViewController::create(
    CRBriefingOpenServices services, Briefing& briefing) {
    // Checked before anything is built, so a failure leaves no half-made controller behind. The
    // error names just the first missing service, even if several are absent.
    if (auto missing = services.verify(); !missing.empty())
        return base::Error(kErrorDomain, 1, "The open briefing lacks " + missing.front());
    std::shared_ptr<CRBriefingSplitViewController> split(new CRBriefingSplitViewController());
    split->m_actionsAlert = services.actionsAlertForBriefing;
    split->m_mainContext = services.mainContext;
    split->m_briefingID = briefing.objectID();
    split->m_themeManager = services.viewer.themeManager;
    // The icon and the members above are taken from the services first, because the next statement
    // moves the services into the contents list and they must not be read after that.
    auto icon = services.viewer.icon("clipboardIcon");
    split->m_contents = std::make_shared<CRBriefingSectionsViewController>(std::move(services), split);
    split->m_contentsNavigation = std::make_shared<ui::NavigationController>(split->m_contents);
    split->m_contents->setBriefing(briefing);
    split->setTitle(briefing.displayTitle());
    // The split owns the button and the button keeps its handler, so a strong pointer in the
    // handler would form a cycle and the split would never be freed.
    std::weak_ptr<CRBriefingSplitViewController> weak = split;
    split->m_clipboardButton = ui::BarButtonItem::withImage(icon, ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) self->clipboardAction();
    });
    split->m_clipboardButton->setAccessibilityIdentifier("openBriefing.clipboardButton");
    split->m_clipboardButton->setAccessibilityLabel(base::localized("Clipboard"));
    // Provisional: viewDidLoad replaces this whole list, so a button added here must be added
    // there too.
    split->navigationItem().setRightBarButtonItems({split->m_clipboardButton});
    split->m_showContentsButton = ui::BarButtonItem::withImage(
        ui::Image::systemNamed("sidebar.left"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto self = weak.lock()) self->toggleContents();
        });
    split->m_showContentsButton->setAccessibilityIdentifier("openBriefing.showContents");
    split->m_showContentsButton->setAccessibilityLabel(base::localized("Hide contents"));
    split->updateButtons();
    return split;
}

void CRBriefingSplitViewController::updateButtons() {
    // Looked up by id on every call instead of keeping a pointer, which could dangle once the
    // object is gone. With no context, no such briefing or a failed count, the count stays 0 and
    // the button is disabled.
    auto* briefing = m_mainContext ? dynamic_cast<Briefing*>(m_mainContext->objectRegisteredForID(m_briefingID)) : nullptr;
    std::size_t count = 0;
    if (briefing)
        if (auto counted = coredata::BriefingDocumentQueries::countClipboardItemsForBriefingInManagedObjectContext(
                *briefing, *m_mainContext))
            count = *counted;
    if (m_clipboardButton) m_clipboardButton->setEnabled(count > 0);
    if (auto theme = currentThemeOf(m_themeManager); theme && m_clipboardButton)
        theme->customizeBarButtonItem(*m_clipboardButton);
}

std::shared_ptr<CRBriefingClipboardMenuController> CRBriefingSplitViewController::clipboardMenuViewController() {
    auto menu = std::make_shared<CRBriefingClipboardMenuController>(m_mainContext, m_themeManager);
    menu->setTitleText(base::localized("Clipboard"));
    menu->setBriefing(m_briefingID);
    menu->setDelegate(std::static_pointer_cast<CRBriefingSplitViewController>(shared_from_this()));
    return menu;
}

void CRBriefingSplitViewController::clipboardAction() {
    auto menu = clipboardMenuViewController();
    menu->setPreferredContentSize(menu->contentSizeForPopover());
    menu->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    // A popover needs an anchor before it is presented; here it points at the button that was
    // tapped.
    if (auto* popover = menu->popoverPresentationController()) popover->setBarButtonItem(m_clipboardButton);
    presentViewController(menu, true);
}

void CRBriefingSplitViewController::clipboardMenuDidSelectMenuItem(CRBriefingClipboardMenuController&, CRMenuItem& item) {
    // The menu closes first, whatever the item turns out to hold, so the early returns below still
    // leave it dismissed.
    if (presentedViewController()) dismissViewController(true);
    // The pointer form of any_cast gives null instead of throwing when the item carries something
    // other than an object id.
    auto* id = std::any_cast<store::ObjectID>(&item.itemObject());
    if (!id || !m_mainContext || !m_contents) return;
    auto* favorite = dynamic_cast<BriefingDocumentFavorite*>(m_mainContext->objectRegisteredForID(*id));
    auto* document = favorite ? favorite->briefingDocument() : nullptr;
    if (!document) return;
    // A favorite of a whole document opens that document. Any other favorite marks a place within
    // it, so its own name is passed as the anchor, together with the name of the section that
    // holds the document.
    if (favorite->isDocumentFavorite()) {
        m_contents->openBriefingDocument(*document);
        return;
    }
    auto* section = document->section();
    auto* mapping = section ? section->mappingSection() : nullptr;
    if (mapping) m_contents->activateSectionAnchorName(mapping->name().value_or(""), favorite->name());
}

void CRBriefingSplitViewController::viewDidLoad() {
    ui::SplitViewController::viewDidLoad();
    std::weak_ptr<CRBriefingSplitViewController> weak =
        std::static_pointer_cast<CRBriefingSplitViewController>(shared_from_this());
    // The clipboard, then the briefing's actions.
    std::vector<std::shared_ptr<ui::BarButtonItem>> right{m_clipboardButton};
    if (m_actionsAlert) {
        m_moreButton = ui::BarButtonItem::withImage(ui::Image::named("actionsIcon"), ui::BarButtonItemStyle::Plain,
                                                    [weak](ui::BarButtonItem&) {
                                                        if (auto split = weak.lock()) split->moreAction();
                                                    });
        m_moreButton->setAccessibilityIdentifier("openBriefing.more");
        m_moreButton->setAccessibilityLabel(base::localized("Briefing Actions"));
        right.push_back(m_moreButton);
    }
    navigationItem().setRightBarButtonItems(std::move(right));
    if (m_mainContext)
        m_changeObserver = m_mainContext->observeObjectsDidChange([weak](const store::ObjectsDidChangeNotification&) {
            if (auto self = weak.lock()) self->updateButtons();
        });
    // The summary beside the contents; one column shows the contents first.
    if (!m_details) m_contents->openDetailViewController();
}

void CRBriefingSplitViewController::moreAction() {
    // The briefing can be gone by the time of the tap, in which case nothing is presented.
    auto* briefing = m_contents ? m_contents->briefing() : nullptr;
    if (!m_actionsAlert || !briefing) return;
    auto sheet = m_actionsAlert(*briefing);
    if (!sheet) return;
    sheet->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    if (auto* popover = sheet->popoverPresentationController()) popover->setBarButtonItem(m_moreButton);
    presentViewController(sheet, true);
}

void CRBriefingSplitViewController::toggleContents() {
    // The label names what the next tap will do, not the present state. With the contents visible,
    // show is false: the mode becomes SecondaryOnly and the label "Contents".
    const bool show = !isContentsVisible();
    setPreferredDisplayMode(show ? ui::SplitDisplayMode::Automatic : ui::SplitDisplayMode::SecondaryOnly);
    m_showContentsButton->setAccessibilityLabel(base::localized(show ? "Hide contents" : "Contents"));
}

void CRBriefingSplitViewController::showDetailsViewController(std::shared_ptr<ui::ViewController> controller) {
    if (!controller) return;
    // True when some detail was shown before, so it must be read before m_details is overwritten.
    // The first detail gives false and takes the two-column path even when collapsed; a second one
    // in one column is pushed.
    const bool opening = m_details != nullptr;
    m_details = controller;
    // In two columns the summary's bar has the button that hides the contents;
    // one column goes back to them instead.
    if (auto summary = std::dynamic_pointer_cast<BriefingDetailViewController>(controller))
        summary->setShowContentsButton(isCollapsed() ? nullptr : m_showContentsButton);
    if (isCollapsed() && opening) {
        // One column: the detail goes over the contents, whose back button returns.
        if (m_contentsNavigation->viewControllers().size() > 1) m_contentsNavigation->popToRootViewController(false);
        // The pop above keeps at most one detail over the contents: with contents and A on the
        // stack, showing B goes back to the contents alone and then pushes B, so the back button
        // does not lead to A.
        m_contentsNavigation->pushViewController(std::move(controller), true);
        return;
    }
    // A controller already inside a navigation controller keeps it, since it cannot have two
    // parents; a bare one is wrapped in a new one.
    std::shared_ptr<ui::ViewController> shown;
    if (auto* navigation = controller->navigationController())
        shown = navigation->shared_from_this();
    else
        shown = std::make_shared<CRBriefingSplitViewNavigationController>(controller, m_themeManager);
    setViewControllers(m_contentsNavigation, std::move(shown));
}

} // namespace corvane
