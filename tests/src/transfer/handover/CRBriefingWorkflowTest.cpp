#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/RunLoop.h"
#include "transfer/handover/CRBriefingWorkflow.h"
#include "transfer/handover/CRHandoverAlertPrompts.h"
#include "transfer/handover/CRWorkflowOverlayHost.h"
#include "transfer/handover/CRWorkflowOverlayView.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

// What the crew would see: the overlay's state, written down.
struct Screen {
    bool shown = false;
    bool spinning = false;
    bool button = false;
    std::string text;
    std::function<void()> confirm;
    int shows = 0;
};

class RecordingOverlay final : public CRBriefingWorkflowOverlay {
public:
    explicit RecordingOverlay(std::shared_ptr<Screen> screen) : m_screen(std::move(screen)) {}
    void show(const std::string& text) override {
        *m_screen = Screen{true, true, false, text, nullptr, m_screen->shows + 1};
    }
    void setText(const std::string& text) override { m_screen->text = text; }
    void showFinal(const std::string& text, bool confirmButton, std::function<void()> confirmed) override {
        m_screen->spinning = false;
        m_screen->button = confirmButton;
        m_screen->text = text;
        m_screen->confirm = std::move(confirmed);
    }
    void hide() override {
        m_screen->shown = false;
        m_screen->confirm = nullptr;
    }

private:
    std::shared_ptr<Screen> m_screen;
};

class Owner final : public CRBriefingWorkflowDelegate {
public:
    std::vector<std::optional<base::Error>> calls;
    void didFinishWithError(const std::optional<base::Error>& error) override { calls.push_back(error); }
};

class BriefingWorkflow : public ::testing::Test {
protected:
    std::shared_ptr<CRBriefingWorkflow> make(BriefingWorkflowType type) {
        auto workflow = CRBriefingWorkflow::make(type, [screen = screen] { return std::make_unique<RecordingOverlay>(screen); });
        workflow->setDelegate(owner);
        return workflow;
    }
    void advance(double seconds) {
        clock.advance(base::Duration(seconds));
        base::RunLoop::main().runUntilIdle();
    }

    base::ScopedManualClock clock;
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
};

TEST_F(BriefingWorkflow, EachTypeHasItsActivities) {
    using T = BriefingWorkflowType;
    const std::vector<std::pair<std::uint64_t, std::vector<std::string>>> table = {
        {0, {"activityTransfer"}},
        {1, {"activityRequestActiveMaster", "activityConfirmEditActiveMaster"}},
        {2, {"activitySendMessageMakeOtherMaster", "activityTransferActiveMaster", "activityAwaitingDidStartEditActiveMaster"}},
        {3, {"activityTransferActiveMaster", "activityAwaitingDidStartEditActiveMaster"}},
        {4, {}},
        {5, {"activitySocketSendActiveMasterOrSecondary", "activitySocketAwaitingDidStartEditActiveMasterOrSecondary"}},
        {6, {"activitySocketConfirmEditActiveMasterOrSecondary"}},
        {99, {}},
    };
    for (const auto& [value, activities] : table) {
        SCOPED_TRACE(value);
        EXPECT_EQ(CRBriefingWorkflow::activitiesForType(static_cast<T>(value)), activities);
        EXPECT_EQ(CRBriefingWorkflow::make(static_cast<T>(value), {})->activities(), activities);
    }
}

TEST_F(BriefingWorkflow, ActivitiesRunOutAndEndTheWorkflow) {
    auto receive = make(BriefingWorkflowType::BriefingWorkflowTypeSocketReceive);
    receive->startReceiving();
    EXPECT_TRUE(receive->isRunning());
    EXPECT_EQ(screen->text, "Receiving briefing data..");
    receive->nextActivity();
    EXPECT_EQ(receive->currentActivity(), "activitySocketConfirmEditActiveMasterOrSecondary");
    EXPECT_TRUE(receive->hasActivityTimer());
    receive->nextActivity();
    EXPECT_FALSE(receive->isRunning());
    EXPECT_TRUE(receive->isCancelled());
    EXPECT_FALSE(receive->hasActivityTimer());
    EXPECT_FALSE(screen->shown);

    // No activities at all: the first step ends it; another one changes nothing.
    auto none = make(static_cast<BriefingWorkflowType>(4));
    none->startTransferring();
    none->nextActivity();
    EXPECT_TRUE(none->isCancelled());
    none->nextActivity();
    EXPECT_EQ(none->currentActivity(), std::nullopt);
    EXPECT_TRUE(owner->calls.empty());
}

