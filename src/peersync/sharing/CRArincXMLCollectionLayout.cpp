/*
 * Translates between form field names and document field names, and composes document ids from an
 * ARINC document and its briefing. Both id methods go through joinedId and differ in whether a
 * missing topic name or file is accepted.
 */
#include "peersync/sharing/CRArincXMLCollectionLayout.h"

#include <array>

#include "base/Base64.h"
#include "base/TextEncoding.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"

namespace corvane {

// An exact, case-sensitive comparison. A new fixed field has to be added to this array too, or it
// will be taken for a form field.
bool CRArincXMLCollectionLayout::isReservedField(std::string_view field) {
    static constexpr std::array<std::string_view, 5> kReserved = {kIdField, kBriefingDittoIDField, kFileNameField,
                                                                  kTemplateFileNameField, kDittoIDField};
    for (std::string_view reserved : kReserved) {
        if (field == reserved) return true;
    }
    return false;
}

// "A" becomes "QQ==" and "QNH" becomes "UU5I".
std::string CRArincXMLCollectionLayout::encodeFormFieldName(std::string_view formFieldName) {
    return base::Base64::encode(formFieldName);
}

std::optional<std::string> CRArincXMLCollectionLayout::decodeFormFieldName(std::string_view field) {
    std::optional<base::Data> bytes = base::Base64::decode(field);
    // An empty result is refused as well, so a decoded name has at least one byte.
    if (!bytes || bytes->empty()) return std::nullopt;
    std::string name(bytes->begin(), bytes->end());
    // Base64 can carry arbitrary bytes, so decoding alone does not prove that the field holds
    // text.
    if (!base::TextEncoding::isValidUtf8(name)) return std::nullopt;
    return name;
}

namespace {

// Id "d1", path "/b/7", topic "WX" and file "a.xml" give "d1/b/7WXa.xml". Without the file the
// result is "d1/b/7WX", or none if allParts is set.
std::optional<std::string> joinedId(const ArincDocument& document, const Briefing& briefing, bool allParts) {
    std::optional<std::string> id = document.id();
    std::optional<std::string> serverPath = briefing.serverPath();
    ArincTopic* topic = document.topic();
    // The topic pointer must be tested before its name is read below.
    if (!id || !serverPath || topic == nullptr) return std::nullopt;
    std::optional<std::string> topicName = topic->name();
    std::optional<std::string> file = document.file();
    if (allParts && (!topicName || !file)) return std::nullopt;
    return *id + *serverPath + topicName.value_or("") + file.value_or("");
}

} // namespace

std::optional<std::string> CRArincXMLCollectionLayout::documentId(const ArincDocument& document,
                                                                  const Briefing& briefing) {
    return joinedId(document, briefing, false);
}

std::optional<std::string> CRArincXMLCollectionLayout::documentIdWithAllParts(const ArincDocument& document,
                                                                              const Briefing& briefing) {
    return joinedId(document, briefing, true);
}

} // namespace corvane
