/*
 * Imports news lists, written as JSON text, into a test store and checks the records, versions,
 * files and summary that result. Many tests import more than once into the same store, because a
 * list is judged against what earlier ones left: items are updated, dropped or kept. Small
 * builders assemble the JSON so that each test spells out only what it varies. The file name rule
 * is tested on its own, and the deletion test relies on the names it yields.
 */
#include "src/app/model/ModelTestSupport.h"

#include <filesystem>
#include <fstream>

#include "core/services/CRDateFormatter.h"
#include "news/model/CRNews.h"
#include "news/model/CRNewsVersion.h"
#include "news/model/NewsQueries.h"
#include "news/sync/CRNewsSynchronizer.h"

namespace fs = std::filesystem;

using namespace modeltest;
using corvane::CRNews;
using corvane::CRNewsSynchronizer;
using corvane::CRNewsVersion;

namespace {

// Both digests have 32 hex digits, the form storedFileName accepts; a shorter one such as "0123"
// gives no file name.
constexpr const char* kHashA = "0123456789abcdef0123456789abcdef";
constexpr const char* kHashB = "fedcba9876543210fedcba9876543210";

class NewsImport : public StoreFixture {
protected:
    // By default this imports as a production device and without a stop callback, so the whole
    // list is read.
    base::Result<CRNewsSynchronizer::ImportSummary> import(const std::string& text, bool testing = false,
                                                           std::function<bool()> cancelled = nullptr) {
        return CRNewsSynchronizer::importNews(base::Data(text.begin(), text.end()), *context, testing, folder().string(),
                                              cancelled);
    }
    fs::path folder() const { return dir / "news"; }
    std::vector<CRNews*> news() {
        auto all = corvane::coredata::NewsQueries::allNewsInManagedObjectContext(*context);
        // A query without a result reads as no news.
        return all ? *all : std::vector<CRNews*>();
    }
    CRNews* byID(const std::string& id) { return corvane::coredata::NewsQueries::newsByIdAndContext(id, *context); }
    // Counts the versions of the whole store, not of one news, so a version left behind by a
    // deleted news would show.
    std::size_t versions() {
        auto all = context->fetchObjectsForEntityNameWithPredicate(CRNewsVersion::kEntityName);
        return all.ok() ? all->size() : 0;
    }
};

// The extra text goes in between the title and the versions and must bring its own leading comma:
// extra ,"is_fixed":true gives "title":"Title n","is_fixed":true,"versions":[...]. Nothing is
// escaped, so the arguments must not contain quotes of their own unless they are JSON.
std::string item(const std::string& guid, const std::string& versions, const std::string& extra = "") {
    return R"({"guid":")" + guid + R"(","title":"Title )" + guid + R"(")" + extra + R"(,"versions":[)" + versions + "]}";
}
// The date and the size of 12 are the same for each version built here; the field test expects
// exactly these values.
std::string version(const std::string& guid, const std::string& state, const std::string& hash = kHashA,
                    const std::string& name = "a.html") {
    return R"({"guid":")" + guid + R"(","state":")" + state + R"(","file_hash":")" + hash + R"(","file_name":")" + name +
           R"(","created_at":"2026-02-03T04:05:06Z","file_size":12})";
}
std::string list(const std::vector<std::string>& items) {
    std::string out = R"({"news":[)";
    // A comma goes before each item but the first; no items at all give an empty "news" array.
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]}";
}

} // namespace

TEST_F(NewsImport, UnreadableListsChangeNothing) {
    // Stores one news with one version first, so that a refused list which still cleared or
    // changed something would show in the counts.
    ASSERT_TRUE(import(list({item("kept", version("v", "prod"))})).ok());
    const struct {
        const char* name;
        // The array "[]" is valid JSON but has no keys, so it fails like an object without "news".
        // The 100 nested arrays are well formed too, yet their depth alone makes them count as
        // unparsable.
        std::string body;
        const char* reason;
    } rows[] = {
        {"not JSON", "<html/>", "JSON file could not be parsed"},
        {"no news key", R"({"weblinks":[]})", "'news' field missing"},
        {"an array", "[]", "'news' field missing"},
        {"nested too deeply", std::string(100, '[') + std::string(100, ']'), "JSON file could not be parsed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows run against the same store, so the one kept news has to outlast each of them in
        // turn.
        auto result = import(row.body);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().failureReason().find(row.reason), std::string::npos) << result.error().failureReason();
        EXPECT_EQ(news().size(), 1u);
        EXPECT_EQ(versions(), 1u);
    }
}

