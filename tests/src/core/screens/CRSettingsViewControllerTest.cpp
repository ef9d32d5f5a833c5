/*
 * Drives the settings screen through simulated taps and typing and checks what reaches the
 * preference store and what the rows show. The first fixture builds store, themes and window, and
 * open() presents the screen as a sheet on the shipped settings file; a derived fixture writes a
 * small file of its own with a list group and gives the screen a delegate. Tests find controls
 * through cellForKey(), act on them with ScreenDriver, and run the main loop until idle after
 * presenting or leaving a screen, before they look at the result. Sorting and row shade are tested
 * without a screen.
 */
#include <gtest/gtest.h>

#include <any>
#include <cctype>
#include <map>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/NotificationCenter.h"
#include "base/PropertyList.h"
#include "base/URL.h"
#include "base/UserDefaults.h"
#include "core/screens/CRSettingsNotifications.h"
#include "core/screens/CRSettingsViewController.h"
#include "core/screens/CRSnackbarView.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "platform/ui/ScreenLifetime.h"
#include "support/TempDir.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/ScreenDriver.h"
#include "ui/Switch.h"
#include "ui/TableView.h"
#include "ui/TextField.h"
#include "ui/TreeSerializer.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

// The settings file the app ships.
const std::string kShippedSettings = std::string(CORVANE_RESOURCES_DIR) + "/Settings.bundle/Root.plist";

// The settings screen as the home screen opens it: a form sheet over the
// main window, on the shipped settings bundle and themes.
class CRSettingsScreenTest : public ::testing::Test {
protected:
    // The order follows what each object takes: the preferences get a raw pointer to the defaults,
    // and the theme manager is built on the preferences. The store files lie in the temporary
    // directory, while themes and settings come from the app's resources.
    void SetUp() override {
        m_defaults = std::make_unique<base::UserDefaults>((m_dir / "defaults.plist").string());
        const CRContainerPaths paths((m_dir / "container").string(), CORVANE_RESOURCES_DIR);
        m_preferences = std::make_unique<CRPreferences>(m_defaults.get(), paths, paths.openKeychain());
        // The start-up sets the shipped themes over the app's settings.
        m_themes = std::make_shared<CRThemeManager>(*m_preferences, CORVANE_RESOURCES_DIR);
        m_themes->configureThemes();
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1180, 820));
        m_window->setRootViewController(std::make_shared<ui::ViewController>());
        m_window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Queued work runs first, while the fixture's members and the window are still there.
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
    }
    // The returned pointer and m_navigation both outlive the presentation, so a test can still ask
    // either of them after the sheet is dismissed.
    std::shared_ptr<CRSettingsViewController> open() {
        auto screen = std::make_shared<CRSettingsViewController>(m_preferences.get(), m_themes, kShippedSettings);
        m_navigation = CRUtilitiesUI::showControllerAsFormSheetFromParentController(screen, nullptr);
        ui::runMainLoopUntilIdle();
        return screen;
    }
    // Sections and rows are searched in order and the first match wins; where, if given, receives
    // its position. The answer is null when the key is not on the screen.
    ui::TableViewCell* cellForKey(CRSettingsViewController& screen, const std::string& key,
                                  ui::IndexPath* where = nullptr) {
        for (int s = 0; s < int(screen.sections().size()); ++s)
            for (int r = 0; r < int(screen.sections()[s].rows.size()); ++r)
                if (screen.sections()[s].rows[r].key == key) {
                    if (where) *where = {s, r};
                    (void)screen.tableView().visibleCells(); // puts the shown rows into the tree
                    // The fixture keeps a share in the cell so that the raw pointer outlasts this
                    // call; the next lookup replaces that share.
                    m_keep = screen.tableView().cellForRowAtIndexPath({s, r});
                    return m_keep.get();
                }
        return nullptr;
    }

    // Members are destroyed in reverse order, so cell, navigation and window go before the themes
    // and before the preferences, of which screens were given a raw pointer. The directory goes
    // last.
    testsupport::TempDir m_dir;
    std::unique_ptr<base::UserDefaults> m_defaults;
    std::unique_ptr<CRPreferences> m_preferences;
    std::shared_ptr<CRThemeManager> m_themes;
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::NavigationController> m_navigation;
    std::shared_ptr<ui::TableViewCell> m_keep;
};

