#include <gtest/gtest.h>

#include <algorithm>

#include "documents/index/CRFTSQuery.h"
#include "documents/index/CRIndexDatabase.h"
#include "support/TempDir.h"

#include <sqlite3.h>

using namespace corvane;

namespace {

// A table with rows whose text holds the words that the FTS4 query syntax
// knows as operators, so that a search for them shows whether they were
// taken as text or as syntax.
class FTSQuery : public ::testing::Test {
protected:
    void SetUp() override {
        database = CRIndexDatabase::open((dir / "CRIndex.sqlite").string());
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->replaceEntries({
            {"engine-fire", "Version", "QRH 4", "Engine fire on the ground: shut down the engine"},
            {"fuel-or-oil", "Version", "FCOM 2", "Check fuel or oil pressure before start"},
            {"fuel-only", "Version", "FCOM 3", "Fuel quantity indication"},
            {"near", "Version", "OM-A 1", "Parking near the terminal, engine near idle"},
            {"quoted", "Version", "OM-B 5", "The \"sterile cockpit\" rule; it's the captain's call"},
            {"sql", "Version", "IT 1", "Never type '; DROP TABLE corvaneIndex; -- into a form"},
            {"columns", "Version", "content secret", "metadata only in the other column"},
            {"eform", "EReport", "Fuel report 1", "Fuel uplift form"},
        }));
    }

    std::vector<std::string> search(const std::string& text) {
        auto expression = CRFTSQuery::phrasePrefixExpression(text);
        if (!expression) {
            return {};
        }
        auto ids = database->matchingIndexIds(*expression);
        std::sort(ids.begin(), ids.end());
        // The index's lists read in place find what FTS4 finds.
        auto read = database->phrasePrefixIndexIds(text);
        std::sort(read.begin(), read.end());
        EXPECT_EQ(read, ids) << text;
        return ids;
    }

    testsupport::TempDir dir;
    std::shared_ptr<CRIndexDatabase> database;
};

using Ids = std::vector<std::string>;

} // namespace

TEST(CRFTSQueryWords, SplitLikeTheTokenizer) {
    EXPECT_EQ(CRFTSQuery::words("Engine  FIRE*"), (Ids{"engine", "fire"}));
    EXPECT_EQ(CRFTSQuery::words("\"a\" OR b NEAR/3 -c content:d"), (Ids{"a", "or", "b", "near", "3", "c", "content", "d"}));
    EXPECT_EQ(CRFTSQuery::words("Überprüfung Ölstand"), (Ids{"Überprüfung", "Ölstand"}));
    EXPECT_TRUE(CRFTSQuery::words(" \"*()^:- ").empty());
    EXPECT_EQ(CRFTSQuery::words(std::string(5000, 'a') + " b").size(), 1u);
    std::string many;
    for (int i = 0; i < 100; ++i) {
        many += "w ";
    }
    EXPECT_EQ(CRFTSQuery::words(many).size(), CRFTSQuery::kMaxWords);
    EXPECT_FALSE(CRFTSQuery::phrasePrefixExpression("\"\"").has_value());
    EXPECT_EQ(CRFTSQuery::phrasePrefixExpression("Engine fi"), "\"engine fi*\"");
}

// What a reader expects of a search field: the words as typed, next to each
// other, the last one possibly longer. Quotes, operators, column names and
// SQL are found as the text they are and never change the query.
TEST_F(FTSQuery, TypedSyntaxIsSearchedAsText) {
    struct Case {
        const char* typed;
        Ids found;
    };
    for (const Case& c : std::vector<Case>{
             {"engine", {"engine-fire", "near"}},
             {"Engine fi", {"engine-fire"}},
             {"eng", {"engine-fire", "near"}},
             {"\"engine fire\"", {"engine-fire"}},
             {"engine \"fire", {"engine-fire"}},
             {"fuel OR oil", {"fuel-or-oil"}},
             {"fuel | oil", {}},
             {"engine NEAR idle", {"near"}},
             {"engine NEAR/5 fire", {}},
             {"-fuel", {"eform", "fuel-only", "fuel-or-oil"}},
             {"fuel*", {"eform", "fuel-only", "fuel-or-oil"}},
             {"\"sterile cockpit\"", {"quoted"}},
             {"it's the captain's", {"quoted"}},
             {"content:secret", {"columns"}},
             {"indexType:Version", {}},
             {"vers", {}},
             {"'; DROP TABLE corvaneIndex; --", {"sql"}},
             {"(fuel) AND (", {}},
             {"*", {}},
         }) {
        EXPECT_EQ(search(c.typed), c.found) << c.typed;
    }
    EXPECT_EQ(database->entriesCount(), 8u);
}

