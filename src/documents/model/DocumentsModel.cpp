/*
 * Declares how the document library is stored: its entities, their typed attributes, the indexed
 * keys and the relationships between them. Documents and system files inherit the attributes of
 * the abstract library item and own their versions, which are deleted with them; folders,
 * categories and favourites are linked without such ownership. A two-way link is declared on both
 * entities, each end naming the other as its inverse, so renaming one end means changing both
 * declarations. The two lastVersion links name no inverse. Attribute names and types have to agree
 * with the accessors of the entity classes, as DocumentVersion's do with its header.
 */
#include "documents/model/DocumentsModel.h"

#include "documents/model/BaseItem.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentCategory.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"
#include "documents/model/Folder.h"
#include "documents/model/SystemFile.h"
#include "documents/model/SystemFileVersion.h"
#include "store/ManagedObjectModel.h"

namespace corvane {

// Adds the entities to the model it is given and leaves whatever else that model holds alone.
// Relationships refer to their target by entity name, so a link may point to an entity declared
// further down, as BaseItem's does to Favorite. BaseItem itself comes before Document and
// SystemFile, which name it as their parent.
void declareDocumentsEntities(store::ManagedObjectModel& model) {
    using store::AttributeType;
    using store::DeleteRule;
    using store::EntityDescription;
    // The integer width follows the accessor's type: I32 for std::int32_t, I64 for std::int64_t.
    // File sizes and byte counts take I64 because a signed 32-bit value ends at 2,147,483,647, one
    // byte short of 2 GiB.
    constexpr auto S = AttributeType::String;
    constexpr auto D = AttributeType::Date;
    constexpr auto B = AttributeType::Boolean;
    constexpr auto I32 = AttributeType::Int32;
    constexpr auto I64 = AttributeType::Int64;

    // The item keeps its favourite for life; deleting the item leaves the
    // favourite as an orphan that the clean-up releases.
    model.addEntity(EntityDescription(BaseItem::kEntityName)
                        .abstract()
                        .withClass<BaseItem>()
                        .attribute("crUIID", S)
                        .indexed("crUIID")
                        .attribute("displayName", S)
                        .attribute("lastChange", D)
                        .attribute("connectionID", S)
                        .attribute("downloadedAt", D)
                        .attribute("downloadConfirmed", D)
                        .toOne("favorite", Favorite::kEntityName, "refEntity", DeleteRule::Nullify));

    // The link goes to BaseItem and not to Document, so a system file can have a favourite as
    // well. Deleting the favourite only empties the item's link. The favourite carries its own
    // indexed key, which still identifies it once refEntity is empty. That key is spelled crUUID
    // here but crUIID on the item, and a predicate has to use the spelling of the entity it
    // queries.
    model.addEntity(EntityDescription(Favorite::kEntityName)
                        .withClass<Favorite>()
                        .attribute("crUUID", S)
                        .indexed("crUUID")
                        .attribute("isFavorite", B)
                        .attribute("lastOpened", D)
                        .attribute("type", S)
                        .toOne("refEntity", BaseItem::kEntityName, "favorite", DeleteRule::Nullify));

    // Subfolders and documents are removed by the catalogue import itself,
    // so deleting a folder only detaches them.
    model.addEntity(EntityDescription(Folder::kEntityName)
                        .withClass<Folder>()
                        .attribute("folderID", S)
                        .indexed("folderID")
                        .attribute("folderName", S)
                        .attribute("folderMenuName", S)
                        .attribute("parentFolderID", S)
                        .attribute("parentCategoryID", S)
                        .attribute("documentGroup", B)
                        .attribute("indexDocument", S)
                        .attribute("showInMenu", B)
                        .attribute("noticesFolder", B)
                        .attribute("isNoticesSubfolder", B)
                        .attribute("memoFolder", S)
                        .attribute("needsDeletion", B)
                        .attribute("docBrowser", B)
                        .attribute("lastSyncDate", D)
                        .attribute("lastSyncStatus", S)
                        .toOne("parentFolder", Folder::kEntityName, "folder")
                        .toMany("folder", Folder::kEntityName, "parentFolder")
                        .toMany("documents", Document::kEntityName, "parentFolder")
                        .toOne("parentCategory", DocumentCategory::kEntityName, "folders"));

    // The other end of Folder's parentCategory. A folder also holds parentCategoryID as a plain
    // string, and nothing in the model ties the two together: changing the string does not move
    // the folder to another category, and changing the link does not update the string.
    model.addEntity(EntityDescription(DocumentCategory::kEntityName)
                        .withClass<DocumentCategory>()
                        .attribute("categoryID", S)
                        .indexed("categoryID")
                        .attribute("categoryName", S)
                        .toMany("folders", Folder::kEntityName, "parentCategory"));

    // A document owns its versions: they go with it.
    model.addEntity(EntityDescription(Document::kEntityName, BaseItem::kEntityName)
                        .withClass<Document>()
                        .attribute("fileID", S)
                        .indexed("fileID")
                        .attribute("fileName", S)
                        .attribute("folderID", S)
                        .attribute("appType", S)
                        .attribute("confirmationRequired", I32)
                        .attribute("confirmBy", D)
                        .attribute("isExportable", B)
                        .attribute("isSearchable", B)
                        .attribute("priority", I32)
                        .attribute("showInMenu", B)
                        .attribute("validityDate", D)
                        .attribute("expirationDate", D)
                        .attribute("indexDocument", S)
                        .attribute("transformType", S)
                        .attribute("transformStylesheet", S)
                        .attribute("tocDocument", S)
                        .attribute("tocStylesheet", S)
                        .attribute("showToc", B)
                        .attribute("openAt", S)
                        .attribute("viewMode", I32)
                        .attribute("cdnUri", S)
                        .attribute("fileSize", I64)
                        .attribute("isWiFiOnlySync", B)
                        .attribute("isDownloading", B)
                        .attribute("customDownloadOrder", I32)
                        .attribute("markedByUserAsOld", I32)
                        .attribute("needsUpdate", B)
                        .attribute("downloadedBytes_", I64)
                        .attribute("displayInNews", I32)
                        .attribute("displayInReports", I32)
                        .attribute("docBrowser", I32)
                        .attribute("needsConfirm", I32)
                        .attribute("isFavourite", I32)
                        .attribute("downloadOrder", I32)
                        .toOne("parentFolder", Folder::kEntityName, "documents")
                        .toMany("versions", DocumentVersion::kEntityName, "document", DeleteRule::Cascade)
                        .toOne("lastVersion", DocumentVersion::kEntityName));

    // Has no parent entity, so a version has no display name or favourite of its own and must
    // declare its crUIID itself. Both indexed attributes are lookup keys: the hash may be shared
    // by several versions, while crUIID is the identity. Whether a version is confirmed is not
    // stored; isConfirmed derives it from confirmationDate and localConfirmationDate, so a
    // predicate has to test those two.
    model.addEntity(EntityDescription(DocumentVersion::kEntityName)
                        .withClass<DocumentVersion>()
                        .attribute("version", S)
                        .attribute("revisionNumber", S)
                        .attribute("versionInfoText", S)
                        .attribute("modified", S)
                        .attribute("modifiedDate", D)
                        .attribute("fileHash", S)
                        .indexed("fileHash")
                        .attribute("fileGuid", S)
                        .attribute("fileName", S)
                        .attribute("fileSize", I64)
                        .attribute("isDownloaded", B)
                        .attribute("lastSyncDate", D)
                        .attribute("validityDate", D)
                        .attribute("expirationDate", D)
                        .attribute("confirmationDate", D)
                        .attribute("localConfirmationDate", D)
                        .attribute("confirmationPending", B)
                        .attribute("isConfirmationRequired", B)
                        .attribute("confirmationRequiredUntil", D)
                        .attribute("isIndexed", B)
                        .attribute("indexingStarted", I32)
                        .attribute("searchResult", S)
                        .attribute("crUIID", S)
                        .indexed("crUIID")
                        .attribute("watermarksAlreadyRemoved", B)
                        .attribute("htmlZipUtilityJSScriptName", S)
                        .attribute("htmlZipDayNightStylesheetPath", S)
                        .attribute("needsDeletion", B)
                        .attribute("lastSyncStatus", S)
                        .attribute("state", S)
                        .toOne("document", Document::kEntityName, "versions"));

    // Inherits the identity, display name and favourite link of the library item. Versions are
    // owned as a document's are: deleting a system file with three versions removes four objects.
    // lastVersion is a separate link to the same entity, so adding to systemFileVersions does not
    // move it.
    model.addEntity(EntityDescription(SystemFile::kEntityName, BaseItem::kEntityName)
                        .withClass<SystemFile>()
                        .attribute("name", S)
                        .attribute("typeID", S)
                        .attribute("typeName", S)
                        .toMany("systemFileVersions", SystemFileVersion::kEntityName, "systemFile", DeleteRule::Cascade)
                        .toOne("lastVersion", SystemFileVersion::kEntityName));

    // Separate from DocumentVersion: it describes a file and its dates, with no attributes for
    // confirmation, validity or indexing. It is no library item either, so crUIID is declared here
    // and not inherited. The systemFile link is the other end of the owning list above.
    model.addEntity(EntityDescription(SystemFileVersion::kEntityName)
                        .withClass<SystemFileVersion>()
                        .attribute("versionID", S)
                        .attribute("fileGuid", S)
                        .attribute("fileHash", S)
                        .attribute("fileModifiedAt", D)
                        .attribute("fileSize", I64)
                        .attribute("fileSourceMimeType", S)
                        .attribute("fileSourceFileName", S)
                        .attribute("crUIID", S)
                        .attribute("createdAt", D)
                        .toOne("systemFile", SystemFile::kEntityName, "systemFileVersions"));
}

} // namespace corvane
