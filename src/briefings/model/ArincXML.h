#pragma once

#include <filesystem>
#include <string>

#include "base/Result.h"
#include "base/XMLElement.h"

namespace store { class ManagedObjectContext; }

namespace corvane {

class ArincDocument;
class ArincEFF;

// Reads an ARINC 633 EFF document into records and writes records back as
// one. Everything of the document that no record field holds (attributes,
// child elements and text of any element the records stand for) is kept
// with the record and written back, so a read and a write lose no data.
namespace arincxml {

// The namespace the EFF document's elements are in; the writer declares it
// as the root's default namespace.
inline constexpr const char* kNamespace = "http://aeec.aviation-ia.net/633";
inline constexpr const char* kRootName = "EFUSUB";
// Sub-folders nested deeper than this refuse the document.
inline constexpr int kMaxFolderDepth = 64;
// A larger eff.xml is refused before it is parsed.
inline constexpr std::uintmax_t kMaxFileBytes = 64ull * 1024 * 1024;

// Inserts the records of the document's first EFUSUB element into
// `context`; none (and nothing inserted) when the bytes are not a readable
// document or it nests too deep.
ArincEFF* readEFF(std::string_view xml, store::ManagedObjectContext& context);
ArincEFF* readEFFFile(const std::filesystem::path& path, store::ManagedObjectContext& context);
// Inserts the records of an EFUSUB element (a null element gives an EFF
// with empty header, flight, aircraft and root folder).
ArincEFF* insertEFF(const base::XMLElement& element, store::ManagedObjectContext& context);

// Fills `target` (an element the caller named) with one document's
// attributes and children as eff.xml holds them.
void writeDocumentElement(const ArincDocument& document, base::XMLElement target);

// The whole document: declaration, a line feed, then the root unindented.
std::string writeEFF(const ArincEFF& eff);
base::Result<void> writeEFFFile(const ArincEFF& eff, const std::filesystem::path& path);

} // namespace arincxml
} // namespace corvane
