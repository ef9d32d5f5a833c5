/*
 * Covers loading, switching and announcing themes, the style sheet and app icon made from them,
 * and the query for an enabled module class. The fixture writes a theme file and then has the
 * manager read it, which makes "Bright" the day theme and "Dark" the night theme. Tests switch
 * themes through the manager and check its state, the stored mode and what observers received. The
 * setup test builds its own environment for each broken theme file instead.
 */
#include <gtest/gtest.h>

#include "app/theme/CRThemeNotifications.h"
#include "core/services/CRModuleManager.h"
#include "app/theme/CRThemeColorsObservable.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/NotificationCenter.h"
#include "ThemeTestSupport.h"

namespace corvane {
namespace {

using base::Value;
using base::ValueDictionary;

ValueDictionary bright() {
    return {{"textColor", testing::rgb(0, 0, 0)},
            {"errorColor", testing::rgb(1, 0, 0)},
            {"warningColor", testing::rgb(1, 0.5, 0)},
            {"navigationbarColor", testing::rgb(0.9, 0.9, 0.9)},
            {"linkTextColor", testing::rgb(0, 0, 1)}};
}
// The error, warning and link colours are left out on purpose of the tests that need a theme with
// gaps, such as the style sheet test.
ValueDictionary dark() {
    return {{"textColor", testing::rgb(1, 1, 1)}, {"navigationbarColor", testing::rgb(0.1, 0.1, 0.1)}};
}

class CRThemeManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file must exist before configureThemes is called, since that call loads the themes.
        m_env.writeThemes({{"Bright", Value(bright())}, {"Dark", Value(dark())}, {"Unused", Value(bright())}});
        m_manager.configureThemes();
    }
    testing::ThemeEnvironment m_env;
    // Declared after m_env because its initialiser uses the environment's preferences and bundle
    // path.
    CRThemeManager m_manager{m_env.preferences(), m_env.bundle().string()};
};

TEST_F(CRThemeManagerTest, ConfiguresTheNamedThemesWithNightCurrent) {
    ASSERT_TRUE(m_manager.dayTheme());
    ASSERT_TRUE(m_manager.nightTheme());
    EXPECT_EQ(m_manager.dayTheme()->name(), "day");
    EXPECT_EQ(m_manager.nightTheme()->name(), "night");
    EXPECT_EQ(m_manager.currentTheme(), m_manager.nightTheme());
    EXPECT_FALSE(m_manager.isDayMode());
    EXPECT_EQ(m_manager.dayTheme()->colorForName("errorColor")->red(), 1);
}

TEST_F(CRThemeManagerTest, DefaultThemeFollowsStoredModeThenSetting) {
    struct Case {
        const char* label;
        std::optional<std::string> lastMode;
        std::optional<std::string> defaultTheme;
        bool day;
    };
    // A stored mode decides first, and the default setting counts only when no mode is stored. An
    // empty string is still a stored mode, and as it is not "day" it gives night even though the
    // default is day.
    const Case cases[] = {
        {"nothing stored, default day", std::nullopt, "day", true},
        {"neither stored", std::nullopt, std::nullopt, false},
        {"stored empty mode beats default day", "", "day", false},
        {"stored day", "day", "night", true},
        {"stored night", "night", "day", false},
        {"unknown mode", "dusk", std::nullopt, false},
    };
    // The manager carries its mode over from one case to the next, so switchToDefaultTheme has to
    // set the mode outright and not just flip it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        m_env.preferences().setLastThemeMode(c.lastMode);
        m_env.preferences().setDefaultTheme(c.defaultTheme);
        m_manager.switchToDefaultTheme();
        EXPECT_EQ(m_manager.isDayMode(), c.day);
        EXPECT_EQ(m_env.preferences().lastThemeMode(), c.lastMode); // nothing stored
    }
}

TEST_F(CRThemeManagerTest, NextThemeFlipsStoresAndAnnouncesBeforeReturning) {
    std::vector<std::shared_ptr<CRUITheme>> announced;
    auto token = base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr,
        [&](const std::shared_ptr<CRUITheme>& theme) { announced.push_back(theme); });
    m_manager.nextTheme(); // night -> day
    EXPECT_TRUE(m_manager.isDayMode());
    EXPECT_EQ(m_env.preferences().lastThemeMode(), "day");
    m_manager.nextTheme(); // day -> night
    EXPECT_FALSE(m_manager.isDayMode());
    EXPECT_EQ(m_env.preferences().lastThemeMode(), "night");
    // No run loop is run in this test, so both announcements must have been delivered inside the
    // nextTheme calls.
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0], m_manager.dayTheme());
    EXPECT_EQ(announced[1], m_manager.nightTheme());
}

TEST_F(CRThemeManagerTest, SyncStateColours) {
    // The night theme has no error or warning colour, so the day theme is needed to tell the
    // states apart.
    m_manager.setCurrentTheme(m_manager.dayTheme());
    auto theme = m_manager.dayTheme();
    EXPECT_EQ(m_manager.colorForSyncState(6), theme->colorForName("errorColor"));
    EXPECT_EQ(m_manager.colorForSyncState(4), theme->colorForName("warningColor"));
    // States 5 and 0 have no colour of their own here and get the ordinary text colour.
    EXPECT_EQ(m_manager.colorForSyncState(5), theme->colorForName("textColor"));
    EXPECT_EQ(m_manager.colorForSyncState(0), theme->colorForName("textColor"));
}

