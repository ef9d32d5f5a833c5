#include "ModelTestSupport.h"

#include <filesystem>

#include "documents/model/Favorite.h"
#include "eforms/model/EReport.h"
#include "news/model/CRNews.h"
#include "news/model/CRNewsVersion.h"
#include "news/model/Message.h"
#include "news/model/MessageAttachment.h"
#include "weblinks/model/DeploymentItem.h"
#include "weblinks/model/LinkListItem.h"

using corvane::CoreDataHelper;
using corvane::EReport;
using corvane::LinkListItem;
using namespace modeltest;
using H = CoreDataHelper;

namespace {

class ItemQueries : public StoreFixture {};

} // namespace

TEST_F(ItemQueries, EReports) {
    auto report = [&](const std::string& name, const std::string& state, const std::string& guid) {
        auto* r = context->insertNewObject<EReport>(EReport::kEntityName);
        r->setDisplayName(name);
        r->setState(state);
        r->setGuid(guid);
        return r;
    };
    auto* t = report("tmpl", EReport::kStateDefinition, "G1");
    t->setServerPath(std::string("Forms/Fuel.zip"));
    t->setIsIndexed(true);
    t->setFileHash(std::string("0123456789abcdef0123456789abcdef"));
    auto* d1 = report("draft-b", EReport::kStateSaved, "G1");
    d1->setSubmittedDate(base::Date::fromTimeIntervalSince1970(1000));
    d1->setIsIndexed(false);
    report("draft-a", EReport::kStateSaved, "G1");
    report("outbox", EReport::kStateSubmitted, "G2");
    // The template's archive is on disk; the others have none.
    std::filesystem::path folder = corvane::CRPathUtilities::corvaneEReportsFolderPath();
    testsupport::writeFile(folder / "0123456789abcdef0123456789abcdef.zip", "zip");

    std::vector<QueryCase> table = {
        {"countEReportsWithState", [](auto& c) { return counted(H::countEReportsWithStateInContext("1 saved", c)); },
         {"2"}},
        {"countEReportsTemplate", [](auto& c) { return counted(H::countEReportsTemplate(c)); }, {"1"}},
        {"countEReportsDrafts", [](auto& c) { return counted(H::countEReportsDrafts(c)); }, {"2"}},
        {"countEReportsPending", [](auto& c) { return counted(H::countEReportsPending(c)); }, {"1"}},
        {"countEReportsArchive", [](auto& c) { return counted(H::countEReportsArchive(c)); }, {"0"}},
        {"eReportsWithState", [](auto& c) { return names(H::eReportsWithStateInManagedObjectContext("1 saved", c)); },
         {"draft-a", "draft-b"}},
        {"eReportsWithState none", [](auto& c) {
             return names(H::eReportsWithStateInManagedObjectContext("3 sent", c)); }, {"<none>"}},
        {"allEReports", [](auto& c) { return names(H::allEReportsInManagedObjectContext(c)); },
         {"tmpl", "draft-b", "draft-a", "outbox"}},
        {"allEReportsWithoutFiles", [](auto& c) { return names(H::allEReportsWithoutFilesInManagedObjectContext(c)); },
         {"draft-b", "draft-a", "outbox"}},
        {"eFormFromRelativePath ignores case", [](auto& c) {
             return one(H::eFormFromRelativePathInContext("forms/FUEL.zip", c)); }, {"tmpl"}},
        {"eFormsIndexed", [](auto& c) { return names(H::eFormsIndexedInContext(true, c)); }, {"tmpl"}},
        {"eFormsIndexed false, by name", [](auto& c) { return names(H::eFormsIndexedInContext(false, c)); },
         {"draft-a", "draft-b", "outbox"}, true},
        {"eReportWithGUID submittedDate", [](auto& c) {
             return one(H::eReportWithGUIDSubmittedDateManagedObjectContext(
                 "G1", base::Date::fromTimeIntervalSince1970(1000), c)); }, {"draft-b"}},
        {"eReportWithGUID state", [](auto& c) {
             return names(H::eReportWithGUIDStateManagedObjectContext("G1", "1 saved", c)); },
         {"draft-a", "draft-b"}},
    };
    runTable(table, *context, [this] { return reopened(); });
}

TEST_F(ItemQueries, EReportsWithoutAnyAnswerEmptyNotNone) {
    EXPECT_EQ(H::allEReportsInManagedObjectContext(*context), std::nullopt);
    EXPECT_TRUE(H::allEReportsWithoutFilesInManagedObjectContext(*context).empty());
}

