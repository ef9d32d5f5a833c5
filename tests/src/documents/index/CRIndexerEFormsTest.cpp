/*
 * Tests the indexer of eForms from the store to the index. Reports are inserted and saved in a
 * parent context, the indexer runs the operations that a preparation callback returns for its own
 * context, and the results are read from the index database and from the reports' isIndexed flags.
 * Work runs in the background, so the tests wait for the indexer before they look. A separate
 * fixture checks the text extraction from form templates on its own.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/BlockOperation.h"
#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRIndexerEForms.h"
#include "eforms/model/EReport.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

class EFormsIndexer : public modeltest::StoreFixture {
protected:
    // The base fixture goes first, because the coordinator used below comes from it.
    void SetUp() override {
        StoreFixture::SetUp();
        parent = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        parent->setPersistentStoreCoordinator(coordinator);
        database = CRIndexDatabase::open((dir / "CRIndex.sqlite").string());
    }
    // Counts through a freshly opened context, so a flag changed only in memory and never saved
    // does not count. A report without the flag counts as not indexed.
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
    // The reset runs apart from the caller; without this wait the check for changes could pass
    // before the reset had done anything.
    empty->waitForReset();
    EXPECT_FALSE(parent->hasChanges());

    // The context has a private queue, so its objects are touched only inside performAndWait.
    parent->performAndWait([&] {
        for (int i = 0; i < 3; ++i) {
            parent->insertNewObject<EReport>(EReport::kEntityName)->setIsIndexed(true);
        }
        ASSERT_TRUE(parent->save().ok());
    });
    // A failed ASSERT inside the block leaves only the block, not the test; this count stops the
    // test if the three reports were not stored.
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
    // Both variables are captured by reference, so they are declared before the indexer and
    // outlive it. The counter is atomic because operations may run on other threads.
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

// ---- the eForms module's own selection and text


#include "documents/index/CRCreateEFormIndexOperation.h"
#include "support/TempDir.h"

namespace {

class EFormIndexText : public ::testing::Test {
protected:
    // Each call overwrites the same template file, so a result comes from the given markup alone.
    // An empty optional means that no text was found or the file could not be read.
    std::optional<std::string> textOf(const std::string& xml) {
        testsupport::writeFile(dir / "template.xml", xml);
        return CRCreateEFormIndexOperation::extractTextContent((dir / "template.xml").string());
    }
    testsupport::TempDir dir;
};

} // namespace

TEST_F(EFormIndexText, TextNodesAsTheyStandWithoutEmbeddedImages) {
    // The two values straddle the limit for embedded images: 10 + 90 = 100 characters are kept as
    // text, 10 + 91 = 101 are dropped. The table's 300 x's show that length alone drops nothing;
    // the data:image start is needed too.
    const std::string image100 = "data:image" + std::string(90, 'A');
    const std::string image101 = "data:image" + std::string(91, 'A');
    // Text nodes are joined by one space and keep their own blanks: "CV123" and " late fuel " give
    // two spaces between them. Nodes of blanks alone add nothing, and input that is no markup
    // comes back as it is.
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {"<form><a>CV123</a><b> late fuel </b></form>", "CV123  late fuel "},
        {"<?xml version=\"1.0\"?>\n<form>\n  <a/>\n  <b>  </b>\n</form>\n", std::nullopt},
        {"<form><img>" + image101 + "</img><a>kept</a></form>", "kept"},
        {"<form><img>" + image100 + "</img></form>", image100},
        {"<form><a>data:image short</a></form>", "data:image short"},
        {"<form><a>" + std::string(300, 'x') + "</a></form>", std::string(300, 'x')},
        {"not even markup", "not even markup"},
        {"", std::nullopt},
    };
    for (const auto& [xml, expected] : table) EXPECT_EQ(textOf(xml), expected) << xml.substr(0, 40);
    EXPECT_FALSE(CRCreateEFormIndexOperation::extractTextContent((dir / "missing.xml").string()));
}

TEST_F(EFormsIndexer, FormsOnTheDeviceAreIndexedOnceWithTheirFieldsText) {
    const fs::path indexFolder = dir / "index";
    auto db = database;
    auto indexer = std::make_shared<CRIndexerEForms>(parent, [db] { return db; },
        [this, indexFolder, db](const std::shared_ptr<store::ManagedObjectContext>& context) {
            return CREFormsPrepareIndexOperation::prepareOperations(paths, context, indexFolder.string(), db);
        });
    // Three reports separate the conditions: Fuel has template and archive, Cabin only the
    // archive, Voyage only the template. The archive decides whether a report is indexed, the
    // template whether its fields' text is found.
    std::string filled, unpacked, missing;
    parent->performAndWait([&] {
        auto make = [&](const std::string& name, const std::string& xml, bool archive) {
            auto* r = EReport::insertNewObjectInContext(*parent);
            r->setDisplayName(name);
            r->setState(std::string(EReport::kStateSaved));
            if (!xml.empty()) testsupport::writeFile(*r->templateFilePath(paths), xml);
            if (archive) testsupport::writeFile(*r->zipFilePath(paths), "zip");
            // The identifier is copied out as a string, so the checks below can use it outside the
            // context's queue.
            return *r->crUIID();
        };
        filled = make("Fuel", "<form><flight>CV123</flight><remarks>gate change at LFPG</remarks></form>", true);
        unpacked = make("Cabin", "", true);       // on the device, never unpacked
        missing = make("Voyage", "<form><a>unseen</a></form>", false); // archive missing
        ASSERT_TRUE(parent->save().ok());
    });
    indexer->start();
    indexer->waitUntilIdle();
    indexer->waitForReset();
    EXPECT_EQ(indexer->indexState(), CRIndexingStateDone);
    EXPECT_EQ(db->matchingIndexIds("content:gate*", std::string("EReport")), std::vector<std::string>{filled});
    // Without a template there is no field text, but the display name still reaches the metadata
    // column.
    EXPECT_EQ(db->matchingIndexIds("metadata:cabin*", std::string("EReport")), std::vector<std::string>{unpacked});
    EXPECT_TRUE(db->matchingIndexIds("content:unseen*").empty());
    // Fuel and Cabin are marked; Voyage stays unmarked, so it can be indexed once its archive is
    // there.
    EXPECT_EQ(indexedReports(), 2u);
    // Nothing is left in the index folder, and a second run has nothing to do.
    EXPECT_TRUE(fs::is_empty(indexFolder));
    // Asks the preparation directly: the marked reports are skipped, and Voyage, though still
    // unmarked, yields no operation either while its archive is missing.
    parent->performAndWait([&] {
        EXPECT_TRUE(CREFormsPrepareIndexOperation::prepareOperations(paths, parent, indexFolder.string(), db).empty());
    });
}
