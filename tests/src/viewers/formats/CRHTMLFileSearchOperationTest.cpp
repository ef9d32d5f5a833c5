/*
 * Runs the HTML text search on small pages written to a temporary folder, and reads a zip
 * package's manifest from a string. The helper starts an operation, then collects its result,
 * handler count and finished flag, which the tests compare with tables of cases. The search is
 * done when start returns, so nothing here waits.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"
#include "viewers/formats/CRHTMLFileSearchOperation.h"
#include "viewers/formats/CRHTMLZipManifest.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    std::optional<CRFullTextSearchResult> result;
    int handlerCalls = 0;
    bool finished = false;
};

// Cancelling comes before start, so a cancelled operation is started all the same and still has to
// finish. The handler writes into the local outcome by reference, so it has to run before this
// function returns.
Outcome search(const std::string& text, const std::string& path, bool cancelFirst = false) {
    auto operation = std::make_shared<CRHTMLFileSearchOperation>(text, path);
    Outcome outcome;
    operation->setResultHandler([&outcome] { ++outcome.handlerCalls; });
    if (cancelFirst) {
        operation->cancel();
    }
    operation->start();
    outcome.result = operation->searchResult();
    outcome.finished = operation->isFinished();
    return outcome;
}

} // namespace

TEST(CRHTMLFileSearchOperation, CountsTheTextNodesThatHoldTheText) {
    testsupport::TempDir dir;
    const auto page = (dir / "Limits.html").string();
    testsupport::writeFile(page, "<html><body><p>AIRCRAFT limits, aircraft weights</p><p>Aircraft doors</p>"
                                 "<p>air<b>craft</b> split</p><p>It's the 'x'] | //*[\"y\" call</p></body></html>");
    struct Case {
        const char* text;
        std::uint64_t nodes; // 0: no result
    };
    // For "aircraft" the first paragraph holds the word twice in one text node and counts 1, the
    // second counts 1, and "air" and "craft" are separate nodes: 2 in all. The row of quotes and
    // brackets shows that such characters are matched as text, not read as a query.
    for (const Case& c : std::vector<Case>{
             {"aircraft", 2},       // nodes, not occurrences; markup splits a word
             {"AirCraft Doors", 1}, // the caller's case is kept in the result
             {"'x'] | //*[\"y\"", 1},
             {"it's", 1},
             {"helicopter", 0},
         }) {
        const Outcome outcome = search(c.text, page);
        EXPECT_TRUE(outcome.finished) << c.text;
        EXPECT_EQ(outcome.handlerCalls, 1) << c.text;
        if (c.nodes == 0) {
            EXPECT_FALSE(outcome.result.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(outcome.result.has_value()) << c.text;
        EXPECT_EQ(outcome.result->fileName, "Limits.html");
        EXPECT_EQ(outcome.result->matchescount, c.nodes) << c.text;
        EXPECT_EQ(outcome.result->searchText, c.text);
    }
}

// Every operation ends; only a file that was there gets its handler called.
TEST(CRHTMLFileSearchOperation, EndsOnEveryPath) {
    testsupport::TempDir dir;
    const auto page = (dir / "index.html").string();
    testsupport::writeFile(page, "<p>engine</p>");
    const auto binary = (dir / "binary.html").string();
    // The length is given because the literal begins with a zero byte, which would otherwise end
    // the string at once.
    testsupport::writeFile(binary, std::string("\0\xff\xfe\x01 engine", 10));
    fs::create_directories(dir / "folder.html");
    struct Case {
        std::string path;
        bool cancelled;
        int handlerCalls;
    };
    // The first row names a good page, so its 0 comes from the cancel alone.
    for (const Case& c : std::vector<Case>{
             {page, true, 0},
             {"", false, 0},
             {(dir / "missing.html").string(), false, 0},
             {(dir / "folder.html").string(), false, 0},
             {binary, false, 1},
         }) {
        const Outcome outcome = search("engine", c.path, c.cancelled);
        EXPECT_TRUE(outcome.finished) << c.path;
        EXPECT_EQ(outcome.handlerCalls, c.handlerCalls) << c.path;
        if (c.handlerCalls == 0) {
            EXPECT_FALSE(outcome.result.has_value()) << c.path;
        }
    }
}

TEST(CRHTMLZipManifest, OnlyTheFourNamesWithoutPrefixAreRead) {
    const auto manifest = CRHTMLZipManifest::fromData(
        "<m xmlns:x='urn:x'><x:IndexFile>a.html</x:IndexFile><TocStylesheet>toc.xsl</TocStylesheet>"
        "<IndexFile>start<b>.html</b></IndexFile><Other>o</Other><DisplayName/></m>");
    // The prefixed x:IndexFile comes first yet is skipped, and the text of nested elements is
    // joined: "start" and ".html".
    EXPECT_EQ(manifest.indexFile(), "start.html");
    EXPECT_EQ(manifest.tocStylesheet(), "toc.xsl");
    // An element that is present but empty gives an empty string; one that is absent gives no
    // value.
    EXPECT_EQ(manifest.displayName(), "");
    EXPECT_FALSE(manifest.tocDocument().has_value());
}
