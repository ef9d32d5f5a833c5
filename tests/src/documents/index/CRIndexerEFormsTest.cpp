#include <gtest/gtest.h>

#include "base/BlockOperation.h"
#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRIndexerEForms.h"
#include "eforms/model/EReport.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;

namespace {

class EFormsIndexer : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        parent = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        parent->setPersistentStoreCoordinator(coordinator);
        database = CRIndexDatabase::open((dir / "CRIndex.sqlite").string());
    }
    std::size_t indexedReports() {
        std::size_t count = 0;
        auto fresh = reopened();
        auto reports = fresh->fetchObjectsForEntityNameWithPredicate(EReport::kEntityName);
        for (auto* report : reports.value()) {
            count += report->get<bool>("isIndexed").value_or(false) ? 1 : 0;
        }
        return count;
    }

    std::shared_ptr<store::ManagedObjectContext> parent;
    std::shared_ptr<CRIndexDatabase> database;
};

} // namespace

// After a reset of the index every report is to be indexed again, saved
// through to the store; a store without reports is left alone.
TEST_F(EFormsIndexer, AResetMarksEveryReportAsNotIndexed) {
    auto db = database;
    auto empty = std::make_shared<CRIndexerEForms>(parent, [db] { return db; });
    empty->reset();
    empty->waitForReset();
    EXPECT_FALSE(parent->hasChanges());

    parent->performAndWait([&] {
        for (int i = 0; i < 3; ++i) {
            parent->insertNewObject<EReport>(EReport::kEntityName)->setIsIndexed(true);
        }
        ASSERT_TRUE(parent->save().ok());
    });
    ASSERT_EQ(indexedReports(), 3u);
    auto indexer = std::make_shared<CRIndexerEForms>(parent, [db] { return db; });
    indexer->reset();
    indexer->waitForReset();
    EXPECT_EQ(indexedReports(), 0u);
}

// A run runs what the eForms module's preparation makes, in the indexer's
// own context; without a preparation it ends at once.
TEST_F(EFormsIndexer, ARunRunsWhatThePreparationMakes) {
    auto db = database;
    std::atomic<int> ran{0};
    std::shared_ptr<store::ManagedObjectContext> given;
    auto indexer = std::make_shared<CRIndexerEForms>(parent, [db] { return db; },
        [&](const std::shared_ptr<store::ManagedObjectContext>& context) {
            given = context;
            std::vector<std::shared_ptr<base::Operation>> operations;
            for (int i = 0; i < 2; ++i) {
                auto op = std::make_shared<base::BlockOperation>();
                op->addExecutionBlock([&ran] { ++ran; });
                operations.push_back(op);
            }
            return operations;
        });
    indexer->start();
    indexer->waitUntilIdle();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(given, indexer->managedObjectContext());

    auto idle = std::make_shared<CRIndexerEForms>(parent, [db] { return db; });
    idle->start();
    idle->waitUntilIdle();
    EXPECT_NE(idle->indexState(), CRIndexingStateIndexing);
}
