/*
 * Runs the web link indexer and the link search against a model store and an SQLite index in a
 * temporary environment. Links go into the main context and are saved, run() lets the indexer turn
 * them into index rows, and match() or CRWebLinkSearch then reads those rows back. The later tests
 * delete links through a child context, on the main context and just ahead of a late row write,
 * and expect the rows to go as well. Saving has to come before run(), and the run loop has to be
 * pumped, because indexing finishes asynchronously.
 */
#include <gtest/gtest.h>

#include "core/services/CRPersistency.h"
#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRIndexManager.h"
#include "documents/index/CRIndexOperation.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/app/modules/ModuleTestSupport.h"
#include "src/sync/engine/SyncTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/module/CRIndexerWebLinks.h"
#include "weblinks/module/CRWebLinkSearch.h"

namespace corvane {
namespace {

// Holds one store and one index per test. The index is handed to the indexer through a provider
// callback, while match() reads the database member directly, so a test that swaps one must swap
// the other too.
class CRIndexerWebLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = env.start();
        persistency = std::make_shared<CRPersistency>(env.paths(), std::nullopt, modeltest::fullModel());
        main = persistency->managedObjectContext();
        ASSERT_TRUE(main);
        database = CRIndexDatabase::open((env.root() / "index.sqlite").string());
        ASSERT_TRUE(database);
        indexer = std::make_shared<CRIndexerWebLinks>(main, [db = database] { return db; });
    }
    // Inserts an unsaved link whose crUIID is the title plus "-id", so "Roster" is expected back
    // from the index as "Roster-id". Titles must therefore differ within a test. The indexed flag
    // is touched only when asked for, which leaves other links with the model's own initial value.
    LinkListItem* link(const std::string& title, const std::optional<std::string>& comment, bool indexed = false) {
        auto* l = main->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
        l->setCrUIID(title + "-id");
        l->setDisplayName(title);
        l->setLinkComment(comment);
        if (indexed) l->setIsIndexed(true);
        return l;
    }
    // Starts the indexer and pumps until it reports the done state and is idle as well, since the
    // test needs both before it reads rows. A timeout of 20 fails the test here and not at some
    // later match.
    void run() {
        indexer->start();
        ASSERT_TRUE(testing::pumpUntil([&] { return indexer->indexState() == CRIndexingStateDone && indexer->isIdle(); }, 20));
        // The flags reach the main context through the indexer's child.
        testing::pumpUntil([] { return false; }, 0.2);
    }
    // Queries the index directly, limited to the indexer's own type, so a result shows what was
    // written without the title search that CRWebLinkSearch adds.
    std::vector<std::string> match(const std::string& query) {
        return database->matchingIndexIds(query, std::string(CRIndexerWebLinks::kIndexType));
    }

    // Members are destroyed in reverse order: the indexer goes first, then the database and
    // contexts, and the environment that supplies their paths goes last. Keep that order when
    // adding a member.
    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    std::shared_ptr<CRPersistency> persistency;
    std::shared_ptr<store::ManagedObjectContext> main;
    std::shared_ptr<CRIndexDatabase> database;
    std::shared_ptr<CRIndexerWebLinks> indexer;
};

TEST_F(CRIndexerWebLinksTest, IndexesTitleAndCommentOfTheLinksNotYetIndexed) {
    link("Roster", std::string("monthly qzplan"));
    link("Weather", std::nullopt);
    // Carries the indexed flag from the start, so the first run must skip it. Its comment can turn
    // up in the index only after the reset further down has cleared that flag.
    link("Old", std::string("already there"), true);
    ASSERT_TRUE(main->save().ok());
    run();
    EXPECT_EQ(match("qzplan"), (std::vector<std::string>{"Roster-id"})) << "found by its comment";
    EXPECT_EQ(match("weather"), (std::vector<std::string>{"Weather-id"}));
    EXPECT_TRUE(match("null").empty()) << "a missing comment is not indexed as text";
    EXPECT_TRUE(match("already").empty()) << "a link marked indexed is left alone";
    auto all = main->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName);
    ASSERT_TRUE(all.ok());
    for (auto* o : *all) EXPECT_EQ(dynamic_cast<LinkListItem*>(o)->isIndexed(), true);

    // After a reset every link is indexed again.
    indexer->reset();
    // The reset has to finish before the next start, otherwise the run could still see links
    // flagged as indexed and pass over them.
    indexer->waitForReset();
    // The condition is never true, so this pumps for the full 0.2 and gives the cleared flags time
    // to arrive in the main context. The result is ignored on purpose.
    testing::pumpUntil([] { return false; }, 0.2);
    run();
    EXPECT_EQ(match("already"), (std::vector<std::string>{"Old-id"}));
}

