/*
 * Checks that PDF bookmarks are kept per file hash and carried to a document's newest version. The
 * fixture makes versions in a test store; the list object saves and reads their marks, and the
 * document copies from the previous version to the newest through that list.
 */
#include <gtest/gtest.h>

#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "src/app/model/ModelTestSupport.h"
#include "viewers/formats/CRPDFBookmarkList.h"

using namespace corvane;

namespace {

class PDFBookmarks : public modeltest::StoreFixture {
protected:
    // The hash is what ties a version to its bookmark list, so a test passes equal hashes to make
    // two versions share one.
    DocumentVersion* addVersion(Document* document, const std::string& number, std::optional<std::string> hash) {
        auto* version = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        version->setVersion(number);
        version->setFileHash(hash);
        version->setIsDownloaded(true);
        version->setDocument(document);
        return version;
    }
};

} // namespace

TEST_F(PDFBookmarks, ListsMoveToTheNewestVersionsFile) {
    auto* document = context->insertNewObject<Document>(Document::kEntityName);
    document->setFileName("manual.pdf");
    auto* old = addVersion(document, "1", std::string(32, 'a'));
    auto* newest = addVersion(document, "2", std::string(32, 'b'));
    CRPDFBookmarkList list((dir / "bookmarks").string());

    EXPECT_FALSE(document->copyBookmarksFromPreviouseVersion(paths, &list)) << "an empty list is not carried";
    const std::vector<pdf::Bookmark> marks = {{3, "Engine fire"}, {12, "Ditching"}};
    ASSERT_TRUE(list.setBookmarksForVersion(*old, marks).ok());
    // The same call that returned false above now has two marks to carry.
    EXPECT_TRUE(document->copyBookmarksFromPreviouseVersion(paths, &list));
    ASSERT_TRUE(list.bookmarksForVersion(*newest).ok());
    EXPECT_EQ(list.bookmarksForVersion(*newest).value(), marks);

    // Versions sharing a file share its list; a version without a sound
    // hash has none and takes none.
    auto* same = addVersion(document, "0.5", std::string(32, 'a'));
    EXPECT_EQ(list.bookmarksForVersion(*same).value(), marks);
    // Seven characters with path separators: refused for reading, for writing and as the target of
    // a copy.
    auto* broken = addVersion(document, "3", std::string("../../x"));
    EXPECT_FALSE(list.bookmarksForVersion(*broken).ok());
    EXPECT_FALSE(list.setBookmarksForVersion(*broken, marks).ok());
    EXPECT_FALSE(list.copyPDFBookmarks(*old, *broken));
}
