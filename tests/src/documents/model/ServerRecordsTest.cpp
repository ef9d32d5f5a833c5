/*
 * Checks how records sent by a server are written into folders, documents and versions, and what
 * then happens to the files those versions name. A test fills an object with old values, applies a
 * record and looks at what was replaced, cleared or kept. File hashes link the two halves: they
 * name both the stored file and the unpacked folder, so a malformed one must be refused before it
 * reaches the store. The later tests work on real files under the fixture's paths, unpacking
 * packages and carrying bookmarks from one version to a newer one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/services/CRDateFormatter.h"
#include "documents/model/CRPDFBookmarkCopier.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "documents/model/SystemFileVersion.h"
#include "src/app/model/ModelTestSupport.h"
#include "zip/Archive.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Well-formed hashes are 32 hexadecimal digits, so these pass validation. Different letters stand
// for different files, and versions given the same hash share one file.
const std::string kHashA(32, 'a');
const std::string kHashB(32, 'b');
const std::string kHashC(32, 'c');

// A file that cannot be opened gives an empty string, so a comparison with expected content fails
// instead of throwing.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ServerRecords : public modeltest::StoreFixture {
protected:
    Document* makeDocument(const std::string& fileName, const std::string& appType) {
        auto* d = context->insertNewObject<Document>(Document::kEntityName);
        d->setFileName(fileName);
        d->setAppType(appType);
        return d;
    }
    // The downloaded flag is just an attribute: no file is created here, so tests that need one on
    // disk write it themselves.
    DocumentVersion* addVersion(Document* d, const std::string& number, const std::string& hash, bool downloaded) {
        auto* v = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        v->setVersion(number);
        v->setFileHash(hash);
        v->setIsDownloaded(downloaded);
        v->setDocument(d);
        return v;
    }
    // The parse result is dereferenced unchecked, so the text must be a date the synchroniser's
    // formatter can read.
    static base::Date at(const char* text) {
        return *CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(text);
    }
};

// Records which versions it was asked to carry bookmarks between.
class RecordingCopier : public CRPDFBookmarkCopier {
public:
    // Returning true stands for a successful copy, so the result the document passes on can be
    // checked too. Version numbers are recorded instead of pointers to keep the comparison
    // readable.
    bool copyPDFBookmarks(const DocumentVersion& source, const DocumentVersion& target) const override {
        calls.emplace_back(source.version().value_or("?"), target.version().value_or("?"));
        return true;
    }
    // Mutable because the overridden method is const and still has to record its calls.
    mutable std::vector<std::pair<std::string, std::string>> calls;
};

} // namespace

TEST_F(ServerRecords, FolderRecord) {
    auto* folder = context->insertNewObject<Folder>(Folder::kEntityName);
    // Both flags start at the opposite of what is expected below, which shows that a record
    // lacking these keys resets them to shown and not a group.
    folder->setDocumentGroup(true);
    folder->setShowInMenu(false);
    folder->updateFolderWithDictionary({{"id", "F1"}, {"parentFolderID", "F0"}, {"displayName", "Manuals"}});
    EXPECT_EQ(folder->folderID(), "F1");
    EXPECT_EQ(folder->parentFolderID(), "F0");
    EXPECT_EQ(folder->folderName(), "Manuals");
    // The one display name of the record fills both the folder name and the menu name.
    EXPECT_EQ(folder->folderMenuName(), "Manuals");
    EXPECT_EQ(folder->showInMenu(), true);
    EXPECT_EQ(folder->documentGroup(), false);

    // A record without a name clears both names instead of keeping stale ones.
    folder->updateFolderWithDictionary({{"id", "F1"}});
    EXPECT_FALSE(folder->folderName());
    EXPECT_FALSE(folder->folderMenuName());
    EXPECT_FALSE(folder->parentFolderID());
}

TEST_F(ServerRecords, DocumentRecord) {
    // An empty optional means the attribute must hold no value after the update, which is
    // different from 0 or an empty string.
    struct Case {
        const char* name;
        base::ValueDictionary record;
        std::optional<std::string> appType;
        std::optional<std::int32_t> confirmationRequired;
        std::optional<std::int32_t> priority;
    };
    // A confirmable flag of true is stored as 1 and false as 0, while a missing flag stores
    // nothing. Opening in an external app replaces the given type "pdf" with "interaction".
    const std::vector<Case> cases = {
        {"plain", {{"id", "D1"}, {"type", "pdf"}, {"isConfirmable", true}, {"priority", 3}}, "pdf", 1, 3},
        {"external app wins over the type",
         {{"id", "D1"}, {"type", "pdf"}, {"openInExternalApp", true}, {"isConfirmable", false}},
         "interaction",
         0,
         std::nullopt},
        {"external app false keeps the type",
         {{"type", "htmlzip"}, {"openInExternalApp", false}},
         "htmlzip",
         std::nullopt,
         std::nullopt},
        {"numbers given as text", {{"type", "pdf"}, {"isConfirmable", "1"}, {"priority", "7"}}, "pdf", 1, 7},
        {"values of the wrong kind read as none",
         {{"type", base::ValueArray{}}, {"isConfirmable", base::ValueDictionary{}}, {"priority", base::Value()}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // The document starts with type "old" and priority 9, so an expected none proves that the
        // update cleared the value and did not merely leave it unset.
        auto* d = makeDocument("x.pdf", "old");
        d->setPriority(9);
        d->updateDocumentWithDictionary(c.record);
        EXPECT_EQ(d->appType(), c.appType) << c.name;
        EXPECT_EQ(d->confirmationRequired(), c.confirmationRequired) << c.name;
        EXPECT_EQ(d->priority(), c.priority) << c.name;
    }
    // The record's keys and the attributes differ in name: "id" becomes the file ID, and
    // "isIndexable" decides whether the document is searchable.
    auto* d = makeDocument("x.pdf", "pdf");
    d->updateDocumentWithDictionary({{"id", "D2"},
                                     {"folderID", "F"},
                                     {"displayName", "Ops Manual"},
                                     {"isExportable", true},
                                     {"isIndexable", false}});
    EXPECT_EQ(d->fileID(), "D2");
    EXPECT_EQ(d->folderID(), "F");
    EXPECT_EQ(d->displayName(), "Ops Manual");
    EXPECT_EQ(d->isExportable(), true);
    EXPECT_EQ(d->isSearchable(), false);
}

TEST_F(ServerRecords, VersionRecord) {
    auto* d = makeDocument("x.pdf", "pdf");
    auto* v = addVersion(d, "2", kHashA, false);
    const auto until = at("2030-01-01T00:00:00.0000000Z");
    // The deadline and the validity date are both set beforehand and both missing from the record,
    // yet they end differently: the deadline survives and the validity date is cleared.
    v->setConfirmationRequiredUntil(until);
    v->setValidityDate(at("2020-01-01T00:00:00.0000000Z"));
    // A new version already has an identity before any record arrives; it is kept here to show at
    // the end that the server's id replaced it.
    const std::string uuid = *v->crUIID();

    const base::ValueDictionary full = {{"id", "server-version-1"},
                                        {"comment", "Revised chapter 3"},
                                        {"revision", "R7"},
                                        {"isConfirmationRequired", true},
                                        {"createdAt", "2024-01-01T08:00:00.0000000Z"},
                                        {"modifiedAt", "2024-02-01T09:30:00.0000000Z"},
                                        {"validTo", "2025-01-01T00:00:00.0000000Z"},
                                        {"fileHash", kHashB},
                                        {"fileGuid", "guid-1"},
                                        {"sourceFileName", "ops.pdf"},
                                        {"fileSize", 12345},
                                        {"htmlZipUtilityJSScriptName", "util.js"},
                                        {"htmlZipDayNightStylesheetPath", "css/night.css"}};
    ASSERT_TRUE(v->updateVersionWithDictionary(full).ok());
    EXPECT_EQ(v->crUIID(), "server-version-1");
    EXPECT_EQ(v->versionInfoText(), "Revised chapter 3");
    EXPECT_EQ(v->revisionNumber(), "R7");
    EXPECT_EQ(v->isConfirmationRequired(), true);
    // With both dates readable, modifiedAt is used and createdAt is not.
    EXPECT_EQ(v->modifiedDate(), at("2024-02-01T09:30:00.0000000Z"));
    EXPECT_EQ(v->expirationDate(), at("2025-01-01T00:00:00.0000000Z"));
    EXPECT_FALSE(v->validityDate()) << "an absent validFrom clears the stored one";
    EXPECT_EQ(v->fileHash(), kHashB);
    EXPECT_EQ(v->fileGuid(), "guid-1");
    EXPECT_EQ(v->fileName(), "ops.pdf");
    EXPECT_EQ(v->fileSize(), 12345);
    EXPECT_EQ(v->htmlZipUtilityJSScriptName(), "util.js");
    EXPECT_EQ(v->htmlZipDayNightStylesheetPath(), "css/night.css");
    EXPECT_EQ(v->confirmationRequiredUntil(), until) << "kept when the record has no deadline";
    EXPECT_EQ(v->version(), "2") << "the number is the synchroniser's";

    // An unreadable modifiedAt leaves the creation date in place.
    ASSERT_TRUE(v->updateVersionWithDictionary({{"fileHash", kHashB},
                                                {"createdAt", "2024-01-01T08:00:00.0000000Z"},
                                                {"modifiedAt", "yesterday"},
                                                {"confirmationRequiredUntil", "2031-01-01T00:00:00.0000000Z"}})
                    .ok());
    EXPECT_EQ(v->modifiedDate(), at("2024-01-01T08:00:00.0000000Z"));
    EXPECT_EQ(v->confirmationRequiredUntil(), at("2031-01-01T00:00:00.0000000Z"));
    // This second record has no validTo, so the expiry date stored by the first one is gone.
    EXPECT_FALSE(v->expirationDate());
    EXPECT_EQ(v->crUIID(), "server-version-1") << "a record without an id keeps the identity";

    // A hash that would name a file outside the documents folder refuses
    // the whole record: nothing of it is stored.
    for (const std::string& bad : {std::string("../../etc/passwd"), std::string(31, 'a'), std::string(32, 'g')}) {
        // The three bad hashes are a climbing path, one digit too few, and the right length with a
        // letter that is not hexadecimal. The id in the same record would show up in crUIID if
        // attributes were written before the hash was checked.
        auto result = v->updateVersionWithDictionary({{"id", "evil"}, {"comment", "x"}, {"fileHash", bad}});
        EXPECT_FALSE(result.ok()) << bad;
        EXPECT_EQ(v->crUIID(), "server-version-1") << bad;
        EXPECT_EQ(v->fileHash(), kHashB) << bad;
    }
    EXPECT_NE(uuid, *v->crUIID());
}

TEST_F(ServerRecords, SystemFileVersionRecord) {
    auto* v = context->insertNewObject<SystemFileVersion>(SystemFileVersion::kEntityName);
    ASSERT_TRUE(v->updateVersionWithDictionary({{"id", "S1"},
                                                {"fileGuid", "g"},
                                                {"fileHash", kHashC},
                                                {"fileModifiedAt", "2024-05-05T05:05:05.0000000Z"},
                                                {"fileName", "config.json"},
                                                {"fileSize", 10}})
                    .ok());
    EXPECT_EQ(v->versionID(), "S1");
    EXPECT_EQ(v->fileHash(), kHashC);
    EXPECT_EQ(v->fileModifiedAt(), at("2024-05-05T05:05:05.0000000Z"));
    EXPECT_EQ(v->fileSourceFileName(), "config.json");
    EXPECT_EQ(v->fileSize(), 10);
    // JSON null and missing keys store none.
    ASSERT_TRUE(v->updateVersionWithDictionary({{"id", "S1"}, {"fileModifiedAt", base::Value()}}).ok());
    // A null date and an absent hash are both accepted and clear what the first record stored. A
    // missing hash is thus no error, whereas the malformed one below is.
    EXPECT_FALSE(v->fileModifiedAt());
    EXPECT_FALSE(v->fileHash());
    EXPECT_FALSE(v->updateVersionWithDictionary({{"id", "S2"}, {"fileHash", "/etc/passwd"}}).ok());
    // The refused record carried the id "S2"; finding "S1" shows that nothing was written before
    // the refusal.
    EXPECT_EQ(v->versionID(), "S1");
}

TEST_F(ServerRecords, ExpandArchiveReplacesTheWorkingFolderOnlyWhenWhole) {
    auto* d = makeDocument("pkg.zip", "htmlzip");
    auto* v = addVersion(d, "1", kHashA, true);
    fs::create_directories(paths.corvaneDocumentsFolderPath());
    // The package is written to the path derived from the version's hash, which is where
    // expandArchive looks for it. The nested entry checks that subfolders are created as well.
    ASSERT_TRUE(archive::writeArchive(*v->filePath(paths), {{"index.html", "<p>one</p>"}, {"css/a.css", "p{}"}}).ok());
    ASSERT_TRUE(v->expandArchive(paths));
    const fs::path folder = *v->workingFolder(paths);
    EXPECT_EQ(readFile(folder / "index.html"), "<p>one</p>");
    EXPECT_TRUE(fs::exists(folder / "css/a.css"));

    // A package with an entry that climbs out is refused and the unpacked
    // package stays as it was, with no partial folder beside it.
    ASSERT_TRUE(archive::writeArchive(*v->filePath(paths), {{"index.html", "<p>two</p>"}, {"../escape.html", "x"}}).ok());
    // The harmless "index.html" comes before the climbing entry, so unpacking straight into the
    // working folder would already have replaced page one by the time the bad entry was reached.
    EXPECT_FALSE(v->expandArchive(paths));
    EXPECT_EQ(readFile(folder / "index.html"), "<p>one</p>");
    EXPECT_FALSE(fs::exists(folder.parent_path() / "escape.html"));
    std::size_t entries = 0;
    // The parent folder may hold just the unpacked package. A second entry would be an escaped
    // file or a leftover of the failed attempt.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);

    // A version without a file has nothing to unpack.
    auto* missing = addVersion(d, "2", kHashB, false);
    // The hash is well formed, so a working folder path exists for this version, but no file lies
    // at its own path. The failed call must not leave an empty folder that looks like an unpacked
    // package.
    EXPECT_FALSE(missing->expandArchive(paths));
    EXPECT_FALSE(fs::exists(*missing->workingFolder(paths)));
}

TEST_F(ServerRecords, BookmarksMoveToTheNewestVersion) {
    // HTML-zip: "bookmark.json" of the next lower downloaded version with another file.
    auto* html = makeDocument("pkg.zip", "htmlzip");
    // Versions 1, 2 and 3 have three different hashes, so none of them is ruled out for sharing a
    // file with the newest. Version 2 is passed over because it is not downloaded, which makes 1
    // the source for 3.
    auto* v1 = addVersion(html, "1", kHashA, true);
    addVersion(html, "2", kHashC, false); // not downloaded: skipped as a source
    auto* v3 = addVersion(html, "3", kHashB, true);
    // An output stream does not create missing folders, so the working folder has to exist before
    // the bookmark file is written.
    fs::create_directories(*v1->workingFolder(paths));
    std::ofstream(*v1->workingFolder(paths) + "/bookmark.json") << R"([{"page":"a.html"}])";
    EXPECT_FALSE(html->copyBookmarksFromPreviouseVersion(paths)) << "the newest version is not unpacked yet";
    EXPECT_FALSE(fs::exists(*v3->workingFolder(paths))) << "a folder of bookmarks alone would pass for a package";
    // An existing folder is enough to count as unpacked here; after this the same call succeeds
    // and copies the file unchanged.
    fs::create_directories(*v3->workingFolder(paths));
    EXPECT_TRUE(html->copyBookmarksFromPreviouseVersion(paths));
    EXPECT_EQ(readFile(*v3->workingFolder(paths) + "/bookmark.json"), R"([{"page":"a.html"}])");

    // PDF: handed to the PDF layer; nothing when the only lower version shares the file.
    RecordingCopier copier;
    auto* pdf = makeDocument("m.pdf", "pdf");
    // Both versions carry the same hash and therefore refer to the same file, which leaves nothing
    // to copy.
    addVersion(pdf, "1", kHashA, true);
    auto* newest = addVersion(pdf, "2", kHashA, true);
    EXPECT_FALSE(pdf->copyBookmarksFromPreviouseVersion(paths, &copier));
    EXPECT_TRUE(copier.calls.empty());
    // Changing the hash turns version 2 into a different file, and version 1 becomes a usable
    // source. The copier defaults to none, and without one the call reports false instead of
    // failing.
    newest->setFileHash(kHashB);
    EXPECT_FALSE(pdf->copyBookmarksFromPreviouseVersion(paths)) << "no PDF layer handed in";
    EXPECT_TRUE(pdf->copyBookmarksFromPreviouseVersion(paths, &copier));
    // Exactly one call, from the older to the newer version, also confirms that the attempt
    // without a copier did not reach this one.
    EXPECT_EQ(copier.calls, (std::vector<std::pair<std::string, std::string>>{{"1", "2"}}));
    // A newest version that is not downloaded receives no bookmarks. The count staying at 1 shows
    // that the copier was not even asked.
    newest->setIsDownloaded(false);
    EXPECT_FALSE(pdf->copyBookmarksFromPreviouseVersion(paths, &copier));
    EXPECT_EQ(copier.calls.size(), 1u);
}