TEST_F(CRSettingsScreenTest, SwitchAndTextFieldEditsReachTheStore) {
    auto screen = open();
    ASSERT_FALSE(screen->sections().empty());
    // The first switch and the first text field of the bundle.
    std::string toggleKey, fieldKey;
    // Keys are picked by row type and not by name, so the test keeps working when rows of the
    // shipped file are renamed or moved. An empty key means nothing found yet, and secure fields
    // are passed over.
    for (const auto& section : screen->sections())
        for (const auto& row : section.rows) {
            if (toggleKey.empty() && row.type == CRSettingsSpecifier::kToggle) toggleKey = row.key;
            if (fieldKey.empty() && row.type == CRSettingsSpecifier::kTextField && !row.secure) fieldKey = row.key;
        }
    ASSERT_FALSE(toggleKey.empty());
    ASSERT_FALSE(fieldKey.empty());
    bool before = m_preferences->boolForKey(toggleKey);
    auto* cell = cellForKey(*screen, toggleKey);
    ASSERT_TRUE(cell);
    auto* toggle = dynamic_cast<ui::Switch*>(cell->accessoryView().get());
    ASSERT_TRUE(toggle);
    ui::ScreenDriver driver;
    ASSERT_TRUE(driver.tap(*toggle));
    EXPECT_EQ(m_preferences->boolForKey(toggleKey), !before);

    auto* fieldCell = cellForKey(*screen, fieldKey);
    auto* field = dynamic_cast<ui::TextField*>(fieldCell->accessoryView().get());
    ASSERT_TRUE(field);
    ASSERT_TRUE(driver.typeText(*field, ""));
    ASSERT_TRUE(field->clear());
    ASSERT_TRUE(field->insertText("https://ops.example.org"));
    // The store is read without running the main loop, so the field has to write on the change
    // itself and not on leaving the screen.
    EXPECT_EQ(m_preferences->stringForKey(fieldKey), "https://ops.example.org");
}

TEST_F(CRSettingsScreenTest, MultiValueRowOpensItsChoicesAndStoresThePick) {
    auto screen = open();
    // Two values are needed because the test picks index 1. The pointer refers into the screen's
    // own sections and holds good just as long as they are not rebuilt.
    const CRSettingsSpecifier* multi = nullptr;
    for (const auto& section : screen->sections())
        for (const auto& row : section.rows)
            if (!multi && row.type == CRSettingsSpecifier::kMultiValue && row.values.size() >= 2) multi = &row;
    ASSERT_TRUE(multi);
    ui::IndexPath where;
    ASSERT_TRUE(cellForKey(*screen, multi->key, &where));
    ui::ScreenDriver driver;
    auto selected = driver.selectRow(screen->tableView(), where);
    ASSERT_TRUE(selected) << selected.error().localizedDescription();
    ui::runMainLoopUntilIdle();
    auto* list = dynamic_cast<CRSettingsValueListViewController*>(m_navigation->topViewController());
    ASSERT_TRUE(list);
    const std::string pickTitle = multi->titles[1];
    const base::Value pickValue = multi->values[1];
    ASSERT_TRUE(driver.selectRow(list->tableView(), {0, 1}));
    ui::runMainLoopUntilIdle();
    // The store receives the value and the row shows the title. Picking also takes the list off
    // the stack, so the settings screen is on top again.
    EXPECT_EQ(m_preferences->objectForKey(multi->key), pickValue);
    EXPECT_EQ(m_navigation->topViewController(), screen.get());
    auto* cell = cellForKey(*screen, multi->key);
    ASSERT_TRUE(cell->detailTextLabel());
    EXPECT_EQ(cell->detailTextLabel()->text(), pickTitle);
}

