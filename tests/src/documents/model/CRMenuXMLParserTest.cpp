/*
 * Feeds catalogues, built as XML text, to CRMenuXMLParser and checks what ends up in the store.
 * The text builders make folder, document and version elements, catalogue wraps them, and the
 * fixture's run imports the result in one blocking call. Most checks then read the store through a
 * second context, so changes that were never saved do not count. A recording remover collects the
 * index entries the import asks to drop. One test uses parseData and a delegate instead and has to
 * run the main loop to get its answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "base/RunLoop.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRIndexEntryRemover.h"
#include "documents/model/CRMenuXMLParser.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentCategory.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;

namespace {

// The parent ID that the catalogue's own root folder carries. Folders and documents that sit at
// the top name "root" as their folder, not this value.
const std::string kRoot = "00000000-0000-0000-0000-000000000000";

// The result always has the right length, but the import takes it as a hash only if the character
// is a hex digit.
std::string hashOf(char c) { return std::string(32, c); }

// A catalogue of the usual shape around the given folder and document elements.
std::string catalogue(const std::string& folders, const std::string& documents,
                      const std::string& categoryName = "Documents") {
    // The XML declaration stands on a line of its own, because two tests cut the text after the
    // first line break. With both arguments empty the result is still a complete catalogue, one
    // that lists nothing and so asks for the removal of what is stored.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Menu>\n <Categories>\n  <Category ID=\"cat-1\" Name=\"" +
           categoryName + "\">\n   <Folders>\n    <Folder ID=\"root\" ParentFolderID=\"" + kRoot +
           "\" Name=\"RootFolder\"/>\n" + folders + "   </Folders>\n   <Documents>\n" + documents +
           "   </Documents>\n  </Category>\n </Categories>\n</Menu>\n";
}

// The menu name is the name plus " menu", so a test can tell which of the two attributes a value
// came from. Arguments go in unescaped: they must already be valid XML, and extra must be whole
// attributes.
std::string folder(const std::string& id, const std::string& parent, const std::string& name,
                   const std::string& extra = "") {
    return "    <Folder ID=\"" + id + "\" ParentFolderID=\"" + parent + "\" Name=\"" + name + "\" MenuName=\"" + name +
           " menu\" " + extra + "/>\n";
}

// The number also sets the revision and the day of creation: "2" gives R2 and 2026-01-02. Only its
// first character goes into the day, so "10" would be dated the 1st and look older than "2". The
// last argument becomes the element's text, which the import stores as the version's info text.
std::string version(const std::string& number, char hash, const std::string& extra = "",
                    const std::string& comment = "") {
    return "      <Version Version=\"" + number + "\" RevisionNumber=\"R" + number + "\" FileHash=\"" + hashOf(hash) +
           "\" Created=\"2026-01-0" + number.substr(0, 1) + "T10:00:00Z\" " + extra + ">" + comment + "</Version>\n";
}

// One argument gives both names: "Welcome" is the display name and Welcome.pdf the file name. The
// size stands on the document only, since the versions built above have none, and that is how a
// test sees a version take its document's size.
std::string document(const std::string& id, const std::string& folderID, const std::string& name,
                     const std::string& versions, const std::string& extra = "") {
    return "    <Document ID=\"" + id + "\" FolderID=\"" + folderID + "\" DisplayName=\"" + name + "\" Name=\"" + name +
           ".pdf\" FileSize=\"1200\" " + extra + ">\n" + versions + "    </Document>\n";
}

// Records the index entries the import asks to drop.
class RecordingRemover : public CRIndexEntryRemover {
public:
    // Takes the lock, so that an import running on another thread can call it too. Only the hash
    // is kept, as the tests tell versions apart by it.
    void removeIndexEntryForVersion(const std::string& crUIID, const std::string& fileHash) override {
        std::lock_guard lock(mutex);
        removed.push_back(fileHash);
        (void)crUIID;
    }
    // Returns a sorted copy, so expectations do not depend on the order in which the import drops
    // entries.
    std::vector<std::string> hashes() {
        std::lock_guard lock(mutex);
        auto out = removed;
        std::sort(out.begin(), out.end());
        return out;
    }
    std::mutex mutex;
    std::vector<std::string> removed;
};

// Holds one parser over the fixture's context. A test can run several catalogues one after the
// other, each against what the previous one left in the store.
class CatalogueImport : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        remover = std::make_shared<RecordingRemover>();
        // "Crew Memos" is the folder name the parser treats as the memo folder; the test on memo
        // folders relies on it.
        parser = CRMenuXMLParser::make(context, {std::string("Crew Memos"), remover});
    }

    // Blocks until the import is over. The parser gets a view of the text and not a copy, which is
    // enough because the argument lives as long as the call.
    base::Result<CRMenuXMLImportSummary> run(const std::string& xml, bool onlyConfirmations = false) {
        return parser->importData(base::byteView(xml), onlyConfirmations);
    }

    // What the store file holds, read in a fresh context.
    template <class T>
    std::vector<T*> stored(const char* entity) {
        // Replaces the context that earlier results came from. Pointers returned by a previous
        // call, or by the helpers below that use this one, must not be used after the next call.
        fresh = reopened();
        std::vector<T*> out;
        auto all = fresh->fetchObjectsForEntityNameWithPredicate(entity);
        // A failed fetch fails the test and gives an empty list, so callers need no check of their
        // own.
        EXPECT_TRUE(all.ok());
        if (all.ok())
            for (auto* o : *all) out.push_back(dynamic_cast<T*>(o));
        return out;
    }
    // Null if the folder is not stored. Each call reads the store anew, so it shows the state at
    // that moment.
    Folder* storedFolder(const std::string& id) {
        for (auto* f : stored<Folder>(Folder::kEntityName))
            if (f->folderID() == id) return f;
        return nullptr;
    }
    Document* storedDocument(const std::string& id) {
        for (auto* d : stored<Document>(Document::kEntityName))
            if (d->fileID() == id) return d;
        return nullptr;
    }
    // A version without a hash shows up as "-" and is not dropped, so the length of the list is
    // still the number of versions.
    std::vector<std::string> storedVersionHashes() {
        std::vector<std::string> out;
        for (auto* v : stored<DocumentVersion>(DocumentVersion::kEntityName))
            out.push_back(v->fileHash().value_or("-"));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Full paths instead of names, so one comparison covers which folders exist, what they are
    // called and where they hang.
    std::vector<std::string> storedFolderPaths() {
        std::vector<std::string> out;
        for (auto* f : stored<Folder>(Folder::kEntityName)) out.push_back(f->totalPath());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<RecordingRemover> remover;
    std::shared_ptr<CRMenuXMLParser> parser;
    std::shared_ptr<store::ManagedObjectContext> fresh;
};

const std::string kFirstFolders = folder("f-ops", "root", "Operations") + folder("f-omA", "f-ops", "OM-A") +
                                  folder("f-late", "f-cabin", "Late child") + folder("f-cabin", "root", "Cabin");
// Four documents with five versions, of which three documents and four versions may be stored:
// d-lost names a folder that the catalogue does not list.
const std::string kFirstDocuments =
    document("d-1", "f-omA", "Normal procedures", version("1", 'a') + version("2", 'b', "", "Second issue")) +
    document("d-2", "f-cabin", "Safety card", version("1", 'c')) +
    document("d-3", "root", "Welcome", version("1", 'd')) + document("d-lost", "f-unknown", "Lost", version("1", 'e'));

} // namespace

TEST_F(CatalogueImport, FirstCatalogueBuildsTheTree) {
    auto summary = run(catalogue(kFirstFolders, kFirstDocuments));
    ASSERT_TRUE(summary.ok()) << summary.error().debugDescription();
    EXPECT_TRUE(summary->documentCategoryFound);
    // Operations, OM-A, Late child and Cabin; the root folder is not counted.
    EXPECT_EQ(summary->folders, 4u);
    EXPECT_EQ(summary->documents, 3u); // the one in an unknown folder is skipped
    EXPECT_EQ(parser->rootFolderID(), "root");

    // A child listed before its parent finds it when the folders end; the
    // root folder itself is not stored; top-level folders hang under the category.
    EXPECT_EQ(storedFolderPaths(),
              (std::vector<std::string>{"Cabin", "Cabin/Late child", "Operations", "Operations/OM-A"}));
    auto* ops = storedFolder("f-ops");
    ASSERT_TRUE(ops);
    // Its ParentFolderID is "root", and as that folder is not stored, a top-level folder has no
    // parent.
    EXPECT_EQ(ops->parentFolder(), nullptr);
    EXPECT_EQ(ops->categoryName(), "Documents");
    EXPECT_EQ(ops->folderMenuName(), "Operations menu");
    // A folder is tied either to a parent folder or to the category. OM-A lies under Operations,
    // so it has no category of its own.
    EXPECT_EQ(storedFolder("f-omA")->parentCategory(), nullptr);

    auto* d1 = storedDocument("d-1");
    ASSERT_TRUE(d1);
    // The path is put together from the folders above the document and ends in the file name, not
    // in the display name.
    EXPECT_EQ(d1->totalPath(), "Operations/OM-A/Normal procedures.pdf");
    ASSERT_TRUE(d1->lastVersion());
    EXPECT_EQ(d1->lastVersion()->version(), "2");
    EXPECT_EQ(d1->lastVersion()->versionInfoText(), "Second issue");
    EXPECT_EQ(d1->lastVersion()->fileSize(), 1200); // taken from the document
    EXPECT_EQ(d1->needsUpdate(), true);
    auto* d3 = storedDocument("d-3");
    ASSERT_TRUE(d3);
    EXPECT_EQ(d3->parentFolder(), nullptr);
    EXPECT_EQ(storedDocument("d-lost"), nullptr);
    // Hash e is absent, as the version of the skipped document is not stored either.
    EXPECT_EQ(storedVersionHashes(), (std::vector<std::string>{hashOf('a'), hashOf('b'), hashOf('c'), hashOf('d')}));
    EXPECT_TRUE(remover->hashes().empty());
}

TEST_F(CatalogueImport, SecondCatalogueCreatesMovesRenamesAndDeletes) {
    ASSERT_TRUE(run(catalogue(kFirstFolders, kFirstDocuments)).ok());
    // The catalogue carries no such ID, so finding the same value after the second import proves
    // that the stored object was kept and not deleted and made again.
    const std::string firstLocalID = storedDocument("d-1")->crUIID().value_or("");
    {
        // The user's mark and an indexed last version, to see what a new version does to them.
        auto* d1 = coredata::DocumentQueries::documentByIdAndContext("d-1", *context);
        ASSERT_TRUE(d1);
        d1->setMarkedByUserAsOld(1);
        d1->lastVersion()->setIsIndexed(true);
        ASSERT_TRUE(context->save().ok());
    }

    // "Cabin" is renamed, "Late child" goes, OM-A moves under Cabin, d-2
    // moves to the root, d-3 goes, d-4 arrives; d-1 loses version 1 and gains 3.
    const std::string folders = folder("f-ops", "root", "Operations") + folder("f-cabin", "root", "Cabin crew") +
                                folder("f-omA", "f-cabin", "OM-A");
    const std::string documents = document("d-1", "f-omA", "Normal procedures", version("2", 'b') + version("3", 'f')) +
                                  document("d-2", "root", "Safety card", version("1", 'c')) +
                                  document("d-4", "f-ops", "Checklist", version("1", '9'));
    auto summary = run(catalogue(folders, documents));
    ASSERT_TRUE(summary.ok()) << summary.error().debugDescription();
    EXPECT_EQ(summary->removedFolders, 1u);
    EXPECT_EQ(summary->removedDocuments, 1u);
    EXPECT_EQ(summary->removedVersions, 2u); // d-1 version 1 and d-3's only version

    EXPECT_EQ(storedFolderPaths(), (std::vector<std::string>{"Cabin crew", "Cabin crew/OM-A", "Operations"}));
    auto* d1 = storedDocument("d-1");
    ASSERT_TRUE(d1);
    EXPECT_EQ(d1->crUIID(), firstLocalID); // the same object, updated
    EXPECT_EQ(d1->totalPath(), "Cabin crew/OM-A/Normal procedures.pdf");
    EXPECT_EQ(d1->lastVersion()->version(), "3");
    EXPECT_EQ(d1->markedByUserAsOld(), 0); // a new last version takes the user's mark away
    EXPECT_EQ(d1->versions().size(), 2u);
    EXPECT_EQ(storedDocument("d-2")->parentFolder(), nullptr);
    EXPECT_EQ(storedDocument("d-3"), nullptr);
    EXPECT_EQ(storedDocument("d-4")->totalPath(), "Operations/Checklist.pdf");
    // Hash b is still stored and yet appears among the dropped entries below: version 2 remains,
    // but it is no longer the last version.
    EXPECT_EQ(storedVersionHashes(), (std::vector<std::string>{hashOf('9'), hashOf('b'), hashOf('c'), hashOf('f')}));
    // Index entries: the replaced last version of d-1 and the removed versions.
    EXPECT_EQ(remover->hashes(), (std::vector<std::string>{hashOf('a'), hashOf('b'), hashOf('d')}));

    // The same catalogue again changes nothing stored.
    remover->removed.clear();
    auto again = run(catalogue(folders, documents));
    ASSERT_TRUE(again.ok());
    // The counts are unsigned, so a sum of zero means that each of them is zero.
    EXPECT_EQ(again->removedVersions + again->removedDocuments + again->removedFolders, 0u);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(remover->hashes().empty());
}

TEST_F(CatalogueImport, MalformedCatalogueChangesNothing) {
    ASSERT_TRUE(run(catalogue(kFirstFolders, kFirstDocuments)).ok());
    // Taken after a good import, so that each failing catalogue has something it could destroy.
    const auto pathsBefore = storedFolderPaths();
    const auto hashesBefore = storedVersionHashes();
    const std::string emptied = catalogue("", "");
    // The row with garbage at the end matters most: up to that point it is a complete catalogue
    // that lists nothing, so an import that saved when the categories ended would delete the whole
    // tree. In the first row, 11 is the length of "<Documents>", which cuts the text right behind
    // that tag. The entity row drops the line with the XML declaration, because a declaration may
    // stand only at the very start.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cut off inside a document", emptied.substr(0, emptied.find("<Documents>") + 11)},
        {"garbage after the categories end", emptied + "<Trailing>"},
        {"mismatched end tag", catalogue("", "<Document ID=\"x\" FolderID=\"root\"></Folder>")},
        {"not XML at all", "%PDF-1.4 this is not a catalogue"},
        {"external entity", "<!DOCTYPE Menu [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
                                catalogue("", document("d-1", "root", "x", "<Version Version=\"1\">&e;</Version>"))
                                    .substr(emptied.find('\n') + 1)},
        {"empty file", ""},
    };
    for (const auto& [name, xml] : cases) {
        auto result = run(xml);
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error().domain(), CRPreferences::errorDomain()) << name;
        EXPECT_EQ(result.error().code(), -1) << name;
        // The cause makes no difference to the error: callers get the same domain, code and reason
        // whether the text was cut off, mismatched or empty.
        EXPECT_EQ(result.error().failureReason(), "Unknown parser Error") << name;
        EXPECT_EQ(storedFolderPaths(), pathsBefore) << name;
        EXPECT_EQ(storedVersionHashes(), hashesBefore) << name;
        // A change left behind in the context would be written by whichever save came next, even
        // though the import had reported failure.
        EXPECT_FALSE(context->hasChanges()) << name;
    }
    EXPECT_TRUE(remover->hashes().empty());

    // A missing file fails the same way.
    auto missing = parser->importFile((dir / "no-such-menu.xml").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().failureReason(), "Unknown parser Error");
}

// A catalogue of several thousand documents is written in batches and its
// objects let go between them; what the file holds at the end is what one
// save of the whole would have written, removals included, and a catalogue
// that breaks after the first batches keeps nothing.
TEST_F(CatalogueImport, ALargeCatalogueIsSavedInBatchesWithTheSameOutcome) {
    // With 1000 documents per save, the 4500 documents make four full batches and a rest of 500,
    // so the last save is a partial one.
    parser->setDocumentsPerSave(1000);
    const std::size_t count = 4500; // more than four batches
    // 24 digits of document number and 8 of version number make the 32 hex digits a hash needs,
    // different for each pair. Document 10, version 1 ends in a00000001. The buffer of 40 holds
    // them and the closing zero.
    auto hashFor = [](std::size_t d, std::size_t v) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%024zx%08zx", d, v);
        return std::string(buffer);
    };
    // Lists the documents from first up to the last one, so a higher start gives a catalogue from
    // which the lowest numbers have gone. Numbers divisible by three get two versions, the others
    // one; odd numbers go to f-ops, even ones to f-omA.
    auto documentsFrom = [&](std::size_t first) {
        std::string out;
        for (std::size_t d = first; d < count; ++d) {
            std::string versions;
            for (std::size_t v = 1; v <= (d % 3 == 0 ? 2 : 1); ++v)
                versions += "      <Version Version=\"" + std::to_string(v) + "\" FileHash=\"" + hashFor(d, v) +
                            "\" Created=\"2026-01-01T10:00:00Z\"/>\n";
            out += document("d-" + std::to_string(d), d % 2 ? "f-ops" : "f-omA", "Doc " + std::to_string(d), versions);
        }
        return out;
    };
    // Counts versions by the same rule as the catalogue text: 4500 documents have 4500 + 1500 =
    // 6000, and from 2100 on there are 2400 + 800 = 3200. The two rules must be changed together.
    auto versionsFrom = [&](std::size_t first) {
        std::size_t n = 0;
        for (std::size_t d = first; d < count; ++d) n += d % 3 == 0 ? 2 : 1;
        return n;
    };
    const std::string folders = folder("f-ops", "root", "Operations") + folder("f-omA", "f-ops", "OM-A");

    auto first = run(catalogue(folders, documentsFrom(0)));
    ASSERT_TRUE(first.ok()) << first.error().debugDescription();
    EXPECT_EQ(first->documents, count);
    EXPECT_EQ(stored<Document>(Document::kEntityName).size(), count);
    EXPECT_EQ(stored<DocumentVersion>(DocumentVersion::kEntityName).size(), versionsFrom(0));
    // Samples from the first, the third and the last batch. Documents 0 and 2001 are divisible by
    // three, so their last version is 2; document 4499 has only version 1.
    for (std::size_t d : {std::size_t(0), std::size_t(2001), count - 1}) {
        auto* doc = storedDocument("d-" + std::to_string(d));
        ASSERT_NE(doc, nullptr) << d;
        ASSERT_NE(doc->lastVersion(), nullptr) << d;
        EXPECT_EQ(doc->lastVersion()->fileHash(), hashFor(d, d % 3 == 0 ? 2 : 1)) << d;
        ASSERT_NE(doc->parentFolder(), nullptr) << d;
        EXPECT_EQ(doc->parentFolder()->folderID(), d % 2 ? "f-ops" : "f-omA") << d;
    }
    // The folders were kept across the batches and gained documents in each:
    // each lists all of its own, in the file and in the context that took the
    // import's changes in.
    for (auto* folder : stored<Folder>(Folder::kEntityName))
        EXPECT_EQ(folder->numberOfDocuments(), count / 2) << folder->folderID().value_or("");
    auto inParent = context->fetchObjectsForEntityNameWithPredicate(Folder::kEntityName);
    ASSERT_TRUE(inParent.ok());
    ASSERT_EQ(inParent->size(), 2u);
    for (auto* o : *inParent)
        EXPECT_EQ(dynamic_cast<Folder*>(o)->numberOfDocuments(), count / 2) << dynamic_cast<Folder*>(o)->folderID().value_or("");

    // The first 2,100 documents leave the catalogue: they and their versions go
    // (removed in batches too).
    const std::size_t kept = 2100;
    auto second = run(catalogue(folders, documentsFrom(kept)));
    ASSERT_TRUE(second.ok()) << second.error().debugDescription();
    EXPECT_EQ(second->removedDocuments, kept);
    // 6000 versions before and 3200 after, so 2800 have to go along with their 2100 documents.
    EXPECT_EQ(second->removedVersions, versionsFrom(0) - versionsFrom(kept));
    EXPECT_EQ(stored<Document>(Document::kEntityName).size(), count - kept);
    EXPECT_EQ(stored<DocumentVersion>(DocumentVersion::kEntityName).size(), versionsFrom(kept));
    EXPECT_EQ(storedDocument("d-0"), nullptr);
    // Number 2100 is the first document still listed, so this checks the edge between removed and
    // kept.
    EXPECT_NE(storedDocument("d-" + std::to_string(kept)), nullptr);

    // Cut off after more than two batches' worth: refused, nothing kept.
    const std::string whole = catalogue(folders, documentsFrom(0));
    const auto hashesBefore = storedVersionHashes();
    auto broken = run(whole.substr(0, whole.size() * 3 / 4));
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().failureReason(), "Unknown parser Error");
    // The cut-off catalogue listed the removed documents again. The count staying at 2400 shows
    // that batches written before the break did not reach the store.
    EXPECT_EQ(stored<Document>(Document::kEntityName).size(), count - kept);
    EXPECT_EQ(storedVersionHashes(), hashesBefore);
}

TEST_F(CatalogueImport, ADocumentListedAgainAfterItsBatchWasSavedIsTheSameDocument) {
    // The batch that saved it let its object and its ID go: the second
    // listing finds it again by its row, updates it and counts it once, and
    // its version is not counted twice.
    parser->setDocumentsPerSave(2);
    // The five documents share one hash. All five versions are still stored, so a version is told
    // apart by its document and not by its hash alone.
    const std::string version = "      <Version Version=\"1\" FileHash=\"0123456789abcdef0123456789abcdef\"/>\n";
    std::string documents;
    // With two documents per save, d-a is written in the first batch, long before it comes up
    // again as the sixth entry.
    for (const char* id : {"d-a", "d-b", "d-c", "d-d", "d-e"}) documents += document(id, "f-ops", id, version);
    documents += document("d-a", "f-ops", "Listed again", version);
    auto result = run(catalogue(folder("f-ops", "root", "Operations"), documents));
    ASSERT_TRUE(result.ok()) << result.error().debugDescription();
    EXPECT_EQ(result->documents, 5u);
    EXPECT_EQ(result->versions, 5u);
    EXPECT_EQ(stored<Document>(Document::kEntityName).size(), 5u);
    EXPECT_EQ(stored<DocumentVersion>(DocumentVersion::kEntityName).size(), 5u);
    auto* again = storedDocument("d-a");
    ASSERT_NE(again, nullptr);
    // The later listing wins, so the name is the one from the second entry.
    EXPECT_EQ(again->displayName(), "Listed again");
}

TEST_F(CatalogueImport, NestingBeyondTheLimitIsRefused) {
    std::string deep;
    // The elements are properly closed again below, so the text is well-formed and its depth alone
    // is the reason for the refusal.
    for (std::size_t i = 0; i < CRMenuXMLParser::kMaxDepth + 5; ++i) deep += "<n>";
    for (std::size_t i = 0; i < CRMenuXMLParser::kMaxDepth + 5; ++i) deep += "</n>";
    auto refused = run("<Menu>" + deep + "</Menu>");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), -1);
}

TEST_F(CatalogueImport, ServerStringsThatWouldBecomePathsAreRefused) {
    struct Case {
        std::string kind;
        std::string documents;
        std::string folders;
    };
    // Every row is well-formed XML. The import as a whole must succeed and leave out only the one
    // value, version or link that is refused.
    const std::vector<Case> cases = {
        {"hash with a parent step",
         "<Document ID=\"d\" FolderID=\"root\" Name=\"a.pdf\"><Version Version=\"1\" "
         "FileHash=\"../../../../etc/passwd\"/></Document>",
         ""},
        {"absolute hash",
         "<Document ID=\"d\" FolderID=\"root\" Name=\"a.pdf\"><Version Version=\"1\" "
         "FileHash=\"/tmp/aaaaaaaaaaaaaaaaaaaaaaaaaaaa\"/></Document>",
         ""},
        {"hash of 31 digits",
         "<Document ID=\"d\" FolderID=\"root\" Name=\"a.pdf\"><Version Version=\"1\" FileHash=\"" +
             std::string(31, 'a') + "\"/></Document>",
         ""},
        {"hash that is not hexadecimal",
         "<Document ID=\"d\" FolderID=\"root\" Name=\"a.pdf\"><Version Version=\"1\" FileHash=\"" +
             std::string(31, 'a') + "g\"/></Document>",
         ""},
        {"file name with a parent step", "<Document ID=\"d\" FolderID=\"root\" Name=\"../../evil.pdf\"/>", ""},
        {"file name with a folder", "<Document ID=\"d\" FolderID=\"root\" Name=\"sub/evil.pdf\"/>", ""},
        {"file name that is a parent step", "<Document ID=\"d\" FolderID=\"root\" Name=\"..\"/>", ""},
        {"index document leaving the package",
         "<Document ID=\"d\" FolderID=\"root\" Name=\"a.zip\" IndexDocument=\"../../index.html\"/>", ""},
        {"absolute index document",
         "<Document ID=\"d\" FolderID=\"root\" Name=\"a.zip\" IndexDocument=\"/etc/index.html\"/>", ""},
        {"folder index document leaving the package", "", folder("f", "root", "F", "IndexDocument=\"a/../../x.html\"")},
        {"folder that would lie inside itself", "", folder("f-a", "f-b", "A") + folder("f-b", "f-a", "B")},
    };
    // The rows share one store, and each import removes or updates what the row before left
    // behind. What is found after a run therefore belongs to that row.
    for (const auto& c : cases) {
        auto summary = run(catalogue(c.folders, c.documents));
        ASSERT_TRUE(summary.ok()) << c.kind;
        // Exactly one: the offending item is noted once, and nothing sound in the same catalogue
        // is noted with it.
        EXPECT_EQ(summary->refused.size(), 1u) << c.kind;
        // The rows that list a version all give it a bad hash, and the others list none, so a
        // stored version is a failure in any row.
        for (auto* v : stored<DocumentVersion>(DocumentVersion::kEntityName)) {
            ADD_FAILURE() << c.kind << ": a version was stored with hash " << v->fileHash().value_or("-");
        }
        // The document itself may be stored without the refused value, so the check looks at its
        // fields and not at whether it exists.
        for (auto* d : stored<Document>(Document::kEntityName)) {
            const std::string name = d->fileName().value_or("");
            EXPECT_EQ(std::count(name.begin(), name.end(), '/'), 0) << c.kind;
            EXPECT_EQ(d->indexDocument(), std::nullopt) << c.kind;
        }
        for (auto* f : stored<Folder>(Folder::kEntityName)) {
            EXPECT_EQ(f->indexDocument(), std::nullopt) << c.kind;
            // In the last row A names B as its parent and B names A. With both links kept, the way
            // up from either folder would have no end; with one refused, the longest path has two
            // parts.
            EXPECT_EQ(f->totalPathAsArray().size() <= 2, true) << c.kind;
        }
    }
    // A sound package path and an absent hash stay as they are.
    auto fine =
        run(catalogue("", "<Document ID=\"d\" FolderID=\"root\" Name=\"a.zip\" IndexDocument=\"html/index.html\">"
                          "<Version Version=\"1\"/></Document>"));
    ASSERT_TRUE(fine.ok());
    EXPECT_TRUE(fine->refused.empty());
    EXPECT_EQ(storedDocument("d")->indexDocument(), "html/index.html");
}

TEST_F(CatalogueImport, AttributeValueForms) {
    struct Case {
        std::string attributes;
        std::function<void(Document&)> check;
    };
    // A missing attribute takes a default, and an empty one is not always the same as a missing
    // one: ShowInMenu is true when absent but false when empty, while Exportable and Searchable
    // stay true in both cases. Keep the two cases apart when changing how flags are read.
    const std::vector<Case> cases = {
        {"",
         [](Document& d) {
             EXPECT_EQ(d.showInMenu(), true);
             EXPECT_EQ(d.isExportable(), true);
             EXPECT_EQ(d.isSearchable(), true);
             EXPECT_EQ(d.isWiFiOnlySync(), false);
             EXPECT_EQ(d.priority(), 0);
             EXPECT_EQ(d.confirmationRequired(), 0);
         }},
        {"ShowInMenu=\"\" Exportable=\"\" Searchable=\"\" WiFiOnlySync=\"\"",
         [](Document& d) {
             EXPECT_EQ(d.showInMenu(), false);
             EXPECT_EQ(d.isExportable(), true);
             EXPECT_EQ(d.isSearchable(), true);
             EXPECT_EQ(d.isWiFiOnlySync(), false);
         }},
        {"ShowInMenu=\"TRUE\" Exportable=\"1\" Searchable=\"no\" WiFiOnlySync=\"True\" ConfirmationRequired=\"true\"",
         [](Document& d) {
             EXPECT_EQ(d.showInMenu(), true);
             EXPECT_EQ(d.isExportable(), false); // "1" is not the catalogue's true
             EXPECT_EQ(d.isSearchable(), false);
             EXPECT_EQ(d.isWiFiOnlySync(), true);
             EXPECT_EQ(d.confirmationRequired(), 1);
         }},
        {"Priority=\" -7abc\" FileSize=\"12x\" Validity=\"01/02/2026 03:04:05 PM\" Expiration=\"nonsense\"",
         [](Document& d) {
             // Leading spaces are skipped and reading stops at the first character that is no
             // digit, so " -7abc" gives -7.
             EXPECT_EQ(d.priority(), -7);
             // The size is read more strictly than the priority: "12x" gives no size at all, not
             // 12.
             EXPECT_EQ(d.fileSize(), std::nullopt);
             ASSERT_TRUE(d.validityDate());
             EXPECT_EQ(d.expirationDate(), std::nullopt);
         }},
        {"CDNUri=\"https://cdn.example/a?x=1&amp;amp;y=2\" ConfirmByDate=\"2026-03-04 05:06:07 +01:00\"",
         [](Document& d) {
             // The XML parser turns the doubly escaped text into &amp; and the import unescapes
             // once more, which leaves a plain & in the address.
             EXPECT_EQ(d.cdnUri(), "https://cdn.example/a?x=1&y=2");
             ASSERT_TRUE(d.confirmBy());
         }},
    };
    // Each row lists the same document ID, so it updates the document of the row before, and a
    // value that lingered from there would show up in the checks.
    for (const auto& c : cases) {
        auto result = run(catalogue("", "<Document ID=\"d\" FolderID=\"root\" Name=\"a.pdf\" " + c.attributes + "/>"));
        ASSERT_TRUE(result.ok()) << c.attributes;
        auto* d = storedDocument("d");
        ASSERT_TRUE(d) << c.attributes;
        SCOPED_TRACE(c.attributes);
        c.check(*d);
    }
    // Letter case is ignored, but only the word true counts; other ways to say yes are false.
    EXPECT_TRUE(CRMenuXMLParser::boolValueFromXMLString("tRuE"));
    EXPECT_FALSE(CRMenuXMLParser::boolValueFromXMLString("yes"));
}

// A document or version already stored loses the values the next catalogue
// leaves out; one new in that catalogue holds none of them.
TEST_F(CatalogueImport, ValuesTheNextCatalogueLeavesOutAreCleared) {
    const std::string full =
        "AppType=\"pdf\" CDNUri=\"https://cdn.example/a\" ConfirmByDate=\"2026-03-04T05:06:07Z\" "
        "Validity=\"2026-01-01T00:00:00Z\" Expiration=\"2027-01-01T00:00:00Z\" TransformType=\"xslt\" "
        "TransformStylesheet=\"t.xsl\" TOCDocument=\"toc.xml\" TOCStylesheet=\"toc.xsl\" OpenAt=\"3\" "
        "IndexDocument=\"index.html\"";
    const std::string fullVersion = "      <Version Version=\"1\" RevisionNumber=\"R1\" FileHash=\"" + hashOf('a') +
                                    "\" Created=\"2026-01-01T10:00:00Z\" Validity=\"2026-02-01T00:00:00Z\" "
                                    "Expiration=\"2027-02-01T00:00:00Z\"/>\n";
    ASSERT_TRUE(run(catalogue("", document("d-1", "root", "Manual", fullVersion, full))).ok());
    {
        auto* d = storedDocument("d-1");
        ASSERT_TRUE(d);
        // The values must be there first. Without this check the test below would also pass if the
        // import had never read them.
        ASSERT_TRUE(d->cdnUri() && d->confirmBy() && d->validityDate() && d->expirationDate() && d->openAt());
        ASSERT_TRUE(d->lastVersion() && d->lastVersion()->expirationDate() && d->lastVersion()->revisionNumber());
    }
    const std::string bareVersion = "      <Version Version=\"1\"/>\n";
    // Written out by hand, because the document and version helpers would add a display name, a
    // revision, a hash and a date, the very values that have to be missing.
    const std::string bare = "    <Document ID=\"d-1\" FolderID=\"root\" Name=\"Manual.pdf\">\n" + bareVersion +
                             "    </Document>\n    <Document ID=\"d-2\" FolderID=\"root\" Name=\"New.pdf\">\n" +
                             bareVersion + "    </Document>\n";
    ASSERT_TRUE(run(catalogue("", bare)).ok());
    // d-1 held the values before and d-2 never did; after the import the two must look alike.
    for (const char* id : {"d-1", "d-2"}) {
        SCOPED_TRACE(id);
        auto* d = storedDocument(id);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->displayName(), std::nullopt);
        EXPECT_EQ(d->appType(), std::nullopt);
        EXPECT_EQ(d->cdnUri(), std::nullopt);
        EXPECT_EQ(d->confirmBy(), std::nullopt);
        EXPECT_EQ(d->validityDate(), std::nullopt);
        EXPECT_EQ(d->expirationDate(), std::nullopt);
        EXPECT_EQ(d->transformType(), std::nullopt);
        EXPECT_EQ(d->transformStylesheet(), std::nullopt);
        EXPECT_EQ(d->tocDocument(), std::nullopt);
        EXPECT_EQ(d->tocStylesheet(), std::nullopt);
        EXPECT_EQ(d->openAt(), std::nullopt);
        EXPECT_EQ(d->indexDocument(), std::nullopt);
        auto* v = d->lastVersion();
        ASSERT_TRUE(v);
        EXPECT_EQ(v->revisionNumber(), std::nullopt);
        EXPECT_EQ(v->fileHash(), std::nullopt);
        EXPECT_EQ(v->modified(), std::nullopt);
        EXPECT_EQ(v->modifiedDate(), std::nullopt);
        EXPECT_EQ(v->validityDate(), std::nullopt);
        EXPECT_EQ(v->expirationDate(), std::nullopt);
    }
}

TEST_F(CatalogueImport, NoticesAndMemoFolders) {
    const std::string folders = folder("n1", "root", "Old notices", "NoticesFolder=\"yes\"") +
                                folder("n2", "root", "Notices", "NoticesFolder=\"1\"") +
                                folder("n2a", "n2", "Bulletins") + folder("memo", "root", "Crew Memos") +
                                folder("memo-a", "memo", "2026") + folder("deep", "f-x", "Crew Memos") +
                                folder("f-x", "root", "Other");
    ASSERT_TRUE(run(catalogue(folders, "")).ok());
    struct Row {
        std::string id;
        bool notices, noticesSub;
        std::optional<std::string> memo;
    };
    // NoticesFolder accepts "1" but not "yes", so n1 is an ordinary folder; Exportable, by
    // contrast, does not take "1" as true. The notices mark passes down to n2a as a subfolder
    // only. The memo name passes down from the top-level "Crew Memos" to memo-a, while the folder
    // of the same name under Other gets nothing, because it is not at the top.
    for (const auto& row : std::vector<Row>{{"n1", false, false, std::nullopt},
                                            {"n2", true, true, std::nullopt},
                                            {"n2a", false, true, std::nullopt},
                                            {"memo", false, false, std::string("Crew Memos")},
                                            {"memo-a", false, false, std::string("Crew Memos")},
                                            {"deep", false, false, std::nullopt},
                                            {"f-x", false, false, std::nullopt}}) {
        auto* f = storedFolder(row.id);
        ASSERT_TRUE(f) << row.id;
        // A flag that was never set and one set to false count the same here.
        EXPECT_EQ(f->noticesFolder().value_or(false), row.notices) << row.id;
        EXPECT_EQ(f->isNoticesSubfolder().value_or(false), row.noticesSub) << row.id;
        EXPECT_EQ(f->memoFolder(), row.memo) << row.id;
    }
}

TEST_F(CatalogueImport, ReadConfirmations) {
    const std::string server = "ConfirmationDate=\"2026-02-01T08:00:00Z\"";
    auto base = [&](const std::string& v1, const std::string& v2, const std::string& v3) {
        return catalogue(
            "", document("d", "root", "Doc", version("1", 'a', v1) + version("2", 'b', v2) + version("3", 'c', v3)));
    };
    ASSERT_TRUE(run(base("", "", "")).ok());
    // Reads from the context the parser was given and sorts by version, so index 0 is version 1
    // and index 2 is version 3.
    auto versionsOf = [&]() {
        auto* d = coredata::DocumentQueries::documentByIdAndContext("d", *context);
        return d->versionsSortedByVersion();
    };
    // A date that can be told apart from the server's, to see later which of the two was kept.
    const base::Date local = now().addingTimeInterval(-3600);
    {
        auto v = versionsOf();
        v[1]->setLocalConfirmationDate(local); // confirmed here, waiting for upload
        v[1]->setConfirmationPending(true);
        v[2]->setConfirmationPending(true); // pending without a date
        ASSERT_TRUE(context->save().ok());
    }
    // The confirmations pass: version 1 takes the server's date as both dates,
    // version 2's pending confirmation is settled, version 3 loses its pending
    // mark; nothing else of the catalogue is read.
    auto pass = run(catalogue("", document("d", "root", "Renamed",
                                           version("1", 'a', server) + version("2", 'b', server) + version("3", 'c')) +
                                      document("new", "root", "New", version("1", 'n'))),
                    true);
    ASSERT_TRUE(pass.ok()) << pass.error().debugDescription();
    // Fetched again after the import, so the checks see what the pass left in the context.
    auto v = versionsOf();
    const auto serverDate = v[0]->confirmationDate();
    ASSERT_TRUE(serverDate);
    EXPECT_EQ(v[0]->localConfirmationDate(), serverDate);
    EXPECT_EQ(v[0]->confirmationPending(), false);
    // A date set on the device is kept, and the server's goes into the other field. Version 1 had
    // no date of its own, which is why it took the server's for both.
    EXPECT_EQ(v[1]->localConfirmationDate(), local);
    EXPECT_EQ(v[1]->confirmationDate(), serverDate);
    EXPECT_EQ(v[1]->confirmationPending(), false);
    // Unset and not false: the mark had no date behind it, so it is taken away, whereas the two
    // confirmed versions end with an explicit false.
    EXPECT_EQ(v[2]->confirmationPending(), std::nullopt);
    // The pass listed the document as "Renamed", but a pass for confirmations leaves its other
    // values alone.
    EXPECT_EQ(storedDocument("d")->displayName(), "Doc");
    EXPECT_EQ(storedDocument("new"), nullptr);

    // A pending version the catalogue no longer lists loses its pending state.
    v[2]->setConfirmationPending(true);
    ASSERT_TRUE(context->save().ok());
    ASSERT_TRUE(run(catalogue("", document("d", "root", "Doc", version("1", 'a', server))), true).ok());
    // Versions 2 and 3 are missing from this catalogue and version 3 can still be read: the pass
    // settles its pending mark without deleting it, as a full import would do.
    EXPECT_EQ(versionsOf()[2]->confirmationPending(), false);
}

TEST_F(CatalogueImport, WithoutADocumentsCategoryNothingIsSavedOrRemoved) {
    ASSERT_TRUE(run(catalogue(kFirstFolders, kFirstDocuments)).ok());
    auto other = run(catalogue("", "", "Briefings"));
    ASSERT_TRUE(other.ok());
    // The import still reports success, so a caller has to look at this flag to learn that the
    // catalogue held nothing to import.
    EXPECT_FALSE(other->documentCategoryFound);
    // The folders of the first catalogue are still there. Treating the other category as an empty
    // document list would have removed them.
    EXPECT_EQ(storedFolderPaths().size(), 4u);
}

namespace {

// Notes what the asynchronous pass hands over. It has no lock, unlike the remover, because the
// calls come on the main queue, which the test runs itself while it waits.
class RecordingDelegate : public CRXMLParserDelegate {
public:
    void parserDidParseDocuments(CRXMLParser&, const std::vector<CRParsedItem>& documents) override {
        // Only the size of each batch is kept, which shows how the documents were split up.
        batches.push_back(documents.size());
    }
    void parserDidParseFolders(CRXMLParser&, const std::vector<CRParsedItem>& folders) override {
        foldersSeen += folders.size();
    }
    void parserDidEndParsingData(CRXMLParser&) override { ended = true; }
    void parserDidFailWithError(CRXMLParser&, const base::Error& e) override { error = e; }
    void parserReportsProgress(CRXMLParser&, const std::string& text) override { progress.push_back(text); }
    std::vector<std::size_t> batches;
    std::size_t foldersSeen = 0;
    bool ended = false;
    std::optional<base::Error> error;
    std::vector<std::string> progress;
};

} // namespace

TEST_F(CatalogueImport, AsynchronousPassHandsOverOnTheMainQueue) {
    std::string documents;
    for (int i = 0; i < 25; ++i)
        documents += document("d" + std::to_string(i), "f-ops", "Doc " + std::to_string(i), version("1", 'a'));
    auto delegate = std::make_shared<RecordingDelegate>();
    parser->setDelegate(delegate);
    // Only starts the pass. Its callbacks arrive while the main loop runs, so the wait below is
    // also what lets them through.
    parser->parseData(base::dataFromString(catalogue(folder("f-ops", "root", "Operations"), documents)));
    // Either outcome ends the wait, so a failure is reported at once; without a callback the test
    // fails after 20 seconds and does not hang.
    ASSERT_TRUE(
        base::RunLoop::main().runUntil([&] { return delegate->ended || delegate->error; }, std::chrono::seconds(20)));
    EXPECT_FALSE(delegate->error);
    // Documents are handed over eleven at a time with the rest at the end: 11 + 11 + 3 = 25.
    EXPECT_EQ(delegate->batches, (std::vector<std::size_t>{11, 11, 3}));
    // Operations alone; the root folder is not handed over.
    EXPECT_EQ(delegate->foldersSeen, 1u);
    EXPECT_NE(std::find(delegate->progress.begin(), delegate->progress.end(), "updating notices"),
              delegate->progress.end());
    EXPECT_EQ(stored<Document>(Document::kEntityName).size(), 25u);

    // A new delegate, because the first one already has ended set and would satisfy the next wait
    // at once.
    auto failing = std::make_shared<RecordingDelegate>();
    parser->setDelegate(failing);
    // The elements are never closed, so the parser meets the end of the text inside them and the
    // pass has to end with an error.
    parser->parseData(base::dataFromString("<Menu><Categories>"));
    ASSERT_TRUE(
        base::RunLoop::main().runUntil([&] { return failing->ended || failing->error; }, std::chrono::seconds(20)));
    ASSERT_TRUE(failing->error);
    EXPECT_EQ(failing->error->failureReason(), "Unknown parser Error");
    // The failed pass has left the documents of the first one in place.
    EXPECT_EQ(stored<Document>(Document::kEntityName).size(), 25u);
}

TEST_F(CatalogueImport, CatalogueInsideTheServersEnvelope) {
    // The catalogue call's reply is stored whole; the elements inside it count.
    std::string inner = catalogue(kFirstFolders, kFirstDocuments);
    // An XML declaration is allowed only at the very start of a document, so the catalogue's own
    // has to go before the text is placed inside the reply.
    inner = inner.substr(inner.find('\n') + 1);
    const std::string reply =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<soap:Body><GetMenuXml_ConnIDResponse xmlns=\"http://corvane.example.com/\"><GetMenuXml_ConnIDResult>" +
        inner + "</GetMenuXml_ConnIDResult></GetMenuXml_ConnIDResponse></soap:Body></soap:Envelope>";
    // The envelope's default namespace also covers the elements within it, so the import must
    // recognise Menu and the others there as it does without one.
    auto summary = run(reply);
    ASSERT_TRUE(summary.ok()) << summary.error().debugDescription();
    // The same numbers as when this catalogue is imported on its own.
    EXPECT_EQ(summary->documents, 3u);
    EXPECT_EQ(storedFolderPaths().size(), 4u);
}
