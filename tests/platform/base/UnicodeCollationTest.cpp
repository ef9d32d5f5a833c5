// Collation results must not depend on which locale or kind of comparison ran
// before on the same thread, or on another thread at the same time.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/Unicode.h"

namespace {

struct Case {
    const char* locale;
    bool natural;
    const char* a;
    const char* b;
    int expected;
};

// Pairs whose order differs between locales or between plain and natural
// comparison, so a collator reused for the wrong locale or kind shows.
const std::vector<Case>& orderCases() {
    static const std::vector<Case> cases = {
        {"sv_SE", false, "\xC3\xA4pple", "zebra", 1},   // Swedish sorts ä after z
        {"de_DE", false, "\xC3\xA4pple", "zebra", -1},  // German sorts it with a
        {"de_DE", false, "file10", "file2", -1},
        {"de_DE", true, "file10", "file2", 1},
        {"sv_SE", true, "file10", "file2", 1},
        {"sv_SE", false, "file10", "file2", -1},
        {"en_US", true, "v1.9", "v1.10", -1},
        {"en_US", false, "v1.9", "v1.10", 1},
        {"da_DK", false, "\xC3\xA5", "z", 1},           // Danish å comes last
        {"en_US", false, "\xC3\xA5", "z", -1},
    };
    return cases;
}

int compare(const Case& c) {
    const base::Locale locale(c.locale);
    return c.natural ? base::naturalCompare(c.a, c.b, locale) : base::localizedCompare(c.a, c.b, locale);
}

} // namespace

TEST(UnicodeCollation, InterleavedLocalesAndKindsKeepTheirOwnOrder) {
    // Twice in a row and in reverse, so each case runs after every other kind.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : orderCases()) EXPECT_EQ(compare(c), c.expected) << c.locale << " " << c.a << " " << c.b;
        for (auto it = orderCases().rbegin(); it != orderCases().rend(); ++it)
            EXPECT_EQ(compare(*it), it->expected) << it->locale << " " << it->a << " " << it->b;
    }
}

TEST(UnicodeCollation, ManyLocalesStillCompareCorrectly) {
    // More locales than are kept at once: ones dropped earlier must come back right.
    const char* locales[] = {"fr_FR", "it_IT", "es_ES", "nl_NL", "pt_PT", "pl_PL", "cs_CZ", "fi_FI", "nb_NO", "ja_JP"};
    for (int pass = 0; pass < 2; ++pass) {
        for (const char* id : locales) EXPECT_EQ(base::localizedCompare("b", "a", base::Locale(id)), 1) << id;
        EXPECT_EQ(base::localizedCompare("\xC3\xA4pple", "zebra", base::Locale("sv_SE")), 1);
        EXPECT_EQ(base::localizedCompare("\xC3\xA4pple", "zebra", base::Locale("de_DE")), -1);
    }
}

TEST(UnicodeCollation, ThreadsCompareAtTheSameTime) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 200; ++round) {
                const auto& c = orderCases()[(t + std::size_t(round)) % orderCases().size()];
                if (compare(c) != c.expected) ++failures[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(UnicodeCollation, UnknownLocaleStillOrders) {
    // ICU falls back to its root rules; the order must stay consistent.
    const base::Locale odd("xx_NOT_A_LOCALE");
    EXPECT_EQ(base::localizedCompare("a", "b", odd), -1);
    EXPECT_EQ(base::localizedCompare("b", "a", odd), 1);
    EXPECT_EQ(base::localizedCompare("same", "same", odd), 0);
    EXPECT_EQ(base::naturalCompare("x2", "x10", odd), -1);
}
