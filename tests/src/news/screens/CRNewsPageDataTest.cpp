/*
 * Puts news records into a test store, has them written as the ticker page's JSON and parses that
 * JSON back to check item order, field encoding and nulls. The fixture gives a record a version
 * only when an age is passed, and the dated cases rest on that version. A separate test, which
 * needs no store, maps language codes to the page's two languages.
 */
#include "src/app/model/ModelTestSupport.h"

#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "core/services/CRDateFormatter.h"
#include "news/model/CRNews.h"
#include "news/model/CRNewsVersion.h"
#include "news/screens/CRNewsPageData.h"
#include "news/screens/CRNewsViewController.h"

using namespace modeltest;
using corvane::CRNews;
using corvane::CRNewsPageData;
using corvane::CRNewsVersion;
using json = nlohmann::json;

namespace {

class NewsPage : public StoreFixture {
protected:
    // Without modifiedDaysAgo the news gets no version at all, which is how the tests make an
    // undated item.
    CRNews* news(const std::string& id, std::optional<int> order, std::optional<double> modifiedDaysAgo,
                 const std::string& title = "T") {
        auto* n = context->insertNewObject<CRNews>(CRNews::kEntityName);
        n->setNewsEntryID(id);
        // An item with neither title nor text is left out of the page, so the default title keeps
        // the ordering rows complete.
        n->setTitle(title);
        n->setSortOrder(order);
        if (modifiedDaysAgo) {
            auto* v = context->insertNewObject<CRNewsVersion>(CRNewsVersion::kEntityName);
            // The age is negated, so 1.0 gives a later date than 5.0.
            v->setFileModifiedAt(days(-*modifiedDaysAgo));
            v->setCreatedAt(days(-*modifiedDaysAgo));
            v->setNews(n);
            n->setLastVersion(v);
        }
        return n;
    }
    std::vector<std::string> order(const std::vector<const CRNews*>& items) {
        // The order is read back from the JSON, so it is the sorting done while the page is
        // written that gets tested.
        auto page = json::parse(CRNewsPageData::pageJSON(items));
        std::vector<std::string> ids;
        for (const auto& item : page["news"]) ids.push_back(item["id"].get<std::string>());
        return ids;
    }
};

} // namespace

TEST_F(NewsPage, TickerOrder) {
    const struct {
        const char* name;
        // Each row lists its items in an order other than the expected one, so output that merely
        // kept the input order would fail.
        std::vector<std::tuple<std::string, std::optional<int>, std::optional<double>>> items;
        std::vector<std::string> expected;
    } rows[] = {
        {"sort order ascending, none counts 0", {{"two", 2, 1.0}, {"none", std::nullopt, 1.0}, {"one", 1, 1.0}},
         {"none", "one", "two"}},
        {"same order: the later modified first", {{"old", 1, 5.0}, {"new", 1, 1.0}}, {"new", "old"}},
        {"same order: a dated one before one without", {{"undated", 1, std::nullopt}, {"dated", 1, 3.0}},
         {"dated", "undated"}},
    };
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<const CRNews*> items;
        // The records of earlier rows are still in the store; the round number keeps ids apart, as
        // in "1old" and "2undated".
        for (const auto& [id, sort, modified] : row.items)
            items.push_back(news(std::to_string(round) + id, sort, modified));
        std::vector<std::string> expected;
        for (const auto& id : row.expected) expected.push_back(std::to_string(round) + id);
        EXPECT_EQ(order(items), expected);
        ++round;
    }
}

TEST_F(NewsPage, ItemFields) {
    auto* full = news("full", 1, 2.0, "Title");
    full->setContent(std::string("<p>Grüße</p>"));
    full->setIsFixed(true);
    full->setValidFrom(base::Date::fromTimeIntervalSince1970(1740819600)); // 2025-03-01 09:00:00 UTC
    auto* bare = news("bare", 2, std::nullopt, "");
    bare->setContent(std::string("text only"));
    news("empty", 3, std::nullopt, "");
    // The third record is fresh, with no field set, and must not appear in the page.
    auto page = json::parse(CRNewsPageData::pageJSON({full, bare, context->insertNewObject<CRNews>(CRNews::kEntityName)}));
    ASSERT_EQ(page["news"].size(), 2u); // no title and no text: left out
    const auto& first = page["news"][0];
    // The title travels as plain text with "encoded" false, while the message text is Base64 with
    // "encoded" true. The umlaut and sharp s check that its UTF-8 bytes survive the round trip.
    EXPECT_EQ(first["header"], json({{"encoded", false}, {"content", "Title"}}));
    EXPECT_TRUE(first["message"]["encoded"].get<bool>());
    auto decoded = base::Base64::decode(first["message"]["content"].get<std::string>());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), "<p>Grüße</p>");
    EXPECT_EQ(first["fixed"], true);
    // The string holds the UTC clock time without naming a zone.
    EXPECT_EQ(first["validity"], "2025-03-01 09:00:00");
    // On a const json, operator[] requires the key to exist, so an unset date has to be written as
    // null and not left out.
    EXPECT_TRUE(first["expiration"].is_null());
    EXPECT_TRUE(first["created"].is_string());
    const auto& second = page["news"][1];
    // A flag that was never set stays null and does not turn into false.
    EXPECT_TRUE(second["fixed"].is_null());
    EXPECT_TRUE(second["created"].is_null());
}

TEST(NewsTickerLanguage, GermanOrEnglish) {
    for (const auto& [code, expected] : std::vector<std::pair<std::string, std::string>>{
             {"de_DE", "de"}, {"de", "de"}, {"en_GB", "en"}, {"fr_FR", "en"}, {"", "en"}})
        EXPECT_EQ(corvane::CRNewsViewController::pageLanguage(code), expected) << code;
}
