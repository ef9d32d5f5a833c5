/*
 * Checks what the notices and memo modules put in their tab badges and what makes them refresh.
 * Each test fills the fixture's folders with documents, saves them, and then drives the modules
 * through updateBadge or syncStateDidChange. The result arrives through the main queue, so a
 * marker text goes into the badge first and the queue has to run before the badge is read. Modules
 * and tests share one set of preferences, which holds the memo folder's name and the last server
 * status.
 */
#include "documents/module/CRLibraryFolderModules.h"
#include "core/services/CoreDataQueries.h"
#include "server/CRServerStatus.h"
#include "src/documents/module/LibraryModuleTestSupport.h"

namespace corvane::testing {
namespace {

class CRLibraryFolderModulesTest : public LibraryModuleFixture {
protected:
    // The memo folder is made with the same text that the preference holds, so clearing the
    // preference leaves the memo module without a folder. Manuals belongs to neither module and
    // serves as the control: its documents must not show in either badge.
    void SetUp() override {
        LibraryModuleFixture::SetUp();
        prefs->setMemoFolderName(std::string("Memos"));
        notices = makeFolder("Notices", true);
        memos = makeFolder("Memos", false, std::string("Memos"));
        manuals = makeFolder("Manuals");
    }
    CRLibraryFolderModuleServices services() {
        CRLibraryFolderModuleServices s;
        s.persistency = persistency.get();
        s.synchronization = engine;
        // Only errorColor gets an answer, so the red that badgeOf expects stands for that name.
        s.themeColor = [](const std::string& name) -> std::optional<ui::Color> {
            if (name == "errorColor") return ui::Color::rgb(1, 0, 0);
            return std::nullopt;
        };
        return s;
    }
    template <class Module>
    std::shared_ptr<Module> make() {
        // Enabled here because a module that is off leaves its badge alone.
        auto module = std::make_shared<Module>(*prefs, services());
        module->setIsEnabled(true);
        return module;
    }
    // The badge after an update, once the main queue has run it.
    template <class Module>
    std::optional<std::string> badgeOf(Module& module) {
        // The marker tells an update that clears the badge from one that has not run yet; an empty
        // start would look the same in both cases.
        module.setBadgeValue(std::string("stale"));
        module.updateBadge();
        EXPECT_TRUE(runUntil([&] { return module.badgeValue() != std::optional<std::string>("stale"); }));
        EXPECT_EQ(module.badgeColor(), ui::Color::rgb(1, 0, 0));
        return module.badgeValue();
    }

