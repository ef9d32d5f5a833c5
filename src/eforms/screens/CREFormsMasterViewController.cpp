#include "eforms/screens/CREFormsMasterViewController.h"

#include "base/Localization.h"
#include "eforms/model/EReport.h"
#include "eforms/screens/CREFormsManager.h"
#include "ui/Label.h"
#include "ui/TableView.h"

namespace corvane {

base::Result<std::shared_ptr<CREFormsMasterViewController>> CREFormsMasterViewController::create(
    CREFormsListServices services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    auto list = std::shared_ptr<CREFormsMasterViewController>(new CREFormsMasterViewController(std::move(services)));
    list->tableView().setAccessibilityIdentifier("eforms.templates");
    return list;
}

bool CREFormsMasterViewController::listsEReport(const std::string& state, const std::optional<std::string>&) const {
    return state == EReport::kStateDefinition;
}

void CREFormsMasterViewController::viewWillAppear(bool animated) {
    CREFormsListViewController::viewWillAppear(animated);
    // On a phone a template already chosen shows its forms, not this list.
    if (isUpright() && eFormsManager() && eFormsManager()->activeEForm())
        if (auto split = splitViewControllerDelegate()) split->hideContentsViewAnimation();
}

void CREFormsMasterViewController::configureToolbarItems() {
    auto split = splitViewControllerDelegate();
    if (!split || !isUpright()) {
        navigationItem().setRightBarButtonItems({});
        return;
    }
    // Turned upright with the templates in use, one pane shows, as when the
    // view was chosen: the chosen template's forms, else this list.
    if (split->isContentsVisible()) {
        if (eFormsManager() && eFormsManager()->activeEForm())
            split->hideContentsViewAnimation();
        else
            split->showContentsFullScreen();
    }
    if (auto* owner = dynamic_cast<CRCustomSplitViewController*>(split.get()))
        navigationItem().setRightBarButtonItems({owner->hideContentsButton()});
}

void CREFormsMasterViewController::updateTitle() { setTitle(base::localized("eForm Templates")); }

void CREFormsMasterViewController::didSelectEReport(const store::ObjectID& report) {
    if (eFormsManager()) eFormsManager()->setActiveEForm(report);
    // On a phone the template's forms come into view.
    if (isUpright())
        if (auto split = splitViewControllerDelegate()) split->hideContentsViewAnimation();
}

void CREFormsMasterViewController::configureCell(EReportViewCell& cell, const Row& row) {
    cell.setSelected(eFormsManager() && eFormsManager()->activeEForm() == row.id);
    cell.serverPathLabel().setHidden(true);
    cell.fileSizeLabel().setHidden(true);
}

} // namespace corvane