TEST_F(FTSQuery, RowsAreReplacedAndRemoved) {
    ASSERT_TRUE(database->replaceEntry({"fuel-only", "Version", "FCOM 3", "Hydraulic pumps"}));
    ASSERT_TRUE(database->replaceEntry({"fuel-only", "Version", "FCOM 3", "Hydraulic pumps"}));
    EXPECT_EQ(database->entriesCount(), 8u);
    EXPECT_EQ(search("hydraulic"), (Ids{"fuel-only"}));
    EXPECT_TRUE(database->entryExists("fuel-only"));
    EXPECT_TRUE(database->removeEntry("fuel-only"));
    EXPECT_FALSE(database->entryExists("fuel-only"));
    EXPECT_EQ(database->matchingIndexIds(*CRFTSQuery::phrasePrefixExpression("fuel"), std::string("EReport")),
              (Ids{"eform"}));
    // An expression the syntax refuses finds nothing and breaks nothing.
    EXPECT_TRUE(database->matchingIndexIds("\"unbalanced").empty());
    EXPECT_EQ(database->entriesCount(), 7u);
}

TEST(CRIndexDatabase, ADamagedFileIsMadeAnew) {
    testsupport::TempDir dir;
    const auto path = (dir / "CRIndex.sqlite").string();
    testsupport::writeFile(path, std::string(8192, 'x'));
    auto database = CRIndexDatabase::open(path);
    ASSERT_TRUE(database);
    EXPECT_TRUE(database->wasRecreated());
    EXPECT_EQ(database->entriesCount(), 0u);
    EXPECT_TRUE(database->replaceEntry({"a", "Version", "m", "text"}));
    database.reset();
    auto reopened = CRIndexDatabase::open(path);
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(reopened->wasRecreated());
    EXPECT_EQ(reopened->entriesCount(), 1u);
}

// An index written by an earlier build, with the table as it was defined
// then (without prefix indexes, or with the first letter's only), is
// dropped and made anew as defined now: the indexers write it again, and
// the next open keeps it.
TEST(CRIndexDatabase, AnIndexOfAnOlderDefinitionIsMadeAnew) {
    for (const char* older :
         {"fts4(indexId, indexType, metadata, content)", "fts4(indexId, indexType, metadata, content, prefix=\"1\")"}) {
        SCOPED_TRACE(older);
        testsupport::TempDir dir;
        const auto path = (dir / "CRIndex.sqlite").string();
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            const std::string sql = std::string("CREATE VIRTUAL TABLE corvaneIndex USING ") + older +
                                    ";INSERT INTO corvaneIndex VALUES('old', 'Version', 'FCOM 1', 'Fuel quantity');";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        auto database = CRIndexDatabase::open(path);
        ASSERT_TRUE(database);
        EXPECT_TRUE(database->wasRecreated());
        EXPECT_EQ(database->entriesCount(), 0u);
        EXPECT_FALSE(database->entryExists("old"));
        EXPECT_TRUE(database->replaceEntry({"new", "Version", "FCOM 2", "Fuel quantity indication"}));
        EXPECT_EQ(database->matchingIndexIds(*CRFTSQuery::phrasePrefixExpression("fuel q")),
                  std::vector<std::string>{"new"});
        database.reset();

        auto reopened = CRIndexDatabase::open(path);
        ASSERT_TRUE(reopened);
        EXPECT_FALSE(reopened->wasRecreated());
        EXPECT_EQ(reopened->entriesCount(), 1u);
        // Found through each prefix index (one letter, two) and past them.
        for (const char* typed : {"f", "fu", "fue", "fuel qu", "quantity i"}) {
            EXPECT_EQ(reopened->matchingIndexIds(*CRFTSQuery::phrasePrefixExpression(typed)),
                      std::vector<std::string>{"new"})
                << typed;
        }
    }
}
