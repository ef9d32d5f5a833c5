#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/ObserverList.h"
#include "base/ObserverToken.h"
#include "store/ObjectID.h"
#include "ui/Image.h"

namespace corvane {

class CRThemeManager;
class EReport;

// What the lists of one eForms tab share: the template chosen in the
// contents pane (none: no template chosen), which the lists follow, and the
// icon of a form by its state. Main thread.
class CREFormsManager {
public:
    const std::optional<store::ObjectID>& activeEForm() const { return m_activeEForm; }
    // Tells the observers only when the template really changes.
    void setActiveEForm(std::optional<store::ObjectID> form);
    // The observer hears every change of the active template; it ends with the token.
    base::ObserverToken observeActiveEForm(std::function<void()> observer);

    // The icon of a form: a placeholder while it has no archive hash, else
    // one per state (compared ignoring case), from the icon set of
    // `themeManager`; none for a state outside the six.
    static std::optional<ui::Image> imageForeEReport(const CRThemeManager* themeManager, const EReport& report);
    static std::optional<ui::Image> imageForState(const CRThemeManager* themeManager,
                                                  const std::optional<std::string>& fileHash, const std::string& state);

private:
    std::optional<store::ObjectID> m_activeEForm;
    base::ObserverList<> m_observers;
};

} // namespace corvane
