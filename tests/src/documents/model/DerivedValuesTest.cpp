/*
 * Checks the values that folders, documents and versions work out from their fields and links:
 * paths, extensions, a numeric version, and validity, confirmation and download states. Each test
 * inserts objects into the context its fixture supplies, links them through setters and reads the
 * results from the objects themselves. The first two tests never save; the deletion test saves
 * before and after deleting, then counts what is left by entity name.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/services/CoreDataQueries.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;

namespace {

class DerivedValues : public modeltest::StoreFixture {};

} // namespace

TEST_F(DerivedValues, PathsOfFoldersAndDocuments) {
    auto* root = context->insertNewObject<Folder>(Folder::kEntityName);
    root->setFolderName(std::string("Manuals"));
    auto* sub = context->insertNewObject<Folder>(Folder::kEntityName);
    sub->setFolderName(std::string("OM-A"));
    sub->setParentFolder(root);
    auto* doc = context->insertNewObject<Document>(Document::kEntityName);
    doc->setFileName(std::string("chapter.1.pdf"));
    doc->setParentFolder(sub);
    // Has no parent folder, so its path is expected to be the bare file name, with no leading
    // slash.
    auto* loose = context->insertNewObject<Document>(Document::kEntityName);
    loose->setFileName(std::string("README"));

    EXPECT_EQ(root->totalPath(), "Manuals");
    EXPECT_EQ(root->totalParentPath(), std::nullopt);
    EXPECT_FALSE(root->isSubFolder());
    EXPECT_EQ(sub->totalPath(), "Manuals/OM-A");
    EXPECT_EQ(sub->totalPathAsArray(), (std::vector<std::string>{"Manuals", "OM-A"}));
    EXPECT_EQ(sub->totalParentPath(), "Manuals");
    EXPECT_EQ(doc->totalPath(), "Manuals/OM-A/chapter.1.pdf");
    EXPECT_EQ(doc->totalParentPath(), "Manuals/OM-A");
    EXPECT_EQ(doc->fileExtension(), "pdf");
    EXPECT_EQ(loose->totalPath(), "README");
    EXPECT_EQ(loose->fileExtension(), "");
    EXPECT_TRUE(root->hasFolders());
    EXPECT_TRUE(sub->hasDocuments());
    // The only document below root sits in sub, so the answer covers direct children and does not
    // descend.
    EXPECT_FALSE(root->hasDocuments());
    // The extension is std::filesystem's, without its dot, for the names a
    // catalogue may give.
    for (const std::string name : {"a.pdf", "a.tar.gz", ".hidden", ".hidden.txt", "noext", "trailing.", "..", ".",
                                   "...", "dir.d/file", "dir/file.html", "dir.d/", "a..b", ""}) {
        loose->setFileName(name);
        std::string expected = std::filesystem::path(name).extension().string();
        // For "a.tar.gz" the library gives ".gz", so "gz" is expected; for "trailing." it gives a
        // lone ".", which leaves an empty string, the same as for ".hidden".
        if (!expected.empty()) expected.erase(0, 1);
        EXPECT_EQ(loose->fileExtension(), expected) << name;
    }
}

TEST_F(DerivedValues, VersionNumbersAndStates) {
    struct Case {
        std::optional<std::string> version;
        float expected;
    };
    auto* v = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
    EXPECT_EQ(v->crUIID().value_or("").size(), 36u); // a local identity from the start
    for (const auto& c : std::vector<Case>{{std::string("2.5"), 2.5f},
                                           {std::string("10 (draft)"), 10.0f},
                                           {std::string("rev A"), 0.0f},
                                           {std::string(""), 0.0f},
                                           {std::nullopt, 0.0f}}) {
        // One version object takes all the values in turn, so "rev A" must bring the number back
        // to 0 after the 10 read from "10 (draft)".
        v->setVersion(c.version);
        EXPECT_FLOAT_EQ(v->floatVersion(), c.expected) << c.version.value_or("<none>");
    }
    EXPECT_TRUE(v->isValid());
    // Without a validity date the version counted as valid; a date one day ahead makes it invalid
    // until then.
    v->setValidityDate(days(1));
    EXPECT_FALSE(v->isValid());
    EXPECT_FALSE(v->isConfirmed());
    v->setLocalConfirmationDate(now());
    EXPECT_TRUE(v->isConfirmed());

    auto* doc = context->insertNewObject<Document>(Document::kEntityName);
    // With no last version set, both getters must still answer: false for the download state and
    // nullopt for the hash.
    EXPECT_FALSE(doc->versionDownloaded());
    EXPECT_EQ(doc->fileHashForLastVersion(), std::nullopt);
    v->setIsDownloaded(true);
    v->setFileHash(std::string("h"));
    doc->setLastVersion(v);
    EXPECT_TRUE(doc->versionDownloaded());
    EXPECT_EQ(doc->fileHashForLastVersion(), "h");
}

TEST_F(DerivedValues, DeletingADocumentTakesItsVersions) {
    auto* doc = context->insertNewObject<Document>(Document::kEntityName);
    auto* v = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
    // This is the only link between the two; lastVersion stays unset, so the deletion has to reach
    // the version through this relationship.
    v->setDocument(doc);
    ASSERT_TRUE(context->save().ok());
    ASSERT_TRUE(context->deleteObject(doc).ok());
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(*coredata::CoreDataQueries::countForEntityAndContext("DocumentVersion", *context), 0u);
    // The favourite outlives the document.
    EXPECT_EQ(*coredata::CoreDataQueries::countForEntityAndContext("Favorite", *context), 1u);
}
