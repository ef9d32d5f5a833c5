/*
 * Checks the eForm record and the archive helper it builds on against files on disk. A record
 * takes its hash from a definition element or a metadata entry, and localURL_ derives the path of
 * the downloaded archive from it, while the form's own archive and working folder are named by its
 * crUIID. The first save joins the two: it unpacks the archive the hash names, zips the working
 * folder under the identity and replaces hash and size. The template's archive must therefore be
 * in place, and its hash set, before that save.
 */
#include "src/app/model/ModelTestSupport.h"

#include <filesystem>

#include "base/XMLDocument.h"
#include "base/XMLElement.h"
#include "documents/model/Favorite.h"
#include "eforms/model/CRFormsHelper.h"
#include "eforms/model/EReport.h"
#include "sec/Digest.h"
#include "support/TempDir.h"
#include "zip/Archive.h"

using corvane::CRFormsHelper;
using corvane::EReport;
using namespace modeltest;
namespace fs = std::filesystem;

namespace {

class EReportRecord : public StoreFixture {
protected:
    EReport* insert() { return EReport::insertNewObjectInContext(*context); }

    fs::path eReports() const { return paths.corvaneEReportsFolderPath(); }

    // A definition archive stored under its own (lower-case) MD5, as the
    // synchroniser leaves it; answers that hash.
    std::string storeDefinitionArchive() {
        // Written under a passing name first, since the final name is the digest of the finished
        // file and is known only once that is complete.
        const fs::path made = dir / "made.zip";
        EXPECT_TRUE(archive::writeArchive(made, {{"template.xml", "<form><a>1</a></form>"}, {"form.xsl", "<x/>"}}).ok());
        const std::string hash = *sec::md5HexOfFile(made);
        fs::create_directories(eReports());
        fs::rename(made, eReports() / (hash + ".zip"));
        return hash;
    }
};

// The digest helper gives lower case while a record holds the hash of its own archive in upper
// case, so comparisons go through here. The cast matters because toupper is undefined for negative
// values, which a plain char may hold.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

TEST_F(EReportRecord, ClassicDefinitionElementMakesATemplate) {
    auto doc = base::XMLDocument::parse(
        "<Definitions><Definition><GUID>G-1</GUID><Name>Fuel</Name><FileServerPath>forms/Fuel Report.zip</FileServerPath>"
        "<FileHash>0123456789ABCDEF0123456789ABCDEF</FileHash><Name>second</Name></Definition>"
        "<Definition><GUID>G-2</GUID></Definition></Definitions>");
    ASSERT_TRUE(doc.ok());
    auto elements = doc->nodesForXPath("//Definitions/Definition");
    ASSERT_TRUE(elements.ok());
    ASSERT_EQ(elements->size(), 2u);
    auto* full = EReport::insertNewObjectWithXMLElementInContext((*elements)[0], *context);
    auto* sparse = EReport::insertNewObjectWithXMLElementInContext((*elements)[1], *context);
    ASSERT_TRUE(full && sparse);
    EXPECT_EQ(full->guid(), "G-1");
    EXPECT_EQ(full->displayName(), "Fuel"); // the first child of a name counts
    EXPECT_EQ(full->serverPath(), "forms/Fuel Report.zip");
    // The hash keeps the letter case the element gives it; the import does not fold it.
    EXPECT_EQ(full->fileHash(), "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(full->state(), EReport::kStateDefinition);
    // Compares two readings of the clock, so it holds only while the time that now answers does
    // not move between the import and this check.
    EXPECT_EQ(full->updateDate_(), base::Date::now());
    EXPECT_EQ(full->transferredBytes_(), 0);
    EXPECT_TRUE(full->crUIID() && full->favorite());
    // Missing children leave the attributes without a value; the import goes on.
    EXPECT_EQ(sparse->guid(), "G-2");
    EXPECT_FALSE(sparse->displayName() || sparse->serverPath() || sparse->fileHash());
    // Without a hash there is no file name to derive, hence no local path.
    EXPECT_FALSE(sparse->localURL_(paths));
    EXPECT_EQ(sparse->state(), EReport::kStateDefinition);
}

TEST_F(EReportRecord, SecondGenerationEntryMakesATemplate) {
    auto* r = insert();
    corvane::EFormMetadata m;
    m.id = "E-7";
    m.displayName = "Cabin";
    m.fileHash = "ffffffffffffffffffffffffffffffff";
    m.fileGuid = "F-1";
    m.sourceFileName = "Cabin.zip";
    m.fileSize = 1234;
    m.createdAt = "2026-03-04T05:06:07.000Z";
    m.lastVersionId = "V-3";
    // Given a value first, so that the check below shows the update cleared it and not that it was
    // never set.
    r->setVerticalScrollPosition_(4.0);
    r->updateEReportWithDictionary(m);
    EXPECT_EQ(r->guid(), "E-7");
    EXPECT_EQ(r->fileGuid(), "F-1");
    EXPECT_EQ(r->serverPath(), "Cabin.zip");
    EXPECT_EQ(r->fileSize(), 1234);
    EXPECT_EQ(r->lastVersionId(), "V-3");
    ASSERT_TRUE(r->submittedDate());
    // Midnight UTC of 4 March 2026 is 1772582400, and 05:06:07 adds 5 * 3600 + 6 * 60 + 7 = 18367
    // seconds.
    EXPECT_EQ(r->submittedDate()->timeIntervalSince1970(), 1772600767.0);
    EXPECT_FALSE(r->verticalScrollPosition_());
    EXPECT_EQ(r->state(), EReport::kStateDefinition);
    // No archive was stored for this record, so the answer is the size the entry announced.
    EXPECT_EQ(r->realFileSize(paths), 1234);
}

TEST_F(EReportRecord, PathsComeOnlyFromPlainNamesAndHashes) {
    auto* r = insert();
    r->setCrUIID(std::string("ABC"));
    r->setFileHash(std::string("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(r->localURL_(paths), (eReports() / "0123456789abcdef0123456789abcdef.zip").string());
    EXPECT_EQ(r->zipFilePath(paths), (eReports() / "ABC.zip").string());
    EXPECT_EQ(r->templateFilePath(paths), (eReports() / "Extracted" / "ABC" / "template.xml").string());
    // A hash must be exactly 32 hexadecimal digits to become a file name. The second value has 31,
    // and the last has the right length but ends in g.
    for (const char* hash : {"../../../../etc/passwd", "0123456789abcdef0123456789abcde", "", "0123456789abcdef0123456789abcdeg"}) {
        r->setFileHash(std::string(hash));
        EXPECT_FALSE(r->localURL_(paths)) << hash;
    }
    // An identity must be a single plain path component; a separator, a lone dot-dot or an empty
    // string yields none of the three paths.
    for (const char* id : {"../x", "", "a/b", ".."}) {
        r->setCrUIID(std::string(id));
        EXPECT_FALSE(r->zipFilePath(paths) || r->workingFolderPath(paths) || r->templateFilePath(paths)) << id;
    }
    // With no file anywhere the size is 0 and nothing is downloaded.
    EXPECT_EQ(r->realFileSize(paths), 0);
    EXPECT_FALSE(r->isDownloaded(paths));
}

TEST(EReportNames, PlainLastComponent) {
    // Slash and backslash both separate components, so "..\..\win.ini" gives "win.ini". A last
    // part that is empty, "." or ".." gives no value instead of falling back to the part before
    // it. NUL characters are dropped; the last row passes its length of 9 because the literal
    // would otherwise end after "ev".
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {"forms/Fuel Report.xml", "Fuel Report.xml"},
        {"Fuel.zip", "Fuel.zip"},
        {"..\\..\\win.ini", "win.ini"},
        {"/etc/passwd", "passwd"},
        {"a/b/..", std::nullopt},
        {"forms/", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {std::string("ev\0il.pdf", 9), "evil.pdf"},
    };
    for (const auto& [name, expected] : table) EXPECT_EQ(EReport::plainLastComponent(name), expected) << name;
}

TEST_F(EReportRecord, SaveUnpacksTheTemplateArchiveOnceAndHashesItsOwn) {
    const std::string templateHash = storeDefinitionArchive();
    auto* r = insert();
    r->setFileHash(templateHash);
    r->setDisplayName(std::string("Fuel"));
    // The stored archive holds only template.xml and form.xsl, so the corvane.css found below was
    // added to the working folder by the save.
    ASSERT_TRUE(r->saveEReportZipArchive(paths, "body{}"));
    const fs::path working = *r->workingFolderPath(paths);
    EXPECT_TRUE(fs::is_regular_file(working / "template.xml"));
    EXPECT_TRUE(fs::is_regular_file(working / "form.xsl"));
    EXPECT_TRUE(fs::is_regular_file(working / "corvane.css"));
    // The form's own archive, named by its identity, hashed in upper case.
    const fs::path own = *r->zipFilePath(paths);
    ASSERT_TRUE(fs::is_regular_file(own));
    // The template's hash has been overwritten by that of the new archive, so the record no longer
    // leads to the template's file through its hash.
    EXPECT_EQ(r->fileHash(), upper(*sec::md5HexOfFile(own)));
    EXPECT_EQ(r->fileSize(), static_cast<std::int64_t>(fs::file_size(own)));
    // Unpacking leaves the template's archive in place, where the next form made from it will
    // look.
    EXPECT_TRUE(fs::is_regular_file(eReports() / (templateHash + ".zip")));

    // Later saves zip the working folder as it stands, with the page's change.
    testsupport::writeFile(working / "template.xml", "<form><a>2</a></form>");
    const auto firstHash = r->fileHash();
    ASSERT_TRUE(r->saveEReportZipArchive(paths));
    EXPECT_NE(r->fileHash(), firstHash);
    // A fresh folder shows what the archive itself holds. Had the second save unpacked the
    // template again, the page would read 1 here and not 2.
    const fs::path back = dir / "back";
    ASSERT_TRUE(CRFormsHelper::expandZipFileToFolder(own.string(), back.string()));
    EXPECT_EQ(testsupport::readFile(back / "template.xml"), "<form><a>2</a></form>");
    // No temporary file is left beside the archive.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(eReports())) ++entries;
    EXPECT_EQ(entries, 3u); // the template's archive, the form's and "Extracted"
}

TEST_F(EReportRecord, SaveWithoutAnythingToZipKeepsHashAndSize) {
    auto* r = insert();
    r->setFileHash(std::string("0123456789abcdef0123456789abcdef"));
    r->setFileSize(7);
    // The hash names an archive that is not on disk and there is no working folder either, so the
    // save fails. Hash and size must then stay as they were, and no file may appear under the
    // form's identity.
    EXPECT_FALSE(r->saveEReportZipArchive(paths));
    EXPECT_EQ(r->fileHash(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(r->fileSize(), 7);
    EXPECT_FALSE(fs::exists(*r->zipFilePath(paths)));
}

TEST_F(EReportRecord, DeletingAFilledFormKeepsItsTemplatesArchive) {
    const std::string templateHash = storeDefinitionArchive();
    auto* tmpl = insert();
    tmpl->setFileHash(templateHash);
    tmpl->setState(std::string(EReport::kStateDefinition));
    auto* form = insert();
    // Template and form point to the same archive until the save below gives the form its own,
    // which is the case where a careless deletion would take the template's file along.
    form->setFileHash(templateHash);
    ASSERT_TRUE(form->saveEReportZipArchive(paths));
    // Both paths are taken now, because the record must not be asked for them once it is deleted.
    const fs::path working = *form->workingFolderPath(paths), own = *form->zipFilePath(paths);
    ASSERT_TRUE(context->save().ok());
    ASSERT_TRUE(context->deleteObject(form).ok());
    // The files are looked at only after this save, so the test leaves open whether they go with
    // the deletion or with the save.
    ASSERT_TRUE(context->save().ok());
    EXPECT_FALSE(fs::exists(working));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(eReports() / (templateHash + ".zip")));
    EXPECT_TRUE(tmpl->isDownloaded(paths));
    // A second removal finds no working folder and says so.
    EXPECT_TRUE(tmpl->removeArchive(paths));
    EXPECT_FALSE(tmpl->removeWorkingFolder(paths));
    // This was true before the removal: for a template, removeArchive takes away the file its hash
    // names.
    EXPECT_FALSE(tmpl->isDownloaded(paths));
}

TEST_F(EReportRecord, IndexMetadataNamesAMissingRemark) {
    auto* r = insert();
    r->setDisplayName(std::string("Fuel"));
    // The string is the display name, a space and the remark, and an unset remark is spelled out
    // as "(null)".
    EXPECT_EQ(r->indexMetadata(), "Fuel (null)");
    r->setUserRemark(std::string("late fuel"));
    EXPECT_EQ(r->indexMetadata(), "Fuel late fuel");
    EXPECT_EQ(r->indexType(), "EReport");
}

TEST(CRFormsHelper, HostileArchivesChangeNothing) {
    testsupport::TempDir dir;
    const fs::path folder = dir / "work";
    // This file is the witness: an archive that is refused must leave it with its old content.
    testsupport::writeFile(folder / "template.xml", "kept");
    // The first row puts a harmless entry ahead of the bad one, so unpacking straight into the
    // folder entry by entry would already have written ok.txt. In the link row the text is the
    // link's target and the flag marks it as a link.
    const std::vector<std::pair<std::string, std::vector<archive::ArchiveEntry>>> table = {
        {"dot-dot", {{"ok.txt", "1"}, {"../../x-eforms-escape", "evil"}}},
        {"absolute", {{"/tmp/x-eforms47", "evil"}}},
        {"link", {{"template.xml", "/etc/passwd", true}}},
    };
    for (const auto& [name, entries] : table) {
        SCOPED_TRACE(name);
        const fs::path zip = dir / (name + ".zip");
        ASSERT_TRUE(archive::writeArchive(zip, entries).ok());
        EXPECT_FALSE(CRFormsHelper::expandZipFileToFolder(zip.string(), folder.string()));
        EXPECT_EQ(testsupport::readFile(folder / "template.xml"), "kept");
        EXPECT_FALSE(fs::exists(folder / "ok.txt"));
        EXPECT_FALSE(fs::exists(dir / "x-eforms-escape"));
        // From the folder "work" the entry "../../x-eforms-escape" leads to the parent of the
        // temporary folder. The line above covers unpacking that starts one level deeper.
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "x-eforms-escape"));
    }
    // Nothing half-unpacked is left beside the folder.
    std::size_t entries = 0;
    // Only directories are counted, since the three zip files lie here too; the one expected is
    // "work".
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.is_directory() ? 1 : 0;
    EXPECT_EQ(entries, 1u);
    EXPECT_FALSE(CRFormsHelper::expandZipFileToFolder((dir / "missing.zip").string(), folder.string()));
}

TEST(CRFormsHelper, ZipReplacesAnArchiveAndHashesInUpperCase) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "a" / "one.txt", "1");
    testsupport::writeFile(dir / "a" / "sub" / "two.txt", "2");
    const fs::path zip = dir / "out" / "a.zip";
    // The target already holds text that is no archive, so the expansion below works only if a
    // real archive has been written there.
    testsupport::writeFile(zip, "old archive");
    ASSERT_TRUE(CRFormsHelper::compressFolderToZipArchiveFile((dir / "a").string(), zip.string()));
    ASSERT_TRUE(CRFormsHelper::expandZipFileToFolder(zip.string(), (dir / "b").string()));
    EXPECT_EQ(testsupport::readFile(dir / "b" / "sub" / "two.txt"), "2");
    auto hash = CRFormsHelper::MD5HashFromFile(zip.string());
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, upper(*sec::md5HexOfFile(zip)));
    EXPECT_FALSE(CRFormsHelper::MD5HashFromFile((dir / "none").string()));
    // A missing folder writes nothing and keeps the old archive.
    EXPECT_FALSE(CRFormsHelper::compressFolderToZipArchiveFile((dir / "none").string(), zip.string()));
    // An equal hash before and after shows that the failed call left the archive's content alone.
    EXPECT_EQ(CRFormsHelper::MD5HashFromFile(zip.string()), hash);
    // Files by their own names.
    ASSERT_TRUE(CRFormsHelper::compressFilesToZipArchiveFile(
        {(dir / "a" / "one.txt").string(), (dir / "a" / "sub" / "two.txt").string()}, (dir / "f.zip").string()));
    ASSERT_TRUE(CRFormsHelper::expandZipFileToFolder((dir / "f.zip").string(), (dir / "c").string()));
    // The file is expected at the top of "c" and not under "sub": files handed in one by one lose
    // their folders.
    EXPECT_EQ(testsupport::readFile(dir / "c" / "two.txt"), "2");
}
