/*
 * Runs the document, folder, version and system file queries against one small catalogue whose
 * objects each differ in the few fields a query looks at. The fixture's build() inserts that
 * catalogue, and two tests then hand tables of named queries with their expected labels to
 * runTable, together with the context and a way to reopen the store. Two further tests skip
 * build(): one asks for system files in an empty store, the other walks a larger set of documents
 * page by page. Expected lists and counts depend on the exact field values in build(), so changing
 * one object there can alter many rows.
 */
#include "src/app/model/ModelTestSupport.h"

#include "documents/model/Document.h"
#include "documents/model/DocumentCategory.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"
#include "documents/model/Folder.h"
#include "documents/model/SystemFile.h"
#include "documents/model/SystemFileVersion.h"

using corvane::Document;
using corvane::DocumentVersion;
using corvane::Folder;
using namespace modeltest;
using H = corvane::coredata::DocumentQueries;

namespace {

// Shares its name with the query class under test, which is why the tests call the queries through
// the alias H. The helpers insert into the fixture's context and do not save.
class DocumentQueries : public StoreFixture {
protected:
    Folder* folder(const std::string& id, const std::string& name, Folder* parent) {
        auto* f = context->insertNewObject<Folder>(Folder::kEntityName);
        f->setFolderID(id);
        f->setFolderName(name);
        // The catalogue import sets both flags on every folder.
        f->setIsNoticesSubfolder(false);
        f->setDocumentGroup(false);
        f->setParentFolder(parent);
        return f;
    }
    Document* doc(const std::string& id, const std::string& fileName, Folder* parent) {
        auto* d = context->insertNewObject<Document>(Document::kEntityName);
        // The id doubles as display name, so the expected lists can name a document by its short
        // id while the file name stays free for the path queries.
        d->setDisplayName(id);
        d->setFileID(id);
        d->setFileName(fileName);
        d->setParentFolder(parent);
        return d;
    }
    DocumentVersion* version(Document* d, const std::string& id, std::optional<bool> downloaded,
                             std::optional<std::string> hash, bool last = true) {
        auto* v = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        // Replaces the identity a version receives on insertion, so that the expected lists can
        // name it.
        v->setCrUIID(id);
        v->setIsDownloaded(downloaded);
        v->setFileHash(hash);
        v->setWatermarksAlreadyRemoved(false);
        // Belonging to a document and being its last version are separate links. With last set to
        // false the version is attached to the document, but queries that go through lastVersion
        // do not see it.
        v->setDocument(d);
        if (last) d->setLastVersion(v);
        return v;
    }

