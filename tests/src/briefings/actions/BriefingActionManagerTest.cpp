/*
 * Drives the briefing action manager through activation, finalisation, role changes, hiding,
 * archiving and hand-over on a real store file, with fakes for the prompts, the server and the
 * finalisation steps. A typical test saves a briefing, builds a manager from the fixture's fields,
 * queues the answers to the expected questions and starts one action. The fakes call back at once
 * and delays are skipped, so the whole chain has finished when the call returns. Results are read
 * from the store, the counters and the completion's arguments. Fields that decide which services
 * exist must be set before the manager is built.
 */
#include "src/app/model/ModelTestSupport.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <optional>

#include "base/UserDefaults.h"
#include "briefings/actions/BriefingActionManager.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPreferences.h"
#include "store/StoreEngine.h"

using namespace corvane;

namespace {

// Answers every question in code: each confirmation takes the next queued
// answer (true: the action button), and everything shown is recorded.
class ScriptedPrompts : public BriefingPrompts {
public:
    // Used up from the front. An empty queue counts as a no, so a question the test didn't expect
    // cancels its action instead of confirming it.
    std::deque<bool> answers;
    std::vector<std::string> confirmations, alerts, loaderTexts;
    // Must be back at 0 when an action ends; a positive value means that a loader was left on
    // screen.
    int loaders = 0;  // shown minus hidden

    void confirm(const std::string& title, const std::string&, const std::string&, std::function<void()> cancelled,
                 Button action) override {
        confirmations.push_back(title);
        const bool yes = answers.empty() ? false : answers.front();
        if (!answers.empty()) answers.pop_front();
        if (yes) {
            if (action.handler) action.handler();
        } else if (cancelled) {
            cancelled();
        }
    }
    // Dismissed at once, so a chain that waits for the user to close an alert goes on within the
    // same call.
    void alert(const std::string& title, const std::string& message, std::function<void()> dismissed) override {
        alerts.push_back(title + ": " + message);
        if (dismissed) dismissed();
    }
    void showLoader(const std::string& text, bool) override {
        ++loaders;
        loaderTexts.push_back(text);
    }
    void updateLoader(const std::string& text, std::optional<double>) override { loaderTexts.push_back(text); }
    void hideLoader() override { --loaders; }
    bool shown(const std::string& part) const {
        for (const auto& text : loaderTexts)
            if (text.find(part) != std::string::npos) return true;
        return false;
    }
};

// Server that answers within the call. Activation succeeds; an upload reports progress once and
// then ends with uploadError, which is empty for success.
class FakeServer : public BriefingServerActions {
public:
    int activations = 0, uploads = 0;
    std::optional<base::Error> uploadError;
    std::function<void(const store::ObjectID&)> onUpload;
    void activate(const store::ObjectID&, Completion done) override {
        ++activations;
        done(std::nullopt);
    }
    void uploadFinalized(Upload upload, Progress progress, Completion done) override {
        ++uploads;
        progress(10, 10, 20);
        if (onUpload) onUpload(upload.briefingID);
        done(uploadError);
    }
};

// Finalisation steps that pass by default: the validation is fine and no signing is needed. A test
// changes the public fields to make one step fail.
class FakeSteps : public BriefingFinalizationSteps {
public:
    Validation validation{true, {}, std::nullopt};
    bool signing = false, signedOK = true, signCancelled = false;
    void validate(Briefing&, std::function<void(Validation)> done) override { done(validation); }
    bool needsSigning() override { return signing; }
    void sign(Briefing&, std::function<void(bool, bool)> done) override { done(signedOK, signCancelled); }
};

class BriefingActionManagerTest : public modeltest::StoreFixture {
public:
    void SetUp() override {
        StoreFixture::SetUp();
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        preferences->setIsOAuthEnabled(true);
        // Makes a finalisation go straight on to the upload; one test switches it off again.
        preferences->setBoolForKey(true, "uploadBriefingsImmediately");
    }

