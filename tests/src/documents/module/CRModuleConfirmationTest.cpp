/*
 * Checks the two ways the confirmation module asks for attention: an alert for overdue documents
 * and a badge on its tab. The fixture stands in for the rest of the app, with fake neighbour
 * modules looked up by name and lists that record alerts and tab switches instead of performing
 * them. Tests fill the folders, save, make a module through create, and then call it directly or
 * post the notifications it reacts to. An alert counts as open until its button handler or its
 * dismissed callback runs, so tests have to finish one before they expect the next.
 */
#include "documents/module/CRModuleConfirmation.h"
#include "core/services/CoreDataQueries.h"
#include "src/documents/module/LibraryModuleTestSupport.h"
#include "support/MissingMembers.h"
#include "ui/Application.h"

namespace corvane::testing {
namespace {

// Keeps the callbacks with the texts, so that a test can press the button or dismiss the alert
// when it chooses.
struct ShownAlert {
    std::string title;
    std::string message;
    std::vector<CRModuleConfirmation::AlertAction> actions;
    std::function<void()> dismissed;
};

class CRModuleConfirmationTest : public LibraryModuleFixture {
protected:
    void SetUp() override {
        LibraryModuleFixture::SetUp();
        prefs->setMemoFolderName(std::string("Memos"));
        notices = makeFolder("Notices", true);
        memos = makeFolder("Memos", false, std::string("Memos"));
        manuals = makeFolder("Manuals");
        // The fakes start enabled, and a test turns them off to take a tab away. The module under
        // test is not in this map, though makeModule gives it the name moduleConfirmation too.
        for (const char* name : {"moduleNotices", "moduleMemo", "moduleConfirmation"}) {
            auto module = std::make_shared<FakeModule>(false);
            module->setName(name);
            module->setIsEnabled(true);
            others[name] = module;
        }
    }
    CRModuleConfirmation::Services services() {
        CRModuleConfirmation::Services services;
        services.persistency = persistency.get();
        services.synchronization = engine;
        services.moduleByName = [this](const std::string& name) -> std::shared_ptr<CRModule> {
            // Looked up with find, because others[name] would add an empty entry for an unknown
            // name.
            auto it = others.find(name);
            return it == others.end() ? nullptr : it->second;
        };
        services.themeColor = [](const std::string& name) -> std::optional<ui::Color> {
            if (name == "errorColor") return ui::Color::rgb(1, 0, 0);
            return std::nullopt;
        };
        services.showAlert = [this](const std::string& title, const std::string& message,
                                    std::vector<CRModuleConfirmation::AlertAction> actions,
                                    std::function<void()> dismissed) {
            alerts.push_back({title, message, std::move(actions), std::move(dismissed)});
        };
        services.switchToModuleTab = [this](const std::string& name) { switchedTo.push_back(name); };
        return services;
    }
    // Each call gives a module with no open alert of its own, but they all record into the same
    // alerts and switchedTo. A test that makes several and counts alerts has to clear these lists
    // in between.
    std::shared_ptr<CRModuleConfirmation> makeModule() {
        auto made = CRModuleConfirmation::create(*prefs, services());
        if (!made) ADD_FAILURE() << made.error().localizedDescription();
        auto module = made ? *made : nullptr;
        module->setName("moduleConfirmation");
        module->setIsEnabled(true);
        return module;
    }
    // Overdue documents carry a negative deadline value; those made by awaiting have no deadline
    // and must not raise the warning.
    void overdue(Folder* folder, int count) {
        for (int i = 0; i < count; ++i) makeDocument(folder, true, -1.0);
    }
    void awaiting(Folder* folder, int count) {
        for (int i = 0; i < count; ++i) makeDocument(folder, true, std::nullopt, true);
    }

