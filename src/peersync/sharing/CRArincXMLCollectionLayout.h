#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class ArincDocument;
class Briefing;

// The layout of the collection "CorvaneArincDocumentsXML": one document per
// XML ARINC document of a briefing version, holding the form values a crew
// entered into it. Besides "_id" and the four fields named here, every field
// is one form field; its name is the Base64 text (standard alphabet, "="
// padding, no line breaks) of the form field's UTF-8 name, so that any form
// field name is a valid document field name.
struct CRArincXMLCollectionLayout {
    static constexpr const char* kCollectionName = "CorvaneArincDocumentsXML";
    static constexpr const char* kIdField = "_id";
    static constexpr const char* kBriefingDittoIDField = "briefingDittoID";
    static constexpr const char* kFileNameField = "fileName";
    static constexpr const char* kTemplateFileNameField = "templateFileName";
    // Reserved: never a form field, whatever a peer puts there.
    static constexpr const char* kDittoIDField = "dittoID";

    // Whether the field is one of the five above rather than a form field.
    static bool isReservedField(std::string_view field);

    // The document field of a form field, and back; the name of a field that
    // is not canonical Base64 of non-empty UTF-8 text is none.
    static std::string encodeFormFieldName(std::string_view formFieldName);
    static std::optional<std::string> decodeFormFieldName(std::string_view field);

    // The document id: the ARINC document's id, the briefing's server path,
    // the topic's name and the document's file, joined without separators.
    // A topic without a name and a document without a file count as empty;
    // without an id, a topic or a server path there is no id.
    static std::optional<std::string> documentId(const ArincDocument& document, const Briefing& briefing);
    // The same, but every one of the four parts must be there: what carrying
    // entered values from one version to the next needs, so that documents
    // that only share missing parts are never matched.
    static std::optional<std::string> documentIdWithAllParts(const ArincDocument& document, const Briefing& briefing);
};

} // namespace corvane
