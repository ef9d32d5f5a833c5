/*
 * Checks two behaviours of library items that cut across their classes: the query for downloaded
 * but unconfirmed items, and the favourite that comes into being with each item inserted here. The
 * query test fills the fixture's context with items of four classes and hands a table of calls to
 * runTable, which saves and then repeats each call in the same context and in a fresh one. The
 * favourite test looks at the objects directly, then deletes one item and saves to see what stays
 * behind.
 */
#include "ModelTestSupport.h"

#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/Favorite.h"
#include "eforms/model/EReport.h"
#include "news/model/CRNews.h"
#include "weblinks/model/LinkListItem.h"

using corvane::EReport;
using corvane::LinkListItem;
using namespace modeltest;

namespace {

class ItemQueries : public StoreFixture {};

} // namespace

// The one query that takes its entity by name answers library items of every
// class below BaseItem: fetched through BaseItem it must keep each, whatever
// its own class.
TEST_F(ItemQueries, DownloadedNotConfirmedAnswersItemsOfEveryClass) {
    // Four items, of which two match: the document and the report have a download date and no
    // confirmation.
    auto* document = context->insertNewObject<corvane::Document>(corvane::Document::kEntityName);
    document->setDisplayName(std::string("doc"));
    document->setDownloadedAt(now());
    auto* report = context->insertNewObject<EReport>(EReport::kEntityName);
    report->setDisplayName(std::string("report"));
    report->setDownloadedAt(now());
    // Left out of the answer because its download is confirmed.
    auto* confirmed = context->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
    confirmed->setDisplayName(std::string("confirmed link"));
    confirmed->setDownloadedAt(now());
    confirmed->setDownloadConfirmed(now());
    // Left out because it has no download date at all.
    context->insertNewObject<corvane::CRNews>(corvane::CRNews::kEntityName)->setDisplayName(std::string("not loaded"));

    using H = corvane::coredata::DocumentQueries;
    std::vector<QueryCase> table = {
        {"through BaseItem",
         [](auto& c) {
             return names(H::itemIsDownloadedNotConfirmedForEntityAndContext(corvane::BaseItem::kEntityName, c));
         },
         {"doc", "report"}},
        {"one class",
         [](auto& c) { return names(H::itemIsDownloadedNotConfirmedForEntityAndContext(EReport::kEntityName, c)); },
         {"report"}},
        {"each keeps its class",
         [](auto& c) {
             Names kinds;
             for (auto* item : H::itemIsDownloadedNotConfirmedForEntityAndContext(corvane::BaseItem::kEntityName, c)) {
                 // In the fresh context the objects are rebuilt from the file, so the casts
                 // succeed only if each row gets the class of its own entity and not plain
                 // BaseItem. Any other class would show as "?".
                 if (dynamic_cast<corvane::Document*>(item))
                     kinds.push_back("Document");
                 else if (dynamic_cast<EReport*>(item))
                     kinds.push_back("EReport");
                 else
                     kinds.push_back("?");
             }
             return kinds;
         },
         {"Document", "EReport"}},
    };
    runTable(table, *context, [this] { return reopened(); });
}

TEST_F(ItemQueries, InsertingAnItemMakesItsFavourite) {
    auto* link = context->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
    auto* report = context->insertNewObject<EReport>(EReport::kEntityName);
    // The casts give both pointers one type, which the braced list needs.
    for (corvane::BaseItem* item : {static_cast<corvane::BaseItem*>(link), static_cast<corvane::BaseItem*>(report)}) {
        ASSERT_TRUE(item->crUIID());
        // The text form of a UUID: 32 hexadecimal digits and 4 hyphens make 36 characters.
        EXPECT_EQ(item->crUIID()->size(), 36u);
        auto* fav = item->favorite();
        ASSERT_NE(fav, nullptr);
        EXPECT_EQ(fav->type(), item->entity()->name());
        EXPECT_EQ(fav->refEntity(), item);
        // Not set is different from false here: a new favourite has no value yet for either field.
        EXPECT_FALSE(fav->isFavorite().has_value());
        EXPECT_FALSE(fav->lastOpened().has_value());
        EXPECT_FALSE(fav->crUUID().value_or("").empty());
    }
    EXPECT_NE(link->crUIID(), report->crUIID());
    // Deleting the item leaves its favourite as an orphan.
    auto* fav = link->favorite();
    ASSERT_TRUE(context->deleteObject(link).ok());
    ASSERT_TRUE(context->save().ok());
    // The favourite survives the save that removes its item, and its reference is cleared instead
    // of pointing at a deleted object.
    EXPECT_FALSE(fav->isDeleted());
    EXPECT_EQ(fav->refEntity(), nullptr);
    // Two remain: the orphan of the deleted link and the report's own favourite.
    EXPECT_EQ(*corvane::coredata::CoreDataQueries::countForEntityAndContext("Favorite", *context), 2u);
}
