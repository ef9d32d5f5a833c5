#pragma once

#include <memory>
#include <optional>

#include "core/services/CRModuleManager.h"
#include "base/Observable.h"
#include "base/ObserverToken.h"
#include "ui/Color.h"

namespace corvane {

class CRThemeManager;

// Four theme colours for the declarative screens, republished on every theme
// switch. Each assignment is announced to the observers of that colour, also
// when the value stays the same. A colour the theme lacks reads as none.
class CRThemeColorsObservable : public std::enable_shared_from_this<CRThemeColorsObservable> {
public:
    using Published = base::Observable<std::optional<ui::Color>>;

    // Reads the colours of `manager`'s current theme and subscribes to the
    // theme switch; the manager outlives the object.
    static std::shared_ptr<CRThemeColorsObservable> make(CRThemeManager& manager);

    void updateColors();

    Published& tableViewBackgroundColor() { return m_tableViewBackgroundColor; }
    Published& navigationBarColor() { return m_navigationBarColor; }
    Published& navigationTintColor() { return m_navigationTintColor; }
    Published& textTintColor() { return m_textTintColor; }

    explicit CRThemeColorsObservable(CRThemeManager& manager);

private:
    CRThemeManager& m_manager;
    Published m_tableViewBackgroundColor;
    Published m_navigationBarColor;
    Published m_navigationTintColor;
    Published m_textTintColor;
    base::ObserverToken m_cancellable;
};

// Whether `manager` holds an enabled module of type `Module`. A disabled
// one of that type does not end the search.
template <class Module>
bool isModuleClassEnabled(const CRModuleManager& manager) {
    for (size_t i = 0;; ++i) {
        auto modules = manager.modules(); // read afresh for each index
        if (i >= modules.size()) return false;
        if (dynamic_cast<Module*>(modules[i].get()) && modules[i]->isEnabled()) return true;
    }
}

} // namespace corvane
