/*
 * Runs the indexing pipeline end to end on real files: documents go into a store context, their
 * bytes onto disk, and an indexer registered with a manager turns them into rows of a SQLite
 * full-text database. The test, the indexer and the searches share one parent context, so model
 * objects are read and changed inside performAndWait. A test adds its documents, runs indexing
 * until idle, and then looks at rows, version flags and leftover files. Tests that touch the
 * database file from outside close the index first and make a new manager afterwards, as a
 * restarted process would.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "documents/model/DocumentQueries.h"
#include "base/NotificationCenter.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "eforms/model/EReport.h"
#include "documents/index/CRDocumentationFullTextSearch.h"
#include "documents/index/CRFullTextSearch.h"
#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRIndexManager.h"
#include "documents/index/CRIndexerDocumentation.h"
#include "documents/index/CRIndexerEntryRemover.h"
#include "pdf/Document.h"
#include "platform/pdf/PdfFixtures.h"
#include "server/CRSessionNotifications.h"
#include "src/app/model/ModelTestSupport.h"
#include "viewers/formats/CRHTMLFullTextSearch.h"
#include "viewers/formats/CRHTMLZipManager.h"
#include "viewers/formats/CRVersionFiles.h"
#include "viewers/formats/CRXMLTOCManager.h"
#include "zip/Archive.h"

extern char** environ;

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// The counters are atomic because the callbacks arrive on a dispatch queue while the test thread
// reads them.
struct SearchDelegate : CRDocumentationFullTextSearchDelegate {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    void didStartFullTextSearch() override { ++started; }
    void didFinishFullTextSearch() override { ++finished; }
};

// A plain copy of a version's fields, taken on the context's queue so that checks can run outside
// it. Unset fields read as false, 0 and the empty string.
struct VersionState {
    bool indexed = false;
    int attempts = 0;
    std::string searchResult;
};

class Indexing : public modeltest::StoreFixture {
protected:
    // The base set-up goes first, since the coordinator and paths used here are inherited from it.
    void SetUp() override {
        StoreFixture::SetUp();
        parent = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        parent->setPersistentStoreCoordinator(coordinator);
        indexFolder = paths.corvaneIndexFolderPath();
        makeManager();
    }

    // Also called after closeIndex to play a restart. The manager must exist before the indexer,
    // which takes its database provider so both work on the same index; registering is what lets
    // startAll reach the indexer.
    void makeManager() {
        manager = CRIndexManager::make(indexFolder);
        indexer = std::make_shared<CRIndexerDocumentation>(parent, manager->databaseProvider(), indexFolder, paths,
                                                           (dir / "styles").string());
        manager->registerModuleIndexer(indexer);
    }

    // `searchable` has three states: false keeps a document out of the index, while an unset value
    // still lets a PDF in, as the first test shows.
    struct DocumentSpec {
        std::string fileName;
        std::string appType;
        std::optional<bool> searchable;
    };

    // A downloaded document whose last version's file holds `bytes`; answers
    // the version's identity.
    std::string addDocument(const DocumentSpec& spec, const std::string& bytes) {
        // Thirty-two hex digits and the terminator. The counter rises before use, so the first
        // document gets thirty-one zeros and a 1, and no two documents of a test share a hash.
        char hash[33];
        std::snprintf(hash, sizeof hash, "%032x", ++m_documents);
        std::string identity;
        parent->performAndWait([&] {
            auto* document = parent->insertNewObject<Document>(Document::kEntityName);
            document->setFileName(spec.fileName);
            document->setDisplayName(spec.fileName);
            document->setAppType(spec.appType);
            document->setIsSearchable(spec.searchable);
            document->setFileSize(static_cast<std::int64_t>(bytes.size()));
            auto* version = parent->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
            version->setFileHash(std::string(hash));
            version->setVersionInfoText(std::string("Issue 3"));
            version->setRevisionNumber(std::string("7"));
            version->setIsDownloaded(true);
            version->setFileSize(static_cast<std::int64_t>(bytes.size()));
            version->setDocument(document);
            document->setLastVersion(version);
            identity = version->crUIID().value_or("");
            // The path is worked out from the version, so the file is written after the version's
            // fields are set and while still on the context's queue.
            testsupport::writeFile(*CRVersionFiles::filePath(paths, *version), bytes);
            // A failed ASSERT leaves only this lambda; addDocument goes on and still returns the
            // identity.
            ASSERT_TRUE(parent->save().ok());
        });
        return identity;
    }

    // One inner brace is one page, and an empty text still counts as a page. The fixture file is
    // reused by each call; callers keep the returned bytes.
    std::string pdfBytes(const std::vector<pdftest::FixturePage>& pages) {
        return pdftest::makePdf(dir / "fixture.pdf", pages);
    }

    std::string htmlZipBytes(const std::vector<archive::ArchiveEntry>& entries) {
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        EXPECT_TRUE(archive::writeArchive(dir / "fixture.zip", entries).ok());
        return testsupport::readFile(dir / "fixture.zip");
    }

    // Lets go of the index as a process that ends would: the last finished
    // operations may hold the database a moment longer.
    void closeIndex() {
        // Taken before the manager goes, so that the use count can be watched: once it falls to 1,
        // this local pointer is the last holder and resetting it closes the database.
        auto database = manager->indexDatabaseQueue();
        manager.reset();
        indexer.reset();
        // Polls for at least five seconds (5000 sleeps of a millisecond) before giving up; the
        // check after the loop then fails the test.
        for (int i = 0; i < 5000 && database.use_count() > 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(database.use_count(), 1);
        database.reset(); // closed here, before the test touches its files
    }

    // startAll only sets the work going, so the wait for idle has to follow. The empty block then
    // queues behind whatever the context still had to run. Done is expected even when a document
    // fails, as the runs over a broken PDF also come through here.
    void runIndexing() {
        manager->startAll();
        indexer->waitUntilIdle();
        parent->performAndWait([] {}); // the indexer's last save of the parent
        EXPECT_EQ(indexer->indexState(), CRIndexingStateDone);
    }

    // Looks the version up afresh by identity, so it sees what the indexer or a search last wrote.
    // If the version is gone the ASSERT ends the lambda and the defaults are returned with the
    // failure recorded.
    VersionState versionState(const std::string& identity) {
        VersionState state;
        parent->performAndWait([&] {
            auto* version = coredata::DocumentQueries::versionByCRUIIDAndContext(identity, *parent);
            ASSERT_NE(version, nullptr);
            state.indexed = version->isIndexed().value_or(false);
            // Reads 0 after a successful indexing and climbs to 3 on a file that keeps failing.
            state.attempts = version->indexingStarted().value_or(0);
            state.searchResult = version->searchResult().value_or("");
        });
        return state;
    }

    std::vector<std::string> filesInIndexFolder() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(indexFolder)) {
            const std::string name = entry.path().filename().string();
            // A prefix test, not equality, so that SQLite's companions of the database file, with
            // -wal or -shm appended, are left out as well.
            if (!name.starts_with(CRIndexDatabase::kFileName)) {
                names.push_back(name);
            }
        }
        return names;
    }

    std::shared_ptr<store::ManagedObjectContext> parent;
    std::string indexFolder;
    std::shared_ptr<CRIndexManager> manager;
    std::shared_ptr<CRIndexerDocumentation> indexer;
    unsigned m_documents = 0;
};

// Carries the database path from the parent test to its child process. In an ordinary run it is
// unset, and the child's test skips itself.
constexpr const char* kKilledWriterVariable = "CORVANE_KILLED_INDEX_WRITER";

// Holds the phrase "engine fire" that the searches look for; the page below has neither word, so a
// result naming index.html alone shows that files are told apart.
const char* kDrill = "<html><head><title>Drill</title></head><body><p>Engine fire drill</p></body></html>";
const char* kOther = "<html><body><p>Cabin &amp; galley</p></body></html>";

} // namespace

TEST_F(Indexing, IndexedVersionsAreFoundWithTheirPagesAndFiles) {
    const auto pdf = addDocument({"manual.pdf", "pdf", std::nullopt},
                                 pdfBytes({{"Engine start procedure"}, {""}, {"Hydraulic pumps"}, {"Engine fire checklist"}}));
    const auto html = addDocument({"guide.zip", "HtmlZip", true},
                                  htmlZipBytes({{"index.html", kDrill}, {"pages/cabin.html", kOther}}));
    // This file and the next hold the searched phrase on purpose: only the searchable flag and the
    // app type keep them out, which leaves two entries for four documents.
    const auto hidden = addDocument({"secret.pdf", "pdf", false}, pdfBytes({{"Engine fire secret"}}));
    const auto other = addDocument({"notes.txt", "text", true}, "Engine fire in plain text");

    runIndexing();
    EXPECT_EQ(manager->indexEntriesCount(), 2u);
    EXPECT_TRUE(versionState(pdf).indexed);
    EXPECT_TRUE(versionState(html).indexed);
    EXPECT_FALSE(versionState(hidden).indexed);
    EXPECT_FALSE(versionState(other).indexed);
    EXPECT_DOUBLE_EQ(indexer->indexProgress(), 1.0);
    EXPECT_EQ(manager->indexState(), CRIndexingStateDone);
    EXPECT_TRUE(filesInIndexFolder().empty()); // index files are removed once stored

    auto callbacks = base::DispatchQueue::makeSerial("test.search.callbacks");
    auto delegate = std::make_shared<SearchDelegate>();
    auto search = CRDocumentationFullTextSearch::make(parent, manager->databaseProvider(), *callbacks);
    search->setDelegate(delegate);
    // The last word may be unfinished: "fi" matches "fire" in both the PDF and the package.
    search->setSearchText("Engine fi");
    search->start();
    search->waitUntilFinished();
    // The queue is serial, so this empty block runs after the callbacks already waiting there, and
    // the counts below are settled.
    callbacks->sync([] {});
    EXPECT_EQ(delegate->started.load(), 1);
    EXPECT_EQ(delegate->finished.load(), 1);
    EXPECT_EQ(versionState(pdf).searchResult, "Engine fi");
    EXPECT_EQ(versionState(html).searchResult, "Engine fi");
    EXPECT_EQ(versionState(hidden).searchResult, "");

    // Inside the versions found: the PDF's page, the package's file.
    parent->performAndWait([&] {
        auto* version = coredata::DocumentQueries::versionByCRUIIDAndContext(pdf, *parent);
        auto document = pdf::Document::open(*CRVersionFiles::filePath(paths, *version));
        ASSERT_TRUE(document.ok());
        auto hits = document.value()->search("engine fire");
        ASSERT_TRUE(hits.ok());
        ASSERT_EQ(hits.value().size(), 1u);
        // Page indexes start at 0 and the empty page counts: "Engine start procedure" is page 0
        // and lacks "fire", while "Engine fire checklist" is the fourth page, index 3.
        EXPECT_EQ(hits.value()[0].pageIndex, 3);

        auto* zipVersion = coredata::DocumentQueries::versionByCRUIIDAndContext(html, *parent);
        CRHTMLZipManager zipManager(*CRVersionFiles::filePath(paths, *zipVersion), *CRVersionFiles::workingFolder(paths, *zipVersion),
                                    (dir / "styles").string());
        // Must succeed before the next lines, which use the table of contents path and file map of
        // the prepared package.
        ASSERT_TRUE(zipManager.prepareHTMLZipSynchronously());
        auto toc = std::make_shared<CRXMLTOCManager>(zipManager.tocFilePath(), zipManager.htmlFileMap());
        ASSERT_TRUE(toc->parseCRTOC());
        auto results = CRHTMLFullTextSearch(zipManager.expandFolderPath(), toc).searchForText("engine fire");
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].fileName, "index.html");
    });

    // Metadata is searched too; the kind of row is not.
    search->setSearchText("issue 3");
    search->start();
    search->waitUntilFinished();
    EXPECT_EQ(versionState(pdf).searchResult, "issue 3");
    // "versio" begins "Version", the kind given to version rows. Marks are set only on a match, so
    // finding the older "issue 3" still in place shows that this search matched nothing.
    search->setSearchText("versio");
    search->start();
    search->waitUntilFinished();
    EXPECT_EQ(versionState(pdf).searchResult, "issue 3");
}

// A process killed half-way through writing a row leaves the database as it
// was before that write.
TEST_F(Indexing, AWriteCutOffByAKilledProcessLeavesNoRow) {
    const auto pdf = addDocument({"manual.pdf", "pdf", true}, pdfBytes({{"Engine start"}}));
    runIndexing();
    ASSERT_EQ(manager->indexEntriesCount(), 1u);
    // Read before closeIndex, which drops the manager that knows the path. Closing then leaves the
    // child as the only process with the database open.
    const std::string path = manager->indexFilePath();
    closeIndex();

    // The writer is this test binary started again, running only the test
    // below with the database's path, which kills itself mid-transaction.
    const std::string filter = "--gtest_filter=KilledIndexWriter.WritesHalfARowAndDies";
    const std::string variable = std::string(kKilledWriterVariable) + "=" + path;
    // The first argument is just the name the child sees; the program that runs is /proc/self/exe,
    // this same binary on Linux.
    char* const arguments[] = {const_cast<char*>("test_corvane_docindex"), const_cast<char*>(filter.c_str()), nullptr};
    // Holds pointers, not copies, so `variable` has to live until the spawn. The inherited
    // variables follow, and the list must end in a null pointer.
    std::vector<char*> environment{const_cast<char*>(variable.c_str())};
    for (char** entry = environ; *entry; ++entry) {
        environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns 0 on success and an error number otherwise; it does not use -1.
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environment.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Death by SIGKILL proves the child reached its last line. A child that skipped or failed its
    // test would have exited normally.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    makeManager();
    // The count alone proves little: the child deletes one row and inserts one, which would also
    // leave 1. The two lookups below tell the old row from the new one.
    EXPECT_EQ(manager->indexEntriesCount(), 1u);
    auto database = manager->indexDatabaseQueue();
    EXPECT_FALSE(database->entryExists("ghost"));
    EXPECT_TRUE(database->entryExists(pdf));
}

// Run only as the child of the test above.
TEST(KilledIndexWriter, WritesHalfARowAndDies) {
    // Without the variable the test skips, so running the whole suite does not kill the test
    // process.
    const char* path = std::getenv(kKilledWriterVariable);
    if (!path) {
        GTEST_SKIP() << "only run by Indexing.AWriteCutOffByAKilledProcessLeavesNoRow";
    }
    sqlite3* db = nullptr;
    sqlite3_open(path, &db);
    // No COMMIT follows, so the delete and the insert belong to one open transaction, which SQLite
    // discards when the database is next opened.
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "DELETE FROM corvaneIndex;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "INSERT INTO corvaneIndex VALUES('ghost','Version','m','half written, never committed');",
                 nullptr, nullptr, nullptr);
    // The test main's private home would outlive a killed process.
    if (const char* home = std::getenv("HOME")) {
        // With an error code, remove_all reports a failure instead of throwing, and the process
        // still reaches the kill.
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    // SIGKILL cannot be caught: no destructor runs and SQLite gets no chance to roll back or
    // close.
    raise(SIGKILL);
}

// What an interrupted run leaves behind is repaired by the next: flags of
// rows that are gone, a damaged database, stale index and temporary files.
TEST_F(Indexing, TheNextRunRepairsAnInterruptedOne) {
    const auto first = addDocument({"first.pdf", "pdf", true}, pdfBytes({{"Alpha procedures"}}));
    const auto second = addDocument({"second.zip", "htmlzip", true}, htmlZipBytes({{"index.html", kDrill}}));
    runIndexing();
    ASSERT_EQ(manager->indexEntriesCount(), 2u);

    // The database file is damaged while the process is away; index and
    // temporary files of an unfinished extraction are left.
    const std::string path = manager->indexFilePath();
    closeIndex();
    // The write-ahead log and its shared-memory file go too, so that the next open has only the
    // damaged main file to work from.
    for (const char* suffix : {"-wal", "-shm"}) {
        fs::remove(path + suffix);
    }
    // Ten thousand equal bytes have no SQLite header, so the file cannot be opened as a database.
    testsupport::writeFile(path, std::string(10000, '\x7f'));
    std::string secondHash;
    parent->performAndWait([&] {
        auto* version = coredata::DocumentQueries::versionByCRUIIDAndContext(second, *parent);
        secondHash = version->fileHash().value_or("");
        // Only the second version loses its flag. The first still claims to be indexed though its
        // row is gone, so both kinds of leftover have to be put right by the next run.
        version->setIsIndexed(false);
        ASSERT_TRUE(parent->save().ok());
    });
    // Named after the second version's hash, as its own index file would be. If the run took it
    // over instead of extracting again, "garbage" would be found further down.
    testsupport::writeFile(fs::path(indexFolder) / (secondHash + ".indx"), "garbage from an earlier run");
    testsupport::writeFile(fs::path(indexFolder) / (secondHash + ".indx_"), "half");

    makeManager();
    // Opening the damaged file replaces it with an empty database, hence no entries until indexing
    // runs.
    EXPECT_TRUE(manager->indexDatabaseQueue()->wasRecreated());
    EXPECT_EQ(manager->indexEntriesCount(), 0u);
    runIndexing();
    EXPECT_EQ(manager->indexEntriesCount(), 2u);
    EXPECT_TRUE(versionState(first).indexed);
    EXPECT_TRUE(versionState(second).indexed);
    EXPECT_EQ(manager->indexDatabaseQueue()->matchingIndexIds("garbage"), std::vector<std::string>{});
    // The second version is found by its real text, so its package was read again.
    EXPECT_EQ(manager->indexDatabaseQueue()->matchingIndexIds("drill"), std::vector<std::string>{second});
}

// A library larger than a page is read and prepared a page at a time: every
// document is still indexed, those the index does not read (plain text, one
// not searchable) are left out wherever their page falls, and a second run
// finds nothing more to do.
TEST_F(Indexing, ALibraryOfManyPagesIsIndexedWhole) {
    // Nine documents follow, so two to a page forces several pages, and the documents to be left
    // out fall among those to be indexed.
    indexer->setPreparationPageSize(2);
    addDocument({"a.txt", "text", true}, "a");
    addDocument({"b.txt", "text", true}, "bb");
    const auto hidden = addDocument({"hidden.pdf", "pdf", false}, pdfBytes({{"Hidden pages"}}));
    std::vector<std::string> indexed;
    for (int i = 0; i < 5; ++i) {
        // The padding grows by 40 characters each time, from none in "Chapter 0" to 160 in
        // "Chapter 4", so the texts differ in length.
        indexed.push_back(addDocument({"manual-" + std::to_string(i) + ".pdf", "pdf", true},
                                      pdfBytes({{"Chapter " + std::to_string(i) + std::string(i * 40, 'x')}})));
    }
    indexed.push_back(addDocument({"guide.zip", "HtmlZip", true}, htmlZipBytes({{"index.html", kDrill}})));

    runIndexing();
    EXPECT_EQ(manager->indexEntriesCount(), indexed.size());
    for (const auto& identity : indexed) {
        EXPECT_TRUE(versionState(identity).indexed) << identity;
        EXPECT_EQ(versionState(identity).attempts, 0) << identity;
    }
    EXPECT_FALSE(versionState(hidden).indexed);
    EXPECT_DOUBLE_EQ(indexer->indexProgress(), 1.0);
    EXPECT_TRUE(filesInIndexFolder().empty());
    EXPECT_EQ(manager->indexDatabaseQueue()->matchingIndexIds("drill"), std::vector<std::string>{indexed.back()});

    // The same count after a second run shows that no version got a second row.
    runIndexing();
    EXPECT_EQ(manager->indexEntriesCount(), indexed.size());
}

// A file that cannot be read is not marked indexed; it is tried again, at
// most three times in all.
TEST_F(Indexing, AFailedExtractionIsRetriedAFewTimes) {
    // Has a PDF header but no body, so it passes for a PDF until something tries to read it.
    const auto broken = addDocument({"broken.pdf", "pdf", true}, "%PDF-1.7 truncated");
    // Runs 1, 2 and 3 leave 1, 2 and 3 attempts. Run 4 still leaves 3, so the file was not tried
    // again.
    for (int run = 1; run <= 4; ++run) {
        runIndexing();
        const auto state = versionState(broken);
        EXPECT_FALSE(state.indexed) << run;
        EXPECT_EQ(state.attempts, std::min(run, 3)) << run;
    }
    EXPECT_EQ(manager->indexEntriesCount(), 0u);
    EXPECT_TRUE(filesInIndexFolder().size() <= 1u); // at most the temporary file of the failed read
}

TEST_F(Indexing, StoppingAtTheEndDrainsTheWorkAndLeavesNothingRunning) {
    // Packages cut in half, as a failed download leaves them: every one
    // fails its indexing, and there are enough that work is still queued
    // when the stop comes.
    const std::string cut = htmlZipBytes({{"html/page1.html", kDrill}, {"html/page2.html", kOther}});
    std::vector<std::string> versions;
    for (int i = 0; i < 16; ++i)
        versions.push_back(addDocument({"cut-" + std::to_string(i) + ".zip", "HtmlZip", true},
                                       cut.substr(0, cut.size() / 2)));
    versions.push_back(addDocument({"manual.pdf", "pdf", true}, pdfBytes({{"Engine fire drill"}})));

    // Not runIndexing, which would wait for the work to end; the stop has to come while work is
    // queued.
    manager->startAll();
    ASSERT_TRUE(manager->stopAndDrain(base::Duration(30)));
    EXPECT_TRUE(indexer->isIdle());
    // Which state is left depends on how far the work got, so the test only rules out that
    // indexing is still going on.
    EXPECT_NE(manager->indexState(), CRIndexingStateIndexing);
    // Nothing was left to run on: no attempt is made after the drain.
    std::vector<int> attempts;
    for (const auto& version : versions) attempts.push_back(versionState(version).attempts);
    // Gives late work a chance to show itself, first on background threads and then, by turning
    // the main run loop, on the main thread. The attempts noted after the drain must not have
    // moved.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    base::RunLoop::main().runUntilIdle();
    for (std::size_t i = 0; i < versions.size(); ++i) EXPECT_EQ(versionState(versions[i]).attempts, attempts[i]) << i;

    // With nothing queued, the drain answers at once.
    EXPECT_TRUE(manager->stopAndDrain(base::Duration(0)));
}

TEST_F(Indexing, ResetEmptiesTheIndexAndMarksEverythingForTheNextRun) {
    const auto pdf = addDocument({"manual.pdf", "pdf", true}, pdfBytes({{"Engine start"}}));
    runIndexing();
    ASSERT_TRUE(versionState(pdf).indexed);
    // Removes the rows and clears the versions' flags together. With the flag left set, the next
    // run would have no sign that the version needs indexing.
    manager->resetIndex();
    EXPECT_EQ(manager->indexEntriesCount(), 0u);
    EXPECT_FALSE(versionState(pdf).indexed);
    EXPECT_EQ(indexer->indexState(), CRIndexingStateDone); // not restarted
    runIndexing();
    EXPECT_TRUE(versionState(pdf).indexed);
    EXPECT_EQ(manager->indexEntriesCount(), 1u);

    base::NotificationCenter center;
    manager->observeLogout(center);
    // A logout posted without a user string leaves the index alone; the second post carries one
    // and empties it.
    center.post(kUserWillLogoutNotification, nullptr, std::nullopt);
    EXPECT_EQ(manager->indexEntriesCount(), 1u);
    center.post(kUserWillLogoutNotification, nullptr, std::string("pilot"));
    EXPECT_EQ(manager->indexEntriesCount(), 0u);
}

TEST_F(Indexing, DeletedVersionsLeaveTheIndex) {
    const auto pdf = addDocument({"manual.pdf", "pdf", true}, pdfBytes({{"Engine start"}}));
    const auto kept = addDocument({"kept.pdf", "pdf", true}, pdfBytes({{"Engine stop"}}));
    runIndexing();
    ASSERT_EQ(manager->indexEntriesCount(), 2u);
    // Observing starts after indexing and before the deletion, which is the change it has to
    // notice.
    manager->observeContext(parent);
    parent->performAndWait([&] {
        auto* version = coredata::DocumentQueries::versionByCRUIIDAndContext(pdf, *parent);
        ASSERT_TRUE(parent->deleteObject(version).ok());
        // The context is not saved: processing its pending changes is enough for the row to leave
        // the index.
        parent->processPendingChanges();
    });
    EXPECT_EQ(manager->indexEntriesCount(), 1u);
    EXPECT_TRUE(manager->indexDatabaseQueue()->entryExists(kept));
}

TEST_F(Indexing, TheImportsRemoverDropsRowsThroughTheIndexer) {
    const auto dropped = addDocument({"manual.pdf", "pdf", true}, pdfBytes({{"Engine start"}}));
    const auto kept = addDocument({"kept.pdf", "pdf", true}, pdfBytes({{"Engine stop"}}));
    runIndexing();
    ASSERT_EQ(manager->indexEntriesCount(), 2u);

    // Stays alive past closeIndex below, which passes only if nothing else holds the database, so
    // the remover must not keep it open.
    std::shared_ptr<CRIndexEntryRemover> remover = std::make_shared<CRIndexerEntryRemover>(indexer);
    // The hash is not the one addDocument gave this version, yet the row goes: rows are found by
    // the version's identity.
    remover->removeIndexEntryForVersion(dropped, std::string(32, '1'));
    remover->removeIndexEntryForVersion("", "");            // no identity: nothing
    remover->removeIndexEntryForVersion("unknown-version", ""); // no row: nothing
    // Removal goes through the indexer's own work, so the rows are checked only once it is idle.
    indexer->waitUntilIdle();
    EXPECT_FALSE(manager->indexDatabaseQueue()->entryExists(dropped));
    EXPECT_TRUE(manager->indexDatabaseQueue()->entryExists(kept));

    // Once the indexer is gone a late request is dropped, not a crash.
    closeIndex();
    remover->removeIndexEntryForVersion(kept, "");
}

TEST_F(Indexing, StartAndStopFollowTheIndexers) {
    // A manager with no indexer registered has nothing to start, so its progress stays 0 and its
    // state NotStarted.
    auto lonely = CRIndexManager::make((dir / "lonely").string());
    lonely->startAll();
    EXPECT_DOUBLE_EQ(lonely->indexProgress(), 0.0);
    EXPECT_EQ(lonely->state(), CRIndexingStateNotStarted);

    manager->registerModuleIndexer(indexer); // a second time: still one
    EXPECT_EQ(manager->moduleIndexers().size(), 1u);
    manager->stopAll(); // nothing runs: nothing changes
    EXPECT_EQ(manager->indexState(), CRIndexingStateNotStarted);

    // An empty run ends at once, done and complete.
    runIndexing();
    EXPECT_DOUBLE_EQ(indexer->indexProgress(), 1.0);
    EXPECT_EQ(manager->indexState(), CRIndexingStateDone);
    EXPECT_DOUBLE_EQ(manager->indexProgress(), 1.0);
    // The database file takes up space even with no rows in it.
    EXPECT_GT(manager->indexFileSize(), 0u);
}

TEST_F(Indexing, OtherKindsAreSearchedByTheirOwnRows) {
    std::string form;
    parent->performAndWait([&] {
        auto* report = parent->insertNewObject<EReport>(EReport::kEntityName);
        form = report->crUIID().value_or("");
        ASSERT_TRUE(parent->save().ok());
    });
    auto database = manager->indexDatabaseQueue();
    // The second row is of another kind but shares the word "uplift", so text or a type that
    // became query syntax would have something to reach.
    ASSERT_TRUE(database->replaceEntries({{form, "EReport", "Fuel report", "uplift \"figures\" per leg"},
                                          {"some-version", "Version", "Fuel", "fuel uplift"}}));
    struct Case {
        std::string type;
        std::string text;
        bool marked;
    };
    // The first text matches with its quote taken as text and "fig" as the start of "figures". The
    // second holds two words of the form that would match as an OR, but not as a phrase. The third
    // puts the syntax in the type, which then names no known kind.
    for (const Case& c : std::vector<Case>{
             {"EReport", "uplift \"fig", true},
             {"EReport", "leg) OR (uplift", false},
             {"EReport) OR (indexType:Version", "uplift", false},
         }) {
        const std::string& type = c.type;
        const std::string& text = c.text;
        const bool marked = c.marked;
        parent->performAndWait([&] {
            auto* report = dynamic_cast<EReport*>(
                parent->fetchObjectsForEntityNameWithPredicate(EReport::kEntityName).value().front());
            // A search that matches nothing leaves old marks in place, so the first case's mark
            // would otherwise make the later ones look matched.
            report->setSearchResult(std::nullopt);
        });
        auto search = CRFullTextSearch::initWithSearchTextIndexType(text, type, parent, manager->databaseProvider());
        // The handler writes these by reference, possibly from another thread, so they are atomic
        // and must outlive the search; waitUntilFinished sees to that.
        std::atomic<int> calls{0};
        // Starts as true, so a handler that never ran cannot pass for a search that was not
        // cancelled.
        std::atomic<bool> wasCancelled{true};
        search->searchWithCompletionHandler([&](bool cancelled) {
            wasCancelled = cancelled;
            ++calls;
        });
        search->waitUntilFinished();
        EXPECT_EQ(calls.load(), 1) << text;
        EXPECT_FALSE(wasCancelled.load()) << text;
        parent->performAndWait([&] {
            auto* report = dynamic_cast<EReport*>(
                parent->fetchObjectsForEntityNameWithPredicate(EReport::kEntityName).value().front());
            EXPECT_EQ(report->searchResult().has_value(), marked) << type << " / " << text;
        });
    }
}