TEST_F(NewsImport, FieldsAreReadAsTheServerTypesThem) {
    const struct {
        const char* name;
        // Types are taken strictly. Only the JSON value true makes a news fixed; 1 and "true" do
        // not. A sort order given as the text "2" counts as 0, and a date that cannot be read
        // leaves the field empty without failing the import.
        std::string extra;
        bool fixed;
        int order;
        bool hasValidTo;
    } rows[] = {
        {"fixed true", R"(,"is_fixed":true,"sort_order":3,"valid_to":"2026-12-31T23:00:00Z")", true, 3, true},
        {"fixed as a number", R"(,"is_fixed":1)", false, 0, false},
        {"fixed as text", R"(,"is_fixed":"true","sort_order":"2")", false, 0, false},
        {"no date form", R"(,"valid_to":"tomorrow")", false, 0, false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh guid for each row means a new record, so no value from the row before can be
        // mistaken for this one.
        const std::string guid = "n" + std::to_string(n++);
        ASSERT_TRUE(import(list({item(guid, version("v" + guid, "prod"), row.extra)})).ok());
        auto* stored = byID(guid);
        ASSERT_TRUE(stored);
        // The fallbacks are values that a default row does not expect: an unset flag would read as
        // true and an unset order as -1, so false and 0 must really be stored.
        EXPECT_EQ(stored->isFixed().value_or(true), row.fixed);
        EXPECT_EQ(stored->sortOrder().value_or(-1), row.order);
        EXPECT_EQ(stored->validTo().has_value(), row.hasValidTo);
        EXPECT_EQ(stored->title().value_or(""), "Title " + guid);
        auto* last = stored->lastVersion();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->fileSize().value_or(0), 12);
        // Both the creation and the modification come from the one server date, in whole seconds.
        ASSERT_TRUE(last->createdAt());
        EXPECT_EQ(last->createdAt(), last->fileModifiedAt());
        // The date in the list ends in "Z"; the formatter gives back the same UTC clock time.
        EXPECT_EQ(corvane::CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(*last->createdAt()),
                  "2026-02-03 04:05:06");
    }
}

TEST_F(NewsImport, AProductionDeviceTakesProdVersionsOnlyAndDropsATestCopy) {
    // One news with two versions that differ in state and digest; the same body is imported twice
    // and only the kind of device changes.
    const std::string body = list({item("n", version("p", "prod", kHashA) + "," + version("t", "test", kHashB))});
    // The testing import has to come first, as it stores the test version that the production
    // import must then remove.
    ASSERT_TRUE(import(body, true).ok());
    EXPECT_EQ(byID("n")->lastVersion()->crUIID().value_or(""), "t");
    EXPECT_EQ(versions(), 2u);
    ASSERT_TRUE(import(body, false).ok());
    // With "t" gone, the last version has to move back to "p" and must not keep pointing at the
    // deleted one.
    EXPECT_EQ(byID("n")->lastVersion()->crUIID().value_or(""), "p");
    EXPECT_EQ(versions(), 1u);
    // A testing device takes a version without any state.
    ASSERT_TRUE(import(list({item("n", R"({"guid":"s","file_hash":")" + std::string(kHashA) + R"("})")}), true).ok());
    EXPECT_EQ(byID("n")->lastVersion()->crUIID().value_or(""), "s");
}

TEST_F(NewsImport, UnlistedNewsGoWithTheirFilesAndAnEmptyListClearsAll) {
    fs::create_directories(folder());
    // These are the names the two versions are stored under: the digest plus the extension of the
    // listed name, so "b.pdf" with the second digest gives the .pdf file. Each stream is a
    // temporary and closes the file before the import runs.
    for (const char* name : {"0123456789abcdef0123456789abcdef.html", "fedcba9876543210fedcba9876543210.pdf"})
        std::ofstream(folder() / name) << "x";
    ASSERT_TRUE(import(list({item("a", version("va", "prod", kHashA, "a.html")),
                             item("b", version("vb", "prod", kHashB, "b.pdf"))}))
                    .ok());
    // The guid 5 is a number, so that entry is skipped and counted. It neither fails the import
    // nor keeps the unlisted "b" from being deleted.
    auto summary = import(list({item("a", version("va", "prod", kHashA, "a.html")), R"({"guid":5})"}));
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->deletedNews, 1u);
    EXPECT_EQ(summary->skipped.size(), 1u);
    EXPECT_FALSE(byID("b"));
    EXPECT_FALSE(fs::exists(folder() / "fedcba9876543210fedcba9876543210.pdf"));
    // The file of "a" stays because its version is still listed with the same digest.
    EXPECT_TRUE(fs::exists(folder() / "0123456789abcdef0123456789abcdef.html"));
    // "news" that is not an array counts as an empty list.
    summary = import(R"({"news":{"guid":"a"}})");
    ASSERT_TRUE(summary.ok());
    EXPECT_TRUE(summary->listedNone);
    EXPECT_TRUE(news().empty());
    EXPECT_EQ(versions(), 0u);
    // Clearing the store takes the last file along too, not just the records.
    EXPECT_FALSE(fs::exists(folder() / "0123456789abcdef0123456789abcdef.html"));
}

