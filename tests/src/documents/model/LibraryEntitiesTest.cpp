/*
 * Checks how library objects decide what is visible, counted, current, new, confirmed or marked,
 * by building small trees in a store and querying them. The fixture helpers insert objects into
 * the inherited context and link each one to its parent, so a test first builds its tree and then
 * changes it step by step. Dates are relative to the fixture's notion of now, which decides
 * validity, expiry and age. Later steps build on the state earlier ones left behind, so their
 * order matters. The final tests need no store and query the registry of document types.
 */
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <fstream>

#include "base/NotificationCenter.h"
#include "documents/model/CRDocumentNotifications.h"
#include "documents/model/CRDocumentTypes.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"
#include "documents/model/Folder.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;

namespace {

class LibraryEntities : public modeltest::StoreFixture {
protected:
    // The id doubles as the name, so expectations can refer to a folder by one string. A null
    // parent makes a top-level folder. The group flag is written only on request, so an ordinary
    // folder keeps whatever value insertion gave it.
    Folder* makeFolder(const std::string& id, Folder* parent = nullptr, bool group = false) {
        auto* f = context->insertNewObject<Folder>(Folder::kEntityName);
        f->setFolderID(id);
        f->setFolderName(id);
        f->setParentFolder(parent);
        if (group) f->setDocumentGroup(true);
        return f;
    }
    // A null parent leaves the document outside any folder, a case several tests rely on.
    Document* makeDocument(Folder* parent, const std::string& name = "doc.pdf") {
        auto* d = context->insertNewObject<Document>(Document::kEntityName);
        d->setFileName(name);
        d->setParentFolder(parent);
        return d;
    }
    // Versions added without a revision share "R" and so count as one revision, and an omitted
    // modified date stays unset. The document's last version is not touched here; a test that
    // needs it calls setLastVersion itself.
    DocumentVersion* addVersion(Document* d, const std::string& number, const std::string& revision = "R",
                                std::optional<base::Date> modified = std::nullopt) {
        auto* v = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        v->setVersion(number);
        v->setRevisionNumber(revision);
        v->setModifiedDate(modified);
        v->setDocument(d);
        return v;
    }
};

// Sorting makes the comparison independent of the order the model returns, so tests that care
// about order look at single elements instead. A folder without an id shows up as "?" rather than
// being dropped.
std::vector<std::string> ids(const std::vector<Folder*>& folders) {
    std::vector<std::string> out;
    for (auto* f : folders) out.push_back(f->folderID().value_or("?"));
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(LibraryEntities, VisibleFoldersAndCounters) {
    // The four children of the root each cover one case: a folder with a visible document, a
    // group, a folder holding just an empty subfolder, and a folder whose documents are both out
    // of sight.
    auto* root = makeFolder("root");
    auto* withDocs = makeFolder("with-docs", root);
    auto* group = makeFolder("group", root, true);
    auto* onlySub = makeFolder("only-sub", root);
    makeFolder("empty-child", onlySub);
    auto* hidden = makeFolder("hidden", root);
    makeDocument(withDocs)->setConfirmationRequired(1);
    makeDocument(withDocs)->setValidityDate(days(2));  // not yet valid
    makeDocument(hidden)->setExpirationDate(days(-1)); // expired
    makeDocument(hidden)->setShowInMenu(false);
    makeDocument(group); // a group shows as one document
    auto* overdue = makeDocument(root);
    overdue->setConfirmationRequired(1);
    overdue->setConfirmBy(days(-1));

    // "only-sub" is listed because it has a subfolder, even though no document lies below it.
    // "hidden" has documents but none that show, and "group" is missing because it counts as a
    // document.
    EXPECT_EQ(ids(Folder::visibleFoldersInFolder(*root)), (std::vector<std::string>{"only-sub", "with-docs"}));
    EXPECT_EQ(Folder::countVisibleDocumentsInFolder(*root), 2); // the overdue document and the group
    // The document that becomes valid in two days is left out, which leaves one of the two.
    EXPECT_EQ(Folder::countVisibleDocumentsInFolder(*withDocs), 1);
    EXPECT_EQ(Folder::countVisibleDocumentsInFolder(*hidden), 0);
    // Visible documents, visible subfolders (those with documents somewhere
    // below), awaiting confirmation, overdue: the root's own plus those of
    // its visible folders.
    EXPECT_EQ(root->countItemsInFolderRec(), (std::array<std::int64_t, 4>{3, 1, 2, 1}));
    // Here all five descendants are returned, the hidden folder and the empty grandchild included.
    // The counters above are narrower: 3 is the root's two plus one in "with-docs", 1 is
    // "with-docs" alone since nothing lies below "only-sub", 2 is the overdue document plus the
    // one in "with-docs", and 1 is the overdue document.
    EXPECT_EQ(ids(root->allSubfoldersRec()).size(), 5u);

    // The twin has the same id and name but no parent, so equality does not depend on the place in
    // the tree.
    auto* twin = makeFolder("with-docs");
    EXPECT_TRUE(withDocs->isEqualToFolder(twin));
    EXPECT_FALSE(withDocs->isEqualToFolder(nullptr));
    EXPECT_FALSE(withDocs->isEqualToFolder(root));

    ASSERT_TRUE(context->save().ok());
    ASSERT_TRUE(context->deleteObject(hidden).ok());
    ASSERT_TRUE(context->save().ok());
    // The pointer is used after its object was deleted and saved; the counters must answer with
    // zeros then instead of failing.
    EXPECT_EQ(hidden->countItemsInFolderRec(), (std::array<std::int64_t, 4>{0, 0, 0, 0}));
}

TEST_F(LibraryEntities, FolderChainOfADocument) {
    auto* top = makeFolder("top");
    auto* mid = makeFolder("mid", top);
    auto* group = makeFolder("group", mid, true);
    auto* inner = makeFolder("inner", group);
    // The document sits one level below the group, so the group has to be found by walking up the
    // parents, not by looking at the direct parent alone.
    auto* inGroup = makeDocument(inner);
    auto* plain = makeDocument(mid);
    auto* loose = makeDocument(nullptr);
    EXPECT_EQ(ids(plain->totalPathAsFolderArraySortedFromRoot(true)), (std::vector<std::string>{"mid", "top"}));
    // ids() sorts its result and so hides the direction; the first element shows it. True starts
    // at the root, false starts at the folder nearest to the document.
    EXPECT_EQ(plain->totalPathAsFolderArraySortedFromRoot(true).front()->folderID(), "top");
    EXPECT_EQ(plain->totalPathAsFolderArraySortedFromRoot(false).front()->folderID(), "mid");
    // Inside a group the chain is the one that shows the group as a document.
    auto chain = inGroup->totalPathAsFolderArraySortedFromRoot(true);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0]->folderID(), "top");
    EXPECT_EQ(chain[1]->folderID(), "mid");
    // Both "group" and "inner" are absent from the chain above, while groupFolder still returns
    // the group itself.
    EXPECT_EQ(inGroup->groupFolder(), group);
    EXPECT_EQ(plain->groupFolder(), nullptr);
    EXPECT_TRUE(loose->totalPathAsFolderArraySortedFromRoot(true).empty());
}

