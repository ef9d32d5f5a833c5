/*
 * Checks how text from briefing XML becomes typed values and how such values are written back.
 * XMLTreeElement is tried on attributes and child elements, XMLDateHelper on date text in both
 * directions, and the expectations keep a missing value (none) apart from a text that converts to
 * a default such as 0 or false. Most date cases are one constant, midnight UTC on 5 March 2024,
 * plus a number of seconds, so the expected instant does not come from the parser being tested.
 * The documents are literals parsed in memory, so no store or file is involved.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/DateFormatter.h"
#include "base/Locale.h"
#include "base/XMLDocument.h"
#include "briefings/model/XMLDateHelper.h"
#include "briefings/model/XMLTreeElement.h"

using namespace corvane;

namespace {

// A whole number of days (19787 * 86400 s), so adding 14 * 3600 + 15 * 60 = 51300 s lands on 14:15
// of the same UTC day.
constexpr double k20240305 = 1709596800.0; // 2024-03-05T00:00:00Z

// The document is moved out of the result, so the caller owns it and keeps it in a local for as
// long as it reads elements made from rootElement().
base::XMLDocument parse(const char* xml) {
    auto doc = base::XMLDocument::parse(std::string_view(xml));
    EXPECT_TRUE(doc.ok());
    return std::move(*doc);
}

} // namespace

// Every typed attribute accessor on one element, including texts that do not
// convert: integers and truth values always convert, the others answer none.
TEST(XMLValues, AttributeAccessors) {
    auto doc = parse(R"(<e s="text" empty="" i1="12abc" i2="abc" i3="  -42" i4="99999999999" i5="-99999999999"
        b1="true" b2="1" b3="Yes" b4="007" b5="false" b6="0" b7="no" b8="" b9=" +t"
        d1="2.5" d2="-0.125" d3="2,5" d4="x"
        r1="OnLoad" r2="onload" r3="Never" c1="Revised" c2="revised" c3="2" c4="Deactivated"
        dt="2024-03-05T14:15:00+0000" day="2024-03-05" bad="05.03.2024"/>)");
    XMLTreeElement e(doc.rootElement());

    EXPECT_EQ(e.stringAttributeOrNilForName("s"), "text");
    EXPECT_EQ(e.stringAttributeOrNilForName("empty"), "");
    EXPECT_EQ(e.idREFAttributeOrNilForName("s"), "text");

    struct IntCase { const char* name; std::optional<std::int32_t> want; };
    // Leading blanks are skipped and reading stops at the first non-digit, so "12abc" gives 12 and
    // "abc" gives 0. Values beyond 32 bits are clamped, not wrapped. A missing attribute gives
    // none, an empty one 0. The minimum is written -2147483647 - 1 because 2147483648 does not fit
    // an int literal.
    for (const auto& c : std::vector<IntCase>{{"i1", 12}, {"i2", 0}, {"i3", -42}, {"i4", 2147483647},
                                             {"i5", -2147483647 - 1}, {"empty", 0}, {"missing", std::nullopt}}) {
        EXPECT_EQ(e.intAttributeOrNilForName(c.name), c.want) << c.name;
    }
    struct BoolCase { const char* name; std::optional<bool> want; };
    // Truth is decided early in the text: "007" is true through its 7 after the zeros, " +t"
    // through the t after a blank and a sign.
    for (const auto& c : std::vector<BoolCase>{{"b1", true}, {"b2", true}, {"b3", true}, {"b4", true},
                                              {"b5", false}, {"b6", false}, {"b7", false}, {"b8", false},
                                              {"b9", true}, {"missing", std::nullopt}}) {
        EXPECT_EQ(e.booleanAttributeOrNilForName(c.name), c.want) << c.name;
    }
    // 2.5 and -0.125 are exact in binary, so plain equality is enough. "2,5" gives none, where an
    // integer accessor would stop at the comma and return 2.
    EXPECT_EQ(e.decimalNumberAttributeOrNilForName("d1"), 2.5);
    EXPECT_EQ(e.decimalNumberAttributeOrNilForName("d2"), -0.125);
    EXPECT_EQ(e.decimalNumberAttributeOrNilForName("d3"), std::nullopt);
    EXPECT_EQ(e.decimalNumberAttributeOrNilForName("d4"), std::nullopt);

    // The result is the name's position in a table, matched with its case. "Never" sits at 0, so 0
    // is a real answer and must not be treated as missing; the digit text "2" is no name and gives
    // none.
    EXPECT_EQ(e.resetCommandsAttributeOrNilForName("r1"), 4);
    EXPECT_EQ(e.resetCommandsAttributeOrNilForName("r2"), std::nullopt);
    EXPECT_EQ(e.resetCommandsAttributeOrNilForName("r3"), 0);
    EXPECT_EQ(e.changeValueAttributeOrNilForName("c1"), 2);
    EXPECT_EQ(e.changeValueAttributeOrNilForName("c2"), std::nullopt);
    EXPECT_EQ(e.changeValueAttributeOrNilForName("c3"), std::nullopt);
    EXPECT_EQ(e.changeValueAttributeOrNilForName("c4"), 3);

    auto dt = e.dateTimeAttributeOrNilForName("dt");
    ASSERT_TRUE(dt);
    EXPECT_EQ(dt->timeIntervalSince1970(), k20240305 + 14 * 3600 + 15 * 60);
    EXPECT_EQ(e.dateAttributeOrNilForName("day")->timeIntervalSince1970(), k20240305);
    // A date attribute holding a date-time keeps its time of day.
    EXPECT_EQ(e.dateAttributeOrNilForName("dt"), dt);
    EXPECT_EQ(e.dateTimeAttributeOrNilForName("bad"), std::nullopt);
    EXPECT_EQ(e.dateAttributeOrNilForName("empty"), std::nullopt);

    // A null element has nothing.
    XMLTreeElement none;
    EXPECT_EQ(none.stringAttributeOrNilForName("s"), std::nullopt);
    EXPECT_EQ(none.intAttributeOrNilForName("i1"), std::nullopt);
    EXPECT_FALSE(none.elementOrNilForName("x"));
}

TEST(XMLValues, EnumerationNamesAreWrittenOnlyInsideTheirTables) {
    // The reverse lookup from position to name. Positions outside the table, such as -1 or one
    // past the last name, give none instead of reading beyond it.
    EXPECT_EQ(XMLTreeElement::resetCommandName(4), "OnLoad");
    EXPECT_EQ(XMLTreeElement::resetCommandName(5), std::nullopt);
    EXPECT_EQ(XMLTreeElement::resetCommandName(-1), std::nullopt);
    EXPECT_EQ(XMLTreeElement::changeValueName(3), "Deactivated");
    EXPECT_EQ(XMLTreeElement::changeValueName(4), std::nullopt);
    EXPECT_EQ(XMLTreeElement::changeValueName(std::nullopt), std::nullopt);
}

TEST(XMLValues, ChildElementAccessorsUseTheFirstChildInTheOwnNamespace) {
    auto doc = parse(R"(<r xmlns="urn:a" xmlns:o="urn:o"><o:n>9</o:n><n> 7 <b>x</b></n><n>8</n>
        <when>2024-03-05 14:15:00</when></r>)");
    XMLTreeElement r(doc.rootElement());
    // The first n in document order is o:n with 9, passed over because its namespace differs. The
    // text then joins the element's own " 7 " with the nested "x"; the integer accessor reads the
    // same text and stops at the x.
    EXPECT_EQ(r.stringElementOrNilForName("n"), " 7 x");
    EXPECT_EQ(r.intElementOrNilForName("n"), 7);
    EXPECT_EQ(r.intElementOrNilForName("missing"), std::nullopt);
    EXPECT_EQ(r.dateElementOrNilForName("when")->timeIntervalSince1970(), k20240305 + 14 * 3600 + 15 * 60);
}

// Every accepted date-time form, and texts none accepts.
TEST(XMLValues, DateTimeForms) {
    const double t = k20240305 + 14 * 3600 + 15 * 60;
    struct Case { const char* text; std::optional<double> want; };
    // Offsets are subtracted to reach UTC: 16:15 at +0200 and 15:15 at GMT+01:00 are both 14:15.
    // The whole text has to match a form, so trailing words, month 13 or missing seconds give
    // none.
    const std::vector<Case> cases = {
        {"2024-03-05T14:15:00+0000", t},
        {"2024-03-05T16:15:00+0200", t},
        {"2024-03-05T14:15:00", t},                     // no zone: UTC
        {"2024-03-05T14:15:00Z", t},
        {"2024-03-05T15:15:00GMT+01:00", t},
        {"2024-03-05 15:15:00GMT+01:00", t},
        {"2024-03-05T14:15:00.5000000+0000", t + 0.5},
        {"2024-03-05 14:15:00+0000", t},
        {"2024-03-05 14:15:00", t},
        {"2024-03-05", k20240305},
        {"", std::nullopt},
        {"05/03/2024", std::nullopt},
        {"2024-13-05", std::nullopt},
        {"2024-03-05T14:15", std::nullopt},
        {"2024-03-05T14:15:00+0000 trailing", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = XMLDateHelper::dateFromXMLDateTime(std::string_view(c.text));
        if (c.want) {
            // ASSERT ends the test here, before an empty result would be dereferenced on the next
            // line.
            ASSERT_TRUE(got) << c.text;
            EXPECT_DOUBLE_EQ(got->timeIntervalSince1970(), *c.want) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
    EXPECT_FALSE(XMLDateHelper::dateFromXMLDateTime(std::nullopt));
    EXPECT_FALSE(XMLDateHelper::dateFromXMLDate(std::string_view("")));
}

TEST(XMLValues, WritingIsFixedWhateverTheThreadOrTheDevice) {
    const base::Date date = base::Date::fromTimeIntervalSince1970(k20240305 + 14 * 3600 + 15 * 60);
    EXPECT_EQ(XMLDateHelper::xmlDateTimeFromDate(date), "2024-03-05T14:15:00+0000");
    EXPECT_EQ(XMLDateHelper::xmlDateFromDate(date), "2024-03-05");
    EXPECT_EQ(XMLDateHelper::xmlDateTimeFromDate(std::nullopt), std::nullopt);
    // The last second of a year whose week-based year is already the next one.
    EXPECT_EQ(XMLDateHelper::xmlDateFromDate(base::Date::fromTimeIntervalSince1970(1735689599.0)), "2024-12-31");

    // Many threads at once, each parsing texts that need different patterns.
    std::vector<std::thread> threads;
    // The threads only count failures; the expectation is made once they are joined, so a failure
    // is reported from the main thread.
    std::atomic<int> wrong{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) {
                // The parity of n + i alternates the two forms within a thread and between
                // neighbouring threads, so different patterns are in use at the same time.
                const char* text = (n + i) % 2 ? "2024-03-05 14:15:00" : "2024-03-05T14:15:00+0000";
                auto got = XMLDateHelper::dateFromXMLDateTime(std::string_view(text));
                if (!got || *got != date || XMLDateHelper::xmlDateTimeFromDate(*got) != "2024-03-05T14:15:00+0000") {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(XMLValues, DecimalTextRoundTrips) {
    // 2.1 has no exact binary form, so its text must carry enough digits to read back as the
    // identical double.
    for (double v : {0.0, 1.0, 2.1, 3.25, -0.125, 1234567.5}) {
        auto text = XMLTreeElement::textOfDecimal(v);
        EXPECT_EQ(XMLTreeElement::decimalValueOfText(text), v) << text;
    }
    // The text is also the short one: no ".0" after a whole number and no rounding tail after 2.1.
    EXPECT_EQ(XMLTreeElement::textOfDecimal(2.0), "2");
    EXPECT_EQ(XMLTreeElement::textOfDecimal(2.1), "2.1");
}
