/*
 * Wraps the document menu's action handling so that an existing favourite record carries this
 * handler's type. The type is written before and after the inherited action, and the context is
 * saved only when it has changes.
 */
#include "documents/screens/CRContextMenuFolderModuleHandler.h"

#include "documents/model/Document.h"
#include "documents/model/Favorite.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

CRContextMenuFolderModuleHandler::CRContextMenuFolderModuleHandler(CRDocumentScreenServices services,
                                                                   std::string favoriteType)
    : CRContextMenuDocumentHandler(std::move(services)), m_favoriteType(std::move(favoriteType)) {}

void CRContextMenuFolderModuleHandler::handleAction(const std::string& identifier) {
    fileFavoriteUnderType();
    CRContextMenuDocumentHandler::handleAction(identifier);
    // "Add to favorites" may have made the record just now.
    fileFavoriteUnderType();
}

void CRContextMenuFolderModuleHandler::fileFavoriteUnderType() {
    Document* document = menuDocument();
    Favorite* favorite = document ? document->favorite() : nullptr;
    // Stopping at a matching type means the second pass writes nothing unless the action created
    // or retyped the record.
    if (!favorite || favorite->type() == m_favoriteType) return;
    favorite->setType(m_favoriteType);
    auto* context = favorite->managedObjectContext();
    if (!context || !context->hasChanges()) return;
    // A failed save is logged and the action still goes ahead.
    if (auto saved = context->save(); !saved)
        LOG_ERROR("the favourite's type could not be saved: %@", saved.error().localizedDescription());
}

} // namespace corvane