TEST_F(ItemQueries, Weblinks) {
    auto link = [&](const std::string& name, const std::string& id, const std::string& state) {
        auto* l = context->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
        l->setDisplayName(name);
        l->setLinkEntryID(id);
        l->setState(state);
        return l;
    };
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

TEST_F(ItemQueries, HomeTabURLWithoutANonEmptyLinkIsNone) {
    auto* l = context->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
    l->setDisplayName(std::string("x"));
    l->setHomeTabURL(std::string(""));
    context->insertNewObject<LinkListItem>(LinkListItem::kEntityName)->setDisplayName(std::string("y"));
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(H::homeTabURL(*reopened()), std::nullopt);
    EXPECT_EQ(H::homeTabLinkItemInContext(*reopened()), nullptr);
}

TEST_F(ItemQueries, MessagesAndNews) {
    auto message = [&](const std::string& id, bool isNew) {
        auto* m = context->insertNewObject<corvane::Message>(corvane::Message::kEntityName);
        m->setCrUIID(id);
        m->setIsNew(isNew);
        return m;
    };
    message("m1", true);
    message("m2", false);
    message("m3", true);
    auto news = [&](const std::string& name, const std::string& id) {
        auto* n = context->insertNewObject<corvane::CRNews>(corvane::CRNews::kEntityName);
        n->setDisplayName(name);
        n->setNewsEntryID(id);
        return n;
    };
    auto version = [&](corvane::CRNews* n, const std::string& id, const std::string& revision, bool downloaded) {
        auto* v = context->insertNewObject<corvane::CRNewsVersion>(corvane::CRNewsVersion::kEntityName);
        v->setCrUIID(id);
        v->setFileGuid(n->newsEntryID());
        v->setRevision(revision);
        if (downloaded) v->setDownloadedAt(now());
        v->setNews(n);
        n->setLastVersion(v);
        return v;
    };
    auto* n1 = news("first", "N1");
    version(n1, "n1v1", "1", true);
    auto* n2 = news("second", "N2");
    version(n2, "n2v1", "1", false);
    news("third", "N3"); // no version yet: counts as missing

    std::vector<QueryCase> table = {
        {"countNewMessages", [](auto& c) { return counted(H::countNewMessages(c)); }, {"2"}},
        {"messageForMessageId", [](auto& c) { return one(H::messageForMessageIdInContext("m2", c)); }, {"m2"}},
        {"newsById", [](auto& c) { return one(H::newsByIdAndContext("N2", c)); }, {"second"}},
        {"allNews", [](auto& c) { return names(H::allNewsInManagedObjectContext(c)); }, {"first", "second", "third"}},
        {"countNewsMissing", [](auto& c) { return counted(H::countNewsMissing(c)); }, {"2"}},
        {"versionByNewsID", [](auto& c) { return one(H::versionByNewsIDWithVersionIDAndContext("N2", "n2v1", c)); },
         {"n2v1"}},
        {"versionByNewsID wrong pair", [](auto& c) {
             return one(H::versionByNewsIDWithVersionIDAndContext("N1", "n2v1", c)); }, {"<none>"}},
        {"versionByNews", [](auto& c) {
             return one(H::versionByNewsWithVersionNumberAndContext(*H::newsByIdAndContext("N1", c), "1", c)); },
         {"n1v1"}},
    };
    runTable(table, *context, [this] { return reopened(); });
}

TEST_F(ItemQueries, NoNewsIsNone) {
    EXPECT_EQ(H::allNewsInManagedObjectContext(*context), std::nullopt);
}

TEST_F(ItemQueries, InsertingAnItemMakesItsFavourite) {
    auto* link = context->insertNewObject<LinkListItem>(LinkListItem::kEntityName);
    auto* report = context->insertNewObject<EReport>(EReport::kEntityName);
    for (corvane::BaseItem* item : {static_cast<corvane::BaseItem*>(link), static_cast<corvane::BaseItem*>(report)}) {
        ASSERT_TRUE(item->crUIID());
        EXPECT_EQ(item->crUIID()->size(), 36u);
        auto* fav = item->favorite();
        ASSERT_NE(fav, nullptr);
        EXPECT_EQ(fav->type(), item->entity()->name());
        EXPECT_EQ(fav->refEntity(), item);
        EXPECT_FALSE(fav->isFavorite().has_value());
        EXPECT_FALSE(fav->lastOpened().has_value());
        EXPECT_FALSE(fav->crUUID().value_or("").empty());
    }
    EXPECT_NE(link->crUIID(), report->crUIID());
    // Deleting the item leaves its favourite as an orphan.
    auto* fav = link->favorite();
    ASSERT_TRUE(context->deleteObject(link).ok());
    ASSERT_TRUE(context->save().ok());
    EXPECT_FALSE(fav->isDeleted());
    EXPECT_EQ(fav->refEntity(), nullptr);
    EXPECT_EQ(*H::countForEntityAndContext("Favorite", *context), 2u);
}
