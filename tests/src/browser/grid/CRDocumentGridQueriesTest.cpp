/*
 * Checks which documents the grid lists for a view mode, a search, a set of switches and a sort,
 * and in what order. The fixture saves a small library whose documents differ in the traits that
 * put them in or out of a list, then opens a second context on it. A table-driven test turns each
 * row into settings plus a query state; list() builds the fetch request from both, runs it and
 * returns display names. Two further tests look at the sort descriptors and at the walk through
 * subfolders without fetching documents. Settings persist from row to row, so the loop writes them
 * anew each time.
 */
#include <gtest/gtest.h>

#include "browser/grid/CRDocumentGridQueries.h"
#include "documents/model/DocumentQueries.h"
#include "src/browser/grid/BrowserTestSupport.h"

using namespace corvane;
using browsertest::displayNames;

namespace {

constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;

// Twelve documents, seven of which are valid, in the menu and outside the special folders. The
// other five each drop out for one reason: Charlie has expired, Delta starts in two days, Golf is
// kept out of the menu, and Hotel and India lie in the notices and memo folders. A date or flag
// changed here shifts the expected lists of several rows.
class DocumentGridQueries : public browsertest::LibraryFixture {
protected:
    void SetUp() override {
        browsertest::LibraryFixture::SetUp();
        // One reading of the time is the base of each date, so the ages keep exact distances from
        // one another. A negative age lies ahead: ago(-2 * kDay) makes Delta a future document.
        const auto now = base::Date::now();
        auto ago = [&](double seconds) { return now.addingTimeInterval(-seconds); };

        // F1 holds the chain F1a, F1a1 and, beside it, the group G, the notices folder N and the
        // memo folder M. A view of F1 thus has to tell its own documents from deeper ones.
        auto* f1 = makeFolder("F1");
        auto* f1a = makeFolder("F1a", f1);
        auto* f1a1 = makeFolder("F1a1", f1a);
        auto* group = makeFolder("G", f1);
        group->setDocumentGroup(true);
        // Echo's file is INDEX.pdf, so the row that expects Echo but not Foxtrot in the view of F1
        // also needs this name to match whatever its case.
        group->setIndexDocument("index.pdf");
        auto* notices = makeFolder("N", f1);
        notices->setIsNoticesSubfolder(true);
        auto* memo = makeFolder("M", f1);
        memo->setMemoFolder("Memo");

        auto* a = makeDocument(f1, "Alpha Manual", "alpha.pdf");
        a->setConfirmationRequired(1);
        a->setValidityDate(ago(10 * kDay));
        a->lastVersion()->setModifiedDate(ago(1 * kDay));
        // The sync ages fall between the intervals tested: Alpha 0.5 h, Juliet 3 h, Kilo 50 h,
        // bravo 240 h. Kilo is therefore out at 48 hours and in at 72, and bravo comes in only at
        // 336.
        a->lastVersion()->setLastSyncDate(ago(0.5 * kHour));
        a->lastVersion()->setSearchResult("Engine");
        makeFavorite(a);

        auto* b = makeDocument(f1a, "bravo Guide", "Bravo.pdf");
        b->setValidityDate(ago(5 * kDay));
        // The literal is split because a hex escape takes as many hex digits as follow it:
        // unsplit, the "d" of "dition" and the "c" of "ciale" would be read as part of the
        // escapes. The text carries accents so that a search for "EDITION" has to ignore both case
        // and diacritics.
        b->lastVersion()->setVersionInfoText(std::string("\xC3\x89"
                                                         "dition sp\xC3\xA9"
                                                         "ciale"));
        b->lastVersion()->setModifiedDate(ago(30 * kDay));
        b->lastVersion()->setLastSyncDate(ago(10 * kDay));
        // These two flags put bravo in the lists of modes 8 and 10. The 336-hour row still expects
        // it among the recent downloads, as its sync date is 240 hours back.
        b->lastVersion()->setIsDownloaded(false);
        b->lastVersion()->setIsIndexed(false);

        auto* c = makeDocument(f1a1, "Charlie", "charlie.pdf");
        c->setExpirationDate(ago(1 * kDay));
        c->lastVersion()->setModifiedDate(ago(1 * kDay));

        auto* d = makeDocument(f1, "Delta", "delta.pdf");
        d->setValidityDate(ago(-2 * kDay));
        // A favourite that mode 9 still has to leave out, because its validity has not begun.
        makeFavorite(d);

        auto* e = makeDocument(group, "Echo Index", "INDEX.pdf");
        e->setValidityDate(ago(20 * kDay));
        auto* f = makeDocument(group, "Foxtrot", "foxtrot.pdf");
        f->setValidityDate(ago(1 * kDay));
        makeFavorite(f);

        auto* g = makeDocument(f1, "Golf", "golf.pdf");
        g->setShowInMenu(false);
        makeDocument(notices, "Hotel Notice", "hotel.pdf");
        makeDocument(memo, "India Memo", "india.pdf");

        auto* j = makeDocument(f1, "Juliet", "juliet.pdf");
        j->setConfirmationRequired(1);
        j->setValidityDate(ago(3 * kDay));
        // Alpha, Juliet and Kilo all require confirmation and split over three modes: Alpha has
        // none yet (mode 5), Kilo's is pending (mode 6) and Juliet's has a date (mode 7).
        j->lastVersion()->setConfirmationDate(ago(1 * kDay));
        j->lastVersion()->setModifiedDate(ago(2 * kDay));
        j->lastVersion()->setLastSyncDate(ago(3 * kHour));

        auto* k = makeDocument(f1, "Kilo", "kilo.pdf");
        k->setConfirmationRequired(1);
        k->setValidityDate(ago(7 * kDay));
        // Kilo gets no modified date in this set-up, yet the newest list expects it; Lima and
        // Foxtrot, with neither a date nor this mark, are left out there.
        k->setMarkedByUserAsOld(2);
        k->lastVersion()->setConfirmationPending(true);
        k->lastVersion()->setLocalConfirmationDate(ago(1 * kHour));
        k->lastVersion()->setLastSyncDate(ago(50 * kHour));

        // The last argument sets Lima apart from the other documents: with no setter called for
        // it, Lima is expected both among the missing and among the non-searchable ones.
        auto* l = makeDocument(f1, "Lima", "lima.pdf", false);
        l->setValidityDate(ago(2 * kDay));

        // Saving comes before the second context is opened, since that context reads what the
        // store holds. A failed assertion here also keeps the test body from running.
        ASSERT_TRUE(context->save().ok());
        queryContext = reopened();
    }