// The screen, and the value list it pushes for a multi-value row, are freed
// with the navigation controller that shows them.
TEST_F(CRSettingsScreenTest, IsFreedWithItsOwnerAlsoAfterOpeningAValueList) {
    m_window->setRootViewController(std::make_shared<ui::ViewController>());
    std::weak_ptr<ui::ViewController> list;
    uitest::expectFreedByItsOwner(
        *m_window, {"settings", [this] { return std::make_shared<CRSettingsViewController>(m_preferences.get(), m_themes, kShippedSettings); },
                    [&](ui::ViewController& shown) {
                        auto& screen = static_cast<CRSettingsViewController&>(shown);
                        // The loops use the weak pointer as their stop sign: once a list is open,
                        // expired() is false and later multi-value rows are left alone.
                        for (int s = 0; s < int(screen.sections().size()); ++s)
                            for (int r = 0; r < int(screen.sections()[s].rows.size()); ++r)
                                if (list.expired() && screen.sections()[s].rows[r].type == CRSettingsSpecifier::kMultiValue) {
                                    (void)screen.tableView().visibleCells();
                                    ASSERT_TRUE(ui::ScreenDriver().selectRow(screen.tableView(), {s, r}));
                                    ui::runMainLoopUntilIdle();
                                    ASSERT_TRUE(screen.navigationController());
                                    list = screen.navigationController()->viewControllers().back();
                                }
                        // An empty weak pointer counts as expired too, so without this check the
                        // final test would pass even if no list had been opened.
                        ASSERT_FALSE(list.expired());
                    }});
    EXPECT_TRUE(list.expired());
}

// What the shipped rows show of values the app itself stores: the user who
// is signed in, the status interval the server or the app set (also one
// outside the list), and the choice made in the list when back from it.
TEST_F(CRSettingsScreenTest, RowsShowTheSignedInUserAndTheStatusIntervalInUse) {
    // An interval that the list contains is shown by its title, so 2 reads "2 min"; 7 is not among
    // the choices and shows as the bare number. With nothing stored the rows fall back to "Not
    // signed in" and "15 min".
    struct Case {
        std::optional<std::string> user;
        std::optional<base::Value> interval;
        const char* userShown;
        const char* intervalShown;
    } cases[] = {
        {std::nullopt, std::nullopt, "Not signed in", "15 min"},
        {"crew@ops.example", base::Value(2), "crew@ops.example", "2 min"},
        // What the status poller keeps when the server names no interval.
        {"crew", base::Value(10), "crew", "10 min"},
        {"crew", base::Value(7), "crew", "7"},
    };
    for (const auto& c : cases) {
        m_preferences->setObjectForKey(c.user ? std::optional<base::Value>(*c.user) : std::nullopt, "signedInUser");
        m_preferences->setObjectForKey(c.interval, "checkStatusIntervalMinutes");
        // A new screen is made for each case after its values are stored, and loading the view
        // suffices: the rows can be read without presenting it.
        auto screen = std::make_shared<CRSettingsViewController>(m_preferences.get(), m_themes, kShippedSettings);
        screen->loadViewIfNeeded();
        auto* user = cellForKey(*screen, CRSettingsViewController::kSignedInUserKey);
        auto* interval = cellForKey(*screen, "checkStatusIntervalMinutes");
        ASSERT_TRUE(user && user->detailTextLabel() && interval && interval->detailTextLabel());
        EXPECT_EQ(user->detailTextLabel()->text(), c.userShown);
        EXPECT_EQ(interval->detailTextLabel()->text(), c.intervalShown) << c.userShown;
    }
}

TEST_F(CRSettingsScreenTest, QRButtonFollowsTheSettingAndCloseDismisses) {
    // The button needs the setting and a scanner to hand the code to: without
    // one it would be a button that does nothing.
    for (auto [setting, scanner] : {std::pair{false, true}, std::pair{true, true}, std::pair{true, false}}) {
        m_preferences->setBoolForKey(setting, "displaySettingsQRCodeButton");
        auto screen = std::make_shared<CRSettingsViewController>(m_preferences.get(), m_themes, kShippedSettings);
        // Setting and scanner are both in place before the view loads. One button is expected for
        // the pair true, true and none for the other two; the Close button is there in all three.
        if (scanner) screen->setQRCodeScannerPresenter([](CRSettingsViewController&) {});
        screen->loadViewIfNeeded();
        EXPECT_EQ(screen->navigationItem().leftBarButtonItems().size(), setting && scanner ? 1u : 0u)
            << "setting " << setting << ", scanner " << scanner;
        ASSERT_EQ(screen->navigationItem().rightBarButtonItems().size(), 1u);
        EXPECT_EQ(screen->navigationItem().rightBarButtonItems().front()->accessibilityLabel(), "Close");
    }
    auto screen = open();
    ui::ScreenDriver driver;
    ASSERT_TRUE(driver.tapBarItem("closeButton"));
    ui::runMainLoopUntilIdle();
    // m_navigation is still held by the fixture, so a dismissed sheet shows as one with no
    // presenting controller.
    EXPECT_FALSE(m_navigation->presentingViewController());
}

