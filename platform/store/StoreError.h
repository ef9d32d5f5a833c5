#pragma once

#include <string>

#include "base/Error.h"

namespace store {

inline constexpr const char* kStoreErrorDomain = "StoreErrorDomain";

enum StoreErrorCode : long {
    kErrorModel = 134000,          // the model is inconsistent
    kErrorPredicateSyntax = 134010, // a predicate format cannot be parsed
    kErrorUnknownKey = 134011,     // a key path names no attribute or relationship
    kErrorFetch = 134020,
    kErrorValidation = 1550,
    kErrorDeleteDenied = 1600,     // a deny rule kept an object from deletion
    kErrorSQLite = 134030,
    kErrorStoreOpen = 134080,
    kErrorIncompatibleStore = 134100,
    kErrorMigration = 134110,
    kErrorWrongQueue = 134120,
    kErrorObjectNotFound = 133000,
    kErrorReadOnly = 134130,
};

inline base::Error storeError(long code, std::string description, std::string reason = {}) {
    return base::Error(kStoreErrorDomain, code, std::move(description), std::move(reason));
}

} // namespace store
