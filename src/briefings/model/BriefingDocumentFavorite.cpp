/*
 * Converts a favourite between its stored record and a FavoriteAnchor element, and tells the
 * whole-document favourite from an anchor inside the document. Missing texts are written as empty
 * attributes and empty attributes are read back as missing, so the unnamed whole-document
 * favourite stays unnamed after a write and a read. The random identifier given on insert is not
 * part of the XML.
 */
#include "briefings/model/BriefingDocumentFavorite.h"

#include <cctype>

#include "base/AsciiCase.h"
#include "base/UUID.h"
#include "briefings/model/BriefingDocument.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

std::optional<std::string> nonEmptyAttribute(const base::XMLElement& element, const char* name) {
    auto value = element.attribute(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

bool isTrueText(const std::optional<std::string>& text) {
    return text && base::asciiEqualsIgnoringCase(*text, "true");
}

} // namespace

void BriefingDocumentFavorite::awakeFromInsert() {
    setCrUIID(base::UUID::random().uuidString());
}

BriefingDocumentFavorite* BriefingDocumentFavorite::insertNewObjectInContext(store::ManagedObjectContext& context) {
    return context.insertNewObject<BriefingDocumentFavorite>(kEntityName);
}

bool BriefingDocumentFavorite::isDocumentFavorite() const {
    auto* document = briefingDocument();
    // Identity decides here, not the missing name: the owning document must point back to this
    // very record, so a favourite without a document answers false.
    return document && document->documentFavorite() == this;
}

base::XMLElement BriefingDocumentFavorite::xmlElement(base::XMLElement parent) const {
    auto element = parent.addChild("FavoriteAnchor");
    element.addAttribute("id", name().value_or(""));
    element.addAttribute("displayName", displayName().value_or(""));
    element.addAttribute("isFavorite", isFavorite().value_or(false) ? "true" : "false");
    element.addAttribute("note", note().value_or(""));
    return element;
}

void BriefingDocumentFavorite::updateWithXMLElement(const base::XMLElement& element) {
    setName(nonEmptyAttribute(element, "id"));
    setDisplayName(nonEmptyAttribute(element, "displayName"));
    setNote(nonEmptyAttribute(element, "note"));
    // Anything other than "true" in some letter case, an absent attribute included, sets the flag
    // to false.
    setIsFavorite(isTrueText(element.attribute("isFavorite")));
}

} // namespace corvane
