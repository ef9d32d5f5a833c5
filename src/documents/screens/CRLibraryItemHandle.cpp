/*
 * Remembers a library item by object id and a weak reference to its context, and looks the object
 * up afresh on each access. The typed accessors all go through object(), so an item that is
 * deleted, or whose context is gone, reads as null. The favourite calls build on item() and turn
 * that null into false or an error.
 */
#include "documents/screens/CRLibraryItemHandle.h"

#include "documents/model/BaseItem.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

CRLibraryItemHandle::CRLibraryItemHandle(const std::shared_ptr<store::ManagedObjectContext>& context,
                                         const BaseItem& item)
    : m_context(context), m_itemID(item.objectID()) {}

CRLibraryItemHandle::CRLibraryItemHandle(const std::shared_ptr<store::ManagedObjectContext>& context,
                                         const DocumentVersion& version)
    : m_context(context), m_versionID(version.objectID()) {
    // A version without a document leaves the item id empty: item() and document() then give null,
    // while version() can still resolve.
    if (auto* document = version.document()) m_itemID = document->objectID();
}

store::ManagedObject* CRLibraryItemHandle::object(const std::optional<store::ObjectID>& id) const {
    auto context = m_context.lock();
    if (!context || !id) return nullptr;
    auto found = context->existingObjectWithID(*id);
    // A failed lookup, an empty result and an object already marked deleted all count as absent.
    if (!found || !*found || (*found)->isDeleted()) return nullptr;
    return *found;
}

BaseItem* CRLibraryItemHandle::item() const { return dynamic_cast<BaseItem*>(object(m_itemID)); }
Document* CRLibraryItemHandle::document() const { return dynamic_cast<Document*>(object(m_itemID)); }
DocumentVersion* CRLibraryItemHandle::version() const { return dynamic_cast<DocumentVersion*>(object(m_versionID)); }

bool CRLibraryItemHandle::isFavorite() const {
    auto* base = item();
    auto* favorite = base ? base->favorite() : nullptr;
    return favorite && favorite->isFavorite().value_or(false);
}

base::Result<void> CRLibraryItemHandle::setFavoriteMark(bool mark, base::Date lastChange) {
    auto* base = item();
    if (!base) return base::Error("CorvaneDomain", -1, "The item is no longer in the library.");
    // Reuses an existing record, so marking twice doesn't insert a second one.
    auto* favorite = base->favorite() ? base->favorite() : base->insertFavorite();
    if (!favorite) return base::Error("CorvaneDomain", -1, "The item has no favourite record.");
    favorite->setIsFavorite(mark);
    base->setLastChange(lastChange);
    auto* context = base->managedObjectContext();
    // Saves everything pending in the context, not just this mark.
    if (context && context->hasChanges()) return context->save();
    return {};
}

} // namespace corvane
