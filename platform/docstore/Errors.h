#pragma once

#include <string>

#include "base/Error.h"

namespace docstore {

inline constexpr const char* kErrorDomain = "DocStoreErrorDomain";

enum class ErrorCode : long {
    BadStatement = 1,  // text that is not one of the statement shapes
    BadArgument = 2,   // a named argument missing or of the wrong kind
    BadCollection = 3, // a collection name outside the allowed pattern
    BadDocument = 4,   // a document or value over the limits or malformed
    Storage = 5,       // SQLite or the file system failed
    BadMessage = 6,    // a peer's message that cannot be decoded
    NotFound = 7,      // an attachment nobody has
    Closed = 8,        // the store is closed or sync is not running
};

inline base::Error makeError(ErrorCode code, std::string reason) {
    return base::Error(kErrorDomain, long(code), {}, std::move(reason));
}

} // namespace docstore
