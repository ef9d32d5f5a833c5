#include "app/theme/CRThemeManager.h"

#include <mutex>

#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/NotificationCenter.h"
#include "base/PropertyList.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"

namespace corvane {

namespace {
constexpr std::int64_t kSyncStateCancelled = 4;
constexpr std::int64_t kSyncStateFailed = 6;

std::shared_ptr<CRUITheme> makeTheme(const base::ValueDictionary& themes, const base::ValueDictionary* names,
                                     const char* mode) {
    if (!names) return nullptr;
    const base::Value* name = names->count(mode) ? &names->at(mode) : nullptr;
    if (!name || !name->asString()) return nullptr;
    auto it = themes.find(*name->asString());
    if (it == themes.end() || !it->second.asDictionary() || it->second.asDictionary()->empty()) return nullptr;
    auto theme = std::make_shared<CRUITheme>(*it->second.asDictionary());
    theme->setName(mode);
    return theme;
}
} // namespace

CRThemeManager::CRThemeManager(CRPreferences& preferences, std::string bundleResourcesPath)
    : m_preferences(preferences), m_bundleResourcesPath(std::move(bundleResourcesPath)) {
    m_iconHost.supportsAlternateIcons = [] { return false; };
}

CRThemeManager::~CRThemeManager() = default;

CRPreferences& CRThemeManager::preferences() const {
    return m_preferences;
}

void CRThemeManager::configureThemes() {
    m_sequence.check();
    auto path = CRContainerPaths(std::string(), m_bundleResourcesPath).pathForResource("CRThemes", "plist");
    if (!path) {
        LOG_WARN("CRThemeManager: no themes file");
        return;
    }
    auto plist = base::PropertyList::readDictionaryFile(*path);
    if (!plist || plist->empty()) {
        LOG_WARN("CRThemeManager: the themes file is unreadable or empty");
        return;
    }
    const base::Value* themesValue = plist->count("themes") ? &plist->at("themes") : nullptr;
    const base::ValueDictionary* themes = themesValue ? themesValue->asDictionary() : nullptr;
    if (!themes) return;
    auto names = preferences().themes();
    const base::ValueDictionary* nameDict = names ? &*names : nullptr;
    m_dayTheme = makeTheme(*themes, nameDict, "day");
    m_nightTheme = makeTheme(*themes, nameDict, "night");
    m_currentTheme = m_nightTheme;
}

void CRThemeManager::makeCurrentAndAnnounce(const std::shared_ptr<CRUITheme>& theme) {
    m_currentTheme = theme;
    if (theme) theme->customizeAppAppearance();
    base::NotificationCenter::defaultCenter().post(kColorSchemaChangedNotification, this,
                                                   std::shared_ptr<CRUITheme>(theme));
}

void CRThemeManager::nextTheme() {
    m_sequence.check();
    std::shared_ptr<CRUITheme> next;
    if (isDayMode()) {
        next = m_nightTheme;
        preferences().setLastThemeMode(std::string("night"));
    } else {
        next = m_dayTheme;
        preferences().setLastThemeMode(std::string("day"));
    }
    makeCurrentAndAnnounce(next);
}

void CRThemeManager::switchToDefaultTheme() {
    m_sequence.check();
    auto mode = preferences().lastThemeMode();
    if (!mode) mode = preferences().defaultTheme();
    makeCurrentAndAnnounce(mode && *mode == "day" ? m_dayTheme : m_nightTheme);
}

bool CRThemeManager::isDayMode() const {
    auto current = m_currentTheme.lock();
    return current && current == m_dayTheme;
}

std::string CRThemeManager::cssThemesString() const {
    std::string css;
    css += (m_dayTheme ? m_dayTheme->cssThemeString(m_bundleResourcesPath) : std::string()) + "\n\n";
    css += (m_nightTheme ? m_nightTheme->cssThemeString(m_bundleResourcesPath) : std::string()) + "\n\n";
    return css;
}

std::optional<ui::Color> CRThemeManager::colorForSyncState(std::int64_t state) const {
    auto theme = currentTheme();
    if (!theme) return std::nullopt;
    if (state == kSyncStateFailed) return theme->colorForName("errorColor");
    if (state == kSyncStateCancelled) return theme->colorForName("warningColor");
    return theme->colorForName("textColor");
}

void CRThemeManager::configureAppIcon() {
    m_sequence.check();
    std::string wanted = preferences().alternateAppIconName().value_or("");
    std::string current = m_iconHost.alternateIconName ? m_iconHost.alternateIconName() : std::string();
    if ((wanted.empty() && current.empty()) || wanted == current) return;
    if (!m_iconHost.supportsAlternateIcons || !m_iconHost.supportsAlternateIcons() || !m_iconHost.setAlternateIconName)
        return;
    m_iconHost.setAlternateIconName(wanted, [](std::optional<base::Error> error) {
        if (error)
            LOG_INFO("error switching app icon: %s (Code: %ld)", error->localizedDescription().c_str(),
                     static_cast<long>(error->code()));
    });
}

} // namespace corvane
