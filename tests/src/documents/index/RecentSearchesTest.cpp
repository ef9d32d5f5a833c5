/*
 * Tests two lists of recent searches kept in user defaults under a key, lower-cased with the
 * newest first. Each test starts from its own defaults object and checks the stored list as well
 * as the one in memory. The first class takes terms only after a key is loaded; the second gets
 * its key from a setter.
 */
#include <gtest/gtest.h>

#include "base/UserDefaults.h"
#include "base/Value.h"
#include "documents/index/CRRecentSearches.h"

using namespace corvane;
using List = std::vector<std::string>;

namespace {

// A missing key gives an empty list, and an element that is not text shows up as a marker instead
// of vanishing.
List stored(const base::UserDefaults& defaults, const std::string& key) {
    List list;
    if (auto array = defaults.arrayForKey(key)) {
        for (const auto& value : *array) {
            list.push_back(value.asString() ? *value.asString() : "<not text>");
        }
    }
    return list;
}

} // namespace

TEST(CRRecentSearches, KeepsTheNewestFourLowerCased) {
    base::UserDefaults defaults{base::UserDefaults::Path()};
    CRRecentSearches recent(defaults, "RecentSearchesKey");
    recent.addToRecentSearch("ignored before loading");
    EXPECT_TRUE(stored(defaults, "RecentSearchesKey").empty());

    recent.loadRecentSearchesForKey("RecentSearchesKey");
    // "ENGINE" equals the stored "engine" and moves it back to the front; the empty term is
    // skipped.
    for (const char* term : {"Engine", "fuel", "ENGINE", ""}) {
        recent.addToRecentSearch(term);
    }
    EXPECT_EQ(stored(defaults, "RecentSearchesKey"), (List{"engine", "fuel"}));
    // Three more make five, so the oldest, "fuel", drops out.
    for (const char* term : {"a", "b", "c"}) {
        recent.addToRecentSearch(term);
    }
    EXPECT_EQ(stored(defaults, "RecentSearchesKey"), (List{"c", "b", "a", "engine"}));

    // Matches inside a word in any case. An empty filter changes nothing; only restoring brings
    // all four back.
    recent.filterSearchHistoryFor("NGI");
    EXPECT_EQ(recent.currentLastSearches(), (List{"engine"}));
    recent.filterSearchHistoryFor("");
    EXPECT_EQ(recent.currentLastSearches(), (List{"engine"}));
    recent.restoreCurrentSearches();
    EXPECT_EQ(recent.currentLastSearches()->size(), 4u);

    // Another screen's longer list loses one term per add; a stored value
    // that is not a list of texts reads as empty.
    base::ValueArray six;
    for (const char* term : {"1", "2", "3", "4", "5", "6"}) {
        six.emplace_back(std::string(term));
    }
    defaults.setObjectForKey(base::Value(six), "Other");
    CRRecentSearches other(defaults, "Other");
    other.loadRecentSearchesForKey("Other");
    other.addToRecentSearch("7");
    EXPECT_EQ(stored(defaults, "Other"), (List{"7", "1", "2", "3", "4", "5"}));
    defaults.setObjectForKey(base::Value(base::ValueArray{base::Value(std::int64_t{3})}), "Odd");
    other.loadRecentSearchesForKey("Odd");
    EXPECT_EQ(other.originalLastSearches(), List{});
}

TEST(CRRecentSearchesController, PrefixFilterLimitAndDelete) {
    base::UserDefaults defaults{base::UserDefaults::Path()};
    CRRecentSearchesController controller(defaults);
    controller.setRecentSearchesKey("RecentPDFSearchesKey");
    EXPECT_EQ(controller.maxHistoryCount(), 10);
    for (int i = 0; i < 12; ++i) {
        controller.addToRecentSearches("term " + std::to_string(i));
    }
    EXPECT_EQ(controller.recentSearches().size(), 10u);
    controller.setMaxHistoryCount(4);
    controller.addToRecentSearches("Éngine");
    controller.addToRecentSearches("fuel");
    // Here a filter must match from the start, so "gin" finds nothing, while "ENG" finds "éngine"
    // whatever its case or accent.
    controller.filterResultsUsingString("gin");
    EXPECT_TRUE(controller.displayedRecentSearches().empty());
    controller.filterResultsUsingString("ENG");
    EXPECT_EQ(controller.displayedRecentSearches(), (List{"éngine"}));
    // The index counts displayed rows: row 0 is "éngine", though "fuel" leads the full list.
    // Deleting also ends the filter.
    controller.deleteRowAtIndex(0);
    EXPECT_EQ(stored(defaults, "RecentPDFSearchesKey").front(), "fuel");
    EXPECT_EQ(controller.displayedRecentSearches(), controller.recentSearches());
    controller.filterResultsUsingString("");
    EXPECT_EQ(controller.displayedRecentSearches(), controller.recentSearches());
}
