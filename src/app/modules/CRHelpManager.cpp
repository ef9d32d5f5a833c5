/*
 * Builds the help menu and carries out the entry chosen from it, through callbacks given at
 * creation. Building the menu stores the parent screen weakly, and a later choice locks that
 * pointer, so nothing can be presented before a menu was built. The help address is read again
 * when its entry is chosen.
 */
#include "app/modules/CRHelpManager.h"

#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/URL.h"
#include "core/services/CRPreferences.h"

namespace corvane {

base::Result<void> CRHelpManager::Services::verify() const {
    return base::RequiredMembers("CRHelpManager", "The help menu was made without")
        .require(openURL, "openURL")
        .require(showSystemInformation, "showSystemInformation")
        .require(reportBug, "reportBug")
        .result();
}

base::Result<std::unique_ptr<CRHelpManager>> CRHelpManager::create(CRPreferences& preferences, Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<CRHelpManager>(new CRHelpManager(preferences, std::move(services)));
}

CRHelpManager::CRHelpManager(CRPreferences& preferences, Services services)
    : m_preferences(preferences), m_services(std::move(services)) {}

std::optional<std::string> CRHelpManager::helpContentURL() const {
    auto text = m_preferences.helpContent();
    if (!text || text->empty()) return std::nullopt;
    auto url = base::URL::fromString(*text);
    // Text without a scheme counts as no help content, which also keeps the documentation entry
    // out of the menu.
    if (!url || !url->scheme()) return std::nullopt;
    return url->absoluteString();
}

void CRHelpManager::openHelpContent() {
    m_sequence.check();
    auto url = helpContentURL();
    // The setting may have been cleared since the menu was built; then nothing opens.
    if (url) m_services.openURL(*url);
}

std::vector<CRHelpManager::MenuEntry> CRHelpManager::helpMenuEntriesWithParentViewController(
    const std::shared_ptr<ui::ViewController>& parent) {
    m_sequence.check();
    m_parent = parent;
    std::vector<MenuEntry> entries;
    if (helpContentURL()) entries.push_back({base::localized("Help Documentation"), kMenuItemIdDocs});
    entries.push_back({base::localized("System Information"), kMenuItemIdSystem});
    entries.push_back({base::localized("Report a Bug"), kMenuItemIdReportABug});
    return entries;
}

bool CRHelpManager::didSelectMenuItemId(const std::string& itemId) {
    m_sequence.check();
    if (itemId == kMenuItemIdDocs) {
        openHelpContent();
        return true;
    }
    if (itemId == kMenuItemIdSystem) {
        auto parent = m_parent.lock();
        // When the parent has gone nothing is presented, yet the id was known and the answer stays
        // true.
        if (parent) m_services.showSystemInformation(parent);
        return true;
    }
    if (itemId == kMenuItemIdReportABug) {
        auto parent = m_parent.lock();
        // Drops the manager's hold on the reporter of an earlier report.
        if (parent) m_bugReporter = m_services.reportBug(parent);
        return true;
    }
    return false;
}

} // namespace corvane