TEST_F(CRThemeManagerTest, StyleSheetHasBothPartsEachEndingInBlankLine) {
    m_env.writeTemplate(".@CRThemeName a { color: @linkTextColor; }");
    std::string css = m_manager.cssThemesString();
    // The template is filled in once per theme, with the theme's name in place of @CRThemeName.
    // Colour parts are scaled to 255, so a blue of 1 becomes 255. The night theme lacks
    // linkTextColor, and its placeholder is left as it stands.
    EXPECT_EQ(css, ".day a { color: rgb(0, 0, 255); }\n\n.night a { color: @linkTextColor; }\n\n");
}

TEST(CRThemeManagerSetup, BrokenOrMissingThemesLeaveThemesUnset) {
    struct Case {
        const char* label;
        std::optional<ValueDictionary> themes;
    };
    // The last case has both names present but without usable content: one dictionary is empty and
    // the other entry is text.
    const Case cases[] = {
        {"no file", std::nullopt},
        {"empty dictionary", ValueDictionary{}},
        {"named themes empty", ValueDictionary{{"Bright", Value(ValueDictionary{})}, {"Dark", Value("text")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new environment for each case keeps the theme file and the stored mode of one case out
        // of the next.
        testing::ThemeEnvironment env;
        if (c.themes) env.writeThemes(*c.themes);
        CRThemeManager manager(env.preferences(), env.bundle().string());
        manager.configureThemes();
        EXPECT_FALSE(manager.dayTheme());
        EXPECT_FALSE(manager.nightTheme());
        EXPECT_FALSE(manager.currentTheme());
        EXPECT_FALSE(manager.colorForSyncState(6));
        manager.nextTheme(); // still moves to the other (empty) field
        EXPECT_EQ(env.preferences().lastThemeMode(), "day");
        // Each of the two parts is empty but still ends in its two line breaks, which makes four.
        EXPECT_EQ(manager.cssThemesString(), "\n\n\n\n");
    }
}

TEST_F(CRThemeManagerTest, AppIconFollowsTheSetting) {
    std::string active;
    std::vector<std::string> requests;
    m_manager.setAlternateIconHost({[] { return true; }, [&] { return active; },
                                    [&](const std::string& name, std::function<void(std::optional<base::Error>)> done) {
                                        // The host notes the request, takes the new name as active
                                        // and reports success at once, so the next
                                        // configureAppIcon call already sees the changed icon.
                                        requests.push_back(name);
                                        active = name;
                                        done(std::nullopt);
                                    }});
    m_manager.configureAppIcon(); // neither set
    m_env.preferences().setAlternateAppIconName(std::string("Night"));
    m_manager.configureAppIcon();
    m_manager.configureAppIcon(); // already active
    m_env.preferences().setAlternateAppIconName(std::string(""));
    m_manager.configureAppIcon(); // back to the primary icon
    // Four calls lead to two requests. The first finds no name set and no icon active, the second
    // asks for "Night", the third finds it active already, and the fourth asks for the empty name,
    // which stands for the primary icon.
    EXPECT_EQ(requests, (std::vector<std::string>{"Night", ""}));
}

TEST_F(CRThemeManagerTest, ObservableRepublishesOnSwitchAndStopsWhenReleased) {
    auto colors = CRThemeColorsObservable::make(m_manager);
    // The colours are filled in on creation from the current theme, before any switch has been
    // announced.
    EXPECT_EQ(colors->textTintColor().get(), m_manager.nightTheme()->colorForName("textColor"));
    int announcements = 0;
    auto token = colors->navigationBarColor().addObserver([&](const auto&, const auto&) { ++announcements; });
    m_manager.nextTheme();
    EXPECT_EQ(colors->textTintColor().get(), m_manager.dayTheme()->colorForName("textColor"));
    EXPECT_EQ(colors->navigationBarColor().get(), m_manager.dayTheme()->colorForName("navigationbarColor"));
    EXPECT_FALSE(colors->tableViewBackgroundColor().get()); // the theme lacks it
    // One switch gives one announcement, so adding the observer did not itself trigger a call.
    EXPECT_EQ(announcements, 1);
    // Released before the next switch, which must then run without reaching the destroyed object.
    colors.reset();
    m_manager.nextTheme(); // the released object's subscription is gone
}

struct FakeModule : CRModule {
    FakeModule(std::string name, bool enabled) : m_name(std::move(name)), m_enabled(enabled) {}
    std::string name() const override { return m_name; }
    bool isEnabled() const override { return m_enabled; }
    std::string m_name;
    bool m_enabled;
};
// Derived from FakeModule so that one object can match a query for either class.
struct OtherModule : FakeModule {
    using FakeModule::FakeModule;
};
struct ListManager : CRModuleManager {
    std::vector<std::shared_ptr<CRModule>> list;
    std::vector<std::shared_ptr<CRModule>> modules() const override { return list; }
};

TEST(CRThemeModuleQuery, FindsAnEnabledModuleOfTheClass) {
    ListManager manager;
    // A query for FakeModule matches both entries. The first is disabled, so the search has to go
    // on to "b" instead of stopping at the first match.
    manager.list = {std::make_shared<OtherModule>("a", false), std::make_shared<FakeModule>("b", true)};
    EXPECT_TRUE(isModuleClassEnabled<FakeModule>(manager)); // OtherModule is a FakeModule too, but disabled
    // Only "a" is of this class and it is disabled; the enabled "b" is of the base class and does
    // not count.
    EXPECT_FALSE(isModuleClassEnabled<OtherModule>(manager));
    manager.list.clear();
    EXPECT_FALSE(isModuleClassEnabled<FakeModule>(manager));
}

} // namespace
} // namespace corvane
