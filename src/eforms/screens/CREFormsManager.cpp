/*
 * Keeps the template chosen in one eForms tab and picks a form's icon. The setter stores the new
 * value before it notifies, so an observer that reads activeEForm() gets the new template. The
 * icon lookup uses no state of the manager and tests the file hash before the form's state.
 */
#include "eforms/screens/CREFormsManager.h"

#include <utility>

#include "base/AsciiCase.h"
#include "core/screens/CRUtilitiesUI.h"
#include "eforms/model/EReport.h"

namespace corvane {

void CREFormsManager::setActiveEForm(std::optional<store::ObjectID> form) {
    // Choosing the active template again, or clearing when none is chosen, ends here without a
    // notification.
    if (form == m_activeEForm) return;
    m_activeEForm = std::move(form);
    m_observers.notify();
}

base::ObserverToken CREFormsManager::observeActiveEForm(std::function<void()> observer) {
    return m_observers.add(std::move(observer));
}

std::optional<ui::Image> CREFormsManager::imageForeEReport(const CRThemeManager* themeManager, const EReport& report) {
    return imageForState(themeManager, report.fileHash(), report.state().value_or(""));
}

std::optional<ui::Image> CREFormsManager::imageForState(const CRThemeManager* themeManager,
                                                        const std::optional<std::string>& fileHash,
                                                        const std::string& state) {
    auto bundled = [](const char* name) {
        return ui::Image::named(name).withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
    };
    // This test comes first, so a submitted form without a hash still gets the placeholder and not
    // the submitted icon.
    if (!fileHash || fileHash->empty()) return bundled("Placeholder");
    auto is = [&](const char* s) { return base::asciiEqualsIgnoringCase(state, s); };
    if (is(EReport::kStateDefinition)) return CRUtilitiesUI::iconImageWithName(themeManager, "docTypeEFormTemplate");
    if (is(EReport::kStateSubmitted)) return CRUtilitiesUI::iconImageWithName(themeManager, "docTypeEFormSubmitted");
    if (is(EReport::kStateSaved)) return CRUtilitiesUI::iconImageWithName(themeManager, "docTypeEFormSaved");
    if (is(EReport::kStateSent)) return CRUtilitiesUI::iconImageWithName(themeManager, "docTypeEFormSent");
    if (is(EReport::kStateReceived)) return bundled("reports_icon_received");
    if (is(EReport::kStateTrashed)) return bundled("reports_icon_trashed");
    // The caller has to cope with a form that has no icon.
    return std::nullopt;
}

} // namespace corvane