    // Builds a manager from the fixture's current fields. Pointers such as context, server, steps
    // and prompts are copied into it, so a test that replaces them must do so before calling this.
    // The counters, packError and peers are reached through the fixture whenever a service is
    // called, so they can still change later.
    std::shared_ptr<BriefingActionManager> manager() {
        BriefingActionManager::Services s;
        s.context = context;
        s.paths = paths;
        s.preferences = preferences.get();
        s.prompts = [p = prompts] { return p; };
        s.after = [](double, std::function<void()> block) { block(); };
        s.deviceName = [] { return std::string("iPad#test"); };
        s.server = server;
        s.finalization = steps;
        s.packForUpload = [this](Briefing& b) -> base::Result<BriefingServerActions::Upload> {
            ++packings;
            if (packError) return *packError;
            return BriefingServerActions::Upload{b.objectID(), (dir.path() / "workingDir.zip").string(), "F.eff"};
        };
        s.canSynchronize = [] { return true; };
        s.canSynchronizeState = [] { return std::int64_t(0); };
        s.setAutomatedUploadPaused = [this](bool paused) { pauses.push_back(paused); };
        s.synchronizeBriefings = [this] { ++synchronizations; };
        s.log = CRLogger::make(paths.corvaneLogsFolderPath(), [p = preferences.get()] { return CRLogger::deviceInfoFrom(*p); });
        s.connectedPeerCount = [this] { return peers; };
        // Left unset when tcp is empty, which is different from a source that reports false. The
        // function reads the field when called, so tcp must keep a value while this manager is in
        // use.
        if (tcp) s.tcpConnected = [this] { return *tcp; };
        s.transferBriefingToAllPeers = [this](Briefing&) { ++peerTransfers; };
        if (withHandOver) s.handOverActiveBriefing = [this](Briefing&) { ++handOvers; };
        if (peerSyncPeers) s.peerSyncPeerCount = [this] { return *peerSyncPeers; };
        auto made = BriefingActionManager::create(std::move(s));
        EXPECT_TRUE(made.ok());
        return made.ok() ? *made : nullptr;
    }

    // Saves a briefing and its description, linked both ways, so that actions can go from either
    // to the other and the store holds the starting state. The master flag sits on the
    // description, not on the briefing. The caller gets a plain pointer and doesn't free it.
    Briefing* briefing(const std::string& state, bool master = true) {
        auto* d = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        d->setCrID("crid-1");
        d->setIsMaster(master);
        auto* b = context->insertNewObject<Briefing>(Briefing::kEntityName);
        b->setCrID("crid-1");
        b->setDisplayName("LH400");
        b->setStateText(state);
        b->setLocalURL_("/pkg");
        b->setArincEFF(context->insertNewObject<ArincEFF>(ArincEFF::kEntityName));
        b->setBriefingDescription(d);
        d->setCurrentBriefing(b);
        EXPECT_TRUE(context->save().ok());
        return b;
    }

