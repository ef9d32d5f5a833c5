#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TabBar/CRTab.h"
#include "base/NotificationCenter.h"
#include "base/ObserverList.h"
#include "base/ObserverToken.h"

namespace corvane {

class CRModuleBase;
struct CRTabBadgeChange;

// The badge text of every module tab of the tab view, by module key. Seeded
// from the tabs when the view is shown, then kept current from the modules'
// badge notifications; readers hear every change.
class BadgeManager {
public:
    const std::map<std::string, std::string>& badgeValues() const { return m_badgeValues; }
    // The text a module's tab shows; none when there is none or it is empty.
    std::optional<std::string> badgeFor(const std::string& moduleName) const;
    base::ObserverToken observe(std::function<void()> observer) const { return m_observers.add(std::move(observer)); }

    // A tab with a badge (an empty text too) sets its module's entry, a tab
    // without one removes it.
    void seed(const std::vector<CRTab>& tabs);
    // A module's own post (the tab manager's relay is another notification).
    void applyBadgeChange(const CRTabBadgeChange& change);
    // Asks every module to count its badge again; each posts by its own rule.
    static void updateAllModuleBadges(const std::vector<std::shared_ptr<CRModuleBase>>& modules);

private:
    void changed() { m_observers.notify(); }
    std::map<std::string, std::string> m_badgeValues;
    mutable base::ObserverList<> m_observers;
};

} // namespace corvane
