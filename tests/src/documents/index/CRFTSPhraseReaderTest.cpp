#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "documents/index/CRFTSPhraseReader.h"
#include "documents/index/CRFTSQuery.h"
#include "documents/index/CRIndexDatabase.h"
#include "support/TempDir.h"

using namespace corvane;

namespace {

struct Random {
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// A vocabulary where words share their first letters (so that prefixes
// match several terms) and a few words are far more common than the rest.
std::vector<std::string> vocabulary(Random& random) {
    std::vector<std::string> words;
    for (int i = 0; i < 1500; ++i) {
        std::string word;
        const std::size_t length = 2 + random.below(6);
        for (std::size_t j = 0; j < length; ++j) {
            word += static_cast<char>('a' + random.below(j < 2 ? 6 : 26));
        }
        words.push_back(word);
    }
    words.push_back("\xc3\xbc" "ber"); // a word of non-ASCII bytes
    return words;
}

std::string text(Random& random, const std::vector<std::string>& words, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const double r = static_cast<double>(random.below(1000000)) / 1000000.0;
        out += words[static_cast<std::size_t>(r * r * r * static_cast<double>(words.size() - 1))];
        out += (i % 13 == 12) ? ". " : " ";
    }
    return out;
}

class PhraseReader : public ::testing::Test {
protected:
    void SetUp() override {
        database = CRIndexDatabase::open(path());
        ASSERT_TRUE(database);
        ASSERT_EQ(sqlite3_open_v2(path().c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(reader); }
    std::string path() const { return (dir / "CRIndex.sqlite").string(); }

    // The docids FTS4 answers for the phrase, in its order.
    std::vector<std::int64_t> fts4Docids(const std::string& typed) {
        std::vector<std::int64_t> docids;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(reader, "SELECT docid FROM corvaneIndex WHERE corvaneIndex MATCH ?", -1, &stmt,
                                     nullptr),
                  SQLITE_OK);
        const auto expression = *CRFTSQuery::phrasePrefixExpression(typed);
        sqlite3_bind_text(stmt, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            docids.push_back(sqlite3_column_int64(stmt, 0));
        }
        sqlite3_finalize(stmt);
        return docids;
    }

    std::optional<std::vector<std::int64_t>> read(const std::string& typed, std::vector<int> columns = {0, 1, 2, 3}) {
        const CRFTSPhraseReader::Table table{"corvaneIndex",
                                             {std::begin(CRIndexDatabase::kPrefixLengths),
                                              std::end(CRIndexDatabase::kPrefixLengths)},
                                             std::move(columns)};
        return CRFTSPhraseReader::matchingDocids(reader, table, CRFTSQuery::words(typed));
    }

    // What a user could type: one to three words that stand together in a
    // row's text, or words picked at random, the last one cut to a prefix
    // of 1 to 4 bytes or kept whole.
    std::vector<std::string> queries(Random& random, const std::vector<std::string>& words,
                                     const std::vector<std::string>& texts) {
        std::vector<std::string> out;
        for (int i = 0; i < 400; ++i) {
            const std::size_t count = 1 + random.below(3);
            std::vector<std::string> picked;
            if (i % 2 == 0) {
                const auto all = CRFTSQuery::words(texts[random.below(texts.size())]);
                const std::size_t at = random.below(all.size() - count + 1);
                picked.assign(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + count));
            } else {
                for (std::size_t w = 0; w < count; ++w) {
                    const double r = static_cast<double>(random.below(1000000)) / 1000000.0;
                    picked.push_back(words[static_cast<std::size_t>(r * r * static_cast<double>(words.size() - 1))]);
                }
            }
            if (random.below(3) > 0) {
                picked.back() = picked.back().substr(0, 1 + random.below(4));
            }
            std::string typed;
            for (const auto& word : picked) {
                typed += (typed.empty() ? "" : " ") + word;
            }
            out.push_back(typed);
        }
        for (const char* fixed : {"rare-word-only-in-one-row", "zzlast", "row", "Version", "metadata", "\xc3\xbc",
                                  "\xc3\xbc" "b", "a rare", "alles"}) {
            out.emplace_back(fixed);
        }
        return out;
    }

    void expectSameAsFTS4(const std::vector<std::string>& typed) {
        std::size_t withHits = 0;
        for (const auto& t : typed) {
            const auto found = read(t);
            ASSERT_TRUE(found.has_value()) << t;
            ASSERT_EQ(*found, fts4Docids(t)) << t;
            withHits += !found->empty();
            // The index's own search: the same rows, limited to the text.
            EXPECT_EQ(database->phrasePrefixIndexIds(t),
                      database->matchingIndexIds(*CRFTSQuery::phrasePrefixExpression(t)))
                << t;
        }
        EXPECT_GT(withHits, typed.size() / 3);
    }

    testsupport::TempDir dir;
    std::shared_ptr<CRIndexDatabase> database;
    sqlite3* reader = nullptr;
};

} // namespace

