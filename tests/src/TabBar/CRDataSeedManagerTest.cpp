/*
 * Checks how the welcome content of a first start, made up of news, document folders and weblinks,
 * gets from JSON files into the store. The tests write those files, run loadNow() on a new manager
 * and read the result back through a second persistency stack, so they judge what was saved. A
 * load is held to be all or nothing: after a refused file or a failed importer the store stays as
 * it was, the main context has no pending changes and the loaded mark is unset. The first fixture
 * lets a test choose the weblinks importer, and the one derived from it wires real importers for
 * all three kinds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Synchronizing20/CRDocumentSynchronizer.h"
#include "TabBar/CRDataSeedManager.h"
#include "base/Data.h"
#include "core/services/CRPersistency.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "news/model/CRNews.h"
#include "news/model/NewsQueries.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "support/MissingMembers.h"
#include "weblinks/model/LinkListItem.h"

namespace corvane {
namespace {

// Holds what outlives a single manager: the settings with the loaded mark, and the store. Each
// load gets a new manager, as a new start of the app would, so whatever a second load remembers
// must come from these two.
class CRDataSeedManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = env.start();
        persistency = std::make_shared<CRPersistency>(env.paths(), std::nullopt, modeltest::fullModel());
        // services() hands out this context, so a store that does not open stops the test here and
        // not in the middle of a load.
        ASSERT_TRUE(persistency->managedObjectContext());
    }
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // load reads it. An existing file is replaced, which the tests use to damage a seed and to
    // mend it.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(env.root() / "bundle" / name) << text;
    }
    // Takes any text, writes nothing.
    static base::Result<void> acceptsAnything(const std::string&, store::ManagedObjectContext&) { return {}; }
    // A complete set of services with the real news importer and one for folders that accepts any
    // text. The weblinks importer is open to choice, so a test can make that kind fail.
    CRDataSeedManager::Services services(CRDataSeedManager::Importer weblinks = acceptsAnything) {
        CRDataSeedManager::Services services;
        // Looks persistency up when called, through the fixture, so the fixture must outlive the
        // manager that holds this function.
        services.mainContext = [this] { return persistency->managedObjectContext(); };
        services.resourcesPath = env.paths().bundleResourcesPath();
        services.paths = env.paths();
        services.importers["news"] = CRDataSeedManager::importNews;
        services.importers["folders"] = acceptsAnything;
        services.importers["weblinks"] = std::move(weblinks);
        return services;
    }
    // Creation can refuse the services before there is anything to load; the refusal is then
    // reported with its error text.
    CRDataSeedManager make(CRDataSeedManager::Services services) {
        auto made = CRDataSeedManager::create(*prefs, std::move(services));
        if (!made) ADD_FAILURE() << made.error().localizedDescription();
        return std::move(made).value();
    }
    CRDataSeedManager manager(CRDataSeedManager::Importer weblinks = acceptsAnything) {
        return make(services(std::move(weblinks)));
    }
    // The news as the store has them, by sort order: "title: content".
    std::vector<std::string> storedNews() {
        // A fresh stack reads what was saved, not what the main context holds.
        CRPersistency fresh(env.paths(), std::nullopt, modeltest::fullModel());
        // The order comes first in the pair and so decides the sort; items with equal orders fall
        // back to their text.
        std::vector<std::pair<int, std::string>> rows;
        if (auto news = coredata::NewsQueries::allNewsInManagedObjectContext(*fresh.managedObjectContext()))
            for (auto* n : *news)
                rows.emplace_back(n->sortOrder().value_or(0), n->title().value_or("") + ": " + n->content().value_or(""));
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> out;
        for (auto& r : rows) out.push_back(r.second);
        return out;
    }

    // Declared first and so destroyed last, because the store is built on its paths.
    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    std::shared_ptr<CRPersistency> persistency;
};

// The text for the news after the first in sort order; the first one gets "Your Electronic Flight
// Bag" instead.
const char* kLater =
    "To start using Corvane just sign in with your credentials and tap Synchronize button. If you do not have an "
    "account yet, please contact your EFB administrator.";

TEST_F(CRDataSeedManagerTest, TheSeedLoadsOnceWithTheWelcomeTextsInSortOrder) {
    // The file lists b, a, c. C has no sortOrder, counts as 0 and so comes before A with 1 and B
    // with 5; that gives C the first welcome text and the other two kLater.
    write("news_firstAppLaunch.json",
          R"({"news":[{"id":"b","title":"B","sortOrder":5},{"id":"a","title":"A","sortOrder":1},{"id":"c","title":"C"}]})");
    ASSERT_TRUE(manager().loadNow().ok());
    EXPECT_EQ(storedNews(), (std::vector<std::string>{"C: Your Electronic Flight Bag", std::string("A: ") + kLater,
                                                      std::string("B: ") + kLater}))
        << "a news item without an order counts as 0";
    // A later start that again counts as a first start seeds nothing more.
    ASSERT_TRUE(manager().loadNow().ok());
    // Three and not six: the second manager must notice that the seed is already in.
    EXPECT_EQ(storedNews().size(), 3u);
}

TEST_F(CRDataSeedManagerTest, ADamagedSeedFileLeavesTheStoreAsItWas) {
    // The news file stays good throughout, so an empty news list below means that the fault in
    // another kind's file kept the news out too.
    write("news_firstAppLaunch.json", R"({"news":[{"id":"a","title":"A","sortOrder":1}]})");
    struct Case {
        const char* what;
        std::string weblinks;
    };
    // The first text breaks off inside an array. The second is balanced, with 200 opening and 200
    // closing brackets, so its depth alone is what must be refused.
    for (const auto& c : std::vector<Case>{{"not JSON", R"({"weblinks": [)"},
                                           {"nested too deep", std::string(200, '[') + std::string(200, ']')}}) {
        write("weblinks_firstAppLaunch.json", c.weblinks);
        // This importer accepts whatever it is given, so the failure has to come from the
        // manager's own look at the text.
        auto result = manager([](const std::string&, store::ManagedObjectContext&) -> base::Result<void> { return {}; }).loadNow();
        EXPECT_FALSE(result.ok()) << c.what;
        EXPECT_TRUE(storedNews().empty()) << c.what;
        // Changes left pending in the main context would reach the store with the next save made
        // for some other reason.
        EXPECT_FALSE(persistency->managedObjectContext()->hasChanges()) << c.what;
        // The mark stays unset so that a later start can try again, as the mended seed does at the
        // end of this test.
        EXPECT_FALSE(prefs->boolForKey(CRDataSeedManager::kSeedLoadedKey)) << c.what;
    }

    // An import that fails after the news were imported rolls them back too.
    write("weblinks_firstAppLaunch.json", R"({"weblinks":[]})");
    // Inserts an object before it fails, so the rollback has to undo a half-done import besides
    // the finished one of the news.
    auto failing = manager([](const std::string&, store::ManagedObjectContext& context) -> base::Result<void> {
        context.insertNewObjectForEntityForName(CRNews::kEntityName);
        return base::Error("test", 1, "refused");
    });
    EXPECT_FALSE(failing.loadNow().ok());
    EXPECT_FALSE(persistency->managedObjectContext()->hasChanges());
    EXPECT_TRUE(storedNews().empty());

    // Mended, it loads.
    ASSERT_TRUE(manager([](const std::string&, store::ManagedObjectContext&) -> base::Result<void> { return {}; }).loadNow().ok());
    // A has sortOrder 1 as in the test above, but is alone here and therefore first: the text
    // follows the position, not the number.
    EXPECT_EQ(storedNews(), (std::vector<std::string>{"A: Your Electronic Flight Bag"}));
}

// A first start that synchronised before the seed loaded (--synchronize):
// the crew's weblinks and news stay as the server sent them; the welcome
// content neither replaces the links nor writes its texts into their news.
// A kind the store does not hold yet is still seeded.
TEST_F(CRDataSeedManagerTest, WhatASynchronisationBroughtIsNeitherReplacedNorOverwritten) {
    // The same main context the manager will use. The link and the news saved through it play the
    // part of an earlier synchronisation.
    auto& context = *persistency->managedObjectContext();
    auto* synced = context.insertNewObject<LinkListItem>(LinkListItem::kEntityName);
    synced->setLinkEntryID("server-1");
    synced->setDisplayName("Crew portal");
    auto* news = context.insertNewObject<CRNews>(CRNews::kEntityName);
    news->setNewsEntryID("n-1");
    news->setTitle("Roster");
    news->setContent("from the server");
    ASSERT_TRUE(context.save().ok());
    write("weblinks_firstAppLaunch.json",
          R"({"weblinks":[{"guid":"seed-1","title":"Welcome","url":"https://example.com/","category":"1 Public"}]})");
    write("news_firstAppLaunch.json", R"({"news":[{"id":"w","title":"Welcome","sortOrder":1}]})");
    ASSERT_TRUE(manager(CRDataSeedManager::importWeblinks).loadNow().ok());
    // Leaving existing content alone is a success, so the load is marked as done.
    EXPECT_TRUE(prefs->boolForKey(CRDataSeedManager::kSeedLoadedKey));

    CRPersistency fresh(env.paths(), std::nullopt, modeltest::fullModel());
    std::vector<std::string> links;
    auto all = fresh.managedObjectContext()->executeFetchRequest(store::FetchRequest(LinkListItem::kEntityName));
    ASSERT_TRUE(all.ok());
    for (auto* object : *all) links.push_back(static_cast<LinkListItem*>(object)->linkEntryID().value_or(""));
    EXPECT_EQ(links, std::vector<std::string>{"server-1"});
    // The seed's "Welcome" item was not added and the Roster text is unchanged. Roster would be
    // first in sort order, so a load that handed out its texts to stored news would have
    // overwritten it.
    EXPECT_EQ(storedNews(), std::vector<std::string>{"Roster: from the server"});

    // Another first start with an empty store of links but these news: the links are seeded.
    (void)context.deleteObject(synced);
    ASSERT_TRUE(context.save().ok());
    // Takes the mark back, so that the settings look as they did before a first load.
    prefs->setBoolForKey(false, CRDataSeedManager::kSeedLoadedKey);
    ASSERT_TRUE(manager(CRDataSeedManager::importWeblinks).loadNow().ok());
    CRPersistency again(env.paths(), std::nullopt, modeltest::fullModel());
    auto seeded = again.managedObjectContext()->executeFetchRequest(store::FetchRequest(LinkListItem::kEntityName));
    ASSERT_TRUE(seeded.ok());
    ASSERT_EQ(seeded->size(), 1u);
    // The guid of the JSON entry becomes the linkEntryID.
    EXPECT_EQ(static_cast<LinkListItem*>(seeded->front())->linkEntryID(), "seed-1");
    // Each kind is judged by itself: the empty links are seeded, while the stored news still keep
    // the news seed out.
    EXPECT_EQ(storedNews(), std::vector<std::string>{"Roster: from the server"});
}

// A seed the start-up forgot the store or an importer of is refused, naming
// it, rather than one that leaves that kind's welcome content out.
TEST_F(CRDataSeedManagerTest, AMissingServiceIsAnErrorNamingIt) {
    using Services = CRDataSeedManager::Services;
    // Each row takes one service away from a complete set, and the text in front is the name the
    // error has to carry. The folders row sets an empty function instead of removing the key, and
    // both must count as missing. The refusal comes from create(), so loadNow() is not reached.
    testing::expectEachMissingMemberNamed<Services>(
        services(),
        {{"mainContext", [](Services& s) { s.mainContext = nullptr; }},
         {"importers[news]", [](Services& s) { s.importers.erase("news"); }},
         {"importers[folders]", [](Services& s) { s.importers["folders"] = nullptr; }},
         {"importers[weblinks]", [](Services& s) { s.importers.erase("weblinks"); }},
         {"resourcesPath", [](Services& s) { s.resourcesPath.clear(); }},
         {"paths", [](Services& s) { s.paths = {}; }}},
        [this](Services s) { return CRDataSeedManager::create(*prefs, std::move(s)); });
}

TEST_F(CRDataSeedManagerTest, WithoutSeedFilesNothingIsWrittenButTheMark) {
    // A kind without a file has nothing to seed and is no error, unlike a file that is there but
    // damaged.
    ASSERT_TRUE(manager().loadNow().ok());
    EXPECT_TRUE(storedNews().empty());
    EXPECT_TRUE(prefs->boolForKey(CRDataSeedManager::kSeedLoadedKey));
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

// The seed through the importers the app wires: news, the folders of the
// document synchroniser (left unsaved) and the weblinks.
class CRDataSeedManagerAppImportersTest : public CRDataSeedManagerTest {
protected:
    // Unlike services(), which accepts any folders text, this reads the folders for real and fixes
    // the weblinks importer too.
    CRDataSeedManager appManager() {
        CRDataSeedManager::Services services;
        services.mainContext = [this] { return persistency->managedObjectContext(); };
        services.resourcesPath = env.paths().bundleResourcesPath();
        services.paths = env.paths();
        services.importers["news"] = CRDataSeedManager::importNews;
        // Passes on just the error of the document importer, because a seed importer returns no
        // value on success. It works in the context it is given, so the folders are saved or
        // rolled back together with the news and the links.
        services.importers["folders"] = [](const std::string& text, store::ManagedObjectContext& context) -> base::Result<void> {
            auto imported = CRDocumentSynchronizer::importMetadata(base::dataFromString(text), context,
                                                                   CRDocumentSynchronizer::ImportMode::Seed);
            if (!imported) return imported.error();
            return {};
        };
        services.importers["weblinks"] = CRDataSeedManager::importWeblinks;
        return make(std::move(services));
    }
    // Counts the saved objects of one entity through a fresh stack; a failed fetch counts as 0.
    std::size_t stored(const char* entity) {
        CRPersistency fresh(env.paths(), std::nullopt, modeltest::fullModel());
        auto all = fresh.managedObjectContext()->fetchObjectsForEntityNameWithPredicate(entity);
        return all.ok() ? all->size() : 0;
    }
    // Serves as the fileHash in the folders file and as the name of a file in the bundle, which
    // ties a document to its shipped file. kNotShipped appears as a hash without such a file.
    static constexpr const char* kShipped = "0123456789abcdef0123456789abcdef";
    static constexpr const char* kNotShipped = "fedcba9876543210fedcba9876543210";
    // One folder with two documents, of which d1 has its file in the bundle and d2 does not. A
    // load must accept both and mark d1 alone as downloaded.
    void writeSeed() {
        write("news_firstAppLaunch.json", R"({"news":[{"id":"a","title":"A","sortOrder":1}]})");
        write("folders_firstAppLaunch.json", std::string(R"({"folders":[{"id":"w","displayName":"Welcome","documents":[
            {"id":"d1","displayName":"Shipped","type":"pdf","versions":[{"id":"v1","version":"1","fileHash":")") + kShipped + R"("}]},
            {"id":"d2","displayName":"Not shipped","type":"pdf","versions":[{"id":"v2","version":"1","fileHash":")" + kNotShipped + R"("}]}]}]})");
        write("weblinks_firstAppLaunch.json", R"({"weblinks":[{"guid":"1","title":"Support","url":"https://x.example"}]})");
        write(std::string(kShipped) + ".pdf", "%PDF-1.4 welcome");
    }
};

TEST_F(CRDataSeedManagerAppImportersTest, TheWholeSeedIsSavedOnceWithTheShippedFilesInPlace) {
    writeSeed();
    // A library that already holds a document: the seed neither removes it
    // nor touches it, though its file is among the shipped ones.
    {
        auto& context = *persistency->managedObjectContext();
        auto* own = context.insertNewObject<Document>(Document::kEntityName);
        own->setFileID(std::string("own"));
        own->setDisplayName(std::string("Own"));
        auto* version = context.insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        // The same hash as d1, so a load that went by the hash alone would mark this document as
        // downloaded too.
        version->setFileHash(std::string(kShipped));
        version->setVersion(std::string("1"));
        version->setDocument(own);
        own->addVersionsObject(version);
        // The loop below reads the version through lastVersion and ends the test when it is not
        // set.
        own->setLastVersion(version);
        ASSERT_TRUE(context.save().ok());
    }
    ASSERT_TRUE(appManager().loadNow().ok());
    EXPECT_EQ(storedNews(), (std::vector<std::string>{"A: Your Electronic Flight Bag"}));
    // The document stored above has no folder, and its presence does not keep the folders from
    // being seeded.
    EXPECT_EQ(stored(Folder::kEntityName), 1u);
    EXPECT_EQ(stored(LinkListItem::kEntityName), 1u) << "the weblinks are saved with the rest";

    CRPersistency fresh(env.paths(), std::nullopt, modeltest::fullModel());
    auto documents = fresh.managedObjectContext()->fetchObjectsForEntityNameWithPredicate(Document::kEntityName);
    ASSERT_TRUE(documents.ok());
    // The own document plus d1 and d2 from the seed.
    ASSERT_EQ(documents->size(), 3u);
    for (auto* object : *documents) {
        auto* document = dynamic_cast<Document*>(object);
        auto* version = document->lastVersion();
        ASSERT_NE(version, nullptr);
        const bool own = document->fileID() == "own";
        // True for d1 alone: d2 has the other hash, and the own document, whose hash is the same,
        // is left out by its id.
        const bool shipped = version->fileHash() == kShipped && !own;
        if (own) {
            EXPECT_FALSE(version->isDownloaded().value_or(false));
            continue;
        }
        SCOPED_TRACE(document->displayName().value_or(""));
        // Flag, date and file belong together: all three for d1 and none for d2. A flag without
        // the file would promise a document that is not on the disk.
        EXPECT_EQ(version->isDownloaded().value_or(false), shipped);
        EXPECT_EQ(document->downloadedAt().has_value(), shipped);
        EXPECT_EQ(std::filesystem::exists(*version->filePath(env.paths())), shipped);
    }

    // A second start, even one that counts as a first start again, loads nothing more.
    ASSERT_TRUE(appManager().loadNow().ok());
    // Three and not five: d1 and d2 are not added a second time.
    EXPECT_EQ(stored(Document::kEntityName), 3u);
    EXPECT_EQ(storedNews().size(), 1u);
}

TEST_F(CRDataSeedManagerAppImportersTest, AFolderSeedTheImporterRefusesLeavesTheStoreAsItWas) {
    // Writes a good seed for every kind first, so that the one file replaced below is the sole
    // cause of the failure.
    writeSeed();
    // JSON, but no folder list: the document importer refuses it after the
    // news were imported.
    write("folders_firstAppLaunch.json", R"({"documents":[]})");
    EXPECT_FALSE(appManager().loadNow().ok());
    EXPECT_FALSE(persistency->managedObjectContext()->hasChanges());
    EXPECT_TRUE(storedNews().empty());
    EXPECT_EQ(stored(LinkListItem::kEntityName), 0u);
    EXPECT_FALSE(prefs->boolForKey(CRDataSeedManager::kSeedLoadedKey));

    // Good folders but refused weblinks: nothing stored, no shipped file copied.
    writeSeed();
    // Valid JSON but without a "weblinks" list, so the real importer refuses it although news and
    // folders are good.
    write("weblinks_firstAppLaunch.json", R"({"links":[]})");
    EXPECT_FALSE(appManager().loadNow().ok());
    // Zero although the folders file is good: the documents must not stay behind when another kind
    // fails.
    EXPECT_EQ(stored(Document::kEntityName), 0u);
    EXPECT_TRUE(storedNews().empty());
    std::error_code ec;
    // For a folder that does not exist, is_empty() returns false and sets ec, so the check passes
    // for a missing folder as well as for an empty one. The call stands to the left of ||, which
    // ensures that ec is set before it is read.
    EXPECT_TRUE(std::filesystem::is_empty(env.paths().corvaneDocumentsFolderPath(), ec) || ec);
}

} // namespace
} // namespace corvane
