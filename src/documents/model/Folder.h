#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Value.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class Document;
class DocumentCategory;

// A folder of the document library. A folder without a parent is a root folder.
class Folder : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kFolder;

    STORE_ATTRIBUTE(std::string, folderID, setFolderID)
    STORE_ATTRIBUTE(std::string, folderName, setFolderName)
    STORE_ATTRIBUTE(std::string, folderMenuName, setFolderMenuName)
    STORE_ATTRIBUTE(std::string, parentFolderID, setParentFolderID)
    STORE_ATTRIBUTE(std::string, parentCategoryID, setParentCategoryID)
    STORE_ATTRIBUTE(bool, documentGroup, setDocumentGroup)
    STORE_ATTRIBUTE(std::string, indexDocument, setIndexDocument)
    STORE_ATTRIBUTE(bool, showInMenu, setShowInMenu)
    STORE_ATTRIBUTE(bool, noticesFolder, setNoticesFolder)
    STORE_ATTRIBUTE(bool, isNoticesSubfolder, setIsNoticesSubfolder)
    STORE_ATTRIBUTE(std::string, memoFolder, setMemoFolder)
    STORE_ATTRIBUTE(bool, needsDeletion, setNeedsDeletion)
    STORE_ATTRIBUTE(bool, docBrowser, setDocBrowser)
    STORE_ATTRIBUTE(base::Date, lastSyncDate, setLastSyncDate)
    STORE_ATTRIBUTE(std::string, lastSyncStatus, setLastSyncStatus)
    CORVANE_TO_ONE(Folder, parentFolder, setParentFolder)
    CORVANE_TO_MANY(Folder, folder)
    CORVANE_TO_MANY(Document, documents)
    CORVANE_TO_ONE(DocumentCategory, parentCategory, setParentCategory)

    // The parent's totalPath with folderName appended; folderName alone at the root.
    std::string totalPath() const;
    // The folderName of every folder from the root down to this one.
    std::vector<std::string> totalPathAsArray() const;
    // The parent's totalPath; none for a root folder.
    std::optional<std::string> totalParentPath() const;
    bool isSubFolder() const { return parentFolder() != nullptr; }
    bool hasDocuments() const { return countOf("documents") > 0; }
    bool hasFolders() const { return countOf("folder") > 0; }
    std::optional<std::string> displayName() const { return folderMenuName(); }
    // The folder's path from the root, without the folder's own name.
    std::optional<std::string> relativeFolderPath() const { return totalParentPath(); }
    std::optional<std::string> categoryName() const;
    std::size_t numberOfFolders() const { return countOf("folder"); }
    std::size_t numberOfDocuments() const { return countOf("documents"); }

    // The subfolders of `folder` that a list shows: never a document group;
    // a folder with visible documents or with subfolders of its own.
    static std::vector<Folder*> visibleFoldersInFolder(const Folder& folder);
    static std::size_t numberOfVisibleFoldersInFolder(const Folder& folder);
    // Visible documents of `folder` plus one for each document-group subfolder.
    static std::int64_t countVisibleDocumentsInFolder(const Folder& folder);
    // The visible subfolders of this folder.
    std::vector<Folder*> subFolders() const { return visibleFoldersInFolder(*this); }
    std::vector<Document*> items() const;
    // Every folder below this one, depth first, each followed by its descendants.
    std::vector<Folder*> allSubfoldersRec() const;
    // Visible documents, visible subfolders, documents awaiting confirmation,
    // overdue confirmations: this folder and every visible folder below it.
    std::array<std::int64_t, 4> countItemsInFolderRec() const;
    // Same object, or both present with equal folderID.
    bool isEqualToFolder(const Folder* other) const;
    // Writes folderMenuName back to itself, so observers see the folder as changed.
    // Fills the folder from a second-generation folder record ("id",
    // "parentFolderID", "displayName"); it is always listed and never a
    // document group. Relationships and the notices and memo marks are the
    // synchroniser's.
    void updateFolderWithDictionary(const base::ValueDictionary& record);
    void triggerChanges();

private:
    std::array<std::int64_t, 4> countItemsInFolderRec(std::set<const Folder*>& seen) const;
};

} // namespace corvane
