/*
 * Tests the device link in three parts: the nearby list alone, the sheet and table that show it,
 * and the prompts that put questions to the user. The list is given its times as arguments, so its
 * ageing needs no clock. The screens run on a manual clock and fake links: a test sends an event
 * or announces a device, advances the clock, and reads the labels, the rows or the calls the links
 * recorded. Whether a link counts as connected is read from flags on the fake links, so a test
 * sets those before it sends the matching event.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeDeviceLinks.h"
#include "base/Clock.h"
#include "transfer/devices/CRDeviceConnectionTableViewController.h"
#include "transfer/devices/CRDeviceConnectionViewController.h"
#include "transfer/devices/CRDeviceLinkPrompts.h"
#include "transfer/devices/CRNearbyDeviceList.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

// The device-link screens as a crew member uses them, over fake links: the
// nearby list of both transports, choosing a device, a failed connection,
// the connection report and the sheet closing itself.

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Keeps the order of the rows, so one comparison checks both which devices are listed and how they
// are sorted.
std::vector<std::string> names(const CRNearbyDeviceList& list) {
    std::vector<std::string> out;
    for (const auto& row : list.rows()) out.push_back(row.device.displayName);
    return out;
}

// The key is used for two members in a row, ahead of the display name.
CRNearbyDevice peer(const std::string& key, const std::string& name) {
    return {InterDeviceType::multipeer, key, key, name};
}

// Times are offsets from one start value. A device found over UDP stays for 5 seconds after it was
// last heard, while multipeer devices are those passed to the latest refresh.
TEST(CRNearbyDeviceListTest, MergesBothTransportsByNameAndForgetsSilentDevices) {
    CRNearbyDeviceList list;
    const base::MonoTime start{};
    list.heard("10.0.0.2", "beta", start);
    list.heard("10.0.0.3", "alpha2", start);
    list.heard("10.0.0.3", "renamed", start + 1s); // the first name stays
    list.refresh({peer("77", "Alpha"), peer("10.0.0.2", "Beta peer")}, true, true, start + 2s);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Alpha", "alpha2", "Beta peer"}))
        << "sorted ignoring case; a multipeer entry wins over a UDP one under the same key";
    // Row 1 is "alpha2": its type shows that UDP and multipeer devices are sorted into one list
    // and not grouped by transport.
    EXPECT_EQ(list.rows()[1].device.type, InterDeviceType::udp);
    // "beta" was heard at 0 and is hidden by the peer; "alpha2" at 1 s: at
    // 6.5 s both are more than 5 s old and gone for good.
    list.heard("10.0.0.4", "gamma", start + 4s);
    // "gamma" was heard at 4 s and is 2.5 s old at 6.5 s, so it stays. "alpha2", last heard at 1
    // s, is 5.5 s old. The peers vanish at once, because this refresh passes none.
    list.refresh({}, true, true, start + 6500ms);
    EXPECT_EQ(names(list), (std::vector<std::string>{"gamma"}));
    // At 9.5 s "gamma" is 5.5 s old and goes as well.
    list.refresh({}, true, true, start + 9500ms);
    EXPECT_TRUE(list.rows().empty());
    // With both settings off the list stays empty.
    list.heard("10.0.0.5", "delta", start + 9s);
    // "delta" was heard at this very moment and the peer is in the list passed in, so nothing but
    // the two settings can keep them out.
    list.refresh({peer("1", "Alpha")}, false, false, start + 9s);
    EXPECT_TRUE(list.rows().empty());
}

// A choice locks the list until it ends. A UDP choice is ended by a failure under its key, a
// multipeer choice by a state report under its name.
TEST(CRNearbyDeviceListTest, OneDeviceConnectsAtATimeAndAFailureEndsTheChoice) {
    CRNearbyDeviceList list;
    const base::MonoTime now{};
    list.heard("10.0.0.2", "Bravo", now);
    list.refresh({peer("7", "Alpha")}, true, true, now);
    // Sorted by name, "Alpha" is row 0 and "Bravo" row 1, so this picks the UDP device.
    auto chosen = list.choose(1);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->key, "10.0.0.2");
    EXPECT_FALSE(list.choose(0)) << "no second choice while one connects";
    EXPECT_TRUE(list.rows()[1].connecting);
    EXPECT_FALSE(list.rows()[0].enabled);
    // A peer of another name changes nothing; the failure of the chosen one ends it.
    list.peerStateChanged("Bravo", 0);
    EXPECT_TRUE(list.isConnecting()) << "a multipeer report does not end a UDP choice";
    // Matches the chosen device by key, while the message is built from its display name with the
    // reason added behind it.
    list.connectFailed("10.0.0.2", "The device did not answer.");
    EXPECT_FALSE(list.isConnecting());
    EXPECT_EQ(list.failure(), "Could not connect to Bravo. The device did not answer.");
    EXPECT_TRUE(list.rows()[0].enabled && list.rows()[1].enabled);
    // A multipeer peer: connecting (1) keeps the choice, connected (2) ends it without failure.
    ASSERT_TRUE(list.choose(0));
    list.peerStateChanged("Alpha", 1);
    EXPECT_TRUE(list.isConnecting());
    list.peerStateChanged("Alpha", 2);
    EXPECT_FALSE(list.isConnecting());
    // The text of Bravo's failure is gone by now: an old failure must not outlast a new attempt
    // that succeeded.
    EXPECT_TRUE(list.failure().empty());
    ASSERT_TRUE(list.choose(0));
    list.peerStateChanged("Alpha", 0);
    // State 0 ends the choice as a failure. The report brings no reason, so the message stops
    // after the name.
    EXPECT_EQ(list.failure(), "Could not connect to Alpha.");
    // The list has two rows and nothing is connecting, so it is the row number alone that refuses
    // this choice.
    EXPECT_FALSE(list.choose(5)) << "no row there";
}

// Gives each test a fresh application with one window and an empty root controller to present
// from. The manual clock is the first member, so it is in place before the others are made and
// outlives them.
class DeviceScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1366, 1024));
        m_root = std::make_shared<ui::ViewController>();
        m_window->setRootViewController(m_root);
        m_window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Runs what is still queued while the window exists; the reset comes after the window is
        // gone.
        ui::runMainLoopUntilIdle();
        m_window.reset();
        ui::Application::shared().resetForTests();
    }
    // Moving the clock makes timers due, but they fire when the main loop runs, so both steps
    // belong together. The whole span passes in one jump.
    void advance(base::Duration by) {
        m_clock.clock().advance(by);
        ui::runMainLoopUntilIdle();
    }
    std::shared_ptr<CRDeviceConnectionViewController> openSheet() {
        auto sheet = std::make_shared<CRDeviceConnectionViewController>(m_links, nullptr);
        sheet->showFrom(*m_root);
        // Records each report to the owner in order, so a test can check both the values and how
        // many came. It is set after showFrom but before the loop runs, ahead of any event the
        // tests send.
        sheet->setConnectionEstablish([this](bool ok) { m_told.push_back(ok); });
        ui::runMainLoopUntilIdle();
        return sheet;
    }
    // Builds the event without sending it. The id tells connections apart: the same id twice is
    // one connection reported again.
    CRDeviceLinkEvent established(std::uint64_t id, const std::string& name) {
        CRDeviceLinkEvent event;
        event.kind = CRDeviceLinkEvent::Kind::linkEstablished;
        event.connectionID = id;
        event.displayName = name;
        return event;
    }

    base::ScopedManualClock m_clock;
    std::shared_ptr<FakeDeviceLinks> m_links = std::make_shared<FakeDeviceLinks>();
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::ViewController> m_root;
    std::vector<bool> m_told;
};

TEST_F(DeviceScreensTest, TheListShowsWhatIsFoundAndATapConnectsOnThatTransport) {
    auto sheet = openSheet();
    auto list = sheet->udpTableViewController();
    ASSERT_TRUE(list);
    EXPECT_EQ(m_links->calls, (std::vector<std::string>{"startBrowsing", "startListening"}));
    auto& table = *list->tableView();
    EXPECT_EQ(list->tableViewNumberOfRowsInSection(table, 0), 0);
    auto message = std::dynamic_pointer_cast<ui::Label>(table.tableHeaderView());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), "No device found yet. Looking for devices...");
    // Found devices show at the next refresh, every 2 seconds.
    m_links->peers = {peer("42", "Tablet Charlie")};
    m_links->announce("10.0.0.9", "Tablet Alpha");
    // Both devices are known to the links already, but the table shows nothing until the refresh
    // timer fires.
    EXPECT_EQ(list->tableViewNumberOfRowsInSection(table, 0), 0);
    advance(2s);
    ASSERT_EQ(list->tableViewNumberOfRowsInSection(table, 0), 2);
    EXPECT_FALSE(table.tableHeaderView());
    // Sorting by name puts the UDP device first, although it was found after the peer. Row 0 is
    // therefore UDP and row 1 multipeer, which the two connects further down rely on.
    EXPECT_EQ(list->tableViewCellForRowAtIndexPath(table, {0, 0})->textLabel().text(), "Tablet Alpha");
    list->tableViewDidSelectRowAtIndexPath(table, {0, 0});
    ASSERT_EQ(m_links->connects.size(), 1u);
    EXPECT_EQ(m_links->connects[0].type, InterDeviceType::udp);
    EXPECT_EQ(m_links->connects[0].address, "10.0.0.9");
    auto connecting = list->tableViewCellForRowAtIndexPath(table, {0, 0});
    EXPECT_TRUE(connecting->accessoryView()) << "the chosen row spins";
    auto other = list->tableViewCellForRowAtIndexPath(table, {0, 1});
    EXPECT_FALSE(other->isUserInteractionEnabled()) << "the others cannot be chosen meanwhile";
    // Calling the delegate method directly gets past the cell's disabled interaction, so the
    // controller itself has to refuse the second choice.
    list->tableViewDidSelectRowAtIndexPath(table, {0, 1});
    EXPECT_EQ(m_links->connects.size(), 1u);
    // The connection fails: the sheet says so, and another device can be chosen.
    CRDeviceLinkEvent failed;
    failed.kind = CRDeviceLinkEvent::Kind::connectFailed;
    // The event names the device by key alone; the sheet's message takes "Tablet Alpha" from the
    // chosen row.
    failed.key = "10.0.0.9";
    failed.reason = "The device did not answer.";
    m_links->send(failed);
    EXPECT_EQ(sheet->reportLabel().text(), "Could not connect to Tablet Alpha. The device did not answer.");
    EXPECT_FALSE(sheet->isConnected());
    list->tableViewDidSelectRowAtIndexPath(table, {0, 1});
    ASSERT_EQ(m_links->connects.size(), 2u);
    // The same tap that was refused a moment ago now connects, over the transport the row came
    // from.
    EXPECT_EQ(m_links->connects[1].type, InterDeviceType::multipeer);
    EXPECT_EQ(m_links->connects[1].key, "42");
}

TEST_F(DeviceScreensTest, TheRefreshRunsOnlyWhileShownAndOneTimerAtATime) {
    auto shared = std::make_shared<CRDeviceConnectionTableViewController>(m_links, nullptr);
    const auto& list = *shared;
    m_root->addChild(shared);
    shared->view();
    shared->viewWillAppear(false);
    // Appearing a second time without disappearing in between must not start another timer; the
    // single viewWillDisappear further down has to be enough to stop refreshing.
    shared->viewWillAppear(false);
    EXPECT_TRUE(list.isRefreshing());
    m_links->announce("10.0.0.1", "Alpha");
    advance(2s);
    EXPECT_EQ(list.devices().rows().size(), 1u);
    shared->viewWillDisappear(false);
    EXPECT_FALSE(list.isRefreshing());
    EXPECT_EQ(m_links->calls.back(), "stopBrowsing");
    m_links->announce("10.0.0.2", "Bravo");
    advance(4s);
    EXPECT_EQ(list.devices().rows().size(), 1u) << "no refresh while hidden";
    shared->removeFromParent();
}

TEST_F(DeviceScreensTest, AConnectionIsReportedOnceAndTheSheetClosesASecondLater) {
    // The event alone does not count as a connection; the links must also say that TCP is
    // connected.
    m_links->tcpConnected = true;
    auto sheet = openSheet();
    m_links->send(established(1, "Alpha"));
    EXPECT_EQ(sheet->reportLabel().text(), "Connected to Alpha");
    EXPECT_TRUE(sheet->udpTableView().isHidden());
    // Once connected, the sheet lets go of the list controller, so choosing and refreshing end
    // with it.
    EXPECT_FALSE(sheet->udpTableViewController());
    EXPECT_TRUE(sheet->activityIndicator().isHidden());
    EXPECT_TRUE(sheet->commentLabel().isHidden());
    // The same connection reported again tells the owner nothing more.
    m_links->send(established(1, "Alpha"));
    // One entry after two events: the repeated id 1 was recognised.
    EXPECT_EQ(m_told, std::vector<bool>{true});
    advance(500ms);
    EXPECT_TRUE(m_root->presentedViewController()) << "still shown half a second later";
    // 500 ms and 600 ms make 1.1 s, just past the one-second delay.
    advance(600ms);
    EXPECT_FALSE(m_root->presentedViewController());
    // Closed: later reports reach nobody.
    m_links->send(established(2, "Bravo"));
    // The event with id 2 is a new connection, so it is the closed sheet, not the check for
    // repeats, that keeps the count at 1.
    EXPECT_EQ(m_told.size(), 1u);
}

// An event is checked against the state of the links: without a connected link behind it, the
// report stays empty and the owner hears nothing.
TEST_F(DeviceScreensTest, AnUnacceptedLinkOrAnotherPeersStateIsNotAConnection) {
    auto sheet = openSheet();
    m_links->send(established(1, "Alpha")); // the link is not accepted yet
    CRDeviceLinkEvent connecting;
    connecting.kind = CRDeviceLinkEvent::Kind::peerStateChanged;
    connecting.key = "7";
    connecting.peerState = 1;
    m_links->send(connecting);
    EXPECT_TRUE(m_told.empty());
    EXPECT_EQ(sheet->reportLabel().text(), "");
    // Any multipeer peer connected shows the plain report.
    m_links->peerConnected = true;
    // The same event is used again with state 2 in place of 1, this time with the links' flag set.
    // It carries a key but no display name, so the report is "Connected" without a name.
    connecting.peerState = 2;
    m_links->send(connecting);
    EXPECT_EQ(sheet->reportLabel().text(), "Connected");
    EXPECT_EQ(m_told, std::vector<bool>{true});
}

// Announcing resumes when TCP is in use and no link was made. With a link there is no need to be
// found, and without TCP the sheet did not start listening either.
TEST_F(DeviceScreensTest, ClosingWithoutALinkAnnouncesThisDeviceAgain) {
    struct Case {
        bool tcp;
        bool linked;
        std::vector<std::string> calls;
    };
    // Browsing stops with the sheet and again as its list goes.
    for (const auto& c : {Case{true, false, {"startBrowsing", "startListening", "stopBrowsing", "stopBrowsing",
                                             "resumeAnnouncing"}},
                          Case{true, true, {"startBrowsing", "startListening", "stopBrowsing", "stopBrowsing"}},
                          Case{false, false, {"startBrowsing", "stopBrowsing", "stopBrowsing"}}}) {
        // New links for each case, so the recorded calls start empty and can be compared as a
        // whole.
        m_links = std::make_shared<FakeDeviceLinks>();
        m_links->tcp = c.tcp;
        m_links->tcpConnected = c.linked;
        auto sheet = openSheet();
        sheet->closeAction();
        ui::runMainLoopUntilIdle();
        EXPECT_EQ(m_links->calls, c.calls) << c.tcp << c.linked;
        EXPECT_FALSE(m_root->presentedViewController());
        // Closing by hand is not an outcome: the owner is told neither true nor false.
        EXPECT_TRUE(m_told.empty());
    }
}

TEST_F(DeviceScreensTest, TheSheetIsAFormSheetWithABlackBarAndOneCloseButton) {
    auto sheet = std::make_shared<CRDeviceConnectionViewController>(m_links, nullptr);
    auto navigation = sheet->showFrom(*m_root);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::FormSheet);
    EXPECT_EQ(navigation->preferredContentSize().width, 450);
    EXPECT_EQ(navigation->preferredContentSize().height, 350);
    EXPECT_EQ(navigation->navigationBar().barStyle(), ui::BarStyle::Black);
    EXPECT_EQ(sheet->title(), "Connection");
    ASSERT_EQ(sheet->navigationItem().rightBarButtonItems().size(), 1u);
    EXPECT_EQ(sheet->navigationItem().rightBarButtonItems()[0]->accessibilityIdentifier(), "connection.close");
    EXPECT_EQ(sheet->commentLabel().text(), "Select device:");
    EXPECT_TRUE(sheet->wifiSettingsButton().isHidden()) << "no settings to open: no dead button";
    int opened = 0;
    // The third argument is the action that opens the settings; having it is what makes the button
    // visible. This sheet is not presented, so view() is called to load its controls.
    auto withSettings = std::make_shared<CRDeviceConnectionViewController>(m_links, nullptr, [&] { ++opened; });
    withSettings->view();
    EXPECT_FALSE(withSettings->wifiSettingsButton().isHidden());
    withSettings->wifiSettingsButtonAction();
    EXPECT_EQ(opened, 1);
}

TEST_F(DeviceScreensTest, TheAutomaticCloseNeverTakesAwayAQuestionOverTheSheet) {
    m_links->tcpConnected = true;
    auto sheet = openSheet();
    auto* navigation = sheet->navigationController();
    ASSERT_TRUE(navigation);
    auto question = ui::AlertController::make("Connection request", "Bravo asks to connect.",
                                              ui::AlertControllerStyle::Alert);
    // The question is presented by the navigation controller that holds the sheet, so dismissing
    // the sheet from below would take the question along.
    navigation->presentViewController(question, false);
    ui::runMainLoopUntilIdle();
    m_links->send(established(3, "Bravo"));
    // Passes the one-second delay while the question is open; the close has to be put off, not
    // carried out.
    advance(1100ms);
    EXPECT_EQ(navigation->presentedViewController(), question.get()) << "the question stays";
    navigation->dismissViewController(false);
    ui::runMainLoopUntilIdle();
    // Nothing is sent again after the answer. The close that was put off must happen by itself,
    // within the next 1.1 s.
    advance(1100ms);
    EXPECT_FALSE(m_root->presentedViewController()) << "the sheet goes once the question is answered";
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

// Questions are shown one at a time over the topmost screen, and each callback is called once,
// with the button picked or with a refusal if the question is taken away.
TEST_F(DeviceScreensTest, QuestionsWaitTheirTurnAndEachAskerHearsOnce) {
    // The root is fetched through a function, so the prompts ask for it when they need it instead
    // of keeping the one they were made with.
    auto prompts = std::make_shared<CRDeviceLinkPrompts>([this] { return m_root; }, nullptr);
    // A sheet the app shows already: the questions come over it and leave it be.
    auto sheet = std::make_shared<ui::ViewController>();
    m_root->presentViewController(sheet, false);
    ui::runMainLoopUntilIdle();
    std::vector<std::string> heard;
    prompts->askToAcceptConnection("Connection request", "Alpha asks to connect.", "Accept", "Refuse",
                                   [&](bool yes) { heard.push_back(std::string("Alpha ") + (yes ? "yes" : "no")); });
    prompts->askToAcceptConnection("Connection request", "Bravo asks to connect.", "Accept", "Refuse",
                                   [&](bool yes) { heard.push_back(std::string("Bravo ") + (yes ? "yes" : "no")); });
    ui::runMainLoopUntilIdle();
    // The count covers the queue alone; the question on screen is not part of it.
    EXPECT_EQ(prompts->waiting(), 1u) << "the second waits behind the first";
    // The alert hangs on the sheet and not on the root, which shows that the prompts looked for
    // the topmost screen. The raw pointer is used only while this alert is up.
    auto* first = dynamic_cast<ui::AlertController*>(sheet->presentedViewController());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message(), "Alpha asks to connect.");
    ASSERT_TRUE(first->pickAction("Accept"));
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(heard, std::vector<std::string>{"Alpha yes"});
    // Answering the first question brings up the second without another call.
    auto* second = dynamic_cast<ui::AlertController*>(sheet->presentedViewController());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message(), "Bravo asks to connect.");
    // The sheet under it closes: the question goes with it and counts as refused.
    m_root->dismissViewController(false);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(heard, (std::vector<std::string>{"Alpha yes", "Bravo no"}));
    // A question closed from below must also free the place it held; otherwise later prompts would
    // wait for ever.
    EXPECT_FALSE(prompts->isShowing());
    EXPECT_EQ(prompts->waiting(), 0u);
    // An alert over the bare root; the root's own screens are untouched.
    prompts->showAlert("Error", "Cannot transfer data to other device.");
    ui::runMainLoopUntilIdle();
    // With the sheet gone the root is topmost again, so the alert is presented by the root itself.
    auto* alert = dynamic_cast<ui::AlertController*>(m_root->presentedViewController());
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->pickAction("OK"));
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(m_root->presentedViewController());
}

} // namespace
} // namespace corvane
