/*
 * Runs two searches over temporary files: a text search through HTML briefings, and an indexer
 * that loads phrase and page lines into an SQLite table. Both report to a delegate, so each test
 * starts the work, waits for its end and only then compares. The briefing tests must also drain
 * the callback queue, while the indexer's result is read back from the database file itself.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <mutex>

#include "base/DispatchQueue.h"
#include "documents/index/CRBriefingFullTextSearch.h"
#include "documents/index/CRIndexer.h"
#include "support/TempDir.h"

using namespace corvane;

namespace {

// Callbacks arrive on the callback queue while the test reads from its own thread, so both sides
// take the mutex.
struct BriefingDelegate : CRBriefingFullTextSearchDelegate {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::uint64_t>> hits; // file name, text nodes
    int finished = 0;
    void didFindTextInBriefingDocument(const std::string&, const store::ObjectID&,
                                       const CRFullTextSearchResult& result) override {
        std::lock_guard lock(mutex);
        hits.emplace_back(result.fileName, result.matchescount);
    }
    void didFinishSearchForTerm(const std::string&) override {
        std::lock_guard lock(mutex);
        ++finished;
    }
};

std::vector<std::pair<std::string, std::uint64_t>> searchFiles(const testsupport::TempDir& dir, const std::string& term,
                                                               int* finished = nullptr) {
    auto callbacks = base::DispatchQueue::makeSerial("test.briefing.callbacks");
    auto delegate = std::make_shared<BriefingDelegate>();
    std::vector<CRBriefingFullTextSearch::File> files;
    // No test writes missing.html, so each search also shows that an absent file gives no hit and
    // does not keep the search from finishing.
    for (const char* name : {"wx.html", "notam.html", "missing.html"}) {
        files.push_back({(dir / name).string(), {}});
    }
    auto search = CRBriefingFullTextSearch::make(files, term, *callbacks);
    search->setDelegate(delegate);
    search->startSearch();
    search->waitUntilFinished();
    // The queue is serial: this empty block runs after the callbacks queued before it, so hits and
    // the finish count are complete once it returns.
    callbacks->sync([] {});
    std::lock_guard lock(delegate->mutex);
    // Sorted by file name, so the comparison does not depend on the order in which hits arrived.
    std::sort(delegate->hits.begin(), delegate->hits.end());
    if (finished) {
        *finished = delegate->finished;
    }
    return delegate->hits;
}

struct OlderIndexerDelegate : CRIndexerDelegate {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    void didStartIndexing() override { ++started; }
    void didFinishIndexing() override { ++finished; }
};

std::vector<std::string> rows(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT phrase, page, name FROM docs ORDER BY phrase, page", -1, &statement, nullptr);
    std::vector<std::string> result;
    // If the table cannot be queried, the statement stays null and the result is empty instead of
    // a crash.
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        result.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + "|" +
                         reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)) + "|" +
                         reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

} // namespace

TEST(CRBriefingFullTextSearch, FindsTermsAsTextWhateverTheyHold) {
    testsupport::TempDir dir;
    // Two paragraphs hold "wind" in some case, hence a count of 2; "gust" stands only in an
    // attribute, which is no text and must not match.
    testsupport::writeFile(dir / "wx.html", "<p>Wind 270/15</p><p>WIND shear</p><p title='gust'>calm</p>"
                                            "<p>it's \"fine\" ')] or //*[('</p>");
    testsupport::writeFile(dir / "notam.html", "<p>Runway closed, wind check</p>");
    using Hits = std::vector<std::pair<std::string, std::uint64_t>>;
    int finished = 0;
    EXPECT_EQ(searchFiles(dir, "wind", &finished), (Hits{{"notam.html", 1}, {"wx.html", 2}}));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(searchFiles(dir, "gust"), Hits{});
    EXPECT_EQ(searchFiles(dir, "it's \"fine\""), (Hits{{"wx.html", 1}}));
    EXPECT_EQ(searchFiles(dir, "')] or //*[('"), (Hits{{"wx.html", 1}}));
    // The quote occurs three times in that paragraph but counts once, since hits count text nodes,
    // not occurrences.
    EXPECT_EQ(searchFiles(dir, "'"), (Hits{{"wx.html", 1}}));

    auto callbacks = base::DispatchQueue::makeSerial("test.briefing.empty");
    auto delegate = std::make_shared<BriefingDelegate>();
    auto empty = CRBriefingFullTextSearch::make({}, "wind", *callbacks);
    empty->setDelegate(delegate);
    empty->startSearch();
    // With no files there is nothing to wait for, so the finish callback must already be queued
    // when startSearch returns.
    callbacks->sync([] {});
    EXPECT_EQ(delegate->finished, 1);
}

TEST(CRIndexer, LoadsPhraseAndPageLines) {
    testsupport::TempDir dir;
    // Covers the line forms: "alone" has no comma and the blank line no phrase, so neither gives a
    // row; "none" becomes page 0, and "7b" before a carriage return becomes 7.
    testsupport::writeFile(dir / "index/a.lidx", "Engine fire, 12\nalone\n\nflaps, none, extra\nflaps, 7b\r\n");
    testsupport::writeFile(dir / "index/b.lidx", "Gear, 3");
    auto indexer = CRIndexer::make((dir / "index").string(), (dir / "Database/Index.sqlite").string());
    auto delegate = std::make_shared<OlderIndexerDelegate>();
    indexer->setDelegate(delegate);
    indexer->setFileName("manual");
    ASSERT_TRUE(indexer->createIndexDatabase());
    indexer->startIndexing();
    indexer->startIndexing(); // while running: nothing
    indexer->waitUntilFinished();
    EXPECT_FALSE(indexer->isIndexing());
    EXPECT_EQ(delegate->started.load(), 1);
    EXPECT_EQ(delegate->finished.load(), 1);
    // SQLite compares text bytewise here, so capitals sort before "flaps". The Gear row shows that
    // a last line without a newline is still read.
    EXPECT_EQ(rows((dir / "Database/Index.sqlite").string()),
              (std::vector<std::string>{"Engine fire|12|manual", "Gear|3|manual", "flaps|0|manual", "flaps|7|manual"}));
    indexer->deleteIndexDatabase();
    EXPECT_FALSE(std::filesystem::exists(dir / "Database/Index.sqlite"));
}
