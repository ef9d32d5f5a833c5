#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/SequenceChecker.h"
#include "ui/Color.h"

namespace corvane {

class CRPreferences;
class CRUITheme;

// The day and night themes, which one is current, and the switch between
// them. A switch re-applies the app-wide appearance and posts
// kColorSchemaChangedNotification (object: the new current theme as
// std::shared_ptr<CRUITheme>) synchronously, so screens are re-coloured when
// the switch returns. Made by the app's core services and handed to the screens
// that draw in its themes. Main thread only.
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
    // `bundleResourcesPath` (empty: there are none).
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

private:
    void makeCurrentAndAnnounce(const std::shared_ptr<CRUITheme>& theme);
    CRPreferences& preferences() const;

    CRPreferences& m_preferences;
    std::string m_bundleResourcesPath;
    std::shared_ptr<CRUITheme> m_dayTheme;
    std::shared_ptr<CRUITheme> m_nightTheme;
    std::weak_ptr<CRUITheme> m_currentTheme;
    AlternateIconHost m_iconHost;
    base::SequenceChecker m_sequence{"CRThemeManager"};
};

} // namespace corvane
