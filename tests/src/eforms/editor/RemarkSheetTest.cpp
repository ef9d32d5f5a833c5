/*
 * Drives the remark editor inside a window: a sheet is given a remark and a completion handler,
 * then saved or closed, and what reaches the handler is checked. The Sheet fixture owns scene,
 * window and root controller and gathers the answers in call order, so one list can cover several
 * sheets. After a save or close the main loop runs until idle before the next sheet is opened. The
 * shared application is reset on both sides of the fixture's life.
 */
#include <gtest/gtest.h>

#include "eforms/editor/CREFormEditViewController.h"
#include "platform/ui/ScreenLifetime.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/TextField.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

// The remark sheet hands back what the field holds on saving, and nothing on closing.

using namespace corvane;

namespace {

struct Sheet {
    Sheet() {
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1180, 820));
        root = std::make_shared<ui::ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    // The window goes first and the loop then drains, so work left over from its teardown runs
    // before the application is reset. Scene, root and answers are still alive here, as members
    // are destroyed only after this body.
    ~Sheet() {
        window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
    }
    std::shared_ptr<CREFormEditViewController> open(std::optional<std::string> remark) {
        auto sheet = std::make_shared<CREFormEditViewController>(nullptr, nullptr);
        sheet->setRemarkText(std::move(remark));
        // The handler captures this, so the fixture has to outlive the sheets it opens.
        sheet->setCompletionHandler([this](std::optional<std::string> text) { answers.push_back(text); });
        root->presentViewController(std::make_shared<ui::NavigationController>(sheet), false);
        // Asks for the view at once, because the tests read the text field and press the button
        // straight after opening, without running the loop in between.
        sheet->view();
        return sheet;
    }
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::ViewController> root;
    std::vector<std::optional<std::string>> answers;
};

} // namespace

TEST(RemarkSheet, SavingHandsBackTheFieldAndClosingNothing) {
    Sheet s;
    auto untouched = s.open("Fuel checked");
    EXPECT_EQ(untouched->userRemearkTextField()->text(), "Fuel checked");
    untouched->saveButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    ui::runMainLoopUntilIdle();

    auto emptied = s.open("Something");
    emptied->userRemearkTextField()->setText("");
    emptied->saveAction();
    ui::runMainLoopUntilIdle();

    auto none = s.open(std::nullopt);
    EXPECT_EQ(none->userRemearkTextField()->text(), "");
    none->closeAction();
    ui::runMainLoopUntilIdle();

    // Three sheets give two answers. The emptied field comes back as an empty string, not as
    // nullopt, and the closed sheet adds no entry.
    EXPECT_EQ(s.answers, (std::vector<std::optional<std::string>>{"Fuel checked", ""}));
    EXPECT_EQ(none->navigationItem().rightBarButtonItems().size(), 1u);
}

// The sheet is freed with its owner, also after it handed its text back or
// was closed: its completion is the opener's and holds nothing of it.
TEST(RemarkSheet, IsFreedWithItsOwnerAlsoAfterSavingOrClosing) {
    Sheet s;
    const auto make = [&] {
        auto sheet = std::make_shared<CREFormEditViewController>(nullptr, nullptr);
        sheet->setRemarkText(std::string("Fuel checked"));
        sheet->setCompletionHandler([&s](std::optional<std::string> text) { s.answers.push_back(text); });
        return sheet;
    };
    uitest::expectEachFreedByItsOwner(
        *s.window, {{"saved", make, [](ui::ViewController& shown) { static_cast<CREFormEditViewController&>(shown).saveAction(); }},
                    {"closed", make,
                     [](ui::ViewController& shown) { static_cast<CREFormEditViewController&>(shown).closeAction(); }}});
    // An empty list would mean that the saving row never reached its handler.
    EXPECT_FALSE(s.answers.empty());
}