TEST_F(LibraryEntities, VersionOrderAndRevisions) {
    auto* d = makeDocument(nullptr);
    EXPECT_EQ(d->latestVersion(), nullptr);
    EXPECT_EQ(d->firstVersionWithCurrentRevision(), nullptr);
    auto* v110 = addVersion(d, "1.10", "A");
    auto* v19 = addVersion(d, "1.9", "A");
    auto* v2 = addVersion(d, "2", "B");
    auto* v3 = addVersion(d, "3", "B");
    addVersion(d, "draft", "B");
    addVersion(d, "0", "B");
    // The last version is set to 1.9 on purpose: the latest version is found by number and must
    // not follow this link.
    d->setLastVersion(v19);
    // Numbers compare as decimals: 1.10 reads as 1.1, below 1.9.
    EXPECT_EQ(d->latestVersion(), v3);
    // In ascending order "draft" and "0" come first, then 1.10, 1.9, 2 and 3, so index 2 is 1.10.
    // Comparing the parts as whole numbers would put 1.9 there.
    EXPECT_EQ(d->versionsSortedByVersion()[2], v110);
    // The current revision is B, taken from version 3 and not from the last version, whose
    // revision is A. "draft" and "0" also carry B but are passed over, which leaves 2 as its first
    // version.
    EXPECT_EQ(d->firstVersionWithCurrentRevision(), v2);
    EXPECT_EQ(d->distinctRevisionNumberCount(), 2u);
    EXPECT_FALSE(d->revisionChanged());
    // Version 2 opens revision B and shows it; version 3 repeats the same revision and does not.
    EXPECT_TRUE(v2->showRevisionNumber());
    EXPECT_FALSE(v3->showRevisionNumber());

    v3->setValidityDate(days(1)); // not yet valid
    EXPECT_EQ(d->latestValidVersion(), v2);
    EXPECT_EQ(d->lastValidVersion(), v2);
    // Both ends of the period are exclusive: expiring now is already expired, and becoming valid
    // now is not yet valid. Each change drops one more version, so the answer moves from 2 to 1.9
    // and then to 1.10.
    v2->setExpirationDate(now()); // expired at this very moment
    EXPECT_EQ(d->lastValidVersion(), v19);
    v19->setValidityDate(now()); // valid only from after now
    EXPECT_EQ(d->lastValidVersion(), v110);
}