TEST_F(BriefingWorkflow, ProgressRestartsTheCurrentActivitysLimit) {
    auto receive = make(BriefingWorkflowType::BriefingWorkflowTypeSocketReceive);
    // Before any activity counts, progress starts no limit.
    receive->startReceiving();
    receive->restartActivityLimit();
    EXPECT_FALSE(receive->hasActivityTimer());
    receive->nextActivity();
    // A download that reports every 25 s outlives the 30 s.
    for (int i = 0; i < 4; ++i) {
        advance(25);
        receive->restartActivityLimit();
    }
    EXPECT_TRUE(receive->isRunning());
    EXPECT_FALSE(receive->error());
    // Once the bytes stop, the limit runs out as before.
    advance(31);
    EXPECT_FALSE(receive->isRunning());
    ASSERT_TRUE(receive->error());
    EXPECT_EQ(receive->error()->code(), 500);
    // An ended workflow gets no new limit.
    receive->restartActivityLimit();
    EXPECT_FALSE(receive->hasActivityTimer());
}

TEST_F(BriefingWorkflow, AnActivityHasThirtySecondsEachStepRestartingThem) {
    auto send = make(BriefingWorkflowType::BriefingWorkflowTypeSocketSend);
    send->startTransferring();
    send->nextActivity();
    advance(20);
    // The second step replaces the first one's limit: it does not fire at 30.
    send->nextActivity();
    advance(15);
    EXPECT_TRUE(send->isRunning());
    EXPECT_FALSE(send->error());
    advance(15);
    EXPECT_FALSE(send->isRunning());
    EXPECT_TRUE(send->isCancelled());
    EXPECT_FALSE(screen->shown);
    ASSERT_TRUE(send->error());
    EXPECT_EQ(send->error()->domain(), "CorvaneDomain");
    EXPECT_EQ(send->error()->code(), 500);
    EXPECT_EQ(send->error()->localizedDescription(), "Cannot transfer data to other device");
    EXPECT_TRUE(owner->calls.empty());

    // A finish after the timeout goes at once, with the timeout's error.
    send->finishWithDelayConfirmButtonEnabed("never seen", 30, true);
    ASSERT_EQ(owner->calls.size(), 1u);
    ASSERT_TRUE(owner->calls[0]);
    EXPECT_EQ(owner->calls[0]->code(), 500);
    EXPECT_NE(screen->text, "never seen");

    // Started again, it keeps its error and shows a new overlay.
    send->startReceiving();
    EXPECT_TRUE(send->isRunning());
    EXPECT_TRUE(send->error());
    EXPECT_EQ(screen->shows, 2);
}

TEST_F(BriefingWorkflow, TheDelegateHearsOncePerFinish) {
    struct Case {
        const char* name;
        bool confirm;
        bool tap;
        double heardAfter;
    };
    for (const Case& c : {Case{"without OK, after the delay", false, false, 30}, Case{"OK tapped", true, true, 0},
                          Case{"OK shown, never tapped", true, false, 30}}) {
        SCOPED_TRACE(c.name);
        owner->calls.clear();
        auto workflow = make(BriefingWorkflowType::BriefingWorkflowTypeSocketSend);
        workflow->startTransferring();
        workflow->nextActivity();
        workflow->finishWithDelayConfirmButtonEnabed("Done", 30, c.confirm);
        EXPECT_TRUE(workflow->isCancelled());
        EXPECT_FALSE(workflow->hasActivityTimer());
        EXPECT_TRUE(screen->shown);
        EXPECT_FALSE(screen->spinning);
        EXPECT_EQ(screen->text, "Done");
        EXPECT_EQ(screen->button, c.confirm);
        if (c.tap) screen->confirm();
        advance(c.heardAfter > 0 ? 29 : 0);
        EXPECT_EQ(owner->calls.size(), c.tap ? 1u : 0u);
        advance(c.heardAfter > 0 ? 1 : 0);
        advance(60);
        ASSERT_EQ(owner->calls.size(), 1u);
        EXPECT_FALSE(owner->calls[0]);
        EXPECT_FALSE(screen->shown);
    }
}

TEST_F(BriefingWorkflow, TextsOfTheOverlay) {
    auto workflow = make(BriefingWorkflowType::BriefingWorkflowTypeSocketReceive);
    workflow->updateReceivingWithPercentage("10");
    EXPECT_EQ(screen->shows, 0);
    workflow->startReceivingWithPercentage("5");
    EXPECT_EQ(screen->text, "Receiving briefing data..\n5%");
    workflow->updateReceivingWithPercentage("42");
    EXPECT_EQ(screen->text, "Receiving briefing data..\n42%");
    workflow->setMessage("first");
    workflow->setMessage("second");
    EXPECT_EQ(screen->text, "second");
    EXPECT_EQ(workflow->message(), "second");
    // A cancel withdraws a pending close: the delegate never hears of it.
    workflow->finishWithDelayConfirmButtonEnabed("Done", 3, false);
    workflow->cancel();
    advance(10);
    EXPECT_TRUE(owner->calls.empty());
}

