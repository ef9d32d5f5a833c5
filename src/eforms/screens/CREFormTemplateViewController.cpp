/*
 * Turns the eForms list into a template picker that reports one choice and closes itself. The
 * inherited list asks listsEReport which forms to show and calls didSelectEReport on a tap; the
 * choice then closes the picker and goes to the callback on a later main queue turn. The close
 * button ends in the same close(), without reporting a choice.
 */
#include "eforms/screens/CREFormTemplateViewController.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "eforms/model/EReport.h"
#include "ui/BarButtonItem.h"
#include "ui/TableView.h"

namespace corvane {

base::Result<std::shared_ptr<CREFormTemplateViewController>> CREFormTemplateViewController::create(
    CREFormsListServices services) {
    // Checked before the services are moved into the list, so an incomplete set gives an error and
    // no picker.
    if (auto complete = services.verify(); !complete) return complete.error();
    auto list = std::shared_ptr<CREFormTemplateViewController>(new CREFormTemplateViewController(std::move(services)));
    list->tableView().setAccessibilityIdentifier("eforms.picker");
    return list;
}

// Only the state decides; the GUID is ignored, so every template is listed whatever its GUID.
bool CREFormTemplateViewController::listsEReport(const std::string& state, const std::optional<std::string>&) const {
    return state == EReport::kStateDefinition;
}

void CREFormTemplateViewController::didSelectEReport(const store::ObjectID& report) {
    // The callback is copied, so the choice is still reported if the picker has gone before the
    // queued block runs.
    auto chosen = m_didSelect;
    std::weak_ptr<CREFormTemplateViewController> weak =
        std::static_pointer_cast<CREFormTemplateViewController>(shared_from_this());
    // The picker goes first, then the list opens the template's draft.
    base::DispatchQueue::main().async([weak, chosen, report] {
        if (auto self = weak.lock()) self->close();
        if (chosen) chosen(report);
    });
}

void CREFormTemplateViewController::configureToolbarItems() {
    std::weak_ptr<CREFormTemplateViewController> weak =
        std::static_pointer_cast<CREFormTemplateViewController>(shared_from_this());
    // The button belongs to the picker's own navigation item, so its action holds the picker
    // weakly to avoid a cycle. If no icon is found under the theme, the system image of that name
    // is used.
    auto close =
        ui::BarButtonItem::withImage(CRUtilitiesUI::iconImageWithName(services().themeManager.get(), "closeIcon")
                                         .value_or(ui::Image::systemNamed("closeIcon")),
                                     ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                                         if (auto self = weak.lock()) self->cancelAction();
                                     });
    close->setAccessibilityIdentifier("eforms.templates.close");
    close->setAccessibilityLabel(base::localized("Close"));
    navigationItem().setRightBarButtonItems({close});
}

void CREFormTemplateViewController::updateTitle() { setTitle(base::localized("eForm Templates")); }

void CREFormTemplateViewController::cancelAction() { close(); }

// The close callback runs even when nothing presents the picker, and it does not wait for the
// animated dismissal to end.
void CREFormTemplateViewController::close() {
    auto* presenter = presentingViewController();
    if (presenter) presenter->dismissViewController(true);
    if (m_didClose) m_didClose();
}

} // namespace corvane
