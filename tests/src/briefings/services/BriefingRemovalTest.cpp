/*
 * Exercises the removal of briefings from three sides: the records in the store, the files on disk
 * and the lines in the log. Each test builds descriptions and versions with the fixture's helpers,
 * saves the context and only then calls the removal. Files are checked through the paths of the
 * objects even after their deletion, so the tests hold on to the pointers. Record counts are taken
 * from what reopened() returns and not from `context`.
 */
#include <gtest/gtest.h>

#include "BriefingServicesTestSupport.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/services/CRBriefingRemoval.h"
#include "core/services/CRLogger.h"
#include "store/FetchRequest.h"

namespace corvane::briefingservicestest {

using Queries = coredata::BriefingQueries;

class BriefingRemoval : public BriefingFilesFixture {
protected:
    // A fetch that fails counts as 0, just like an empty store.
    std::size_t descriptions() {
        auto all = reopened()->executeFetchRequest(store::FetchRequest(BriefingDescription::kEntityName));
        return all ? all->size() : 0;
    }
    std::size_t versions() { return Queries::allBriefingsInManagedObjectContext(*reopened()).size(); }
    // The log the removals record into, as the start-up hands the app's one.
    std::shared_ptr<CRLogger> log = CRLogger::make(paths.corvaneLogsFolderPath(), [] { return CRLogger::DeviceInfo{}; });
};

TEST_F(BriefingRemoval, DeletingADescriptionLeavesNothingBehind) {
    auto* d = newDescription("B1");
    auto* full = newVersion(d, kHashA, "XY1_F260201080000.eff");
    // An update whose package was never downloaded still has its folders.
    auto* update = newVersion(d, kHashB, "XY1_U260201090000.eff", false);
    update->setIsUUpdate(true);
    // Another briefing shares the full version's package: its files stay.
    auto* other = newDescription("B2");
    // Same hash as `full` but another server path and description. Both versions thus need one
    // package, which may go only with the last of them.
    auto* sharing = newVersion(other, kHashA, "XY2_F260201080000.eff");
    auto* kept = newVersion(other, kHashC, "XY2_F260202080000.eff");
    ASSERT_TRUE(context->save().ok());

    ASSERT_TRUE(CRBriefingRemoval::deleteBriefingDescription(paths, *d, *log).ok());
    EXPECT_TRUE(filesGone(*update));
    EXPECT_TRUE(filesThere(*sharing));
    EXPECT_TRUE(fs::exists(*sharing->localPath(paths)));
    EXPECT_TRUE(filesThere(*kept));
    EXPECT_EQ(descriptions(), 1u);
    // Of four versions `full` and `update` went; `sharing` and `kept` remain.
    EXPECT_EQ(versions(), 2u);

    ASSERT_TRUE(CRBriefingRemoval::deleteBriefingDescription(paths, *other, *log).ok());
    // With `full` already deleted nothing else needs the kHashA package, so this time it goes too.
    EXPECT_TRUE(filesGone(*sharing));
    EXPECT_TRUE(filesGone(*kept));
    EXPECT_EQ(descriptions(), 0u);
    EXPECT_EQ(versions(), 0u);
    (void)full;
}

TEST_F(BriefingRemoval, DeletingVersions) {
    auto* d = newDescription("B1");
    auto* first = newVersion(d, kHashA, "XY1_F260201080000.eff");
    auto* second = newVersion(d, kHashB, "XY1_F260202080000.eff");
    // The dates put `first` a day before `second`, which makes it the one to fall back to.
    first->setModificationDate(days(-2));
    second->setModificationDate(days(-1));
    // newVersion made `first` current because it came first, so the newer one has to be set by
    // hand.
    d->setCurrentBriefing(second);
    ASSERT_TRUE(context->save().ok());
    // The current version goes: the one before it becomes current, its files go.
    ASSERT_TRUE(CRBriefingRemoval::deleteBriefing(paths, *second, *log).ok());
    EXPECT_EQ(d->currentBriefing(), first);
    EXPECT_TRUE(filesGone(*second));
    EXPECT_EQ(versions(), 1u);
    // The only version takes the description with it.
    ASSERT_TRUE(CRBriefingRemoval::deleteBriefing(paths, *first, *log).ok());
    EXPECT_TRUE(filesGone(*first));
    EXPECT_EQ(descriptions(), 0u);
}

TEST_F(BriefingRemoval, ResettingAServerVersionKeepsTheRecordAnImportedOneGoes) {
    auto* d = newDescription("B1");
    auto* served = newVersion(d, kHashA, "XY1_F260201080000.eff");
    auto* imported = newVersion(d, kHashB, "XY1_F260202080000.eff");
    // newVersion gives each version the service origin; only this one is changed, so the two
    // resets differ in origin alone.
    imported->setOrigin_(std::string(Briefing::kOriginImport));
    ASSERT_TRUE(context->save().ok());

    ASSERT_TRUE(CRBriefingRemoval::resetBriefing(paths, *served, *log).ok());
    EXPECT_TRUE(filesGone(*served));
    // The record stays without a local file: its URL is cleared, and both versions are still
    // counted.
    EXPECT_FALSE(served->localURL_());
    EXPECT_EQ(versions(), 2u);

    ASSERT_TRUE(CRBriefingRemoval::resetBriefing(paths, *imported, *log).ok());
    EXPECT_TRUE(filesGone(*imported));
    EXPECT_EQ(versions(), 1u);
}

TEST_F(BriefingRemoval, AnOpenSynchronisationRunStaysOpenAndGetsTheRecords) {
    auto* d = newDescription("B1");
    newVersion(d, kHashA, "XY1_F260201080000.eff");
    newVersion(newDescription("B2"), kHashB, "XY2_F260201080000.eff");
    ASSERT_TRUE(context->save().ok());
    auto& logger = *log;
    logger.start();
    // Taken after start(), so whatever the start itself wrote is not counted as the deletion's.
    const auto before = logger.lines().size();
    const auto run = logger.connectionID();
    ASSERT_TRUE(CRBriefingRemoval::deleteBriefingDescription(paths, *d, *log).ok());
    EXPECT_TRUE(logger.started());
    EXPECT_EQ(logger.connectionID(), run);
    // Deleting B1 with its single version adds exactly one line to the open run, whose id stays
    // the same.
    EXPECT_EQ(logger.lines().size(), before + 1);
    logger.logEnd();
    EXPECT_FALSE(logger.started());
    // Without an open run the deletion writes and closes a run of its own.
    auto* other = Queries::briefingDescriptionForCRIDInManagedObjectContext("B2", *context);
    ASSERT_TRUE(other);
    ASSERT_TRUE(CRBriefingRemoval::deleteBriefingDescription(paths, *other, *log).ok());
    EXPECT_FALSE(logger.started());
}

TEST_F(BriefingRemoval, AFailedSaveIsReportedAndRolledBackAndTheFilesStay) {
    auto* d = newDescription("B1");
    // Saved while the store is still attached, so the deletion is the only pending change when the
    // later save fails.
    auto* b = newVersion(d, kHashA, "XY1_F260201080000.eff");
    ASSERT_TRUE(context->save().ok());
    // A store that refuses writes.
    ASSERT_TRUE(coordinator->removePersistentStore().ok());
    auto deleted = CRBriefingRemoval::deleteBriefingDescription(paths, *d, *log);
    EXPECT_FALSE(deleted.ok());
    // No pending change and no deleted mark: the context is back to its state before the call.
    // That the files are still there means they may be removed only once the save has succeeded.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(b->isDeleted());
    EXPECT_TRUE(filesThere(*b));
    EXPECT_TRUE(fs::exists(*b->localPath(paths)));
}

} // namespace corvane::briefingservicestest
