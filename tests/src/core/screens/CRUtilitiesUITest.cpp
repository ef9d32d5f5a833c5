/*
 * Exercises the CRUtilitiesUI helpers for alerts, errors, the activity indicator, snackbars, form
 * sheets, orientation and icon lookup. The screen tests run on a fixture that puts one scene, one
 * window and one root controller into the process-wide ui::Application, which the helpers search
 * when they are given no screen. Where a helper leaves work for the main loop, the test acts,
 * drains the loop and then asserts. The error tests need no window, and the icon tests instead
 * write mapping lists and artwork into a temporary bundle and run tables of names through the
 * lookup.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/theme/CRThemeManager.h"
#include "base/Clock.h"
#include "base/PropertyList.h"
#include "base/UserDefaults.h"
#include "core/screens/CRSnackbarView.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "src/app/theme/ThemeTestSupport.h"
#include "support/TempDir.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/ScreenDriver.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

// A clean application with one scene and a key main window.
class CRUtilitiesUITest : public ::testing::Test {
protected:
    // The application object is shared by the whole process, so it is reset before anything is
    // added; a window left by an earlier test would upset windowCount() and the search for the
    // main window.
    void SetUp() override {
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1180, 820));
        m_root = std::make_shared<ui::ViewController>();
        m_window->setRootViewController(m_root);
        m_window->makeKeyAndVisible();
    }
    // The loop is drained before the reset, so that blocks queued by a test run while its window
    // and root screen still exist, not in the middle of the next test.
    void TearDown() override {
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
    }
    // Counts the fixture's own m_window as well, so 1 means that no alert window is left.
    size_t windowCount() const { return ui::Application::shared().windows().size(); }

    testsupport::TempDir m_dir;
    // m_window is created from a raw pointer to this scene. Being declared first, the scene is
    // released by the fixture after the window.
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::ViewController> m_root;
};

TEST_F(CRUtilitiesUITest, OkClosesTheAlertAndRunsTheCompletionOnce) {
    // A counter rather than a flag, so that a completion run twice fails the test too.
    int completions = 0;
    auto alert = CRUtilitiesUI::showAlertWithTitleMessageCompletionHandler("Title", "Message", [&] { ++completions; });
    ASSERT_TRUE(alert->presentingViewController());
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "OK");
    ui::ScreenDriver driver;
    ASSERT_TRUE(driver.pickAlertAction("OK"));
    // The completion and the removal of the alert's window are checked after the loop has run;
    // picking the action need not have finished either of them.
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(alert->presentingViewController());
    EXPECT_EQ(windowCount(), 1u);
    // The test still holds the alert here, so the empty answer shows that its link to the window
    // was cut, not that the alert died.
    EXPECT_FALSE(CRUtilitiesUI::alertWindow(*alert));
}

TEST_F(CRUtilitiesUITest, AlertsStackInTheirOwnWindowsAndAllWindowsGo) {
    // Both alerts get an empty completion handler, so closing them with OK below also covers the
    // case with nothing to call.
    auto first = CRUtilitiesUI::showAlertWithTitleMessageCompletionHandler("First", "", {});
    auto second = CRUtilitiesUI::showAlertWithTitleMessageCompletionHandler("Second", "", {});
    auto w1 = CRUtilitiesUI::alertWindow(*first);
    auto w2 = CRUtilitiesUI::alertWindow(*second);
    ASSERT_TRUE(w1 && w2);
    // Each new alert has to lie above the one before: with the main window at level 0 the first is
    // at 1 and the second somewhere above 1.
    EXPECT_EQ(w1->windowLevel(), m_window->windowLevel() + 1);
    EXPECT_GT(w2->windowLevel(), w1->windowLevel());
    EXPECT_TRUE(w2->isKeyWindow());
    // The test's own references are dropped first, so that they cannot be what keeps the windows
    // listed. The three are m_window and one window for each alert.
    w1.reset();
    w2.reset();
    EXPECT_EQ(windowCount(), 3u);

    ui::ScreenDriver driver;
    EXPECT_EQ(driver.currentAlert(), second.get());
    // The actions are picked on the alerts themselves, the upper one first, and the loop runs once
    // after both. Going back to one window shows that neither closing hinders the other.
    ASSERT_TRUE(second->pickAction("OK"));
    ASSERT_TRUE(first->pickAction("OK"));
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(windowCount(), 1u);
}

TEST_F(CRUtilitiesUITest, NoSceneMeansNoAlertButStillAnAnswer) {
    // A second reset takes away the scene and window that SetUp made. The caller still gets an
    // alert object it can use without a null check; it is just not presented.
    ui::Application::shared().resetForTests();
    auto alert = CRUtilitiesUI::showAlertWithTitleMessageCompletionHandler("Lost", "", {});
    ASSERT_TRUE(alert);
    EXPECT_FALSE(alert->presentingViewController());
}

TEST_F(CRUtilitiesUITest, SettingsAlertOpensTheAppSettings) {
    std::vector<std::string> opened;
    // Stands in for the system's opening of links: it records the address and reports success. It
    // refers to the local vector, so the loop is drained inside the test, while that still exists.
    ui::Application::shared().setOpenURLHandler([&](const base::URL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });
    CRUtilitiesUI::showAlertToSettingsMessage("Camera", "Allow the camera");
    ui::ScreenDriver driver;
    auto* alert = driver.currentAlert();
    ASSERT_TRUE(alert);
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[1]->style(), ui::AlertActionStyle::Cancel);
    EXPECT_EQ(alert->actions()[0]->titleTextColor(), ui::Color::systemBlue());
    // The title is read from the action itself, which keeps the test independent of its wording.
    // The settings action comes first and Cancel second.
    ASSERT_TRUE(driver.pickAlertAction(alert->actions()[0]->title()));
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(opened, (std::vector<std::string>{CRUtilitiesUI::kAppSettingsURL}));
}

TEST(CRUtilitiesUIErrors, FactoriesUseTheAppDomainAndMinusOne) {
    // With a single text, the text ends up as the failure reason. With a title and a text, the
    // title becomes the description and the text the reason, as the joined error below shows.
    auto plain = CRUtilitiesUI::errorWithText("Broken");
    EXPECT_EQ(plain.code(), -1);
    EXPECT_EQ(plain.domain(), CRPreferences::errorDomain());
    EXPECT_EQ(plain.failureReason(), "Broken");
    auto titled = CRUtilitiesUI::errorWithTitleText("T", "X");
    EXPECT_EQ(titled.code(), -1);
    EXPECT_EQ(titled.localizedDescription(), "T");
    auto coded = CRUtilitiesUI::errorWithTitleTextCode("T", "X", 4001);
    // Set before the join, to show that details the caller added to the parent survive it.
    coded.setUserInfo("path", "/a");
    // The underlying error is the first argument and the parent the second. The result keeps the
    // parent's code, 4001, and carries the other error, with code 7, inside it.
    auto joined = CRUtilitiesUI::appendUnderlyingErrorToParentError(base::Error("net", 7, "down"), coded);
    EXPECT_EQ(joined.code(), 4001);
    EXPECT_EQ(joined.localizedDescription(), "T");
    EXPECT_EQ(joined.failureReason(), "X");
    EXPECT_EQ(joined.userInfo("path"), "/a");
    ASSERT_TRUE(joined.underlyingError());
    EXPECT_EQ(joined.underlyingError()->code(), 7);
}

TEST_F(CRUtilitiesUITest, ActivityIndicatorIsSingleAndBlocksTheScreen) {
    // Two starts are queued before the loop runs, and the second must not add another indicator.
    // With no view given, the root screen's view is used.
    CRUtilitiesUI::startActivityIndicator(nullptr);
    CRUtilitiesUI::startActivityIndicator(nullptr);
    ui::runMainLoopUntilIdle();
    auto indicator = CRUtilitiesUI::activityIndicator();
    ASSERT_TRUE(indicator);
    size_t indicators = 0;
    // The view's children are counted because activityIndicator() hands out one object and would
    // not reveal a second one left on the screen.
    for (auto& sub : m_root->view()->subviews())
        if (dynamic_cast<ui::ActivityIndicatorView*>(sub.get())) ++indicators;
    EXPECT_EQ(indicators, 1u);
    EXPECT_TRUE(indicator->isAnimating());
    EXPECT_FALSE(m_root->view()->isUserInteractionEnabled());
    EXPECT_DOUBLE_EQ(indicator->alpha(), 0.5);

    // One stop ends both starts: calls are not counted, so a caller need not pair them.
    CRUtilitiesUI::stopActivityIndicator();
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(CRUtilitiesUI::activityIndicator());
    EXPECT_FALSE(indicator->superview());
    EXPECT_TRUE(m_root->view()->isUserInteractionEnabled());
}

TEST_F(CRUtilitiesUITest, StopRightAfterStartRunsAfterIt) {
    // Neither call is followed by a run of the loop, so their order is what is tested. If the stop
    // took effect first, the start would then leave an indicator behind and the screen blocked.
    CRUtilitiesUI::startActivityIndicator(nullptr);
    CRUtilitiesUI::stopActivityIndicator();
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(CRUtilitiesUI::activityIndicator());
    EXPECT_TRUE(m_root->view()->isUserInteractionEnabled());
}

TEST_F(CRUtilitiesUITest, SnackbarReplacesTheOldOneAndFadesAfterThreeSeconds) {
    // Has to be in place before the snackbars are shown, so that their timing follows the manual
    // clock and the test needs no real waiting.
    base::ScopedManualClock clock;
    auto first =
        CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(m_root.get(), "One", std::nullopt, nullptr);
    // Shown without running the loop in between; the first one must already be off the screen when
    // this call returns.
    auto second = CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(
        m_root.get(), "Configuration was successfully applied", ui::Image::systemNamed("checkmark.circle"), nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->superview());
    EXPECT_EQ(second->superview(), m_root->view().get());
    EXPECT_DOUBLE_EQ(second->frame().height(), CRSnackbarView::kHeight);
    // For a root view that fills the 820-point window this puts the snackbar's top at 660.
    EXPECT_DOUBLE_EQ(second->frame().y(), m_root->view()->bounds().height() - 160);
    ui::ScreenDriver driver;
    EXPECT_TRUE(driver.findByText("Configuration was successfully applied"));

    // 2900 ms falls just short of the three seconds, and 200 more make 3100, just past them. The
    // exact moment of removal is left open.
    clock.advance(std::chrono::milliseconds(2900));
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(second->superview());
    clock.advance(std::chrono::milliseconds(200));
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(second->superview());
}

TEST_F(CRUtilitiesUITest, SnackbarFallsBackToTheRootScreenOrShowsNothing) {
    auto shown = CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(nullptr, "Hello", std::nullopt, nullptr);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->superview(), m_root->view().get());
    // With the application emptied there is no root screen to fall back to, and the result is null
    // rather than a snackbar without a parent, so callers have to check it.
    ui::Application::shared().resetForTests();
    EXPECT_FALSE(CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(nullptr, "Hello", std::nullopt, nullptr));
}

TEST_F(CRUtilitiesUITest, FormSheetWithoutParentComesFromTheMainWindow) {
    auto screen = std::make_shared<ui::ViewController>();
    // The screen is wrapped in a new navigation controller, and that wrapper is what gets
    // presented and returned. With a null parent, the main window's root presents it.
    auto navigation = CRUtilitiesUI::showControllerAsFormSheetFromParentController(screen, nullptr);
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->presentingViewController(), m_root.get());
    EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::FormSheet);
    EXPECT_EQ(navigation->modalTransitionStyle(), ui::ModalTransitionStyle::CrossDissolve);
    EXPECT_EQ(navigation->navigationBar().barStyle(), ui::BarStyle::Black);
    EXPECT_EQ(navigation->topViewController(), screen.get());
}

TEST_F(CRUtilitiesUITest, OrientationComesFromTheSceneAndUnknownCountsAsPortrait) {
    struct Case {
        ui::InterfaceOrientation orientation;
        bool portrait;
    };
    // Unknown is handed back unchanged by the first helper, while the second counts it as
    // portrait.
    const Case cases[] = {{ui::InterfaceOrientation::LandscapeLeft, false},
                          {ui::InterfaceOrientation::LandscapeRight, false},
                          {ui::InterfaceOrientation::Portrait, true},
                          {ui::InterfaceOrientation::PortraitUpsideDown, true},
                          {ui::InterfaceOrientation::Unknown, true}};
    for (const auto& c : cases) {
        m_scene->setInterfaceOrientation(c.orientation);
        EXPECT_EQ(CRUtilitiesUI::checkInterfaceOrientationForLayoutFromReferenceView(m_root->view().get()),
                  c.orientation);
        // A null reference view is passed here on purpose: the answer must still follow the
        // orientation set on the scene.
        EXPECT_EQ(CRUtilitiesUI::checkIsInterfacePortraitForLayoutFromReferenceView(nullptr), c.portrait);
    }
}

// What the icon lookup answers for a name: the artwork's name and kind, or
// none (image null).
struct IconCase {
    const char* name;
    const char* image; // none: missing
    // Not read when image is null, because expectIcons moves on to the next case before it gets
    // there.
    bool symbol;
};

// The table's length is deduced from the array, so a case can be added without changing a count. A
// null themes stands for a screen made without a theme manager.
template <std::size_t N>
void expectIcons(const CRThemeManager* themes, const IconCase (&cases)[N]) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = CRUtilitiesUI::iconImageWithName(themes, c.name);
        if (!c.image) {
            // The streamed name is evaluated when the check fails, which means an image was found,
            // so a null image is never dereferenced here.
            EXPECT_FALSE(image) << image->name();
            continue;
        }
        // On failure this leaves the whole function, so the cases after it are not run; the trace
        // names the case that stopped it.
        ASSERT_TRUE(image);
        EXPECT_EQ(image->name(), c.image);
        EXPECT_EQ(image->isSymbol(), c.symbol);
        EXPECT_TRUE(image->isTemplate());
    }
}

TEST(CRUtilitiesUIIcons, MappingsAreConsultedInOrderAndOnlyArtworkTheAppCarriesIsFound) {
    testing::ThemeEnvironment environment;
    const auto dir = environment.bundle();
    // A failed ASSERT inside the lambda returns from the lambda alone, and the test body carries
    // on.
    auto write = [&](const char* name, base::ValueDictionary map) {
        ASSERT_TRUE(base::PropertyList::writeFile(base::Value(map), (dir / (std::string(name) + ".plist")).string()));
    };
    // qr stands in both lists and the custom one wins, giving customQR and not qrcode. close is in
    // both as well, yet its answer, xmark, comes from the second list.
    write("iconMappingCustom", {{"close", base::Value("")}, {"qr", base::Value("customQR")}});
    write("iconMapping", {{"close", base::Value("xmark")}, {"qr", base::Value("qrcode")},
                          {"escape", base::Value("../Images/customQR")}, {"gone", base::Value("noSuchArtwork")}});
    testsupport::writeFile(dir / "Images" / "customQR.png", "png");
    // The file really exists, one level above Images, so a miss for ../secret comes from refusing
    // the name and not from an absent file.
    testsupport::writeFile(dir / "secret.png", "png");
    const CRThemeManager themes(environment.preferences(), dir.string());
    using Case = IconCase;
    // gear is in neither list and is looked up under its own name. gone is mapped, but to a name
    // without artwork, so it counts as missing.
    const Case cases[] = {
        {"qr", "customQR", false},
        {"close", "xmark", true},
        {"gear", "gear", true},
        // Artwork the app was built with, and a name it has no artwork for.
        {"helpIcon", "helpIcon", false},
        {"saveIcon", "saveIcon", false},
        {"noSuchArtwork", nullptr, false},
        {"gone", nullptr, false},
        // A name is never a path, neither asked for nor mapped to.
        {"../secret", nullptr, false},
        {"Images/customQR", nullptr, false},
        {"..\\secret", nullptr, false},
        {"..", nullptr, false},
        {"escape", nullptr, false},
        {"", nullptr, false},
    };
    expectIcons(&themes, cases);
    // Asked again, the manager answers as it did.
    expectIcons(&themes, cases);
}

TEST(CRUtilitiesUIIcons, WithoutAThemeManagerOnlyTheBuiltInArtworkIsFound) {
    // The mapping and the images folder are the resources'; a screen made
    // without the themes must not reach for them elsewhere.
    testing::ThemeEnvironment environment;
    // The artwork and the mapping do exist on disk, so a lookup that reached into this bundle
    // would find customQR and qr, and the cases below would fail.
    testsupport::writeFile(environment.bundle() / "Images" / "customQR.png", "png");
    ASSERT_TRUE(base::PropertyList::writeFile(base::Value(base::ValueDictionary{{"qr", base::Value("qrcode")}}),
                                              (environment.bundle() / "iconMapping.plist").string()));
    using Case = IconCase;
    const Case cases[] = {
        {"helpIcon", "helpIcon", false}, {"gear", "gear", true},          {"qr", nullptr, false},
        {"customQR", nullptr, false},    {"../helpIcon", nullptr, false},
    };
    expectIcons(nullptr, cases);
}

} // namespace
} // namespace corvane