TEST_F(LibraryEntities, WhenADocumentCountsAsNew) {
    CRDocumentMarkSettings settings;
    settings.markModifiedDays = 7;
    settings.markDownloadedDays = 3;
    auto* d = makeDocument(nullptr);
    auto* v1 = addVersion(d, "1", "A", days(-30));
    auto* v2 = addVersion(d, "2", "A", days(-2));
    // Version 2 was modified 2 days ago, inside the window of 7, so the dates alone make the
    // document new.
    d->setLastVersion(v2);
    EXPECT_TRUE(d->isNew(settings));
    // The user's mark overrides the dates: 1 forces old, 2 forces new even with a change 100 days
    // back, and 0 hands the decision back to the dates.
    d->setMarkedByUserAsOld(1);
    EXPECT_FALSE(d->isNew(settings));
    d->setMarkedByUserAsOld(2);
    v2->setModifiedDate(days(-100));
    EXPECT_TRUE(d->isNew(settings));
    d->setMarkedByUserAsOld(0);
    EXPECT_FALSE(d->isNew(settings));

    // Judged by the first version of the current revision.
    settings.markNewOnRevisionChange = true;
    v2->setModifiedDate(days(-2));
    EXPECT_FALSE(d->isNew(settings)); // v1 starts the revision and is old
    settings.markNewOnRevisionChange = false;

    // Opened after the change: read.
    settings.markReadWhenOpened = true;
    // Opened 1 day ago, after the change of version 2 that was made 2 days ago.
    d->favorite()->setLastOpened(days(-1));
    EXPECT_FALSE(d->isNew(settings));
    d->favorite()->setLastOpened(days(-5)); // after version 1 of the same revision: still read
    EXPECT_FALSE(d->isNew(settings));
    d->favorite()->setLastOpened(days(-40)); // before every version of the revision
    EXPECT_TRUE(d->isNew(settings));
    settings.markReadWhenOpened = false;

    // Without a modified window only the download window decides.
    settings.markModifiedDays = 0;
    // The download was 1 day ago, inside the window of 3. With that window reset as well, no rule
    // is left that could make the document new.
    v2->setLastSyncDate(days(-1));
    EXPECT_TRUE(d->isNew(settings));
    settings.markDownloadedDays.reset();
    EXPECT_FALSE(d->isNew(settings));
    (void)v1;
}