TEST_F(CRIndexerWebLinksTest, ASearchFindsLinksByTitleAndByIndexedComment) {
    link("Roster", std::string("monthly qzplan"))->setLinkEntry(std::string("https://b.example/"));
    link("Crew roster", std::string("other"))->setLinkEntry(std::string("https://a.example/"));
    link("Weather", std::string("charts"))->setLinkEntry(std::string("https://c.example/"));
    ASSERT_TRUE(main->save().ok());
    run();
    // Reduces a search to its display names in result order, so the expectations below check order
    // as well as content.
    auto titles = [&](const std::string& text) {
        std::vector<std::string> out;
        for (auto* l : CRWebLinkSearch::linksMatching(text, *main, database)) out.push_back(*l->displayName());
        return out;
    };
    // "Roster" is inserted first but points to b.example, while "Crew roster" points to a.example,
    // so address order puts "Crew roster" in front. Insertion order would give the opposite.
    EXPECT_EQ(titles("roster"), (std::vector<std::string>{"Crew roster", "Roster"})) << "by title, in address order";
    EXPECT_EQ(titles("qzpl"), (std::vector<std::string>{"Roster"})) << "by a comment's word prefix";
    EXPECT_EQ(titles(""), (std::vector<std::string>{"Crew roster", "Roster", "Weather"}));
    EXPECT_TRUE(titles("\"nothing").empty()) << "a quote in the text is no query syntax";

    // A page of the same result, and whether another follows.
    struct Case {
        const char* text;
        // A limit of 0 cuts nothing off: "roster" finds two links, offset 1 skips "Crew roster",
        // and the remaining "Roster" is returned with no further page.
        std::size_t offset, limit;
        bool more;
        std::vector<std::string> titles;
    };
    // The empty text matches three links. From offset 0 with limit 2 one link is left over, so
    // more is true; from offset 1 the page ends exactly at the third link, so more is false. An
    // offset of 3 lies past the last link and gives an empty page, not an error.
    const Case cases[] = {
        {"", 0, 2, true, {"Crew roster", "Roster"}},
        {"", 1, 2, false, {"Roster", "Weather"}},
        {"", 2, 2, false, {"Weather"}},
        {"", 3, 2, false, {}},
        {"roster", 1, 0, false, {"Roster"}},
        {"nothing", 0, 10, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.offset));
        auto page = CRWebLinkSearch::pageMatching(c.text, *main, database, c.offset, c.limit);
        EXPECT_EQ(page.more, c.more);
        std::vector<std::string> shown;
        for (auto* l : page.links) shown.push_back(*l->displayName());
        EXPECT_EQ(shown, c.titles);
    }
}

