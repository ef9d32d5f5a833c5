/*
 * Builds the day and night themes from the resources' property list and the settings, switches
 * between them, and resolves icon names to template images. configureThemes has to run before a
 * switch has themes to choose from; nextTheme and switchToDefaultTheme then pick one and hand it
 * to makeCurrentAndAnnounce. The manager owns both themes, while the current one is a weak
 * reference to either. Icon look-ups are separate from the themes: they read the mappings loaded
 * at construction and share a cache behind a lock.
 */
#include "app/theme/CRThemeManager.h"

#include <filesystem>
#include <mutex>
#include <string_view>

#include "app/theme/CRArtwork.h"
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

// Looks up twice: the setting gives the theme's name for the mode, and that name gives the
// colours. With names {"day": "Sand"} the colours come from the entry "Sand", but the theme is
// named "day", which the style sheet and the web forms receive. A missing or non-text name, or a
// missing or empty colour dictionary, gives no theme.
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

// The names an icon mapping of the resources folder gives; an unreadable or
// missing mapping gives none, and an entry that is not a name is skipped.
std::map<std::string, std::string> readIconMapping(const std::string& bundleResourcesPath, const char* resource) {
    std::map<std::string, std::string> mapping;
    if (bundleResourcesPath.empty()) return mapping;
    auto path = CRContainerPaths(std::string(), bundleResourcesPath).pathForResource(resource, "plist");
    if (!path) return mapping;
    auto dict = base::PropertyList::readDictionaryFile(*path);
    if (!dict) return mapping;
    for (const auto& [name, value] : *dict)
        if (value.asString() && !value.asString()->empty()) mapping.emplace(name, *value.asString());
    return mapping;
}

// An icon is named, never reached by a path: a name (or a mapping's answer)
// that could lead out of the images folder finds nothing.
bool isPlainIconName(const std::string& name) {
    // The length 3 is explicit so that the NUL character counts as forbidden too; without it the
    // view would end before the NUL. "a/b" is refused, "a.b" passes.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// The result points into `mapping`, so it is valid only while that entry stays in place.
const std::string* mappedIconName(const std::map<std::string, std::string>& mapping, const std::string& name) {
    auto it = mapping.find(name);
    return it == mapping.end() ? nullptr : &it->second;
}

// The look-up after the mappings: the app's own images first (those it was
// built with, then a file of `imagesFolder` when given), then the platform's
// symbols.
std::optional<ui::Image> iconImageForPlainName(const std::string& imageName, const std::string& imagesFolder) {
    // Checked here as well because a mapping's answer arrives unchecked, and so does the name
    // given to builtInIconImageWithName.
    if (!isPlainIconName(imageName)) return std::nullopt;
    auto image = [](ui::Image found) { return found.withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate); };
    if (artwork::isAppImage(imageName)) return image(ui::Image::named(imageName));
    if (!imagesFolder.empty()) {
        namespace fs = std::filesystem;
        // With an error code, a folder that can't be read counts as having no such file instead of
        // throwing.
        std::error_code ec;
        for (const char* ext : {".png", ".svg", ".pdf"})
            if (fs::exists(fs::path(imagesFolder) / (imageName + ext), ec)) return image(ui::Image::named(imageName));
    }
    if (artwork::isSystemSymbol(imageName)) return image(ui::Image::systemNamed(imageName));
    return std::nullopt;
}
} // namespace

// The mappings are read from the member, since the parameter has been moved from by then; this
// relies on m_bundleResourcesPath being declared before them.
CRThemeManager::CRThemeManager(CRPreferences& preferences, std::string bundleResourcesPath)
    : m_preferences(preferences), m_bundleResourcesPath(std::move(bundleResourcesPath)),
      m_iconMappingCustom(readIconMapping(m_bundleResourcesPath, "iconMappingCustom")),
      m_iconMapping(readIconMapping(m_bundleResourcesPath, "iconMapping")) {
    m_iconHost.supportsAlternateIcons = [] { return false; };
}

CRThemeManager::~CRThemeManager() = default;

CRPreferences& CRThemeManager::preferences() const {
    return m_preferences;
}

// A return before the themes are made leaves any earlier ones in place. The night theme becomes
// current without an announcement or a look at the stored mode; switchToDefaultTheme does both.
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

// The order matters: observers run inside the post, and by then currentTheme() and the shared
// appearance have to be the new ones. A null theme is announced too, but changes no appearance.
void CRThemeManager::makeCurrentAndAnnounce(const std::shared_ptr<CRUITheme>& theme) {
    m_currentTheme = theme;
    if (theme) theme->customizeAppAppearance();
    base::NotificationCenter::defaultCenter().post(kColorSchemaChangedNotification, this,
                                                   std::shared_ptr<CRUITheme>(theme));
}

// Without a current theme isDayMode is false, so the first flip goes to day. The mode is stored
// before the announcement, so observers already read the new one.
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
    // Anything but "day", including no mode at all, selects night.
    makeCurrentAndAnnounce(mode && *mode == "day" ? m_dayTheme : m_nightTheme);
}

bool CRThemeManager::isDayMode() const {
    auto current = m_currentTheme.lock();
    // The null check keeps a missing current theme from equalling a missing day theme.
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
    // The completion captures nothing, so it may run after the manager is gone.
    m_iconHost.setAlternateIconName(wanted, [](std::optional<base::Error> error) {
        if (error)
            LOG_INFO("error switching app icon: %s (Code: %ld)", error->localizedDescription().c_str(),
                     static_cast<long>(error->code()));
    });
}

std::optional<ui::Image> CRThemeManager::iconImageWithName(const std::string& name) const {
    if (!isPlainIconName(name)) return std::nullopt;
    {
        // The lock covers only the cache, not the file checks below. Two threads may thus resolve
        // the same new name at once; emplace keeps the first answer.
        std::lock_guard lock(m_iconAnswersLock);
        if (auto known = m_iconAnswers.find(name); known != m_iconAnswers.end()) return known->second;
    }
    const std::string* imageName = mappedIconName(m_iconMappingCustom, name);
    if (!imageName) imageName = mappedIconName(m_iconMapping, name);
    std::string imagesFolder = m_bundleResourcesPath.empty()
                                   ? std::string()
                                   : (std::filesystem::path(m_bundleResourcesPath) / "Images").string();
    auto image = iconImageForPlainName(imageName ? *imageName : name, imagesFolder);
    std::lock_guard lock(m_iconAnswersLock);
    // Names without an image are remembered too. Once 1024 names are stored, further ones are
    // resolved afresh on each call.
    if (m_iconAnswers.size() < kMaxIconAnswers) m_iconAnswers.emplace(name, image);
    return image;
}

std::optional<ui::Image> CRThemeManager::builtInIconImageWithName(const std::string& name) {
    return iconImageForPlainName(name, std::string());
}

} // namespace corvane
