#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/Error.h"
#include "base/SequenceChecker.h"
#include "ui/Color.h"
#include "ui/Image.h"

namespace corvane {

class CRPreferences;
class CRUITheme;

// The day and night themes, which one is current, and the switch between
// them. A switch re-applies the app-wide appearance and posts
// kColorSchemaChangedNotification (object: the new current theme as
// std::shared_ptr<CRUITheme>) synchronously, so screens are re-coloured when
// the switch returns. Made by the app's core services and handed to the screens
// that draw in its themes. Main thread only, except the icon look-up, which
// reads only what the constructor set up and may be called from any thread.
class CRThemeManager {
public:
    // The home-screen icon of the platform; Linux has no alternate icons, so
    // the default host supports none.
    struct AlternateIconHost {
        std::function<bool()> supportsAlternateIcons;
        std::function<std::string()> alternateIconName; // empty: the primary icon
        // Requests the icon (empty: the primary one); the completion gets the failure, if any.
        std::function<void(const std::string&, std::function<void(std::optional<base::Error>)>)> setAlternateIconName;
    };

    // A manager over the given settings store, reading the themes file and
    // the style-sheet template from the app's resources folder
    // `bundleResourcesPath` (empty: there are none). The icon mappings of that
    // folder are read here, once.
    CRThemeManager(CRPreferences& preferences, std::string bundleResourcesPath);
    ~CRThemeManager();
    CRThemeManager(const CRThemeManager&) = delete;
    CRThemeManager& operator=(const CRThemeManager&) = delete;

    // Reads "CRThemes.plist" and makes the themes that the setting `themes`
    // names under "day" and "night"; the night theme becomes current.
    void configureThemes();

    std::shared_ptr<CRUITheme> currentTheme() const { return m_currentTheme.lock(); }
    void setCurrentTheme(const std::shared_ptr<CRUITheme>& theme) { m_currentTheme = theme; }
    const std::shared_ptr<CRUITheme>& dayTheme() const { return m_dayTheme; }
    void setDayTheme(std::shared_ptr<CRUITheme> theme) { m_dayTheme = std::move(theme); }
    const std::shared_ptr<CRUITheme>& nightTheme() const { return m_nightTheme; }
    void setNightTheme(std::shared_ptr<CRUITheme> theme) { m_nightTheme = std::move(theme); }

    // Flips day and night and stores the new mode.
    void nextTheme();
    // Selects the stored mode, else the configured default; stores nothing.
    void switchToDefaultTheme();
    bool isDayMode() const;
    // The day and the night style sheet, each followed by "\n\n".
    std::string cssThemesString() const;
    // errorColor for a failed run (6), warningColor for a cancelled one (4), else textColor.
    std::optional<ui::Color> colorForSyncState(std::int64_t state) const;
    // Applies the setting `alternateAppIconName` to the home-screen icon.
    void configureAppIcon();

    void setAlternateIconHost(AlternateIconHost host) { m_iconHost = std::move(host); }

    // Icon by name through the resources' "iconMappingCustom" and then
    // "iconMapping": one of the app's own images (the artwork it carries, or a
    // file of the resources' "Images" folder), else a platform symbol the app
    // can draw; always a template image. None when neither has the name, for
    // an empty name and for one with a path component.
    std::optional<ui::Image> iconImageWithName(const std::string& name) const;
    // The same look-up without a resources folder: no mappings and no
    // "Images" folder, only the artwork the app carries and the platform's
    // symbols.
    static std::optional<ui::Image> builtInIconImageWithName(const std::string& name);

private:
    void makeCurrentAndAnnounce(const std::shared_ptr<CRUITheme>& theme);
    CRPreferences& preferences() const;

    CRPreferences& m_preferences;
    std::string m_bundleResourcesPath;
    std::map<std::string, std::string> m_iconMappingCustom;
    std::map<std::string, std::string> m_iconMapping;
    std::shared_ptr<CRUITheme> m_dayTheme;
    std::shared_ptr<CRUITheme> m_nightTheme;
    std::weak_ptr<CRUITheme> m_currentTheme;
    AlternateIconHost m_iconHost;
    // The answers of iconImageWithName by name: the mappings and the
    // resources' images are the app's own and do not change while it runs,
    // and every tile a grid fills asks for its icons (each a look at the
    // folder for three kinds of file). At most kMaxIconAnswers names.
    static constexpr std::size_t kMaxIconAnswers = 1024;
    mutable std::mutex m_iconAnswersLock;
    mutable std::unordered_map<std::string, std::optional<ui::Image>> m_iconAnswers;
    base::SequenceChecker m_sequence{"CRThemeManager"};
};

} // namespace corvane
