/*
 * Linear searches through a book's metadata lists that return a copy of the first hit, so a result
 * outlives later changes to the lists.
 */
#include "reader/book/QBMetadata.h"

namespace corvane {

std::optional<Identifier> QBMetadata::findIdentifierById(std::string_view id) const {
    for (const Identifier& identifier : identifiers) {
        if (identifier.id && *identifier.id == id) return identifier;
    }
    return std::nullopt;
}

std::optional<Meta> QBMetadata::findMetaByName(std::string_view name) const {
    for (const Meta& meta : metaAttributes) {
        if (meta.name && *meta.name == name) return meta;
    }
    return std::nullopt;
}

} // namespace corvane