TEST_F(LibraryEntities, ConfirmingADocument) {
    auto* folder = makeFolder("f");
    auto* d = makeDocument(folder);
    auto* v = addVersion(d, "1");
    d->setLastVersion(v);
    d->setConfirmationRequired(1);
    EXPECT_TRUE(d->needsToBeConfirmed());
    int posted = 0;
    // The counter is captured by reference, so each notice raises it at once and the checks below
    // can read it directly.
    auto token = base::NotificationCenter::defaultCenter().addObserver(
        kDocumentVersionDidConfirmNotification, nullptr, nullptr, [&] { ++posted; });
    d->confirm();
    const auto first = v->localConfirmationDate();
    ASSERT_TRUE(first);
    EXPECT_EQ(v->confirmationPending(), true);
    EXPECT_TRUE(d->isConfirmed());
    EXPECT_FALSE(d->needsToBeConfirmed());
    // Moving the clock makes a rewritten confirmation date differ from the first one, so the
    // comparison below would catch it.
    clock.advance(std::chrono::seconds(10));
    d->confirm(); // already confirmed: the dates stay, the notice still goes out
    EXPECT_EQ(v->localConfirmationDate(), first);
    EXPECT_EQ(posted, 2);
    // This document has neither a folder nor a confirmation requirement, and confirming it sends
    // no notice: the count stays at 2.
    auto* loose = makeDocument(nullptr);
    loose->setLastVersion(addVersion(loose, "1"));
    loose->confirm();
    EXPECT_EQ(posted, 2);
    // The default centre is shared beyond this test, and the observer refers to a local variable,
    // so it has to be removed before that variable goes away.
    base::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(LibraryEntities, VersionFilesStayInTheirFolders) {
    auto* d = makeDocument(nullptr, "manual.PDF");
    auto* v = addVersion(d, "1");
    const std::string docs = paths.corvaneDocumentsFolderPath();
    const std::string sound = std::string(32, 'a');
    // The last two bad values have the right length of 32, so a length check alone would let them
    // through. A leading slash matters because joining an absolute path onto a folder discards the
    // folder.
    for (const auto& [hash, expected] :
         std::vector<std::pair<std::optional<std::string>, bool>>{{sound, true},
                                                                  {std::nullopt, false},
                                                                  {std::string("../../../etc/passwd"), false},
                                                                  {std::string(32, '.'), false},
                                                                  {std::string("/") + std::string(31, 'a'), false}}) {
        v->setFileHash(hash);
        EXPECT_EQ(v->filePath(paths).has_value(), expected) << hash.value_or("<none>");
        EXPECT_EQ(v->workingFolder(paths).has_value(), expected) << hash.value_or("<none>");
    }
    v->setFileHash(sound);
    // The name on disk is the hash plus the extension of the document's file name, with its upper
    // case kept. isPDF ignores that case.
    EXPECT_EQ(v->filePath(paths), (std::filesystem::path(docs) / (sound + ".PDF")).string());
    EXPECT_EQ(d->localURL(paths), v->filePath(paths));
    EXPECT_TRUE(d->isPDF());
    EXPECT_EQ(v->indexMetadata(), " R");
    EXPECT_EQ(v->indexType(), "Version");

    // Deleting an HTML-zip version takes its unpacked folder with it, never the file.
    d->setAppType(std::string("htmlzip"));
    std::filesystem::create_directories(*v->workingFolder(paths) + "/html");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // version is deleted.
    std::ofstream(*v->workingFolder(paths) + "/html/index.html") << "x";
    std::filesystem::create_directories(docs);
    std::ofstream(*v->filePath(paths)) << "zip";
    // There is no save after this: the unpacked folder is already gone once deleteObject returns.
    ASSERT_TRUE(context->deleteObject(v).ok());
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::path(paths.corvaneTmpDocumentsFolderPath()) / sound));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(docs) / (sound + ".PDF")));
}

TEST_F(LibraryEntities, FavouritesOfItems) {
    auto* d = makeDocument(nullptr);
    auto* fav = d->favorite();
    ASSERT_TRUE(fav);
    EXPECT_EQ(fav->type(), "Document");
    EXPECT_EQ(fav->refEntity(), d);
    EXPECT_EQ(fav->isFavorite().value_or(false), false);
    EXPECT_EQ(fav->lastOpened(), std::nullopt);
    EXPECT_EQ(fav->crUUID().value_or("").size(), 36u);
    const auto uuid = fav->crUUID();
    // An empty UUID counts as missing, so configureUUID fills it. The second call finds a value
    // and must keep it, or identities would change on each run.
    fav->setCrUUID(std::string());
    Favorite::configureUUID(*context);
    EXPECT_EQ(fav->crUUID().value_or("").size(), 36u);
    EXPECT_NE(fav->crUUID(), uuid);
    const auto kept = fav->crUUID();
    Favorite::configureUUID(*context);
    EXPECT_EQ(fav->crUUID(), kept);

    auto* marked = makeDocument(nullptr);
    marked->favorite()->setIsFavorite(true);
    auto* opened = makeDocument(nullptr);
    opened->favorite()->setLastOpened(now());
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(Favorite::cleanupFavoritesInContext(context.get()), 0u); // no orphans yet
    // The favourites are fetched while their documents still exist, because afterwards there is no
    // document left to ask.
    auto* markedFav = marked->favorite();
    auto* openedFav = opened->favorite();
    ASSERT_TRUE(context->deleteObject(marked).ok());
    ASSERT_TRUE(context->deleteObject(opened).ok());
    ASSERT_TRUE(context->deleteObject(d).ok()); // an orphan without marks is left alone
    ASSERT_TRUE(context->save().ok());
    // Two orphans had a mark or an opening date to clear; the third had neither and is not
    // counted. The favourites themselves stay readable, with their marks reset.
    EXPECT_EQ(Favorite::cleanupFavoritesInContext(context.get()), 2u);
    EXPECT_EQ(markedFav->isFavorite(), false);
    EXPECT_EQ(openedFav->lastOpened(), std::nullopt);
    // Cleanup leaves nothing pending in the context, so the caller need not save again. A null
    // context is accepted and counts as no work.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(Favorite::cleanupFavoritesInContext(nullptr), 0u);
}

