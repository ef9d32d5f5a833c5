/*
 * Checks the web link queries against a few links with known fields. The first test inserts three
 * links that differ in state, home tab address and flags, then hands a table of queries with their
 * expected names to runTable. The second covers a store in which no link has a usable home tab
 * address.
 */
#include "src/app/model/ModelTestSupport.h"

#include "weblinks/model/LinkListItem.h"
#include "weblinks/model/WebLinkQueries.h"

using corvane::LinkListItem;
using namespace modeltest;
using H = corvane::coredata::WebLinkQueries;

namespace {

// The fixture has the same name as the class under test, which is why the tests reach the queries
// through the alias H.
class WebLinkQueries : public StoreFixture {};

} // namespace

TEST_F(WebLinkQueries, Weblinks) {
    auto link = [&](const std::string& name, const std::string& id, const std::string& state) {
        auto* l = context->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
        l->setDisplayName(name);
        l->setLinkEntryID(id);
        l->setState(state);
        return l;
    };
    // This link never sets isIndexed, yet the query for false expects it beside blank-home, so an
    // unset flag must count as not indexed.
    link("home", "L1", "Sync Links")->setHomeTabURL(std::string("https://home.example"));
    auto* b = link("blank-home", "L2", "Ops");
    b->setHomeTabURL(std::string(""));
    b->setAutoSynch(true);
    b->setIsIndexed(false);
    link("plain", "L3", "Ops")->setIsIndexed(true);

    std::vector<QueryCase> table = {
        {"allWebLinks", [](auto& c) { return names(H::allWebLinksInContext(c)); }, {"home", "blank-home", "plain"}},
        {"allSyncLinks", [](auto& c) { return names(H::allSyncLinksInContext(c)); }, {"home"}},
        {"weblinkWithID", [](auto& c) { return names(H::weblinkWithIDInContext("L3", c)); }, {"plain"}},
        {"homeTabLinkItem skips empty", [](auto& c) { return one(H::homeTabLinkItemInContext(c)); }, {"home"}},
        {"homeTabURL", [](auto& c) { return Names{H::homeTabURL(c).value_or("<none>")}; }, {"home"}},
        {"autoSyncLinkItem", [](auto& c) { return one(H::autoSyncLinkItemInContext(c)); }, {"blank-home"}},
        {"webLinksIndexed", [](auto& c) { return names(H::webLinksIndexedInContext(true, c)); }, {"plain"}},
        {"webLinksIndexed false, by name", [](auto& c) { return names(H::webLinksIndexedInContext(false, c)); },
         {"blank-home", "home"}, true},
    };
    runTable(table, *context, [this] { return reopened(); });
}

// One link has an empty home tab address and the other none at all; both must be passed over,
// giving nullopt and a null pointer.
TEST_F(WebLinkQueries, HomeTabURLWithoutANonEmptyLinkIsNone) {
    auto* l = context->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
    l->setDisplayName(std::string("x"));
    l->setHomeTabURL(std::string(""));
    context->insertNewObject<LinkListItem>(LinkListItem::kEntityName)->setDisplayName(std::string("y"));
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(H::homeTabURL(*reopened()), std::nullopt);
    EXPECT_EQ(H::homeTabLinkItemInContext(*reopened()), nullptr);
}