    // Root (C) with Notices (B, G: notices), Memo "Crew" (A, E), Group
    // (a document group: F) and Empty; D has no folder.
    void build() {
        // The flags set to false by folder() are overridden below only for the notices folder and
        // the document group. Counts by folder rely on this layout, so a document moved to another
        // folder changes several expected numbers.
        root = folder("root", "Root", nullptr);
        notices = folder("notices", "Notices", root);
        notices->setNoticesFolder(true);
        notices->setIsNoticesSubfolder(true);
        memo = folder("memo", "Memo", root);
        memo->setMemoFolder(std::string("Crew"));
        group = folder("grp", "Group", root);
        group->setDocumentGroup(true);
        folder("empty", "Empty", root);
        context->insertNewObject<corvane::DocumentCategory>("DocumentCategory")->setCategoryID(std::string("cat1"));

        a = doc("A", "a.pdf", memo);
        a->setConfirmationRequired(1);
        // Due yesterday and unconfirmed: A is the overdue document of the confirm-by-date rows,
        // while B, due tomorrow, is open but not overdue.
        a->setConfirmBy(days(-1));
        a->setFileSize(100);
        auto* vA = version(a, "vA", true, std::string("h1"));
        vA->setIsIndexed(true);
        vA->setLastSyncDate(days(-2));
        vA->setVersion(std::string("1.0"));
        // An older version that is not downloaded. A is still absent from the documents that need
        // their file, because its last version vA is downloaded; the version queries do return
        // vA0.
        auto* vA0 = version(a, "vA0", false, std::string("h0"), false);
        vA0->setVersion(std::string("0.9"));

        auto* b = doc("B", "B.PDF", notices);
        b->setConfirmationRequired(1);
        b->setConfirmBy(days(1));
        b->setIsWiFiOnlySync(true);
        version(b, "vB", false, std::string("h3"))->setLastSyncDate(days(-10));

        auto* c = doc("C", "c.txt", root);
        c->setConfirmationRequired(1);
        c->setFileSize(80000000); // exactly the limit: not offered for indexing
        // Has the same hash as vA on purpose: the distinct hash queries must give h1 once, while
        // versionsForHash must return both versions.
        auto* vC = version(c, "vC", true, std::string("h1"));
        // The list of documents not indexed holds only C and D, both downloaded. The matching
        // count is 6, that is all seven documents except A, so it also takes in those without a
        // file or without a version.
        vC->setIsIndexed(false);
        vC->setIndexingStarted(0);
        vC->setConfirmationDate(days(-3));
        vC->setConfirmationPending(false);
        // The only version with this mark set, which keeps C out of the unhandled watermarks list.
        // E and G are missing there too, as they have no version at all.
        vC->setWatermarksAlreadyRemoved(true);
        vC->setValidityDate(days(-1));
        vC->setFileSize(80000000);

        auto* d = doc("D", "d.doc", nullptr);
        d->setConfirmationRequired(1);
        d->setIsSearchable(true);
        d->setFileSize(500);
        d->setValidityDate(days(1)); // not visible yet
        auto* vD = version(d, "vD", true, std::string("h2"));
        // D is still expected among the documents to be indexed with this value, so a nonzero
        // value here does not by itself rule a document out.
        vD->setIndexingStarted(2);
        vD->setLocalConfirmationDate(days(-1));
        // A local confirmation still pending: vD is the one entry of confirmedVersions and the one
        // pending confirmation, whereas vC, with a confirmation date and nothing pending, is the
        // one confirmed document.
        vD->setConfirmationPending(true);
        vD->setExpirationDate(days(5));
        vD->setFileSize(500);

        // Has no version. It therefore counts as needing its file but not as released, and being
        // hidden from the menu does not remove it from the memo folder's count of 2.
        doc("E", "e.pdf", memo)->setShowInMenu(false);
        // Covers the unset cases: an unknown download state counts as not downloaded, and an empty
        // hash is left out of the hash queries.
        version(doc("F", "f.pdf", group), "vF", std::nullopt, std::string(""));
        // Its name differs from B.PDF in the same folder only by case, which gives the path
        // lookups two candidates to choose between.
        doc("G", "b.pdf", notices)->setShowInMenu(false);
    }

    // Null until build() has run, so a test that does not call it must not use these pointers.
    Folder* root = nullptr;
    Folder* notices = nullptr;
    Folder* memo = nullptr;
    Folder* group = nullptr;
    Document* a = nullptr;
};

// Looks the folder up in the context the row runs with, instead of using the fixture's pointers,
// which belong to the fixture's own context. The rows dereference the result at once, so the id
// must be one that build() creates.
Folder* folderOf(store::ManagedObjectContext& c, const char* id) {
    return H::folderByIdAndContext(id, c);
}

} // namespace

