/*
 * Checks how a link's address template becomes a URL that can be opened, and how its name and
 * comment become one index text. The address tests feed the code a lookup over a small map, so
 * they need no store. Each @(path) is replaced by its value, encoded for the part of the address
 * it sits in. The index test alone uses the store fixture, changing one link step by step.
 */
#include <gtest/gtest.h>

#include <map>

#include "src/app/model/ModelTestSupport.h"
#include "weblinks/model/CRWebLinkAddress.h"
#include "weblinks/model/LinkListItem.h"

namespace corvane {
namespace {

CRWebLinkAddress::Lookup lookupOf(std::map<std::string, std::string> values) {
    // The map is captured by copy, so the lookup stays usable after the parameter is gone. An
    // unlisted path gives nullopt, not an empty string.
    return [values](const std::string& path) -> std::optional<std::string> {
        auto it = values.find(path);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

struct AddressCase {
    const char* name;
    const char* address;
    std::optional<std::string> expected;
};

TEST(CRWebLinkAddressTest, PlaceholdersAreFilledAndEncodedForTheirPlace) {
    const auto lookup = lookupOf({{"User/TLC", "ABC"},
                                  {"Hostile", "a&b#c/d"},
                                  {"Blank", "x y"},
                                  {"Percent", "50%"},
                                  {"Host", "evil.example:81/x"},
                                  {"Paren", "(v)"}});
    // The value a&b#c/d shows why the place matters: & becomes %26 in the query, where it would
    // start another parameter, but stays in a path; / becomes %2F in a path, where it would split
    // the segment, but stays in a query or fragment; # becomes %23 in all three.
    const AddressCase cases[] = {
        {"two placeholders in place", "https://h.example/@(User/TLC)?u=@(User/TLC)",
         "https://h.example/ABC?u=ABC"},
        {"an unknown path becomes empty, the rest stays", "https://h.example/p?a=@(User/TLC)&b=@(Nope)&c=1",
         "https://h.example/p?a=ABC&b=&c=1"},
        {"a query value cannot add a parameter or a fragment", "https://h.example/p?who=@(Hostile)&x=1",
         "https://h.example/p?who=a%26b%23c/d&x=1"},
        {"a path value stays one segment", "https://h.example/users/@(Hostile)/view",
         "https://h.example/users/a&b%23c%2Fd/view"},
        {"a fragment value", "https://h.example/p#@(Hostile)", "https://h.example/p#a&b%23c/d"},
        {"a value in the host cannot add a port or a path", "https://@(Host)/p", "https://evil.example%3A81%2Fx/p"},
        {"a value's percent sign is no escape", "https://h.example/p?v=@(Percent)", "https://h.example/p?v=50%25"},
        {"a value's blank", "https://h.example/p?v=@(Blank)", "https://h.example/p?v=x%20y"},
        {"a replacement is not searched again", "https://h.example/@(Paren)", "https://h.example/(v)"},
        {"nested parentheses are no placeholder", "https://h.example/@(a(b))", "https://h.example/@(a(b))"},
        {"an empty path is a placeholder", "https://h.example/x@()y", "https://h.example/xy"},
        {"a question mark inside a placeholder's path is not the query",
         "https://h.example/@(Q?x)/@(Hostile)", "https://h.example//a&b%23c%2Fd"},
        {"a blank of the address is encoded", "https://h.example/a b", "https://h.example/a%20b"},
        {"an existing escape passes once", "https://h.example/a%20b", "https://h.example/a%20b"},
        {"a vertical bar is encoded and still opens", "https://h.example/a|b", "https://h.example/a%7Cb"},
        {"an address that is no URL opens nothing", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CRWebLinkAddress::prepareURLString(c.address, lookup), c.expected) << c.name;
}

TEST(CRWebLinkAddressTest, PlaceholdersAreFoundLeftToRightWithoutOverlap) {
    // Offsets point at the @ sign. The outer @(b has another parenthesis before its close, so the
    // inner @(c) at 7 is what counts, and @(d is never closed.
    auto found = CRWebLinkAddress::placeholdersIn("@(a)@(b@(c))@(d");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, "a");
    EXPECT_EQ(found[0].offset, 0u);
    EXPECT_EQ(found[1].path, "c");
    EXPECT_EQ(found[1].offset, 7u);
}

class CRWebLinkAddressIndexTest : public modeltest::StoreFixture {};

TEST_F(CRWebLinkAddressIndexTest, TheIndexTextNeverHoldsNull) {
    auto* link = context->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
    EXPECT_EQ(CRWebLinkAddress::indexMetadata(*link), "");
    link->setDisplayName(std::string("Roster"));
    EXPECT_EQ(CRWebLinkAddress::indexMetadata(*link), "Roster");
    link->setLinkComment(std::string("monthly plan"));
    EXPECT_EQ(CRWebLinkAddress::indexMetadata(*link), "Roster monthly plan");
    // With the name cleared no leading blank may remain: the separator belongs only between two
    // parts that are both set.
    link->setDisplayName(std::nullopt);
    EXPECT_EQ(CRWebLinkAddress::indexMetadata(*link), "monthly plan");
}

} // namespace
} // namespace corvane