TEST_F(CRSettingsScreenTest, ScannedTextIsAppliedOnlyAsACorvaneLink) {
    std::vector<std::string> handled;
    bool answer = false;
    auto screen = open();
    screen->setAppURLHandler([&](const base::URL& url) {
        handled.push_back(url.absoluteString());
        return answer;
    });
    ui::ScreenDriver driver;
    struct Case {
        const char* text;
        bool reachesHandler;
        bool handlerAnswer;
        bool success;
    };
    // Two conditions lead to success: the text is a link with the exact scheme corvane, and the
    // handler answers true. A refused link and a text that is no such link end in the same alert,
    // and the count of handled URLs tells the two apart.
    const Case cases[] = {
        {"plain words", false, false, false},
        {"https://evil.example/config?serverurl=x", false, false, false},
        {"CORVANE://config?serverurl=x", false, false, false}, // scheme is case-sensitive
        {"corvane://config?serverurl=https%3A%2F%2Fa.b.example", true, false, false},
        {"corvane://config?serverurl=https%3A%2F%2Fa.b.example", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        handled.clear();
        answer = c.handlerAnswer;
        screen->readerDidScanString(c.text);
        ui::runMainLoopUntilIdle();
        EXPECT_EQ(handled.size(), c.reachesHandler ? 1u : 0u);
        if (c.success) {
            EXPECT_FALSE(driver.currentAlert());
            EXPECT_TRUE(driver.findByText("Configuration was successfully applied"));
        } else {
            auto* alert = driver.currentAlert();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->message(), "Configuration parameters cannot be read from QR Code.");
            // The alert is closed before the next case; otherwise that case could find this one.
            ASSERT_TRUE(driver.pickAlertAction("OK"));
            ui::runMainLoopUntilIdle();
        }
    }
}

TEST_F(CRSettingsScreenTest, ThemeSwitchRestylesTheOpenScreen) {
    auto& themes = *m_themes;
    ASSERT_TRUE(themes.dayTheme() && themes.nightTheme());
    // The night theme is set before the screen opens and the day theme while it is open, so the
    // second half covers restyling and not first styling.
    themes.setCurrentTheme(themes.nightTheme());
    auto screen = open();
    auto nightBackground = screen->tableView().backgroundColor();
    auto* nightCell = cellForKey(*screen, screen->sections()[0].rows[0].key);
    auto nightRow = nightCell->backgroundColor();
    ASSERT_TRUE(nightBackground && nightRow);
    // The red channel stands in for brightness: the row is compared with the table behind it and
    // not with a fixed colour, so no theme values are repeated here.
    EXPECT_GT(nightRow->red(), nightBackground->red()); // lighter at night

    themes.nextTheme(); // to day
    auto dayBackground = screen->tableView().backgroundColor();
    ASSERT_TRUE(dayBackground);
    EXPECT_NE(*dayBackground, *nightBackground);
    auto* dayCell = cellForKey(*screen, screen->sections()[0].rows[0].key);
    EXPECT_LT(dayCell->backgroundColor()->red(), dayBackground->red()); // darker by day
    EXPECT_EQ(m_navigation->navigationBar().barTintColor(), themes.dayTheme()->colorForName("navigationbarColor"));
    themes.nextTheme();
}

TEST_F(CRSettingsScreenTest, SerialisedScreenShowsSectionsRowsAndControls) {
    auto screen = open();
    std::string json = ui::TreeSerializer::serializeKeyWindow();
    // Two runs with nothing changed between them must match, so the output may hold nothing that
    // differs between calls, such as a counter or a clock time.
    EXPECT_EQ(json, ui::TreeSerializer::serializeKeyWindow()); // stable
    EXPECT_NE(json.find("CRSettingsViewController"), std::string::npos);
    EXPECT_NE(json.find(screen->sections()[0].title), std::string::npos);
    EXPECT_NE(json.find(screen->sections()[0].rows[0].title), std::string::npos);
}