TEST_F(NewsImport, AStopPartWayDeletesNothing) {
    ASSERT_TRUE(import(list({item("a", version("va", "prod")), item("b", version("vb", "prod"))})).ok());
    // Counts how often the import asks whether to stop: the first two answers are no and the third
    // is yes, which puts the stop inside the list.
    int asked = 0;
    // The stop comes while the list is read: "b" is never reached, and stays.
    auto summary = import(list({item("a", version("va", "prod")), item("c", version("vc", "prod"))}), false,
                          [&] { return ++asked > 2; });
    // A stop is not an error. Since the list was read only in part, a news not met so far may
    // still be listed, so nothing may be deleted on that ground.
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->deletedNews, 0u);
    EXPECT_TRUE(byID("b"));
    // An empty list after a stop deletes nothing either.
    summary = import(R"({"news":[]})", false, [] { return true; });
    ASSERT_TRUE(summary.ok());
    // The list was empty, but after a stop that is not reported as "none listed", and so "a"
    // stays.
    EXPECT_FALSE(summary->listedNone);
    EXPECT_TRUE(byID("a"));
}

TEST_F(NewsImport, AChangedDigestMakesTheFileMissingAgain) {
    ASSERT_TRUE(import(list({item("a", version("va", "prod", kHashA))})).ok());
    // Marks the file as fetched by hand, since the test downloads nothing.
    byID("a")->lastVersion()->setDownloadedAt(now());
    ASSERT_TRUE(import(list({item("a", version("va", "prod", kHashA))})).ok());
    // The same digest means the same content, so importing it again must not cause another
    // download.
    EXPECT_TRUE(byID("a")->lastVersion()->downloadedAt());
    ASSERT_TRUE(import(list({item("a", version("va", "prod", kHashB))})).ok());
    // A new digest for the same version id clears the download date, and the news then counts as
    // missing its file.
    EXPECT_FALSE(byID("a")->lastVersion()->downloadedAt());
    EXPECT_EQ(corvane::coredata::NewsQueries::countNewsMissing(*context).valueOr(0), 1u);
}

TEST(NewsStoredFileName, DigestAndPlainExtensionOnly) {
    const struct {
        const char* hash;
        const char* name;
        // A digest that is not 32 hex digits gives no name at all. With a valid digest, an
        // extension that is not plain is left off and the digest stands alone, as for "odd.ext
        // with space". Case is kept, so "Picture.PNG" ends in ".PNG".
        std::optional<std::string> stored;
    } rows[] = {
        {kHashA, "news.html", std::string(kHashA) + ".html"},
        {"0123456789ABCDEF0123456789ABCDEF", "Picture.PNG", std::string("0123456789ABCDEF0123456789ABCDEF.PNG")},
        {kHashA, "../x", std::string(kHashA)},
        {kHashA, "../../evil.sh/..", std::string(kHashA)},
        {kHashA, "a.tar/../../b", std::string(kHashA)},
        {kHashA, "no-extension", std::string(kHashA)},
        {kHashA, "odd.ext with space", std::string(kHashA)},
        {"../../etc/passwd", "a.html", std::nullopt},
        {"0123", "a.html", std::nullopt},
        {"", "a.html", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CRNewsSynchronizer::storedFileName(row.hash, row.name), row.stored) << row.hash << " " << row.name;
}

TEST_F(NewsImport, ASecondRecordOfAnIdGoesSoEachItemIsStoredOnce) {
    // What two imports side by side once left: the same item twice.
    for (int i = 0; i < 2; ++i) {
        // Inserted straight into the store, as an import would not create the same id twice.
        auto* n = context->insertNewObject<CRNews>(CRNews::kEntityName);
        n->setNewsEntryID(std::string("a"));
    }
    ASSERT_EQ(news().size(), 2u);
    auto summary = import(list({item("a", version("va", "prod"))}));
    ASSERT_TRUE(summary.ok());
    // One of the two records is kept and gets the version. The other goes and counts as deleted,
    // although its id is in the list.
    EXPECT_EQ(news().size(), 1u);
    EXPECT_EQ(summary->deletedNews, 1u);
    EXPECT_TRUE(byID("a")->lastVersion());
}