TEST_F(DocumentQueries, DocumentsAndFolders) {
    build();
    std::vector<QueryCase> table = {
        {"getAllDocuments", [](auto& c) { return names(H::getAllDocuments(c)); }, {"A", "B", "C", "D", "E", "F", "G"}},
        {"getAllNeedToDownloadDocuments", [](auto& c) { return names(H::getAllNeedToDownloadDocuments(c)); },
         {"B", "E", "F", "G"}},
        {"getAllDownloadDocuments", [](auto& c) { return names(H::getAllDownloadDocuments(c)); }, {"A", "C", "D"}},
        {"getReleasedDocuments", [](auto& c) { return names(H::getReleasedDocuments(c)); }, {"A", "B", "C", "D", "F"}},
        {"documentById", [](auto& c) { return one(H::documentByIdAndContext("C", c)); }, {"C"}},
        {"documentById unknown", [](auto& c) { return one(H::documentByIdAndContext("Z", c)); }, {"<none>"}},
        {"documentWithFileHash", [](auto& c) { return one(H::documentWithFileHashAndContext("h2", c)); }, {"D"}},
        {"documentFromRelativePath exact beats case", [](auto& c) {
             // B also matches when case is ignored and was inserted first, so G can only be the
             // answer if an exact match takes precedence.
             return one(H::documentFromRelativePathInContext("Root/Notices/b.pdf", c)); }, {"G"}},
        {"documentFromRelativePath ignoring case", [](auto& c) {
             // Neither file name matches exactly and both B and G match without regard to case; B,
             // the earlier one, is expected.
             return one(H::documentFromRelativePathInContext("root/notices/B.Pdf", c)); }, {"B"}},
        {"documentFromRelativePath without folder", [](auto& c) {
             return one(H::documentFromRelativePathInContext("d.doc", c)); }, {"D"}},
        {"documentFromRelativePath unknown", [](auto& c) {
             return one(H::documentFromRelativePathInContext("Root/x.pdf", c)); }, {"<none>"}},
        {"documentsDistinctFileHash", [](auto& c) {
             // B's h3 is absent because its file is not downloaded, and F's empty hash is absent
             // as well. A and C share h1, which appears once.
             return distinctValues(H::documentsDistinctFileHashAndContext(c), "lastVersion.fileHash"); },
         {"h1", "h2"}},
        {"documentsToBeIndexed", [](auto& c) { return names(H::documentsToBeIndexedInContext(c)); }, {"D"}},
        {"documentsIndexed true", [](auto& c) { return names(H::documentsIndexedInContext(true, c)); }, {"A"}},
        {"documentsIndexed false (by size)", [](auto& c) { return names(H::documentsIndexedInContext(false, c)); },
         {"D", "C"}, true},
        {"documentsWithUnhandledWatermarks", [](auto& c) {
             return names(H::documentsWithUnhandledWatermarksInContext(c)); }, {"A", "B", "D", "F"}},
        {"countDocumentsMissing", [](auto& c) { return counted(H::countDocumentsMissing(c)); }, {"4"}},
        {"countDocumentsDownloaded", [](auto& c) { return counted(H::countDocumentsDownloaded(c)); }, {"3"}},
        {"countDocumentsReleased", [](auto& c) { return counted(H::countDocumentsReleased(c)); }, {"5"}},
        {"countDocumentsIndexed true", [](auto& c) { return counted(H::countDocumentsIndexedInContext(true, c)); },
         {"1"}},
        {"countDocumentsIndexed false", [](auto& c) { return counted(H::countDocumentsIndexedInContext(false, c)); },
         {"6"}},
        {"countDocumentsAssociated", [](auto& c) { return counted(H::countDocumentsAssociated(c)); }, {"3"}},
        {"countDocumentsToConfirm with notices", [](auto& c) {
             // Four documents require confirmation; C and D already carry a confirmation date,
             // which leaves A and B. Without notices only A remains.
             return counted(H::countDocumentsToConfirmWithNoticesDocuments(c, true)); }, {"2"}},
        {"countDocumentsToConfirm without notices", [](auto& c) {
             return counted(H::countDocumentsToConfirmWithNoticesDocuments(c, false)); }, {"1"}},
        {"countDocumentsToConfirmBeforeDaysCount 5 notices", [](auto& c) {
             // B is due in one day, which lies within the five.
             return counted(H::countDocumentsToConfirmBeforeDaysCountForNoticesDocumentsInContext(5, true, c)); },
         {"1"}},
        {"countDocumentsToConfirmBeforeDaysCount 5", [](auto& c) {
             // A was due yesterday, so it does not fall within the coming five days; with a count
             // of 0, in the next row, it is the one found.
             return counted(H::countDocumentsToConfirmBeforeDaysCountForNoticesDocumentsInContext(5, false, c)); },
         {"0"}},
        {"countDocumentsToConfirmBeforeDaysCount 0", [](auto& c) {
             return counted(H::countDocumentsToConfirmBeforeDaysCountForNoticesDocumentsInContext(0, false, c)); },
         {"1"}},
        {"countDocumentsConfirmByDate", [](auto& c) {
             return counted(H::countDocumentsConfirmByDateForNoticesDocumentsInContext(false, c)); }, {"1"}},
        {"countDocumentsConfirmByDate notices", [](auto& c) {
             return counted(H::countDocumentsConfirmByDateForNoticesDocumentsInContext(true, c)); }, {"0"}},
        {"countNoticesToConfirm", [](auto& c) { return counted(H::countNoticesToConfirmInContext(c)); }, {"1"}},
        {"countNotices", [](auto& c) { return counted(H::countNoticesInContext(c)); }, {"2"}},
        {"countDocumentsInMemoFolder", [](auto& c) { return counted(H::countDocumentsInMemoFolderInContext("Crew", c)); },
         {"2"}},
        {"countDocumentsInMemoFolder other", [](auto& c) {
             return counted(H::countDocumentsInMemoFolderInContext("Other", c)); }, {"0"}},
        {"countDocumentToConfirmInMemoFolder", [](auto& c) {
             return counted(H::countDocumentToConfirmInMemoFolderInContext("Crew", c)); }, {"1"}},
        {"countDocumentsConfirmByDateInMemoFolder", [](auto& c) {
             return counted(H::countDocumentsConfirmByDateInMemoFolderInContext("Crew", c)); }, {"1"}},
        {"countDocumentsToConfirmInFolder memo", [](auto& c) {
             return counted(H::countDocumentsToConfirmInFolder(*folderOf(c, "memo"))); }, {"1"}},
        {"countDocumentsToConfirmInFolder root", [](auto& c) {
             // C lies directly in root but is confirmed, and A is still open but lies in memo, so
             // a result of 0 shows that subfolders are not searched.
             return counted(H::countDocumentsToConfirmInFolder(*folderOf(c, "root"))); }, {"0"}},
        {"countDocumentsConfirmByDateInFolder memo", [](auto& c) {
             return counted(H::countDocumentsConfirmByDateInFolder(*folderOf(c, "memo"))); }, {"1"}},
        {"countDocumentsConfirmByDateInFolder notices", [](auto& c) {
             return counted(H::countDocumentsConfirmByDateInFolder(*folderOf(c, "notices"))); }, {"0"}},
        {"countVisibleDocumentsInFolder root (with its group)", [](auto& c) {
             // C is root's own document and F comes in through the document group below it.
             // Documents in the ordinary subfolders notices and memo are not added.
             return counted(H::countVisibleDocumentsInFolder(*folderOf(c, "root"))); }, {"2"}},
        {"countVisibleDocumentsInFolder notices", [](auto& c) {
             // B alone: G is in the same folder but hidden from the menu.
             return counted(H::countVisibleDocumentsInFolder(*folderOf(c, "notices"))); }, {"1"}},
        {"countVisibleDocumentsInFolder empty", [](auto& c) {
             return counted(H::countVisibleDocumentsInFolder(*folderOf(c, "empty"))); }, {"0"}},
        {"countDocumetsConfirmed", [](auto& c) { return counted(H::countDocumetsConfirmed(c)); }, {"1"}},
        {"countDocumetsPendingConfirmations", [](auto& c) { return counted(H::countDocumetsPendingConfirmations(c)); },
         {"1"}},
        {"countMissingDocumentsWiFiOnly", [](auto& c) { return counted(H::countMissingDocumentsWiFiOnly(c)); }, {"1"}},
        // Folders and categories
        {"getAllFolders", [](auto& c) { return names(H::getAllFolders(c)); },
         {"root", "notices", "memo", "grp", "empty"}},
        {"noticesFolder", [](auto& c) { return one(H::noticesFolderInContext(c)); }, {"notices"}},
        {"rootFolders", [](auto& c) { return names(H::rootFoldersInContext(c)); }, {"root"}},
        {"subfoldersForFolder", [](auto& c) {
             return names(H::subfoldersForFolderInManagedObjectContext(*folderOf(c, "root"), c)); },
         {"notices", "memo", "grp", "empty"}},
        {"visibleSubFoldersInFolder", [](auto& c) { return names(H::visibleSubFoldersInFolder(*folderOf(c, "root"))); },
         {"notices", "memo"}},
        {"countVisibleSubfoldersInFolder", [](auto& c) {
             // Of root's four subfolders, grp is a document group and empty holds no documents,
             // which leaves notices and memo, as in the list above.
             return counted(H::countVisibleSubfoldersInFolder(*folderOf(c, "root"))); }, {"2"}},
        {"categorById", [](auto& c) { return one(H::categorByIdAndContext("cat1", c)); }, {"cat1"}},
    };
    runTable(table, *context, [this] { return reopened(); });
}

