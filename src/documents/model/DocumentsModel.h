#pragma once

namespace store {
class ManagedObjectModel;
}

namespace corvane {

// Declares the library's entities (BaseItem, Favorite, Folder,
// DocumentCategory, Document, DocumentVersion, SystemFile,
// SystemFileVersion) in the model.
void declareDocumentsEntities(store::ManagedObjectModel& model);

} // namespace corvane