    Folder* notices = nullptr;
    Folder* memos = nullptr;
    Folder* manuals = nullptr;
};

// Each module counts only its own folder's documents: overdue ones warn,
// waiting ones are counted, and else the server's count of new ones shows.
TEST_F(CRLibraryFolderModulesTest, EachBadgeCountsItsOwnFolder) {
    struct Case {
        const char* name;
        int overdueNotices, overdueMemos, awaitingNotices, awaitingMemos, awaitingManuals;
        std::int64_t newNotices, newMemos;
        std::optional<std::string> noticesBadge, memoBadge;
    };
    // Overdue goes before waiting, and waiting before the server's count. One overdue and two
    // waiting notices give "WARNING", not "2"; one waiting notice with 4 announced gives "1",
    // while the memos, with none waiting, show the announced "5".
    const std::vector<Case> cases = {
        {"nothing of their own", 0, 0, 0, 0, 3, 0, 0, std::nullopt, std::nullopt},
        {"waiting confirmations", 0, 0, 2, 1, 3, 0, 0, "2", "1"},
        {"an overdue one warns", 1, 0, 2, 1, 0, 0, 0, "WARNING", "1"},
        {"overdue memos warn on the memo tab", 0, 2, 0, 0, 0, 0, 0, std::nullopt, "WARNING"},
        {"the server announces new ones", 0, 0, 0, 0, 0, 4, 5, "4", "5"},
        {"waiting ones before the announcement", 0, 0, 1, 0, 0, 4, 5, "1", "5"},
    };
    for (const auto& c : cases) {
        // The folders stay and only the documents go, so each case counts from zero.
        coredata::CoreDataQueries::deleteAllObjectsForEntityAndContext(CREntityNames::kDocument, *context);
        for (int i = 0; i < c.overdueNotices; ++i) makeDocument(notices, true, -1.0);
        for (int i = 0; i < c.overdueMemos; ++i) makeDocument(memos, true, -1.0);
        for (int i = 0; i < c.awaitingNotices; ++i) makeDocument(notices, true, std::nullopt, true);
        for (int i = 0; i < c.awaitingMemos; ++i) makeDocument(memos, true, std::nullopt, true);
        for (int i = 0; i < c.awaitingManuals; ++i) makeDocument(manuals, true, std::nullopt, true);
        save();
        // Written for every case, zeros included, since the status lives in the shared preferences
        // and would otherwise carry over to the next case.
        CRServerStatus status;
        status.newContentNotices = c.newNotices;
        status.newContentCrewMemo = c.newMemos;
        CRServerStatus::setLastServerStatus(*prefs, status);
        auto noticesModule = make<CRModuleNotices>();
        auto memoModule = make<CRModuleMemo>();
        EXPECT_EQ(badgeOf(*noticesModule), c.noticesBadge) << c.name;
        EXPECT_EQ(badgeOf(*memoModule), c.memoBadge) << c.name;
    }
}

// A module that is off keeps its badge; without a memo folder named the memo
// badge is left as it was.
TEST_F(CRLibraryFolderModulesTest, AModuleOffOrWithoutItsFolderKeepsItsBadge) {
    makeDocument(notices, true, std::nullopt, true);
    makeDocument(memos, true, std::nullopt, true);
    save();
    auto noticesModule = make<CRModuleNotices>();
    auto memoModule = make<CRModuleMemo>();
    noticesModule->setIsEnabled(false);
    memoModule->setIsEnabled(false);
    for (auto* module : std::initializer_list<CRModuleBase*>{noticesModule.get(), memoModule.get()}) {
        module->setBadgeValue(std::string("kept"));
        module->updateBadge();
    }
    // With the module on again, the missing folder name is the only reason left for the badge to
    // stay.
    memoModule->setIsEnabled(true);
    prefs->setMemoFolderName(std::nullopt);
    memoModule->updateBadge();
    // An update still waiting in the queue would let the checks below pass too early.
    drainMainQueue();
    EXPECT_EQ(noticesModule->badgeValue(), std::optional<std::string>("kept"));
    EXPECT_EQ(memoModule->badgeValue(), std::optional<std::string>("kept"));
}

// The notices badge follows the end of a documents run, the memo badge its start.
TEST_F(CRLibraryFolderModulesTest, TheBadgesFollowTheDocumentRuns) {
    auto noticesModule = make<CRModuleNotices>();
    auto memoModule = make<CRModuleMemo>();
    noticesModule->setupModuleWithAppUpdateState(0);
    memoModule->setupModuleWithAppUpdateState(0);
    drainMainQueue();
    makeDocument(notices, true, std::nullopt, true);
    makeDocument(memos, true, std::nullopt, true);
    save();
    // What the set-up and the save queued has to run before the markers are set, or it could pass
    // for an answer to the first step.
    drainMainQueue();
    struct Step {
        std::int64_t from, to;
        bool noticesUpdates, memoUpdates;
    };
    for (const Step& step :
         std::vector<Step>{{CRSynchronizationManager::Running - 1, CRSynchronizationManager::Running, false, true},
                           {CRSynchronizationManager::Running, CRSynchronizationManager::Running + 1, true, false}}) {
        // Both markers are set again for each step, as the step before replaced one of them.
        noticesModule->setBadgeValue(std::string("old"));
        memoModule->setBadgeValue(std::string("old"));
        noticesModule->syncStateDidChange(step.from, step.to);
        memoModule->syncStateDidChange(step.from, step.to);
        drainMainQueue();
        EXPECT_EQ(noticesModule->badgeValue() != std::optional<std::string>("old"), step.noticesUpdates) << step.to;
        EXPECT_EQ(memoModule->badgeValue() != std::optional<std::string>("old"), step.memoUpdates) << step.to;
    }
}

} // namespace
} // namespace corvane::testing