TEST_F(DocumentQueries, VersionsFavouritesAndSystemFiles) {
    build();
    auto* sys = context->insertNewObject<corvane::SystemFile>(corvane::SystemFile::kEntityName);
    sys->setDisplayName(std::string("assets"));
    sys->setName(std::string("assets.zip"));
    sys->setTypeID(std::string("T1"));
    auto* sv = context->insertNewObject<corvane::SystemFileVersion>(corvane::SystemFileVersion::kEntityName);
    sv->setVersionID(std::string("sv1"));
    sv->setFileGuid(std::string("g1"));
    sv->setSystemFile(sys);
    // This identifier is not set by the fixture, so it cannot be written into the table as a
    // constant. It is read from A first and captured by value in the row that needs it.
    std::string favoriteOfA = a->favorite()->crUUID().value_or("");
    std::string crUIIDOfA = a->crUIID().value_or("");
    std::vector<QueryCase> table = {
        {"confirmedVersions", [](auto& c) { return names(H::confirmedVersions(c)); }, {"vD"}},
        {"allVersionsDownloaded", [](auto& c) { return names(H::allVersionsDownloadedInContext(true, c)); },
         {"vA", "vC", "vD"}},
        {"allVersionsDownloaded false", [](auto& c) { return names(H::allVersionsDownloadedInContext(false, c)); },
         {"vA0", "vB", "vF"}},
        {"allValidVersionsDownloaded", [](auto& c) { return names(H::allValidVersionsDownloadedInContext(true, c)); },
         {"vC", "vD"}},
        {"allVersionsWithHashDistinct", [](auto& c) { return names(H::allVersionsWithHashDistinctInContext(true, c)); },
         {"vA", "vA0", "vB", "vC", "vD"}},
        {"versionHashesDistinct", [](auto& c) {
             // Takes in versions of any download state and also those that are not a last version,
             // hence h0 and h3; the empty hash of vF is left out.
             return distinctValues(H::versionHashesDistinctInContext(c), "fileHash"); }, {"h0", "h1", "h2", "h3"}},
        {"versionsForHash", [](auto& c) { return names(H::versionsForHashInContext("h1", c)); }, {"vA", "vC"}},
        {"versionByDocument", [](auto& c) {
             // Finds vA0 although it is not A's last version, so the search covers all versions of
             // the document.
             return one(H::versionByDocumentWithVersionNumberAndContext(*H::documentByIdAndContext("A", c), "0.9", c)); },
         {"vA0"}},
        {"versionByCRUIID", [](auto& c) { return one(H::versionByCRUIIDAndContext("vB", c)); }, {"vB"}},
        {"favoriteWithCrUUID", [favoriteOfA](auto& c) {
             // The query returns the favourite itself; the row follows its refEntity link and
             // compares the label of the document it points to.
             auto* f = H::favoriteWithCrUUIDInContext(favoriteOfA, c);
             return Names{f ? label(f->toOne("refEntity")) : "<none>"}; }, {"A"}},
        {"systemFileByName", [](auto& c) { return one(H::systemFileByNameAndContext("assets.zip", c)); }, {"assets"}},
        {"systemFileByTypeID", [](auto& c) { return one(H::systemFileByTypeIDAndContext("T1", c)); }, {"assets"}},
        {"allSystemFile", [](auto& c) { return names(H::allSystemFileInManagedObjectContext(c)); }, {"assets"}},
        {"versionBySystemFile", [](auto& c) {
             return one(H::versionBySystemFileWithFileGuidAndContext(*H::systemFileByTypeIDAndContext("T1", c), "g1", c)); },
         {"sv1"}},
        {"versionWithVersionID", [](auto& c) { return one(H::versionWithVersionIDAndContext("sv1", c)); }, {"sv1"}},
        {"itemIsDownloadedNotConfirmed", [](auto& c) {
             return names(H::itemIsDownloadedNotConfirmedForEntityAndContext("Document", c)); }, {"C"}},
    };
    // These changes come after the table is written but before runTable, and the rows read them
    // only when they run. C has been downloaded without a confirmation of it, B has both dates and
    // the others have neither, so the last row expects C alone.
    auto* c = H::documentByIdAndContext("C", *context);
    c->setDownloadedAt(now());
    auto* b = H::documentByIdAndContext("B", *context);
    b->setDownloadedAt(now());
    b->setDownloadConfirmed(now());
    runTable(table, *context, [this] { return reopened(); });
    EXPECT_FALSE(crUIIDOfA.empty());
}