// A bundle file with a list group of servers and a multi-value row whose
// choices the delegate supplies.
class CRSettingsListGroupTest : public CRSettingsScreenTest {
protected:
    // In its answers nullopt means no opinion, and the questions for values and titles get it for
    // keys other than region. The flags choose how it behaves, and tests set them before opening
    // the screen.
    struct Delegate : CRSettingsViewControllerDelegate {
        // With answerValues off the titles are still supplied, which makes the half answer that
        // the region test needs.
        std::optional<std::vector<base::Value>> settingsValuesForSpecifier(CRSettingsViewController&,
                                                                           const CRSettingsSpecifier& s) override {
            if (!answerValues || s.key != "region") return std::nullopt;
            return std::vector<base::Value>{"n", "s", "e"};
        }
        std::optional<std::vector<std::string>> settingsTitlesForSpecifier(CRSettingsViewController&,
                                                                           const CRSettingsSpecifier& s) override {
            if (s.key != "region") return std::nullopt;
            return std::vector<std::string>{"North", "South", "East"};
        }
        // The content is passed by reference, so a correction goes straight into the entry being
        // edited. "OPS.Example.org" becomes "ops.example.org"; a missing host or one that is no
        // text counts as empty and is not valid.
        std::optional<bool> settingsChildContentIsValid(CRSettingsViewController&, const CRSettingsSpecifier&,
                                                        base::ValueDictionary& content) override {
            ++judged;
            if (!judge) return std::nullopt;
            // Mends a host typed in capitals; an empty name is not valid.
            auto host = content.count("host") ? content["host"].stringValue().value_or("") : "";
            std::string lower = host;
            // tolower has undefined behaviour for negative values other than EOF, and a plain char
            // can be negative for bytes above 127, hence the cast.
            for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (lower != host) content["host"] = lower;
            return !lower.empty();
        }
        bool answerValues = true;
        bool judge = false;
        int judged = 0;
    };

    // The base fixture goes first because the file is written into its directory. Region lists
    // neither titles nor values, so its choices can come from the delegate alone.
    void SetUp() override {
        CRSettingsScreenTest::SetUp();
        auto field = [](const char* key, const char* title, const char* def = nullptr) {
            base::ValueDictionary d{{"Type", "PSTextFieldSpecifier"}, {"Key", key}, {"Title", title}};
            if (def) d["DefaultValue"] = def;
            return base::Value(d);
        };
        base::ValueArray specifiers{
            base::Value(base::ValueDictionary{
                {"Type", "PSListGroupSpecifier"},
                {"Key", "servers"},
                {"Title", "Servers"},
                {"AddTitle", "Add server"},
                {"ItemTitleKey", "host"},
                {"ItemSpecifiers", base::ValueArray{field("host", "Host"), field("port", "Port", "443")}}}),
            base::Value(base::ValueDictionary{{"Type", "PSMultiValueSpecifier"},
                                              {"Key", "region"},
                                              {"Title", "Region"},
                                              {"DisplaySortedByTitle", true}}),
        };
        m_file = (m_dir / "Root.plist").string();
        ASSERT_TRUE(base::PropertyList::writeFile(
            base::Value(base::ValueDictionary{{"PreferenceSpecifiers", specifiers}}), m_file));
    }
    std::shared_ptr<CRSettingsViewController> openList() {
        auto screen = std::make_shared<CRSettingsViewController>(m_preferences.get(), m_themes, m_file);
        screen->setDelegate(m_delegate);
        m_navigation = CRUtilitiesUI::showControllerAsFormSheetFromParentController(screen, nullptr);
        ui::runMainLoopUntilIdle();
        return screen;
    }
    // Opens the editor of row `row` of the list and answers it.
    CRSettingsViewController* openEditor(CRSettingsViewController& screen, int row) {
        // In an empty list row 0 is the adding row; once there are entries, they come first and
        // the adding row follows. The editor is itself a settings screen. The raw pointer owns
        // nothing, so a test fetches a new one after Done or Cancel.
        ui::ScreenDriver driver;
        EXPECT_TRUE(driver.selectRow(screen.tableView(), {0, row}));
        ui::runMainLoopUntilIdle();
        return dynamic_cast<CRSettingsViewController*>(driver.topViewController());
    }
    ui::TextField* editorField(CRSettingsViewController& editor, const std::string& key) {
        auto* cell = cellForKey(editor, key);
        return cell ? dynamic_cast<ui::TextField*>(cell->accessoryView().get()) : nullptr;
    }
    void type(ui::TextField& field, const std::string& text) {
        ui::ScreenDriver driver;
        ASSERT_TRUE(driver.typeText(field, ""));
        ASSERT_TRUE(field.clear());
        ASSERT_TRUE(field.insertText(text));
    }
    // A missing value and one that is no array both read as an empty list, so tests can check the
    // size without a further test.
    std::vector<base::Value> servers() {
        auto v = m_preferences->objectForKey("servers");
        return v && v->asArray() ? *v->asArray() : std::vector<base::Value>{};
    }

