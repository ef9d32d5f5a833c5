/*
 * Turns the inherited version list into a picker. Tapping a version asks the delegate to make it
 * current and redraws the list; the bar button then reports whichever version is current at that
 * moment and closes the sheet, so no separate selection is stored here. Title, button setup and
 * the button's action are virtual, so a subclass can give the same list another purpose.
 */
#include "briefings/screens/CRSelectBriefingTableViewController.h"

#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/TableView.h"

namespace corvane {

CRSelectBriefingTableViewController::CRSelectBriefingTableViewController(Services services)
    : CRBriefingUpdatesViewController(std::move(services)) {}

void CRSelectBriefingTableViewController::viewDidLoad() {
    CRBriefingUpdatesViewController::viewDidLoad();
    setTitle(pickerTitle());
    navigationItem().setTitle(pickerTitle());
    configureDoneButton();
}

std::string CRSelectBriefingTableViewController::pickerTitle() const {
    return base::localized("Select working version");
}

void CRSelectBriefingTableViewController::configureDoneButton() {
    // The screen owns the button through m_doneButton and the button owns this handler, so a
    // strong capture would form a cycle and neither would be freed.
    std::weak_ptr<CRSelectBriefingTableViewController> weak =
        std::static_pointer_cast<CRSelectBriefingTableViewController>(shared_from_this());
    m_doneButton =
        ui::BarButtonItem::withTitle(base::localized("Done"), ui::BarButtonItemStyle::Done, [weak](ui::BarButtonItem&) {
            if (auto sheet = weak.lock()) sheet->doneAction();
        });
    m_doneButton->setAccessibilityIdentifier("selectBriefing.done");
    navigationItem().setRightBarButtonItems({m_doneButton});
}

std::pair<std::string, std::vector<store::Value>> CRSelectBriefingTableViewController::fetchedResultsPredicate() {
    auto* description = briefingDescription();
    auto* current = description ? description->currentBriefing() : nullptr;
    // Update packages are listed too: the crew may choose to work on one.
    return {"crID == %@ AND mergedBriefing == nil",
            {store::Value(current ? current->crID().value_or("") : std::string())}};
}

void CRSelectBriefingTableViewController::configureUpdateCell(CRBriefingUpdateCell& cell, ui::IndexPath ip) {
    CRBriefingUpdatesViewController::configureUpdateCell(cell, ip);
    cell.moreButton().setHidden(true);
}

// Section 0 holds the summary, so only rows of section 1 choose a version. Tapping the version
// that is already current ends here without calling the delegate. The reload lets the rows be
// configured again after the change.
void CRSelectBriefingTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
    if (ip.section != 1) return;
    auto* version = briefingAtRow(ip.row);
    auto* description = version ? version->briefingDescription() : nullptr;
    if (!version || !description || description->currentBriefing() == version) return;
    if (auto owner = delegate()) owner->makeCurrentBriefing(*version);
    tableView().reloadData();
}

// The delegate is told before the dismissal starts; with no delegate or no current version the
// sheet still closes.
void CRSelectBriefingTableViewController::doneAction() {
    auto owner = delegate();
    auto* description = briefingDescription();
    auto* current = description ? description->currentBriefing() : nullptr;
    // Kept alive until the sheet has gone.
    auto keep = shared_from_this();
    if (owner && current) owner->briefingUpdatesViewControllerDidSelectBriefing(*this, *current);
    dismissViewController(true);
}

} // namespace corvane