TEST_F(DocumentQueries, SystemFilesAnswerNoneRatherThanEmpty) {
    // Nothing has been inserted, and the answer is nullopt instead of an empty list, so callers
    // have to test the result before using it.
    EXPECT_EQ(H::allSystemFileInManagedObjectContext(*context), std::nullopt);
}

// A walk over the documents that need their file, a page at a time, reads
// each of them once, in the order they were made: also when the documents of
// a page stop needing their file before the next page is read, their marks
// saved (a walk by offsets would skip some) or still unsaved (the store still
// names the walked ones: a walk by offsets would read them again).
TEST_F(DocumentQueries, PagesOfTheDocumentsToFetchNeitherOverlapNorLeaveOneOut) {
    // Filled in insertion order, which is also the order the walk must follow, since the two
    // vectors are compared element by element.
    std::vector<std::string> expected;
    for (int i = 0; i < 23; ++i) {
        const std::string id = "d" + std::to_string(100 + i);
        auto* d = doc(id, id + ".pdf", nullptr);
        // Every fourth is in place already, every fifth has never been looked at.
        const bool inPlace = i % 4 == 3;
        // Being in place is tested first: number 15 fits both rules and gets true. Numbers 3, 7,
        // 11, 15 and 19 are in place, so 18 of the 23 documents remain to be walked.
        version(d, "v" + id,
                inPlace      ? std::optional<bool>(true)
                : i % 5 == 0 ? std::nullopt
                             : std::optional<bool>(false),
                std::string(32, 'a'));
        if (!inPlace) expected.push_back(id);
    }
    ASSERT_TRUE(context->save().ok());
    // The saved round changes the store and has to be undone afterwards; the unsaved round leaves
    // it as it was.
    for (const bool saveBetweenPages : {true, false}) {
        SCOPED_TRACE(saveBetweenPages ? "marks saved between pages" : "marks unsaved");
        auto c = reopened();
        std::vector<std::string> walked;
        std::optional<store::ObjectID> after;
        // Eighteen documents in pages of four take five pages, the last holding two, and a sixth
        // call returns nothing. The limit of 50 only stops a walk that would never end.
        for (int pages = 0; pages < 50; ++pages) {
            auto page = H::needToDownloadDocumentsAfter(after, 4, *c);
            if (page.empty()) break;
            EXPECT_LE(page.size(), 4u);
            // The next page starts after this object, whatever has happened to its marks. After a
            // saved first page of d100, d101, d102 and d104, the next one begins at d105; an
            // offset of 4 into the shrunken result would begin at d110.
            after = page.back()->objectID();
            for (auto* d : page) {
                walked.push_back(d->fileID().value_or(""));
                // Fetched: it no longer needs its file.
                d->lastVersion()->setIsDownloaded(true);
            }
            if (saveBetweenPages) {
                ASSERT_TRUE(c->save().ok());
            }
        }
        EXPECT_EQ(walked, expected);
        // Unsaved, a version's mark does not change what the store answers for its document.
        if (saveBetweenPages) {
            // Starting again without a position finds nothing, because every walked document is
            // now stored as downloaded.
            EXPECT_TRUE(H::needToDownloadDocumentsAfter(std::nullopt, 4, *c).empty());
        }
        // The next round starts from the same store.
        c->rollback();
        if (saveBetweenPages) {
            // Undone through a context of its own, as the marks were saved.
            auto undo = reopened();
            // Resets only the walked documents, so those in place from the start stay downloaded.
            // Versions whose state was unset come back as false, which still counts as needing the
            // file.
            for (auto* d : H::getAllDocuments(*undo))
                if (std::find(expected.begin(), expected.end(), d->fileID().value_or("")) != expected.end())
                    d->lastVersion()->setIsDownloaded(false);
            // Must be saved before the second round reopens the store, or that round would find no
            // documents to walk.
            ASSERT_TRUE(undo->save().ok());
        }
    }
}