    std::string m_file;
    std::shared_ptr<Delegate> m_delegate = std::make_shared<Delegate>();
};

TEST_F(CRSettingsListGroupTest, AddingAndEditingEntriesStoresThemOnDoneOnly) {
    auto screen = openList();
    ASSERT_EQ(screen->sections().at(0).rows.size(), 1u); // only the adding row
    EXPECT_EQ(screen->sections()[0].rows[0].title, "Add server");
    std::vector<std::map<std::string, base::Value>> posted;
    auto token = base::NotificationCenter::defaultCenter().addObserver(
        kSettingChangedNotification, screen.get(), nullptr,
        [&](const std::map<std::string, base::Value>& changed) { posted.push_back(changed); });

    // Add an entry: the editor starts with the defaults, the store changes on "Done".
    auto* editor = openEditor(*screen, 0);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->content());
    // The default of port is in the content before anything is typed, which is why the stored
    // entry below has both keys.
    EXPECT_EQ(editor->content()->at("port"), base::Value("443"));
    auto* host = editorField(*editor, "host");
    ASSERT_TRUE(host);
    type(*host, "ops.example.org");
    EXPECT_TRUE(servers().empty());
    ui::ScreenDriver driver;
    ASSERT_TRUE(driver.tapBarItem("doneButton"));
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(servers().size(), 1u);
    EXPECT_EQ(servers()[0], base::Value(base::ValueDictionary{{"host", "ops.example.org"}, {"port", "443"}}));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].count("servers"));
    EXPECT_EQ(driver.topViewController(), screen.get());
    // Two rows are the new entry and the adding row. ItemTitleKey names host, so the host text
    // becomes the row's title.
    ASSERT_EQ(screen->sections()[0].rows.size(), 2u);
    EXPECT_EQ(screen->sections()[0].rows[0].title, "ops.example.org");

    // Edit that entry, then cancel an edit: only the first change is kept.
    editor = openEditor(*screen, 0);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->content()->at("host"), base::Value("ops.example.org"));
    type(*editorField(*editor, "port"), "8443");
    ASSERT_TRUE(driver.tapBarItem("doneButton"));
    ui::runMainLoopUntilIdle();
    editor = openEditor(*screen, 0);
    ASSERT_TRUE(editor);
    type(*editorField(*editor, "host"), "other.example.org");
    ASSERT_TRUE(driver.tapBarItem("cancelButton"));
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(servers().size(), 1u);
    EXPECT_EQ(servers()[0], base::Value(base::ValueDictionary{{"host", "ops.example.org"}, {"port", "8443"}}));
    // One notice came from adding and one from the change of port to 8443; the cancelled edit
    // neither posts nor stores.
    EXPECT_EQ(posted.size(), 2u);
}

// Two stored entries and the adding row make three rows. A plain text is taken as the value of the
// ItemTitleKey field, here host, and port is filled from its default. Done then stores the entry
// as a dictionary even though nothing was typed.
TEST_F(CRSettingsListGroupTest, StoredEntriesThatAreNoDictionariesAreEditedAsOneField) {
    m_preferences->setObjectForKey(base::Value(base::ValueArray{"plain.example.org", 7}), "servers");
    auto screen = openList();
    ASSERT_EQ(screen->sections().at(0).rows.size(), 3u);
    EXPECT_EQ(screen->sections()[0].rows[0].title, "plain.example.org");
    auto* editor = openEditor(*screen, 0);
    ASSERT_TRUE(editor);
    EXPECT_EQ(*editor->content(), (base::ValueDictionary{{"host", "plain.example.org"}, {"port", "443"}}));
    ui::ScreenDriver driver;
    ASSERT_TRUE(driver.tapBarItem("doneButton"));
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(servers().size(), 2u);
    EXPECT_TRUE(servers()[0].asDictionary());
    EXPECT_EQ(servers()[1], base::Value(7)); // the other entry is untouched
}

