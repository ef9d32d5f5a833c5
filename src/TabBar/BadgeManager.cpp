#include "TabBar/BadgeManager.h"

#include "app/modules/CRModuleBase.h"

namespace corvane {

namespace {
const std::string* textEntry(const base::Notification& notification, const char* key) {
    auto it = notification.userInfo.find(key);
    return it == notification.userInfo.end() ? nullptr : std::any_cast<std::string>(&it->second);
}
} // namespace

std::optional<std::string> BadgeManager::badgeFor(const std::string& moduleName) const {
    auto it = m_badgeValues.find(moduleName);
    if (it == m_badgeValues.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

void BadgeManager::seed(const std::vector<CRTab>& tabs) {
    for (const auto& tab : tabs) {
        if (tab.badgeValue) m_badgeValues[tab.moduleName] = *tab.badgeValue;
        else m_badgeValues.erase(tab.moduleName);
    }
    changed();
}

void BadgeManager::applyBadgeChange(const base::Notification& notification) {
    const auto* moduleName = textEntry(notification, "moduleName");
    const auto* value = textEntry(notification, "badgeValue");
    if (!moduleName || !value) return;
    if (value->empty()) m_badgeValues.erase(*moduleName);
    else m_badgeValues[*moduleName] = *value;
    changed();
}

void BadgeManager::updateAllModuleBadges(const std::vector<std::shared_ptr<CRModuleBase>>& modules) {
    for (const auto& module : modules)
        if (module) module->updateBadge();
}

} // namespace corvane