    // A store file of its own for one row of a table.
    void freshStore(const std::string& name) {
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(model);
        // Characters other than letters and digits become underscores, so "failover of a backup"
        // is stored in failover_of_a_backup.sqlite. Row names have to stay different after this,
        // or two rows of a table would share a file.
        std::string file = name;
        for (auto& c : file)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        ASSERT_TRUE(coordinator->addPersistentStore((dir.path() / (file + ".sqlite")).string()).ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
    }

    // Lets the store itself refuse: a trigger aborts each UPDATE on the briefing table, so the
    // save fails inside SQLite. The starting state has to be saved before this is called, since
    // changes to a stored briefing no longer go through.
    void refuseBriefingUpdates() {
        ASSERT_TRUE(context->engine()
                        ->execForTesting("CREATE TRIGGER refuse BEFORE UPDATE ON Z_Briefing "
                                         "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .ok());
    }

    // Reads the state from the reopened store and not from the object in memory, which may hold
    // changes that were never saved. Gives "gone" if the object isn't found, and an empty string
    // if it has no state.
    std::string storedState(Briefing* b) {
        auto again = reopened();
        auto found = again->existingObjectWithID(b->objectID());
        auto* stored = found ? dynamic_cast<Briefing*>(*found) : nullptr;
        return stored ? stored->stateText().value_or("") : "gone";
    }

    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<FakeSteps> steps = std::make_shared<FakeSteps>();
    std::optional<base::Error> packError;
    std::vector<bool> pauses;
    int packings = 0, synchronizations = 0, peerTransfers = 0;
    bool withHandOver = false;
    int peers = 1;
    std::optional<bool> tcp;
    std::optional<int> peerSyncPeers;
    int handOvers = 0;
};

// Keeps the last result and the number of calls, so a test can check that a completion ran exactly
// once. The handler points back to this object, which therefore has to outlive the action.
struct Outcome {
    int calls = 0;
    bool done = false, cancelled = false;
    CRBriefingActionManagerProtocol::Completion handler() {
        return [this](bool d, bool c) {
            ++calls;
            done = d;
            cancelled = c;
        };
    }
};

TEST_F(BriefingActionManagerTest, ServicesNameWhatIsMissing) {
    auto made = BriefingActionManager::create({});
    ASSERT_FALSE(made.ok());
    for (const char* name : {"context", "prompts", "server", "finalization", "packForUpload"})
        EXPECT_NE(made.error().localizedDescription().find(name), std::string::npos) << name;
}

TEST_F(BriefingActionManagerTest, ActivationSavesThenTellsHandlerServerAndPeers) {
    auto* b = briefing("1");
    auto m = manager();
    prompts->answers = {true};
    Outcome outcome;
    m->activateMasterBriefingWithCompletionHandler(*b, outcome.handler());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.done);
    // Activation takes state 1 to 2. Reading it from the store proves that it was saved, and not
    // just changed in memory.
    EXPECT_EQ(storedState(b), "2");
    EXPECT_EQ(b->stateChangedByUser(), std::optional<std::string>("iPad#test"));
    EXPECT_EQ(server->activations, 1);
    EXPECT_EQ(peerTransfers, 1);
    EXPECT_EQ(prompts->loaders, 0);
}

TEST_F(BriefingActionManagerTest, CancelledActivationChangesNothing) {
    auto* b = briefing("1");
    auto m = manager();
    prompts->answers = {false};
    Outcome outcome;
    m->activateSecondaryBriefingWithCompletionHandler(*b, outcome.handler());
    // Cancelling still calls the completion once, with cancelled set, so a caller can tell it from
    // a failed save, where both flags are false.
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(b->stateText(), std::optional<std::string>("1"));
    EXPECT_EQ(server->activations, 0);
}

TEST_F(BriefingActionManagerTest, FailedSaveOnActivationRollsBackAndMakesNoServerCall) {
    auto* b = briefing("1");
    auto m = manager();
    refuseBriefingUpdates();
    prompts->answers = {true};
    Outcome outcome;
    m->activateMasterBriefingWithCompletionHandler(*b, outcome.handler());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.done);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(server->activations, 0);
    EXPECT_EQ(peerTransfers, 0);
    // Both copies must be at 1: the rollback resets the object in memory, and the store never took
    // the new state.
    EXPECT_EQ(b->stateText(), std::optional<std::string>("1"));
    EXPECT_EQ(storedState(b), "1");
}

TEST_F(BriefingActionManagerTest, FinalisationUploadsAtOnceAndShowsFinishedOnlyOnSuccess) {
    auto* b = briefing("2");
    auto m = manager();
    prompts->answers = {true};
    Outcome outcome;
    m->finalizeBriefingWithCompletionHandler(*b, outcome.handler());
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(storedState(b), "5");
    EXPECT_EQ(packings, 1);
    EXPECT_EQ(server->uploads, 1);
    EXPECT_EQ(peerTransfers, 1);
    EXPECT_TRUE(prompts->shown("Finished briefing upload"));
    EXPECT_TRUE(prompts->alerts.empty());
    // The automated upload is paused while this one runs and resumed afterwards; without the
    // closing false it would stay paused.
    EXPECT_EQ(pauses, (std::vector<bool>{true, false}));
    EXPECT_EQ(prompts->loaders, 0);
}

// Each step of the chain fails in turn: the chain stops there, shows it,
// resumes the automated task and removes the loader.
TEST_F(BriefingActionManagerTest, EachFinalisationStepStopsTheChainAtItsFailure) {
    struct Row {
        const char* name;
        std::function<void(BriefingActionManagerTest&)> fail;
        std::string state;  // stored afterwards
        int packings, uploads, peers;
        bool done;
        bool alert;
    };
    // The expectations split at the save. A failure before or in it leaves state 2, tells no peer
    // and reports not done. A failure in packing or upload leaves state 5, one peer transfer and
    // done true, because the briefing is already finalised in the store.
    const std::vector<Row> rows = {
        {"validation",
         [](auto& t) { t.steps->validation = {false, "Fuel", std::nullopt}; },
         "2", 0, 0, 0, false, true},
        {"signing",
         [](auto& t) {
             t.steps->signing = true;
             t.steps->signedOK = false;
         },
         "2", 0, 0, 0, false, true},
        {"save", [](auto& t) { t.refuseBriefingUpdates(); }, "2", 0, 0, 0, false, true},
        {"packing", [](auto& t) { t.packError = base::Error("Zip", 5, "packing failed"); }, "5", 1, 0, 1, true, true},
        {"upload", [](auto& t) { t.server->uploadError = base::Error("Net", 500, "server error"); }, "5", 1, 1, 1, true,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        freshStore(row.name);
        prompts = std::make_shared<ScriptedPrompts>();
        server = std::make_shared<FakeServer>();
        steps = std::make_shared<FakeSteps>();
        packError.reset();
        pauses.clear();
        packings = peerTransfers = 0;
        auto* b = briefing("2");
        auto m = manager();
        // Comes after briefing(), since the save row blocks updates, and after the fakes are
        // replaced, so that the failure is set on the objects this manager holds.
        row.fail(*this);
        prompts->answers = {true};
        Outcome outcome;
        m->finalizeBriefingWithCompletionHandler(*b, outcome.handler());
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.done, row.done);
        EXPECT_EQ(storedState(b), row.state);
        EXPECT_EQ(packings, row.packings);
        EXPECT_EQ(server->uploads, row.uploads);
        EXPECT_EQ(peerTransfers, row.peers);
        EXPECT_EQ(!prompts->alerts.empty(), row.alert);
        EXPECT_FALSE(prompts->shown("Finished briefing upload"));
        EXPECT_EQ(prompts->loaders, 0);
        // Rows that fail before the upload may never pause the automated task; if it was paused,
        // the last call must be the one that resumes it.
        EXPECT_TRUE(pauses.empty() || pauses.back() == false);
        EXPECT_FALSE(m->isUploading());
    }
}

TEST_F(BriefingActionManagerTest, MissingInputsNameTheSection) {
    auto* b = briefing("2");
    auto m = manager();
    steps->validation = {false, "Fuel", std::nullopt};
    // No answer is queued and the completion is empty: the alert comes without a yes from the
    // user, and the action has to cope with having no handler.
    m->finalizeBriefingWithCompletionHandler(*b, {});
    ASSERT_EQ(prompts->alerts.size(), 1u);
    EXPECT_NE(prompts->alerts[0].find("Fuel"), std::string::npos);
    steps->validation = {false, "", std::nullopt};
    m->finalizeBriefingWithCompletionHandler(*b, {});
    ASSERT_EQ(prompts->alerts.size(), 2u);
    EXPECT_NE(prompts->alerts[1].find("not all the required fields are set"), std::string::npos);
}

TEST_F(BriefingActionManagerTest, WithoutImmediateUploadTheBriefingWaitsForTheNextSynchronisation) {
    preferences->setBoolForKey(false, "uploadBriefingsImmediately");
    auto* b = briefing("2");
    auto m = manager();
    prompts->answers = {true};
    m->finalizeBriefingWithCompletionHandler(*b, {});
    EXPECT_EQ(storedState(b), "5");
    EXPECT_EQ(server->uploads, 0);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(BriefingActionManagerTest, RoleChangesAskFirstAndLandInTheirStates) {
    struct Row {
        const char* name;
        std::string from;
        bool master;
        std::function<void(BriefingActionManager&, Briefing&)> act;
        std::string to;
        bool masterAfter;
    };
    // The master flag changes in just two rows: a backup in state 4 becomes master in state 2, and
    // a ready one in state 1 becomes master and stays in 1. A briefing in state 5 is left alone,
    // even with a yes waiting in the queue. Closing and reopening a copy are opposites, 4 to 6 and
    // 6 to 4.
    const std::vector<Row> rows = {
        {"roll back a copy", "3", false, [](auto& m, auto& b) { m.resetActivateBriefing(b); }, "1", false},
        {"failover of a backup", "4", false, [](auto& m, auto& b) { m.showMakeMasterDialogForBriefing(b); }, "2", true},
        {"failover of a ready one", "1", false, [](auto& m, auto& b) { m.showMakeMasterDialogForBriefing(b); }, "1",
         true},
        {"failover leaves a finalised one", "5", false,
         [](auto& m, auto& b) { m.showMakeMasterDialogForBriefing(b); }, "5", false},
        {"close a failover copy", "4", false, [](auto& m, auto& b) { m.finalizeBackupBriefing(b); }, "6", false},
        {"reopen a closed copy", "6", false, [](auto& m, auto& b) { m.rollbackFinalizeBackupForBriefing(b); }, "4",
         false},
        {"roll back a finalisation", "5", true, [](auto& m, auto& b) { m.resetFinalizedBriefing(b); }, "2", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        freshStore(row.name);
        prompts = std::make_shared<ScriptedPrompts>();
        auto* b = briefing(row.from, row.master);
        auto m = manager();
        prompts->answers = {true};
        row.act(*m, *b);
        EXPECT_EQ(storedState(b), row.to);
        EXPECT_EQ(b->briefingDescription()->isMaster().value_or(false), row.masterAfter);
    }
}

TEST_F(BriefingActionManagerTest, HidingAsksAndKeepsTheDescriptionOnCancel) {
    auto* b = briefing("0");
    auto m = manager();
    prompts->answers = {false};
    m->hideBriefingDescription(*b->briefingDescription());
    EXPECT_FALSE(b->briefingDescription()->isHidden().value_or(false));
    prompts->answers = {true};
    m->hideBriefingDescription(*b->briefingDescription());
    EXPECT_TRUE(b->briefingDescription()->isHidden().value_or(false));
    // The second call asks again rather than remembering the first no, hence two confirmations.
    EXPECT_EQ(prompts->confirmations.size(), 2u);
}

TEST_F(BriefingActionManagerTest, PullToRefreshSynchronisesTheBriefings) {
    auto m = manager();
    m->beginSynchronize();
    EXPECT_EQ(synchronizations, 1);
}

TEST_F(BriefingActionManagerTest, FinalisedByAnotherUserOffersToArchive) {
    auto* b = briefing("2");
    // The server status says finalised while the local state is still 2. The check notices the
    // difference and asks once, and a yes moves the briefing to state 7.
    b->setServerStatus("Finalized");
    ASSERT_TRUE(context->save().ok());
    auto m = manager();
    prompts->answers = {true};
    m->checkActiveBriefingVersion();
    ASSERT_EQ(prompts->confirmations.size(), 1u);
    EXPECT_EQ(storedState(b), "7");
}

// With a device link the sheet's transfer entries hand the active briefing
// over; a backup still sends copies to the peers.
TEST_F(BriefingActionManagerTest, TheTransferEntriesHandTheActiveBriefingOverTheLink) {
    withHandOver = true;
    auto* b = briefing("2");
    auto m = manager();
    EXPECT_TRUE(m->capabilities().deviceLinks);
    m->perform(BriefingAction::TransferActiveBriefing, *b);
    m->perform(BriefingAction::TransferActiveCopy, *b);
    // Both transfer entries use the hand-over, so it counts 2 while no copy goes to the peers; the
    // backup then adds one peer transfer and leaves the 2 unchanged.
    EXPECT_EQ(handOvers, 2);
    EXPECT_EQ(peerTransfers, 0);
    m->perform(BriefingAction::BackupOnOtherDevice, *b);
    EXPECT_EQ(peerTransfers, 1);
    EXPECT_EQ(handOvers, 2);
}

TEST_F(BriefingActionManagerTest, TheBackupEntryFollowsTheLinksThatAreUpNow) {
    struct Case {
        int peers;
        std::optional<bool> tcp;
        bool offered;
    };
    // Either link is enough: TCP up without peers offers the entry, and so does one peer with TCP
    // down. Having no TCP source counts the same as a source that says down.
    const Case cases[] = {{0, std::nullopt, false}, {0, false, false}, {0, true, true}, {1, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.peers) + (c.tcp ? (*c.tcp ? " tcp up" : " tcp down") : " no tcp source"));
        peers = c.peers;
        tcp = c.tcp;
        auto* b = briefing("2");
        auto m = manager();
        const auto actions = m->choicesForBriefing(*b, true).actions;
        EXPECT_EQ(std::count(actions.begin(), actions.end(), BriefingAction::BackupOnOtherDevice), c.offered ? 1 : 0);
        (void)context->deleteObject(b->briefingDescription());
        (void)context->deleteObject(b);
    }
}

TEST_F(BriefingActionManagerTest, ThePeerStoreOffersTheHandOverWhileItSeesADevice) {
    withHandOver = true;
    preferences->setDittoEnabled(true);
    struct Case {
        const char* what;
        std::optional<int> devices;
        bool offered;
    };
    const Case cases[] = {{"no peer store", std::nullopt, false},
                          {"peer sync sees none", 0, false},
                          {"peer sync sees one", 1, true}};
    peers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peerSyncPeers = c.devices;
        auto* b = briefing("2");
        auto m = manager();
        const auto actions = m->choicesForBriefing(*b, true).actions;
        EXPECT_EQ(std::count(actions.begin(), actions.end(), BriefingAction::TransferActiveBriefing), c.offered ? 1 : 0);
        (void)context->deleteObject(b->briefingDescription());
        (void)context->deleteObject(b);
    }
    preferences->setDittoEnabled(false);
    // The device links stay off as well: only the peer store is asked.
    preferences->setBoolForKey(false, "multiPeerModeEnabled");
    preferences->setBoolForKey(false, "tcpModeEnabled");
    // One device is seen, as in the last case above, so the missing entry comes from the settings
    // and not from the count.
    peerSyncPeers = 1;
    auto* b = briefing("2");
    const auto actions = manager()->choicesForBriefing(*b, true).actions;
    EXPECT_EQ(std::count(actions.begin(), actions.end(), BriefingAction::TransferActiveBriefing), 0)
        << "not while peer sync is off";
}

} // namespace
