/*
 * Runs the message and news queries against a small, known set of objects. One test inserts three
 * messages and three news entries, then hands runTable a list of queries with the strings each
 * should give, along with the context and a way to reopen the store. The other test covers a store
 * with no news.
 */
#include "src/app/model/ModelTestSupport.h"

#include "news/model/CRNews.h"
#include "news/model/CRNewsVersion.h"
#include "news/model/Message.h"
#include "news/model/NewsQueries.h"

using namespace modeltest;
using H = corvane::coredata::NewsQueries;

namespace {

// Shares its plain name with the class under test, which the tests therefore reach through the
// alias H.
class NewsQueries : public StoreFixture {};

} // namespace

TEST_F(NewsQueries, MessagesAndNews) {
    auto message = [&](const std::string& id, bool isNew) {
        auto* m = context->insertNewObject<corvane::Message>(corvane::Message::kEntityName);
        m->setCrUIID(id);
        m->setIsNew(isNew);
        return m;
    };
    message("m1", true);
    message("m2", false);
    message("m3", true);
    auto news = [&](const std::string& name, const std::string& id) {
        auto* n = context->insertNewObject<corvane::CRNews>(corvane::CRNews::kEntityName);
        n->setDisplayName(name);
        n->setNewsEntryID(id);
        return n;
    };
    // Ties the version to its news from both sides and copies the news id into the version, so
    // lookups by id and by object can both find it. Calling it again for the same news would
    // replace the last version.
    auto version = [&](corvane::CRNews* n, const std::string& id, const std::string& revision, bool downloaded) {
        auto* v = context->insertNewObject<corvane::CRNewsVersion>(corvane::CRNewsVersion::kEntityName);
        v->setCrUIID(id);
        v->setFileGuid(n->newsEntryID());
        v->setRevision(revision);
        if (downloaded) v->setDownloadedAt(now());
        v->setNews(n);
        n->setLastVersion(v);
        return v;
    };
    auto* n1 = news("first", "N1");
    version(n1, "n1v1", "1", true);
    auto* n2 = news("second", "N2");
    // Has a version but no download date, so together with the third entry, which has no version,
    // it makes the expected two missing news.
    version(n2, "n2v1", "1", false);
    news("third", "N3"); // no version yet: counts as missing

    // The expected values follow from the objects above: m1 and m3 are new, hence "2" for the
    // first row.
    std::vector<QueryCase> table = {
        {"countNewMessages", [](auto& c) { return counted(H::countNewMessages(c)); }, {"2"}},
        {"messageForMessageId", [](auto& c) { return one(H::messageForMessageIdInContext("m2", c)); }, {"m2"}},
        {"newsById", [](auto& c) { return one(H::newsByIdAndContext("N2", c)); }, {"second"}},
        {"allNews", [](auto& c) { return names(H::allNewsInManagedObjectContext(c)); }, {"first", "second", "third"}},
        {"countNewsMissing", [](auto& c) { return counted(H::countNewsMissing(c)); }, {"2"}},
        {"versionByNewsID", [](auto& c) { return one(H::versionByNewsIDWithVersionIDAndContext("N2", "n2v1", c)); },
         {"n2v1"}},
        {"versionByNewsID wrong pair", [](auto& c) {
             // The version n2v1 exists but belongs to N2, so the query must match both ids and not
             // the version id alone.
             return one(H::versionByNewsIDWithVersionIDAndContext("N1", "n2v1", c)); }, {"<none>"}},
        {"versionByNews", [](auto& c) {
             // The news is looked up inside the query and dereferenced at once, so this row
             // depends on N1 being found.
             return one(H::versionByNewsWithVersionNumberAndContext(*H::newsByIdAndContext("N1", c), "1", c)); },
         {"n1v1"}},
    };
    runTable(table, *context, [this] { return reopened(); });
}

TEST_F(NewsQueries, NoNewsIsNone) {
    // An empty result is reported as no value, not as an empty list, so a caller has to test for
    // it before iterating.
    EXPECT_EQ(H::allNewsInManagedObjectContext(*context), std::nullopt);
}
