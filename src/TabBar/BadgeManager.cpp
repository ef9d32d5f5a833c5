/*
 * Keeps badge texts by module name, taken from tabs or single changes, and calls changed() after
 * each such update.
 */
#include "TabBar/BadgeManager.h"

#include "app/modules/CRModuleBase.h"
#include "app/modules/CRModuleNotifications.h"

namespace corvane {

std::optional<std::string> BadgeManager::badgeFor(const std::string& moduleName) const {
    auto it = m_badgeValues.find(moduleName);
    // seed may store an empty text, so it is treated as no badge here.
    if (it == m_badgeValues.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

void BadgeManager::seed(const std::vector<CRTab>& tabs) {
    // Modules without a tab in the list keep the badge they had.
    for (const auto& tab : tabs) {
        if (tab.badgeValue) m_badgeValues[tab.moduleName] = *tab.badgeValue;
        else m_badgeValues.erase(tab.moduleName);
    }
    changed();
}

void BadgeManager::applyBadgeChange(const CRTabBadgeChange& change) {
    if (change.badgeValue.empty()) m_badgeValues.erase(change.moduleName);
    else m_badgeValues[change.moduleName] = change.badgeValue;
    // Called even when the value is the same as before.
    changed();
}

void BadgeManager::updateAllModuleBadges(const std::vector<std::shared_ptr<CRModuleBase>>& modules) {
    for (const auto& module : modules)
        if (module) module->updateBadge();
}

} // namespace corvane
