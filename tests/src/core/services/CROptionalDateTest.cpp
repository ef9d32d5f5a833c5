/*
 * Checks the two comparisons of dates that may be absent, running both on the same pairs,
 * including equal and doubly absent ones.
 */
#include <gtest/gtest.h>

#include "core/services/CROptionalDate.h"

using namespace corvane;

TEST(CROptionalDate, AnAbsentDateIsEarlierThanEveryPresentOne) {
    const std::optional<base::Date> none;
    const std::optional<base::Date> early = base::Date::fromTimeIntervalSince1970(1000.0);
    const std::optional<base::Date> late = base::Date::fromTimeIntervalSince1970(2000.0);
    struct Case {
        std::optional<base::Date> a, b;
        bool less, greater;
    };
    // Equal pairs, two absent dates among them, are neither less nor greater; sorting needs this
    // strictness.
    for (const Case& c : std::vector<Case>{
             {early, late, true, false},
             {late, early, false, true},
             {early, early, false, false},
             {none, none, false, false},
             {none, early, true, false},
             {early, none, false, true},
         }) {
        EXPECT_EQ(optionalDateIsLess(c.a, c.b), c.less);
        EXPECT_EQ(optionalDateIsGreater(c.a, c.b), c.greater);
    }
}
