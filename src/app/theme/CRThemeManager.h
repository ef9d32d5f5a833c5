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
// the switch returns. Main thread only, except the creation of the shared one.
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

    // The app's one manager, made and set by the start-up (which reads the
    // themes first); asking before then is fatal.
    static CRThemeManager& sharedThemeManager();
    static void setSharedThemeManager(std::shared_ptr<CRThemeManager> manager);
    static bool hasSharedThemeManager();
    // The shared manager's current theme; none while no manager is set, so a
    // screen shown without one keeps its platform colours.
    static std::shared_ptr<CRUITheme> sharedCurrentTheme();

    // A manager over the given settings store.
    explicit CRThemeManager(CRPreferences& preferences);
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
    std::shared_ptr<CRUITheme> m_dayTheme;
    std::shared_ptr<CRUITheme> m_nightTheme;
    std::weak_ptr<CRUITheme> m_currentTheme;
    AlternateIconHost m_iconHost;
    base::SequenceChecker m_sequence{"CRThemeManager"};
};

} // namespace corvane
