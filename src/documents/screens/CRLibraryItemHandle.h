#pragma once

#include <memory>

#include "app/ui/CRFavoritesItem.h"
#include "store/ObjectID.h"

namespace store {
class ManagedObject;
class ManagedObjectContext;
}

namespace corvane {

class BaseItem;
class Document;
class DocumentVersion;

// A library item (a document, or a version's document) as the shared list
// cells and menus see it. It holds the item by identity, so that a menu
// opened on an item that a synchronisation deletes meanwhile finds nothing
// instead of a freed object.
class CRLibraryItemHandle : public CRFavoritesItem {
public:
    CRLibraryItemHandle(const std::shared_ptr<store::ManagedObjectContext>& context, const BaseItem& item);
    CRLibraryItemHandle(const std::shared_ptr<store::ManagedObjectContext>& context, const DocumentVersion& version);

    // The item, or null when it (or its context) is gone.
    BaseItem* item() const;
    Document* document() const;
    DocumentVersion* version() const;

    bool isFavorite() const override;
    base::Result<void> setFavoriteMark(bool mark, base::Date lastChange) override;

private:
    store::ManagedObject* object(const std::optional<store::ObjectID>& id) const;

    std::weak_ptr<store::ManagedObjectContext> m_context;
    std::optional<store::ObjectID> m_itemID;
    std::optional<store::ObjectID> m_versionID;
};

} // namespace corvane