// A link the server no longer lists leaves the index with it, whether the
// import deleted it in its own context or a sign-out on the main one.
TEST_F(CRIndexerWebLinksTest, ADeletedLinkLeavesTheIndex) {
    auto manager = CRIndexManager::make((env.root() / "manager").string());
    manager->observeContext(main);
    // Replaces the fixture's indexer with one that writes to the manager's database, and points
    // the database member there too, so match() reads the index that the manager maintains for the
    // observed context.
    indexer = std::make_shared<CRIndexerWebLinks>(main, manager->databaseProvider());
    database = manager->indexDatabaseQueue();
    ASSERT_TRUE(database);
    link("Roster", std::string("qzgone"));
    link("Weather", std::string("qzmain"));
    link("Fuel", std::string("qzkept"));
    ASSERT_TRUE(main->save().ok());
    run();
    ASSERT_EQ(match("qzgone"), (std::vector<std::string>{"Roster-id"}));

    // The import's way: a child of the main context, saved through it.
    auto child = persistency->createChildManagedObjectContext();
    ASSERT_TRUE(child);
    child->performAndWait([&] {
        // The link is looked up again inside the child, because a context deletes its own instance
        // of an object and not the one held by the main context.
        auto found = child->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName, "crUIID == %@",
                                                                   {store::Value(std::string("Roster-id"))});
        ASSERT_TRUE(found.ok());
        ASSERT_EQ(found->size(), 1u);
        ASSERT_TRUE(child->deleteObject(found->front()).ok());
    });
    ASSERT_TRUE(persistency->saveChildContext(child).ok());
    // The row is removed some time after the save, so the test polls for up to 5. The expectation
    // that follows repeats the condition and reports a timeout.
    testing::pumpUntil([&] { return match("qzgone").empty(); }, 5);
    EXPECT_TRUE(match("qzgone").empty()) << "the import's deletion";
    EXPECT_FALSE(database->entryExists("Roster-id"));

    // The sign-out's way: on the main context itself.
    auto weather = main->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName, "crUIID == %@",
                                                                {store::Value(std::string("Weather-id"))});
    ASSERT_TRUE(weather.ok() && weather->size() == 1u);
    ASSERT_TRUE(main->deleteObject(weather->front()).ok());
    ASSERT_TRUE(main->save().ok());
    testing::pumpUntil([&] { return match("qzmain").empty(); }, 5);
    EXPECT_TRUE(match("qzmain").empty()) << "a deletion on the main context";
    EXPECT_EQ(match("qzkept"), (std::vector<std::string>{"Fuel-id"})) << "the other links stay";
    EXPECT_TRUE(CRWebLinkSearch::linksMatching("qzgone", *main, database).empty());
}

// The run listed a link, and the link went before its row was written: the
// deletion found no row to take out, so the row that comes after it goes too.
TEST_F(CRIndexerWebLinksTest, ALinkDeletedWhileItsRowIsWrittenLeavesNoRow) {
    auto* gone = link("Hotel", std::string("qzlate"));
    link("Fuel", std::string("qzstays"));
    ASSERT_TRUE(main->save().ok());
    run(); // the indexer's context now holds both links
    ASSERT_EQ(match("qzlate"), (std::vector<std::string>{"Hotel-id"}));
    // Takes the row out by hand, so that a later match on "qzlate" could only come from the
    // operation run below.
    ASSERT_TRUE(database->removeEntry("Hotel-id"));

    // The values are collected while the link still exists, since its object ID cannot be read
    // from the pointer once the deletion is saved.
    CRIndexItemValues item;
    item.objectID = gone->objectID();
    item.crUIID = "Hotel-id";
    item.indexType = CRIndexerWebLinks::kIndexType;
    item.indexMetadata = "Hotel qzlate";
    ASSERT_TRUE(main->deleteObject(gone).ok());
    ASSERT_TRUE(main->save().ok());
    auto read = std::make_shared<CRReadIndexOperation>(item);
    read->setIndexDatabaseQueue(database);
    read->setDelegate(indexer);
    // Called directly and not through a queue, so the write and the delegate's reaction to it are
    // over when the expectations run.
    read->main();
    // Both checks are needed: a row was really written, and it is gone again. An empty match alone
    // would also pass if the operation had written nothing.
    EXPECT_TRUE(read->wroteEntry());
    EXPECT_TRUE(match("qzlate").empty()) << "the late row of a deleted link";

    // A link still there keeps the row its run writes.
    auto stays = main->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName, "crUIID == %@",
                                                              {store::Value(std::string("Fuel-id"))});
    ASSERT_TRUE(stays.ok() && stays->size() == 1u);
    // The same values are reused with a new ID and text, and the index type stays as set above.
    // The new word "again" tells this row from the one the first run wrote.
    item.objectID = stays->front()->objectID();
    item.crUIID = "Fuel-id";
    item.indexMetadata = "Fuel qzstays again";
    auto again = std::make_shared<CRReadIndexOperation>(item);
    again->setIndexDatabaseQueue(database);
    again->setDelegate(indexer);
    again->main();
    EXPECT_EQ(match("again"), (std::vector<std::string>{"Fuel-id"}));
}

} // namespace
} // namespace corvane