TEST(CRDocumentTypesTest, RegistryAndExtensions) {
    // Builds one entry in the layout of an Info.plist document type, so the registry can be tested
    // without a file.
    auto type = [](const char* name, std::vector<const char*> utis, std::vector<const char*> icons) {
        base::ValueArray u, i;
        for (auto* s : utis) u.emplace_back(s);
        for (auto* s : icons) i.emplace_back(s);
        return base::ValueDictionary{
            {"CFBundleTypeName", name}, {"LSItemContentTypes", u}, {"CFBundleTypeIconFiles", i}};
    };
    const CRDocumentTypes types(std::vector<base::ValueDictionary>{
        type("PDF document", {"public.pdf", "com.adobe.pdf"}, {"pdf-icon"}),
        type("Backup", {CRDocumentTypes::kBackupUTI}, {"backup-icon", "backup-icon@2x"}),
        type("pdf document", {"PUBLIC.PDF"}, {"pdf-alt"})});
    // 2 + 1 + 1 identifiers: "PUBLIC.PDF" is kept beside "public.pdf", although lookups ignore
    // case.
    EXPECT_EQ(types.uniformTypeIdentifiers().size(), 4u);
    EXPECT_EQ(types.typeNameForUTI("COM.ADOBE.PDF"), "PDF document");
    // An unknown identifier comes back in brackets, which lets callers tell it from a declared
    // name.
    EXPECT_EQ(types.typeNameForUTI("public.jpeg"), "[public.jpeg]");
    // Two entries match when case is ignored, and their icons are joined in the order of
    // declaration.
    EXPECT_EQ(types.typeIconFilesForUTI("Public.PDF"), (std::vector<std::string>{"pdf-icon", "pdf-alt"}));
    EXPECT_EQ(types.iconNamesForFileType("PDF DOCUMENT"), (std::vector<std::string>{"pdf-icon", "pdf-alt"}));
    EXPECT_TRUE(types.typeIconFilesForUTI("public.jpeg").empty());
    // The extension lookup is static and does not consult the registry above; an extension it does
    // not know gives an empty string.
    EXPECT_EQ(CRDocumentTypes::utiForFileExtension("PDF"), "public.pdf");
    EXPECT_EQ(CRDocumentTypes::utiForFileExtension("eff"), CRDocumentTypes::kBriefingPackageUTI);
    EXPECT_EQ(CRDocumentTypes::utiForFileExtension("docx"), "");
}

TEST(CRDocumentTypesTest, TheAppDeclaresItsOwnTypes) {
    const auto types = CRDocumentTypes::fromBundle(CRContainerPaths(std::string(), CORVANE_RESOURCES_DIR));
    const auto declared = types->uniformTypeIdentifiers();
    for (const std::string own : {CRDocumentTypes::kBackupUTI, CRDocumentTypes::kBriefingPackageUTI}) {
        EXPECT_NE(std::find(declared.begin(), declared.end(), own), declared.end()) << own;
        // The bracketed form is the answer for undeclared identifiers, so this proves that a type
        // name was found.
        EXPECT_NE(types->typeNameForUTI(own), "[" + own + "]");
    }
    // Resources without the file declare nothing.
    const testsupport::TempDir resources;
    EXPECT_TRUE(CRDocumentTypes::fromBundle(CRContainerPaths(std::string(), resources.path().string()))
                    ->documentTypes()
                    .empty());
}