// The overlays on a window: one at a time, over whatever the root presents.
TEST_F(BriefingWorkflow, OverlaysTakeTurnsOverTheWindowAndDismissNothing) {
    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    auto root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto sheet = ui::AlertController::make("Sheet", "open", ui::AlertControllerStyle::Alert);
    root->presentViewController(sheet, false);
    base::RunLoop::main().runUntilIdle();

    auto host = CRWorkflowOverlayHost::make([window] { return window; });
    auto first = CRBriefingWorkflow::make(BriefingWorkflowType::BriefingWorkflowTypeSocketSend, host->factory());
    auto second = CRBriefingWorkflow::make(BriefingWorkflowType::BriefingWorkflowTypeSocketReceive, host->factory());
    first->setDelegate(owner);
    first->startTransferring();
    second->startReceiving();
    ASSERT_TRUE(host->current());
    EXPECT_EQ(host->current()->text(), "Transferring briefing data..");
    EXPECT_TRUE(host->current()->isOnScreen());
    EXPECT_EQ(host->waiting(), 1u);
    EXPECT_EQ(root->presentedViewController(), sheet.get());

    first->finishWithDelayConfirmButtonEnabed("Sent", 30, true);
    auto* shown = host->current();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isButtonShown());
    EXPECT_FALSE(shown->isSpinning());
    shown->tapConfirm();
    EXPECT_EQ(owner->calls.size(), 1u);
    ASSERT_TRUE(host->current());
    EXPECT_EQ(host->current()->text(), "Receiving briefing data..");
    second->cancel();
    EXPECT_EQ(host->current(), nullptr);
    EXPECT_EQ(root->presentedViewController(), sheet.get());
    advance(60);
    EXPECT_EQ(owner->calls.size(), 1u);
}

// A question waits while the root presents something and is asked once the
// screen is free; nothing on screen is dismissed for it.
TEST_F(BriefingWorkflow, HandoverQuestionsWaitTheirTurn) {
    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    auto root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto sheet = ui::AlertController::make("Sheet", "open", ui::AlertControllerStyle::Alert);
    root->presentViewController(sheet, false);
    base::RunLoop::main().runUntilIdle();

    auto prompts = CRHandoverAlertPrompts::make([window] { return window; });
    std::vector<bool> answers;
    for (int i = 0; i < 2; ++i) {
        prompts->askToHandOver("Transferring active briefing", "Device B wants it", "Hand over", "Refuse",
                               [&answers](bool handOver) { answers.push_back(handOver); });
    }
    advance(5);
    EXPECT_EQ(root->presentedViewController(), sheet.get());
    EXPECT_EQ(prompts->waiting(), 2u);

    root->dismissViewController(false);
    advance(1);
    auto* asked = dynamic_cast<ui::AlertController*>(root->presentedViewController());
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->message(), "Device B wants it");
    ASSERT_TRUE(asked->pickAction("Hand over"));
    advance(1);
    auto* second = dynamic_cast<ui::AlertController*>(root->presentedViewController());
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->pickAction("Refuse"));
    advance(1);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(prompts->waiting(), 0u);
}

// A question taken down leaves the screen (or the queue, unseen), its answer
// never called, and the next one is asked; nothing else on screen goes.
TEST_F(BriefingWorkflow, AHandoverQuestionTakenDownLeavesTheScreen) {
    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    auto root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto prompts = CRHandoverAlertPrompts::make([window] { return window; });
    std::vector<std::string> answers;
    for (const std::string tag : {"first", "second", "third"})
        prompts->askToHandOverTagged(tag, "Briefing transfer", tag + " wants it", "Accept", "Refuse",
                                     [&answers, tag](bool take) { answers.push_back(tag + (take ? " yes" : " no")); });
    advance(1);
    auto* shown = dynamic_cast<ui::AlertController*>(root->presentedViewController());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->message(), "first wants it");

    prompts->withdrawQuestion("second"); // waiting: never shown
    prompts->withdrawQuestion("nobody's");
    EXPECT_EQ(root->presentedViewController(), shown);
    prompts->withdrawQuestion("first"); // showing: dismissed
    advance(1);
    auto* next = dynamic_cast<ui::AlertController*>(root->presentedViewController());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->message(), "third wants it");
    ASSERT_TRUE(next->pickAction("Accept"));
    advance(1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(answers, (std::vector<std::string>{"third yes"}));
    EXPECT_EQ(prompts->waiting(), 0u);
}

} // namespace
} // namespace corvane