    // The documents a screen of that state lists, in order, fetched through
    // a fresh context so that the conditions run in the store's SQL.
    std::vector<std::string> list(CRDocumentQueryState state) {
        // The id is looked up in queryContext so that the folder belongs to the same context as
        // the fetch. A folder already set in the state wins, and an empty id leaves it null, which
        // means no folder chosen.
        if (state.folder == nullptr && !folderID.empty()) {
            state.folder = coredata::DocumentQueries::folderByIdAndContext(folderID, *queryContext);
        }
        CRDocumentGridQueries queries(*preferences);
        auto request =
            queries.fetchRequestWithSearchString(CRDocumentGridQueries::currentSearchText(state), state, queryContext);
        // Failures come back as a one-entry list. Several rows expect an empty list, and returning
        // one here would let them pass without any fetch having run.
        if (!request) return {"<no request>"};
        auto fetched = queryContext->executeFetchRequest(*request);
        if (!fetched.ok()) return {"<fetch failed: " + fetched.error().debugDescription() + ">"};
        return displayNames(*fetched);
    }

    std::shared_ptr<store::ManagedObjectContext> queryContext;
    // Read by list(), so it has to be set before the call; it keeps its value until it is set
    // again.
    std::string folderID;
};

// One row of the table. The defaults describe the plain list of all documents by file name, so a
// row names just what differs. Designated initializers must follow the order of declaration:
// moving a field here breaks the rows that name it.
struct Case {
    const char* name;
    CRDocumentModuleKind kind = CRDocumentModuleKind::documentation;
    std::int64_t mode = 1;
    const char* folder = "";
    bool searchActive = false;
    const char* search = "";
    std::int64_t scope = 0;
    bool fts = true;
    // In hours. The 0 stands for a setting never chosen, for which mode 11 is expected to list
    // nothing.
    std::int64_t interval = 0;
    std::optional<std::string> sortColumn = "fileName";
    // 1 sorts ascending; the rows with 2 and 0 both expect descending order.
    std::int64_t sortOrder = 1;
    bool notices = true, memo = true, confirmation = true;
    std::vector<std::string> expected;
};

using K = CRDocumentModuleKind;
using V = std::vector<std::string>;

// Sorted by file name without regard to case, not by display name: Echo Index follows Foxtrot
// because its file is INDEX.pdf, after foxtrot.pdf.
const V kAllValid = {"Alpha Manual", "bravo Guide", "Foxtrot", "Echo Index", "Juliet", "Kilo", "Lima"};

TEST_F(DocumentGridQueries, ViewModesSortsAndSearchesListTheExpectedDocumentsInOrder) {
    preferences->setMemoFolderName(std::string("Memo"));
    // With seven days, Alpha (modified 1 day ago) and Juliet (2 days) count as new, while bravo
    // (30 days) does not.
    preferences->setMarkModifiedDays(7);

    // The validity rows follow from the ages in days: Echo 20, Alpha 10, Kilo 7, bravo 5, Juliet
    // 3, Lima 2, Foxtrot 1, so ascending order starts with Echo.
    const std::vector<Case> cases = {
        // Every valid document in the menu, outside the notices and memo folders.
        {.name = "all documents", .expected = kAllValid},
        {.name = "notices module off: notices listed too",
         .notices = false,
         .expected = {"Alpha Manual", "bravo Guide", "Foxtrot", "Hotel Notice", "Echo Index", "Juliet", "Kilo",
                      "Lima"}},
        {.name = "folder view without a folder shows nothing", .mode = 0, .expected = {}},
        {.name = "folder view without a folder searches all valid documents",
         .mode = 0,
         .searchActive = true,
         .search = "o",
         .fts = false,
         .expected = {"bravo Guide", "Foxtrot", "Echo Index", "Kilo"}},
        {.name = "folder view: own documents and the group's index document",
         .mode = 0,
         .folder = "F1",
         .expected = {"Alpha Manual", "Echo Index", "Juliet", "Kilo", "Lima"}},
        {.name = "folder view searching with full text on covers the sub-tree",
         .mode = 0,
         .folder = "F1",
         .searchActive = true,
         .expected = {"Alpha Manual", "bravo Guide", "Foxtrot", "Echo Index", "Juliet", "Kilo", "Lima"}},
        {.name = "folder view searching with full text off stays in the folder",
         .mode = 0,
         .folder = "F1",
         .searchActive = true,
         .fts = false,
         .expected = {"Alpha Manual", "Echo Index", "Juliet", "Kilo", "Lima"}},
        {.name = "newest documents", .mode = 2, .expected = {"Alpha Manual", "Juliet", "Kilo"}},
        {.name = "expired documents", .mode = 3, .expected = {"Charlie"}},
        {.name = "future documents", .mode = 4, .expected = {"Delta"}},
        {.name = "confirmation required", .mode = 5, .expected = {"Alpha Manual"}},
        {.name = "pending confirmations", .mode = 6, .expected = {"Kilo"}},
        {.name = "confirmed documents", .mode = 7, .expected = {"Juliet"}},
        {.name = "missing documents", .mode = 8, .expected = {"bravo Guide", "Lima"}},
        {.name = "favourites", .mode = 9, .expected = {"Alpha Manual", "Foxtrot"}},
        {.name = "favourites on the confirmation screen",
         .kind = K::confirmation,
         .mode = 9,
         .expected = {"Alpha Manual"}},
        {.name = "favourites on the confirmation screen, module off",
         .kind = K::confirmation,
         .mode = 9,
         .confirmation = false,
         .expected = {}},
        {.name = "non-searchable documents", .mode = 10, .expected = {"bravo Guide", "Lima"}},
        {.name = "recent downloads, never set", .mode = 11, .interval = 0, .expected = {}},
        {.name = "recent downloads, hour", .mode = 11, .interval = 1, .expected = {"Alpha Manual"}},
        {.name = "recent downloads, 4 hours", .mode = 11, .interval = 4, .expected = {"Alpha Manual", "Juliet"}},
        {.name = "recent downloads, day", .mode = 11, .interval = 24, .expected = {"Alpha Manual", "Juliet"}},
        {.name = "recent downloads, 48 hours", .mode = 11, .interval = 48, .expected = {"Alpha Manual", "Juliet"}},
        {.name = "recent downloads, 3 days",
         .mode = 11,
         .interval = 72,
         .expected = {"Alpha Manual", "Juliet", "Kilo"}},
        {.name = "recent downloads, 2 weeks",
         .mode = 11,
         .interval = 336,
         .expected = {"Alpha Manual", "bravo Guide", "Juliet", "Kilo"}},
        {.name = "recent downloads on the confirmation screen: still to confirm",
         .kind = K::confirmation,
         .mode = 11,
         .interval = 336,
         .expected = {"Alpha Manual"}},
        {.name = "notices screen", .kind = K::notices, .expected = {"Hotel Notice"}},
        {.name = "notices screen, module off", .kind = K::notices, .notices = false, .expected = {}},
        {.name = "memo screen", .kind = K::memo, .expected = {"India Memo"}},
        {.name = "memo screen, module off", .kind = K::memo, .memo = false, .expected = {}},
        {.name = "unknown view mode lists nothing", .mode = 12, .expected = {}},
        // Search: titles ignore case and diacritics; full text matches the marked versions.
        {.name = "title search in the version info",
         .searchActive = true,
         .search = "EDITION",
         .expected = {"bravo Guide"}},
        {.name = "search text of an inactive search is ignored", .search = "EDITION", .expected = kAllValid},
        {.name = "full-text scope", .searchActive = true, .search = "engine", .scope = 1, .expected = {"Alpha Manual"}},
        {.name = "full-text scope with full text off searches titles",
         .searchActive = true,
         .search = "engine",
         .scope = 1,
         .fts = false,
         .expected = {}},
        {.name = "non-searchable mode searches titles in any scope",
         .mode = 10,
         .searchActive = true,
         .search = "lima",
         .scope = 1,
         .expected = {"Lima"}},
        {.name = "unknown scope matches nothing", .searchActive = true, .search = "a", .scope = 2, .expected = {}},
        // Sorts.
        {.name = "display name ascending ignores case",
         .sortColumn = "displayName",
         .expected = {"Alpha Manual", "bravo Guide", "Echo Index", "Foxtrot", "Juliet", "Kilo", "Lima"}},
        {.name = "display name descending",
         .sortColumn = "displayName",
         .sortOrder = 2,
         .expected = {"Lima", "Kilo", "Juliet", "Foxtrot", "Echo Index", "bravo Guide", "Alpha Manual"}},
        {.name = "validity date ascending",
         .sortColumn = "validityDate",
         .expected = {"Echo Index", "Alpha Manual", "Kilo", "bravo Guide", "Juliet", "Lima", "Foxtrot"}},
        {.name = "order 0 sorts descending",
         .sortColumn = "validityDate",
         .sortOrder = 0,
         .expected = {"Foxtrot", "Lima", "Juliet", "bravo Guide", "Kilo", "Alpha Manual", "Echo Index"}},
        {.name = "no sort column sorts by file name", .sortColumn = std::nullopt, .expected = kAllValid},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Full text needs both the operator's switch and the user's.
        preferences->setBoolForKey(true, "fullTextSearchEnabled");
        preferences->setFtsEnabled(c.fts);
        preferences->setDocumentationRecentDownloadsInterval(c.interval);
        preferences->setDocumentationSortColumn(c.sortColumn);
        preferences->setDocumentationSortOrder(c.sortOrder);
        folderID = c.folder;
        // A fresh state per row leaves the folder null, which lets list() look up this row's
        // folderID.
        CRDocumentQueryState state;
        state.moduleKind = c.kind;
        state.viewMode = c.mode;
        state.searchActive = c.searchActive;
        state.searchBarText = c.search;
        state.searchScope = c.scope;
        state.noticesModuleEnabled = c.notices;
        state.memoModuleEnabled = c.memo;
        state.confirmationModuleEnabled = c.confirmation;
        EXPECT_EQ(list(state), c.expected);
    }
}

TEST_F(DocumentGridQueries, SortDescriptorFollowsTheSettings) {
    // Made before the settings change and used throughout, so the descriptors have to follow the
    // settings as they are at each call.
    CRDocumentGridQueries queries(*preferences);
    preferences->setDocumentationSortColumn(std::nullopt);
    auto sort = queries.fetchSortDescriptors();
    ASSERT_EQ(sort.size(), 1u);
    EXPECT_EQ(sort[0].key(), "fileName");
    // The fallback is also written back: after the call the setting itself holds "fileName".
    EXPECT_EQ(preferences->documentationSortColumn(), std::optional<std::string>("fileName"));

    // Names compare without regard to case; the dates, the size and the other columns compare
    // plainly.
    const struct {
        const char* column;
        store::SortDescriptor::Comparison comparison;
    } table[] = {
        {"displayName", store::SortDescriptor::Comparison::CaseInsensitive},
        {"validityDate", store::SortDescriptor::Comparison::Plain},
        {"lastVersion.lastSyncDate", store::SortDescriptor::Comparison::Plain},
        {"FILESIZE", store::SortDescriptor::Comparison::Plain},
        {"confirmBy", store::SortDescriptor::Comparison::Plain},
        {"priority", store::SortDescriptor::Comparison::Plain},
        {"fileName", store::SortDescriptor::Comparison::CaseInsensitive},
    };
    preferences->setDocumentationSortOrder(1);
    for (const auto& row : table) {
        SCOPED_TRACE(row.column);
        preferences->setDocumentationSortColumn(std::string(row.column));
        auto s = queries.fetchSortDescriptors();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].comparison(), row.comparison);
        EXPECT_TRUE(s[0].ascending());
    }
}

TEST_F(DocumentGridQueries, SubfolderWalkSurvivesALoopInTheTree) {
    // A server can send a folder tree whose parents form a loop; the walk of
    // a search in folder view must end and list each folder once.
    auto* f1 = coredata::DocumentQueries::folderByIdAndContext("F1", *queryContext);
    auto* f1a1 = coredata::DocumentQueries::folderByIdAndContext("F1a1", *queryContext);
    ASSERT_TRUE(f1 && f1a1);
    // The loop is closed by id: a second folder object carrying F1's id hangs below F1a1. It is
    // not saved, so the walk has to see objects pending in the context it is given.
    auto* loop = queryContext->insertNewObject<Folder>(Folder::kEntityName);
    loop->setFolderID("F1");
    loop->setParentFolder(f1a1);
    auto below = CRDocumentGridQueries::allSubfoldersOfFolder(*f1, *queryContext);
    std::vector<std::string> ids;
    for (auto* f : below) ids.push_back(f->folderID().value_or("?"));
    // Sorted so that the comparison does not depend on the order of the walk. F1 is expected once,
    // although two folder objects carry that id.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"F1", "F1a", "F1a1", "G", "M", "N"}));
}

} // namespace
