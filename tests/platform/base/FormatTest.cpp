/*
 * Runs printf-style templates, extended with %@ for objects and with numbered arguments, and
 * compares whole results. Odd input has a defined outcome as well: null prints as (null), a
 * missing argument as (null) or 0, and an unknown directive as it stands.
 */
#include <gtest/gtest.h>

#include "base/Format.h"

using namespace base;

TEST(Format, DirectivesTable) {
    std::optional<std::string> none;
    const char* nullText = nullptr;
    struct Case {
        std::string result;
        const char* expected;
    };
    // The calls to format run while this table is built, before the loop compares anything. Width
    // counts characters, not bytes: the two-byte \xC3\xA9 in "[%4@]" gets three spaces, not two.
    // For "%.1f", the double nearest 0.05 lies slightly above it, so it rounds up to 0.1.
    const Case cases[] = {
        {format("Hello %@", "crew"), "Hello crew"},
        {format("%@ (%@)", std::string("Jane"), "1A2B3C4D"), "Jane (1A2B3C4D)"},
        {format("%d items, %ld bytes, %lu left", 3, 4096L, 7UL), "3 items, 4096 bytes, 7 left"},
        {format("%lld / %llu / %zu", -9000000000LL, 18446744073709551615ULL, std::size_t{5}),
         "-9000000000 / 18446744073709551615 / 5"},
        {format("%.1f KB", 1.5), "1.5 KB"},
        {format("%.1f", 0.05), "0.1"},
        {format("%f", 2.0), "2.000000"},
        {format("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042"},
        {format("%x %X %o", 255, 255, 8), "ff FF 10"},
        {format("100%%"), "100%"},
        {format("%2$@ before %1$@", "first", "second"), "second before first"},
        {format("%1$@ and %1$@", "twice"), "twice and twice"},
        {format("value: %@", none), "value: (null)"},
        {format("value: %@", nullText), "value: (null)"},
        {format("value: %@", nullptr), "value: (null)"},
        {format("missing: %@ %d"), "missing: (null) 0"},
        {format("%@ is a number", 5), "5 is a number"},
        {format("%@", Value(2.5)), "2.5"},
        {format("%@", Value(ValueArray{})), "(null)"},
        {format("%d", "12abc"), "12"},
        {format("%s", "c-text"), "c-text"},
        {format("%.3@", "abcdef"), "abc"},
        {format("[%-6@]", "ab"), "[ab    ]"},
        {format("[%4@]", "\xC3\xA9"), "[   \xC3\xA9]"},
        {format("%c", 65), "A"},
        {format("odd %q end", 1), "odd %q end"},
        {format("trailing %", 1), "trailing %"},
        {format("no directives"), "no directives"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected);
}

// The requested width of 99999999 must be cut down, yet padding still goes on the left, so the
// digit stays last.
TEST(Format, HugeWidthsAreBounded) {
    std::string text = format("%99999999d", 1);
    EXPECT_LE(text.size(), 1025u);
    EXPECT_EQ(text.back(), '1');
}
