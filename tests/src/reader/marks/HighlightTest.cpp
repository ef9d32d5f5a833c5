#include "reader/marks/Highlight.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/UUID.h"
#include "reader/config/QuirebookConfig.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string element(const std::string& id, const std::string& cls, const std::string& text) {
    return "<highlight id=\"" + id + "\" onclick=\"callHighlightURL(this);\" class=\"" + cls + "\">" + text +
           "</highlight>";
}

Highlight::MatchingHighlight pageWith(std::string html, std::string id = "h1") {
    return {std::move(html), std::move(id), "12", "20", "book", 7};
}

std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(HighlightFromPageTest, BuildsTheRecordFromTheElementAndItsContext) {
    const std::string html = "<p>Before it all</p><p>The " + element("h1", "highlight-pink", "marked\nwords") +
                             " end.</p><p>After</p>";
    const auto date = base::Date::fromTimeIntervalSince1970(1000);
    const auto h = Highlight::highlightFromPage(pageWith(html), date);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->highlightId, "h1");
    EXPECT_EQ(h->type, 3);
    EXPECT_EQ(h->content, "marked\nwords");
    EXPECT_EQ(h->contentPre, "The ");
    EXPECT_EQ(h->contentPost, " end.");
    EXPECT_EQ(h->page, 7);
    EXPECT_EQ(h->bookId, "book");
    EXPECT_EQ(h->date, date);
    EXPECT_EQ(h->startOffset, 12);
    EXPECT_EQ(h->endOffset, 20);
    EXPECT_FALSE(h->noteForHighlight);
}

TEST(HighlightFromPageTest, ContextIsThirtyUTF16UnitsAndShorterAtThePageEdges) {
    // "é" is one unit of the page (two bytes); "😀" is two units, and the one
    // that the 30-unit edge cuts in half is left out.
    auto h = Highlight::highlightFromPage(
        pageWith("xyz" + repeated("é", 30) + element("h1", "highlight-blue", "w") + "😀" + repeated("b", 27) + "😀tail"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->contentPre, repeated("é", 30));
    EXPECT_EQ(h->contentPost, "😀" + repeated("b", 27));

    h = Highlight::highlightFromPage(pageWith("ab" + element("h1", "highlight-blue", "w") + "c"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->contentPre, "ab");
    EXPECT_EQ(h->contentPost, "c");
}

TEST(HighlightFromPageTest, IdsAreTakenLiterally) {
    // An id with pattern characters matches only itself and never breaks
    // the search; a shorter id is not found inside a longer one.
    const std::string hostile = R"(a.b*(c)[d]{2}\e|f+?$^)";
    const std::string html = element("aXb", "highlight-green", "decoy") + element(hostile, "highlight-green", "real") +
                             element("id10", "highlight-blue", "ten");
    auto h = Highlight::highlightFromPage(pageWith(html, hostile));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->content, "real");
    EXPECT_FALSE(Highlight::highlightFromPage(pageWith(html, "id1")));
    EXPECT_FALSE(Highlight::highlightFromPage(pageWith(html, "(")));
    EXPECT_FALSE(Highlight::highlightFromPage(pageWith("<p>no marks</p>")));
}

TEST(HighlightFromPageTest, SentenceSpansAreRemovedFromWhatIsStored) {
    const std::string html = R"(<span class="sentence">One. </span>)" +
                             element("h1", "highlight-orange", R"(<span class="sentence">Two.</span>)") + "x";
    const auto h = Highlight::highlightFromPage(pageWith(html));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->content, "Two.");
    EXPECT_EQ(h->type, 0); // a class of none of the five styles is yellow
}

TEST(HighlightTextTest, OffsetsAndSentenceSpans) {
    const struct {
        std::string text;
        std::int64_t offset;
    } offsets[] = {{"12", 12}, {"+12", 12}, {"-3", -3}, {"1.5", -1}, {"", -1}, {"+", -1}, {"-", -1},
                   {"+-3", -1}, {" 4", -1}, {"99999999999999999999", -1}, {"9223372036854775807", INT64_MAX}};
    for (const auto& row : offsets) {
        auto page = pageWith(element("h1", "highlight-yellow", "w"));
        page.startOffset = row.text;
        const auto h = Highlight::highlightFromPage(page);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->startOffset, row.offset) << row.text;
    }

    const struct {
        std::string text;
        std::string stripped;
    } spans[] = {
        {"plain text", "plain text"},
        {R"(<span class="sentence"></span>kept)", R"(<span class="sentence"></span>kept)"},
        {R"(one <span class="sentence">two</span> three)", "two"},
        {R"(<span class="sentence">a
b</span><span class="sentence">c</span>)", "a\nbc"},
    };
    for (const auto& row : spans) EXPECT_EQ(Highlight::stripSentenceSpans(row.text), row.stripped) << row.text;
}

TEST(HighlightTextTest, StyleNames) {
    const char* names[] = {"highlight-yellow", "highlight-green", "highlight-blue", "highlight-pink",
                           "highlight-underline"};
    for (std::int64_t style = 0; style < 5; ++style) {
        EXPECT_EQ(Highlight::styleClassName(style), names[style]);
        EXPECT_EQ(Highlight::styleFromClassName(names[style]), static_cast<HighlightStyle>(style));
    }
    EXPECT_EQ(Highlight::styleClassName(5), "highlight-yellow");
    EXPECT_EQ(Highlight::styleClassName(-1), "highlight-yellow");
    EXPECT_EQ(Highlight::styleFromClassName("Highlight-green"), HighlightStyle::yellow);
}

class HighlightStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("highlights-" + base::UUID::random().uuidString());
        fs::create_directories(m_folder);
        m_config.highlightStoreConfiguration.filePath = (m_folder / "highlights.sqlite").string();
    }
    void TearDown() override { fs::remove_all(m_folder); }

    static Highlight record(std::string id, std::string book, std::int64_t page) {
        Highlight h;
        h.highlightId = std::move(id);
        h.bookId = std::move(book);
        h.page = page;
        h.content = "text";
        h.date = base::Date::fromTimeIntervalSince1970(5);
        return h;
    }
    static std::vector<std::string> ids(const std::vector<Highlight>& list) {
        std::vector<std::string> out;
        for (const auto& h : list) out.push_back(h.highlightId.value_or("?"));
        return out;
    }

    fs::path m_folder;
    QuirebookConfig m_config;
};

TEST_F(HighlightStoreTest, SavingAgainReplacesEveryFieldAndKeepsTheOrder) {
    for (const auto& [id, book, page] : {std::tuple{"a", "b1", 1}, {"b", "b1", 2}, {"c", "b2", 1}, {"d", "b1", 1}}) {
        ASSERT_TRUE(record(id, book, page).save(m_config));
    }
    auto changed = record("a", "b1", 2);
    changed.noteForHighlight = "note";
    changed.content = std::nullopt;
    changed.type = 4;
    ASSERT_TRUE(changed.save(m_config));

    EXPECT_EQ(Highlight::findWithId(m_config, "a"), changed);
    EXPECT_EQ(ids(Highlight::highlightsForBook(m_config, "b1")), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(ids(Highlight::highlightsForBook(m_config, "b1", 2)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids(Highlight::highlightsForBook(m_config, "b2", 2)), std::vector<std::string>{});

    // Saving a note again replaces it too.
    changed.noteForHighlight = std::nullopt;
    ASSERT_TRUE(changed.save(m_config));
    EXPECT_FALSE(Highlight::findWithId(m_config, "a")->noteForHighlight);
}

TEST_F(HighlightStoreTest, StyleAndDeleteByIdTouchOnlyThatRecord) {
    ASSERT_TRUE(record("x.1", "b", 1).save(m_config));
    ASSERT_TRUE(record("x21", "b", 1).save(m_config));
    ASSERT_TRUE(Highlight::setStyleWithId(m_config, "x.1", HighlightStyle::underline));
    EXPECT_EQ(Highlight::findWithId(m_config, "x.1")->type, 4);
    EXPECT_EQ(Highlight::findWithId(m_config, "x21")->type, 0);
    EXPECT_EQ(Highlight::styleClassName(Highlight::findWithId(m_config, "x.1")->type), "highlight-underline");

    EXPECT_TRUE(Highlight::setStyleWithId(m_config, "missing", HighlightStyle::blue));
    EXPECT_TRUE(Highlight::deleteWithId(m_config, "missing"));
    ASSERT_TRUE(Highlight::deleteWithId(m_config, "x.1"));
    EXPECT_FALSE(Highlight::findWithId(m_config, "x.1"));
    EXPECT_TRUE(Highlight::findWithId(m_config, "x21"));
    ASSERT_TRUE(Highlight::findWithId(m_config, "x21")->remove(m_config));
    EXPECT_TRUE(Highlight::highlightsForBook(m_config, "b").empty());
}

TEST_F(HighlightStoreTest, AStoreThatCannotBeOpenedIsAnErrorAndReadsNothing) {
    const std::optional<std::string> paths[] = {std::nullopt, (m_folder / "missing" / "h.sqlite").string()};
    for (const auto& path : paths) {
        m_config.highlightStoreConfiguration.filePath = path;
        const auto saved = record("a", "b", 1).save(m_config);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().domain(), Highlight::kErrorDomain);
        EXPECT_FALSE(Highlight::setStyleWithId(m_config, "a", HighlightStyle::green));
        EXPECT_FALSE(Highlight::deleteWithId(m_config, "a"));
        EXPECT_FALSE(Highlight::findWithId(m_config, "a"));
        EXPECT_TRUE(Highlight::highlightsForBook(m_config, "b").empty());
    }
    EXPECT_FALSE(Highlight().save(m_config)); // no id, no record
}

TEST_F(HighlightStoreTest, AKillDuringSavesLeavesAWholeStore) {
    ASSERT_TRUE(record("first", "b", 1).save(m_config));
    // Killed at a few moments, so that some kill lands inside a save.
    for (const int delay : {60, 150, 240}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                auto h = record("k" + std::to_string(i % 50), "b", i);
                h.noteForHighlight = std::string(4000, 'n');
                (void)h.save(m_config);
            }
        }
        usleep(delay * 1000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_config.highlightStoreConfiguration.filePath->c_str(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        const auto all = Highlight::highlightsForBook(m_config, "b");
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front().highlightId, "first");
        for (const auto& h : all) {
            if (h.highlightId != "first") {
                EXPECT_EQ(h.noteForHighlight, std::string(4000, 'n'));
            }
        }
    }
}

} // namespace
} // namespace corvane