TEST_F(CRSettingsListGroupTest, DelegateJudgesAndMendsTheEntryBeforeDone) {
    // Set before the list opens so that the editor is judged as soon as it appears, with its empty
    // host.
    m_delegate->judge = true;
    auto screen = openList();
    auto* editor = openEditor(*screen, 0);
    ASSERT_TRUE(editor);
    auto done = editor->navigationItem().rightBarButtonItems().at(0);
    EXPECT_FALSE(done->isEnabled()); // empty host
    ui::ScreenDriver driver;
    EXPECT_FALSE(driver.tapBarItem("doneButton"));
    type(*editorField(*editor, "host"), "OPS.Example.org");
    // The same button object is switched on in place, and the lower-cased host is already in the
    // content before Done.
    EXPECT_TRUE(done->isEnabled());
    EXPECT_EQ(editor->content()->at("host"), base::Value("ops.example.org"));
    ASSERT_TRUE(driver.tapBarItem("doneButton"));
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(servers().size(), 1u);
    EXPECT_EQ(servers()[0].asDictionary()->at("host"), base::Value("ops.example.org"));
}

TEST_F(CRSettingsListGroupTest, MultiValuesComeFromTheDelegateOnlyWhenItAnswersBoth) {
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        m_delegate->answerValues = answer;
        auto screen = openList();
        ui::IndexPath where;
        ASSERT_TRUE(cellForKey(*screen, "region", &where));
        ui::ScreenDriver driver;
        ASSERT_TRUE(driver.selectRow(screen->tableView(), where));
        ui::runMainLoopUntilIdle();
        auto* list = dynamic_cast<CRSettingsValueListViewController*>(m_navigation->topViewController());
        ASSERT_TRUE(list);
        // The file gives region no choices of its own, so when the delegate withholds the values
        // its titles alone are not used and the list has 0 rows instead of 3.
        ASSERT_EQ(list->tableView().numberOfRowsInSection(0), answer ? 3 : 0);
        if (answer) {
            // Sorted by title: East, North, South.
            ASSERT_TRUE(driver.selectRow(list->tableView(), {0, 0}));
            ui::runMainLoopUntilIdle();
            // East is third in the delegate's order and first after sorting. Storing "e" shows
            // that the values moved along with the titles.
            EXPECT_EQ(m_preferences->objectForKey("region"), base::Value("e"));
        }
        m_navigation->dismissViewController(false);
        ui::runMainLoopUntilIdle();
    }
}

// Titles b, c, a carry values 2, 3, 1. Sorting moves both lists together, so the first value
// becomes 1; when not asked, both keep their order and the first stays 2.
TEST(CRSettingsSpecifierSort, SortsChoicesByTitleOnlyWhenAsked) {
    for (bool asked : {false, true}) {
        auto s = CRSettingsSpecifier::fromDictionary({{"Type", "PSMultiValueSpecifier"},
                                                      {"Key", "k"},
                                                      {"DisplaySortedByTitle", asked},
                                                      {"Titles", base::ValueArray{"b", "c", "a"}},
                                                      {"Values", base::ValueArray{2, 3, 1}}});
        s.sortByTitleIfAsked();
        EXPECT_EQ(s.titles,
                  (asked ? std::vector<std::string>{"a", "b", "c"} : std::vector<std::string>{"b", "c", "a"}));
        EXPECT_EQ(s.values.front(), base::Value(asked ? 1 : 2));
    }
}

// Each colour part moves by 0.1 and is held between 0 and 1: red 0.95 would reach 1.05 and stops
// at 1.0, green goes from 0.5 to 0.6, and in the darker case blue 0.05 stops at 0. Alpha is left
// as it is, and no colour gives no colour.
TEST(CRSettingsRows, RowShadeMovesByATenthWithinRange) {
    auto lighter = CRSettingsViewController::rowBackground(ui::Color::rgb(0.95, 0.5, 0.05, 0.7), true);
    ASSERT_TRUE(lighter);
    EXPECT_DOUBLE_EQ(lighter->red(), 1.0);
    EXPECT_DOUBLE_EQ(lighter->green(), 0.6);
    EXPECT_DOUBLE_EQ(lighter->alpha(), 0.7);
    auto darker = CRSettingsViewController::rowBackground(ui::Color::rgb(0.95, 0.5, 0.05), false);
    EXPECT_DOUBLE_EQ(darker->blue(), 0.0);
    EXPECT_FALSE(CRSettingsViewController::rowBackground(std::nullopt, true));
}

} // namespace
} // namespace corvane