    Folder* notices = nullptr;
    Folder* memos = nullptr;
    Folder* manuals = nullptr;
    std::map<std::string, std::shared_ptr<FakeModule>> others;
    std::vector<ShownAlert> alerts;
    std::vector<std::string> switchedTo;
};

// The 3 serves two cases: three overdue documents alone, and two documents with one notice, which
// are added up.
const char* kDocumentsMessage =
    "Number of Documents which have exceeded the confirmation deadline: 3. Please read and confirm immediately";

// A module the start-up forgot a service of is refused, naming it; the
// badge may keep the platform's colour.
TEST_F(CRModuleConfirmationTest, AMissingServiceIsAnErrorNamingIt) {
    using Services = CRModuleConfirmation::Services;
    expectEachMissingMemberNamed<Services>(services(),
                                           {{"persistency", [](Services& s) { s.persistency = nullptr; }},
                                            {"synchronization", [](Services& s) { s.synchronization = nullptr; }},
                                            {"moduleByName", [](Services& s) { s.moduleByName = nullptr; }},
                                            {"showAlert", [](Services& s) { s.showAlert = nullptr; }},
                                            {"switchToModuleTab", [](Services& s) { s.switchToModuleTab = nullptr; }}},
                                           [this](Services s) {
                                               // Cleared in every attempt, yet the error has to
                                               // name the other service, so a lacking colour must
                                               // not be reported in its place.
                                               s.themeColor = nullptr;
                                               return CRModuleConfirmation::create(*prefs, std::move(s));
                                           });
}

// Each case makes one alert and then closes it the way a user could: by its button where a tab is
// offered, by dismissal where none is. Both ways must reset isShowingConfirmationAlert, or the
// module would hold back later alerts.
TEST_F(CRModuleConfirmationTest, TheOverdueAlertNamesWhatIsOverdueAndOffersItsTab) {
    struct Case {
        const char* name;
        int notices, memos, documents;
        std::string message;
        // Empty when the alert offers no button, as for a mix of documents and notices.
        std::optional<std::string> target;
    };
    const std::vector<Case> cases = {
        {"documents and a notice: the documents message, no navigation", 1, 0, 2, kDocumentsMessage, std::nullopt},
        {"documents alone: the confirmations tab", 0, 0, 3, kDocumentsMessage, "moduleConfirmation"},
        {"notices alone", 2, 0, 0,
         "Number of Notices which have exceeded the confirmation deadline: 2. Please read and confirm immediately",
         "moduleNotices"},
        {"crew memos alone", 0, 1, 0,
         "Number of Crew memos which have exceeded the confirmation deadline: 1. Please read and confirm immediately",
         "moduleMemo"},
    };
    for (const auto& c : cases) {
        coredata::CoreDataQueries::deleteAllObjectsForEntityAndContext(CREntityNames::kDocument, *context);
        overdue(notices, c.notices);
        overdue(memos, c.memos);
        overdue(manuals, c.documents);
        awaiting(manuals, 2); // not overdue: never in the alert
        save();
        // The checks below expect exactly one alert and one tab switch, so records of the case
        // before must go.
        alerts.clear();
        switchedTo.clear();
        auto module = makeModule();
        module->checkForExpiredConfirmationsAndShowAlert();
        // Stops the test on failure, since alerts[0] is read next.
        ASSERT_EQ(alerts.size(), 1u) << c.name;
        EXPECT_EQ(alerts[0].title, "Confirmation Required") << c.name;
        EXPECT_EQ(alerts[0].message, c.message) << c.name;
        EXPECT_TRUE(module->isShowingConfirmationAlert());
        if (c.target) {
            ASSERT_EQ(alerts[0].actions.size(), 1u) << c.name;
            EXPECT_EQ(alerts[0].actions[0].title, "Confirm");
            alerts[0].actions[0].handler();
            EXPECT_EQ(switchedTo, std::vector<std::string>{*c.target}) << c.name;
        } else {
            EXPECT_TRUE(alerts[0].actions.empty()) << c.name;
            alerts[0].dismissed();
        }
        EXPECT_FALSE(module->isShowingConfirmationAlert()) << c.name << ": the button forgets the alert";
    }
}

TEST_F(CRModuleConfirmationTest, OneAlertAtATimeAndNoneOnATestDevice) {
    overdue(manuals, 1);
    save();
    auto module = makeModule();
    // The set-up comes before the posts, because this test reaches the module through
    // notifications and the engine's state, not by calling the check itself.
    module->setupModuleWithAppUpdateState(0);
    auto& center = base::NotificationCenter::defaultCenter();
    center.post(ui::Application::kDidBecomeActiveNotification);
    center.post(ui::Application::kDidBecomeActiveNotification);
    EXPECT_EQ(alerts.size(), 1u) << "the first alert is still open";
    // Pressing the button closes the first alert; left open, it would hold back the one expected
    // after the synchronisation.
    alerts[0].actions.at(0).handler();
    // The end of a synchronisation checks again.
    engine->setSyncState(CRSynchronizationManager::Running);
    engine->setSyncState(CRSynchronizationManager::Finished);
    // Lets the work that the state changes queued run before the alerts are counted.
    drainMainQueue();
    EXPECT_EQ(alerts.size(), 2u);
    // The second alert is closed as well, so that only the test device setting can explain why no
    // third one follows.
    alerts[1].actions.at(0).handler();

    prefs->setIsTesting(true);
    // Emptied so that the warning read below must come from the next post.
    module->setBadgeValue(std::nullopt);
    center.post(ui::Application::kDidBecomeActiveNotification);
    EXPECT_EQ(alerts.size(), 2u) << "a test device shows no overdue alert";
    EXPECT_EQ(module->badgeValue(), "WARNING") << "but its badge still warns";
}

TEST_F(CRModuleConfirmationTest, TheBadgeWarnsOfOverdueDocumentsElseCountsWhatAwaitsConfirmation) {
    struct Case {
        const char* name;
        int overdueDocuments, overdueMemos, awaitingDocuments, awaitingNotices, awaitingMemos;
        // Whether the notices and memo tabs are on; a folder whose tab is off is counted by this
        // module instead.
        bool noticesModule, memoModule;
        std::optional<std::string> badge;
    };
    // Two waiting documents and one waiting notice give "2" with the notices tab on and "3" with
    // it off. Two overdue memos do not warn while the memo tab is on, so one waiting document
    // shows as "1"; with that tab off, a single overdue memo gives "WARNING".
    const std::vector<Case> cases = {
        {"notices have their own tab", 0, 0, 2, 1, 0, true, false, "2"},
        {"without the notices tab they count here", 0, 0, 2, 1, 0, false, false, "3"},
        {"an overdue document warns", 1, 0, 2, 0, 0, true, false, "WARNING"},
        {"overdue memos belong to the memo tab", 0, 2, 1, 0, 1, true, true, "1"},
        {"without the memo tab overdue memos warn here", 0, 1, 0, 0, 0, true, false, "WARNING"},
        {"nothing awaits", 0, 0, 0, 0, 0, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        coredata::CoreDataQueries::deleteAllObjectsForEntityAndContext(CREntityNames::kDocument, *context);
        overdue(manuals, c.overdueDocuments);
        overdue(memos, c.overdueMemos);
        awaiting(manuals, c.awaitingDocuments);
        awaiting(notices, c.awaitingNotices);
        awaiting(memos, c.awaitingMemos);
        save();
        // The fakes live through all the cases, so both switches are set each time.
        others["moduleNotices"]->setIsEnabled(c.noticesModule);
        others["moduleMemo"]->setIsEnabled(c.memoModule);
        auto module = makeModule();
        // The marker shows that the last case really clears the badge and does not just find it
        // empty.
        module->setBadgeValue(std::string("stale"));
        module->updateBadge();
        // Read straight after updateBadge without running the main queue, so the module has to set
        // its badge within the call.
        EXPECT_EQ(module->badgeValue(), c.badge) << c.name;
        EXPECT_EQ(module->badgeColor(), ui::Color::rgb(1, 0, 0)) << c.name;
    }
    auto off = makeModule();
    off->setIsEnabled(false);
    off->updateBadge();
    EXPECT_FALSE(off->badgeValue());
}

} // namespace
} // namespace corvane::testing
