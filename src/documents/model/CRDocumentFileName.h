#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The one rule for the name a document version's file has in the documents
// folder (and in the download folder on its way there): the file hash, then
// "." and the extension of the document's file name when it has one. Files
// already on devices carry these names, so an accepted name never changes.
// Both parts come from the server's catalogue, so a name that could leave
// the folder is refused (none) and the item fails: the hash must be 32
// hexadecimal digits (either case, kept as given) and the extension one
// plain path component (no "/", "\" or NUL, not "." or "..").
class CRDocumentFileName {
public:
    CRDocumentFileName() = delete;

    static std::optional<std::string> storedFileName(std::string_view fileHash, std::string_view extension);
};

} // namespace corvane