// An index written in many commits (many segments, trees of several levels
// for the common words), with rows replaced and removed (FTS4 then lists a
// row as deleted in a newer segment, and a new row may take a removed
// row's docid), finds through its lists what FTS4's MATCH finds, row for
// row and in the same order, before and after its segments are merged.
TEST_F(PhraseReader, FindsWhatMatchFinds) {
    Random random;
    const auto words = vocabulary(random);
    std::vector<std::string> texts;
    for (int batch = 0; batch < 12; ++batch) {
        std::vector<CRIndexDatabase::Entry> entries;
        for (int row = 0; row < 25; ++row) {
            const std::string id = "row-" + std::to_string(random.below(250));
            entries.push_back({id, "Version", text(random, words, 6), text(random, words, 40 + random.below(400))});
            texts.push_back(entries.back().content);
        }
        if (batch == 3) {
            entries.push_back({"only", "Version", "Rare", "a rare-word-only-in-one-row \xc3\xbc" "ber alles"});
        }
        ASSERT_TRUE(database->replaceEntries(entries));
        for (int gone = 0; gone < 4; ++gone) {
            ASSERT_TRUE(database->removeEntry("row-" + std::to_string(random.below(250))));
        }
    }
    ASSERT_TRUE(database->removeEntry("only"));
    // The last row goes and a new one comes: SQLite gives it the same docid,
    // and only the newer segment's list of a word tells which text it has.
    ASSERT_TRUE(database->replaceEntry({"last", "Version", "m", "zzlast row"}));
    ASSERT_TRUE(database->removeEntry("last"));
    ASSERT_TRUE(database->replaceEntry({"after", "Version", "m", "rare-word-only-in-one-row again"}));

    const auto typed = queries(random, words, texts);
    expectSameAsFTS4(typed);
    ASSERT_EQ(sqlite3_exec(reader, "INSERT INTO corvaneIndex(corvaneIndex) VALUES('optimize');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    expectSameAsFTS4(typed);
}

// Metadata and content count; the identity and the kind of a row are no
// text to be found, as with FTS4's hits per column.
TEST_F(PhraseReader, OnlyTheGivenColumnsCount) {
    ASSERT_TRUE(database->replaceEntries({{"fuel-1", "Version", "Fuel report", "engine fire"},
                                          {"engine-2", "Version", "QRH", "fuel on the ground"},
                                          {"version-3", "EReport", "Form", "nothing of it"}}));
    EXPECT_EQ(read("fuel", {2, 3}), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(read("fuel", {0}), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(read("version", {2, 3}), (std::vector<std::int64_t>{}));
    EXPECT_EQ(read("ereport", {1}), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(database->phrasePrefixIndexIds("vers"), std::vector<std::string>{});
    EXPECT_EQ(database->phrasePrefixIndexIds("fuel", std::string("Version")),
              (std::vector<std::string>{"fuel-1", "engine-2"}));
    EXPECT_EQ(database->phrasePrefixIndexIds("fuel", std::string("EReport")), std::vector<std::string>{});
}

// Rows staged in an open batch are in FTS4's memory, not in its segments:
// the search still finds them, through FTS4.
TEST_F(PhraseReader, StagedRowsAreFound) {
    ASSERT_TRUE(database->stageEntry({"staged", "Version", "m", "hydraulic pump"}));
    EXPECT_EQ(database->phrasePrefixIndexIds("hydraulic p"), std::vector<std::string>{"staged"});
    ASSERT_TRUE(database->commitStaged());
    EXPECT_EQ(database->phrasePrefixIndexIds("hydraulic p"), std::vector<std::string>{"staged"});
}

// A damaged segment is not read past its end: the reader gives up, and the
// search answers what FTS4 answers, without a crash.
TEST_F(PhraseReader, DamagedSegmentsAreRefused) {
    Random random;
    const auto words = vocabulary(random);
    std::vector<CRIndexDatabase::Entry> entries;
    for (int row = 0; row < 40; ++row) {
        entries.push_back({"row-" + std::to_string(row), "Version", "m", text(random, words, 600)});
    }
    ASSERT_TRUE(database->replaceEntries(entries));
    const std::string common = words[0];
    ASSERT_TRUE(read(common).has_value());
    // Whatever a cut leaves is read within its bytes.
    ASSERT_EQ(sqlite3_exec(reader, "SAVEPOINT damage;", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "UPDATE corvaneIndex_segments SET block = substr(block, 1, length(block) / 2)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    (void)read(common);
    (void)read(common + " " + words[1].substr(0, 3));
    ASSERT_EQ(sqlite3_exec(reader, "ROLLBACK TO damage; RELEASE damage;", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const char* damage : {"UPDATE corvaneIndex_segments SET block = x'00ffffffffffffffffffff'",
                               "UPDATE corvaneIndex_segdir SET root = x'05'",
                               "UPDATE corvaneIndex_segdir SET leaves_end_block = start_block - 1"}) {
        SCOPED_TRACE(damage);
        ASSERT_EQ(sqlite3_exec(reader, "SAVEPOINT damage;", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(reader, damage, nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_FALSE(read(common).has_value());
        ASSERT_EQ(sqlite3_exec(reader, "ROLLBACK TO damage; RELEASE damage;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    EXPECT_TRUE(read(common).has_value());
}
