/*
 * Declares the stored shape of the briefing data: for each entity its C++ class, its attributes
 * with their types, and its relationships with their inverses and delete rules. Ownership runs in
 * two trees. A Briefing cascades into its sections, their documents and favourites, and into its
 * EFF records; a BriefingDefinition cascades into its mapping groups, sections, files and topics.
 * The trees meet in links that own nothing, such as the one from BriefingSection to
 * ArincMappingSection, so deleting one side leaves the other stored. A separate conversion turns
 * an older stored value into the number that the current declaration expects.
 */
#include "briefings/model/BriefingsModel.h"

#include <cstdlib>

#include "briefings/model/ArincAircraft.h"
#include "briefings/model/ArincBaseDocument.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincFlight.h"
#include "briefings/model/ArincLegalSign.h"
#include "briefings/model/ArincM633Header.h"
#include "briefings/model/ArincM633SupplementaryHeader.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincMappingSectionFile.h"
#include "briefings/model/ArincMappingTopic.h"
#include "briefings/model/ArincParameter.h"
#include "briefings/model/ArincParameterFile.h"
#include "briefings/model/ArincSignature.h"
#include "briefings/model/ArincSimpleSign.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
#include "store/ManagedObjectModel.h"

namespace corvane {

// Always yields a number and reports no failure, so one odd record cannot stop a conversion. The
// result is held to the range of an Int32, the type declared for the sub-folder's `changed`,
// although it travels as a 64-bit value. For example, "12 pages" gives 12, " -3" gives -3 and
// "abc" gives 0.
store::Value transformStringNSNumber(const store::Value& value) {
    // A value that is a number already passes through, so running the step again on its own result
    // changes nothing.
    if (value.isNumber()) {
        return store::Value(std::int64_t(std::int32_t(value.asInt())));
    }
    // This check has to come before asString below, which is meant for text values; any other kind
    // counts as 0.
    if (value.kind() != store::Value::Kind::String) {
        return store::Value(0);
    }
    const std::string& text = value.asString();
    char* end = nullptr;
    // strtoll skips leading white space, accepts a sign and stops at the first character that is
    // not a decimal digit. Base 10 is fixed, so a leading zero does not switch to octal: "010"
    // reads as 10, not 8.
    long long n = std::strtoll(text.c_str(), &end, 10);
    // When no digits are found, strtoll leaves `end` at the start of the text, and the result is
    // 0. A number beyond 32 bits keeps its low 32 bits: "4294967297", which is 2^32 + 1, becomes
    // 1.
    return store::Value(end == text.c_str() ? 0 : std::int64_t(std::int32_t(n)));
}

// Relationships name their target entity and their inverse as text, so an entity can refer to one
// that is added further down, as Briefing does with BriefingSection. The compiler cannot check
// these names. When a relationship is renamed, change its inverse on the other entity in the same
// step, as with `sections` on Briefing and `briefing` on BriefingSection. An attribute's name or
// type is part of the stored format too: changing one calls for a step for existing stores, like
// transformStringNSNumber.
void declareBriefingsEntities(store::ManagedObjectModel& model) {
    using store::AttributeType;
    using store::EntityDescription;
    constexpr auto S = AttributeType::String;
    constexpr auto D = AttributeType::Date;
    constexpr auto B = AttributeType::Boolean;
    constexpr auto I32 = AttributeType::Int32;
    // Used for package sizes and downloaded byte counts, which may go beyond the 2,147,483,647
    // that an Int32 can hold.
    constexpr auto I64 = AttributeType::Int64;
    // Double precision, despite the short name; it serves the scroll position of a section and the
    // version number of the ARINC header.
    constexpr auto F = AttributeType::Double;
    // Cascade marks ownership: deleting the record that declares the relationship deletes the
    // records it points to as well.
    constexpr auto Cascade = store::DeleteRule::Cascade;
    // Nullify marks a plain link: deleting the record that declares it clears the inverse on the
    // other records and leaves them stored.
    constexpr auto Nullify = store::DeleteRule::Nullify;

    // A version owns its sections and its ARINC records; the description and
    // the definition are shared by versions and stay.
    model.addEntity(EntityDescription(Briefing::kEntityName).withClass<Briefing>()
                        .attribute("crID", S).indexed("crID")
                        .attribute("guid", S)
                        .attribute("displayName", S)
                        .attribute("flightID", S)
                        .attribute("scheduledTimeOfDeparture", D)
                        .attribute("creationDate", D)
                        .attribute("modificationDate", D)
                        .attribute("serverPath", S)
                        .attribute("packageSize", I64)
                        .attribute("packageHash", S)
                        .attribute("updateDate_", D)
                        .attribute("isActive_", B)
                        .attribute("downloadedBytes_", I64)
                        .attribute("localURL_", S)
                        .orderedToMany("sections", BriefingSection::kEntityName, "briefing", Cascade)
                        .toOne("arincEFF", ArincEFF::kEntityName, "briefing_", Cascade)
                        .attribute("state", S).indexed("state")
                        .toOne("briefingDescription", BriefingDescription::kEntityName, "briefings")
                        .attribute("receivedFrom_", S)
                        .attribute("origin_", S)
                        .toOne("briefingDefinition", BriefingDefinition::kEntityName, "briefings")
                        .attribute("briefingDefinitionId", S)
                        .attribute("revision", S)
                        .attribute("comment", S)
                        .attribute("stateChangeDate", D)
                        .attribute("isUUpdate", B)
                        .toOne("mergedBriefing", Briefing::kEntityName, "mergedFromBriefings")
                        .orderedToMany("mergedFromBriefings", Briefing::kEntityName, "mergedBriefing")
                        .attribute("serverStatus", S)
                        .attribute("releasedOn", D)
                        .attribute("dittoID", S)
                        .attribute("stateChangedByUser", S)
                        .attribute("downloadConfirmed", D)
                        .attribute("dittoOutOfSync", B)
                        .attribute("isTraining", B));

    // Groups the versions of one briefing. `currentBriefing` picks one of them but names no
    // inverse, so a Briefing has no relationship that tells whether it is the current one; that
    // has to be read from here. Deleting a description clears the link in its versions and leaves
    // them stored, so code that wants them gone must delete them itself.
    model.addEntity(EntityDescription(BriefingDescription::kEntityName).withClass<BriefingDescription>()
                        .attribute("crID", S).indexed("crID")
                        .attribute("sortOrder", I32)
                        .toMany("briefings", Briefing::kEntityName, "briefingDescription", Nullify)
                        .toOne("currentBriefing", Briefing::kEntityName)
                        .attribute("isHidden", B)
                        .attribute("isMaster", B)
                        .attribute("ofpWarningShown", B)
                        .attribute("masterUser", S)
                        .attribute("updatedDate", D));

    // A definition owns the groups of its mapping.
    model.addEntity(EntityDescription(BriefingDefinition::kEntityName).withClass<BriefingDefinition>()
                        .attribute("crID", S).indexed("crID")
                        .attribute("versionGuid", S)
                        .attribute("displayName", S)
                        .attribute("creationDate", D)
                        .attribute("modificationDate", D)
                        .attribute("serverPath", S)
                        .attribute("packageHash", S)
                        .attribute("packageSize", I64)
                        .attribute("downloadedBytes_", I64)
                        .attribute("localURL_", S)
                        .attribute("updateDate_", D)
                        .attribute("isHidden", B)
                        .attribute("isActive_", B)
                        .attribute("dittoID", S)
                        .orderedToMany("mappingGroups", ArincMappingGroup::kEntityName, "briefingDefinition_", Cascade)
                        .toMany("briefings", Briefing::kEntityName, "briefingDefinition", Nullify));

    // One section of one version. What the section is called and how it is mapped stays in the
    // shared ArincMappingSection, while the search result, scroll position and opened page are
    // kept here, separately for each version. Deleting the section deletes its documents but not
    // the mapping section.
    model.addEntity(EntityDescription(BriefingSection::kEntityName).withClass<BriefingSection>()
                        .toOne("briefing", Briefing::kEntityName, "sections")
                        .toOne("mappingSection", ArincMappingSection::kEntityName, "briefingSections")
                        .toMany("documents", BriefingDocument::kEntityName, "section", Cascade)
                        .attribute("searchResult", S)
                        .attribute("verticalScrollPosition", F)
                        .attribute("openedPage", I32));

    // Holds what is recorded about a document within a version, such as its note, its flags and
    // when it was last opened, apart from the ArincDocument that describes the document itself.
    // The favourites are owned through `briefingDocumentFavorites`. `documentFavorite` is a
    // further link to a single favourite, with no inverse and no cascade, so setting it alone does
    // not make that favourite part of the owned set.
    model.addEntity(EntityDescription(BriefingDocument::kEntityName).withClass<BriefingDocument>()
                        .attribute("crUIID", S).indexed("crUIID")
                        .toOne("arincDocument", ArincDocument::kEntityName, "briefingDocuments")
                        .toOne("section", BriefingSection::kEntityName, "documents")
                        .toOne("documentFavorite", BriefingDocumentFavorite::kEntityName)
                        .toMany("briefingDocumentFavorites", BriefingDocumentFavorite::kEntityName,
                                "briefingDocument", Cascade)
                        .attribute("lastOpenDate", D)
                        .attribute("modifiedDate", D)
                        .attribute("isDirty", B)
                        .attribute("isImportant", B)
                        .attribute("isFavorite", B)
                        .attribute("note", S)
                        .attribute("dittoID", S));

    // Lives as long as its BriefingDocument, which cascades into it. It has its own note and
    // `isFavorite` flag beside those of the document; the model keeps the two sets as separate
    // values and does not tie them together.
    model.addEntity(EntityDescription(BriefingDocumentFavorite::kEntityName).withClass<BriefingDocumentFavorite>()
                        .attribute("crUIID", S)
                        .attribute("name", S)
                        .attribute("displayName", S)
                        .attribute("isFavorite", B)
                        .attribute("note", S)
                        .toOne("briefingDocument", BriefingDocument::kEntityName, "briefingDocumentFavorites"));

    // ARINC 633 records: every record below the EFF belongs to it. Each keeps
    // in `unmodelledXml_` the attributes and child nodes of its element that
    // no field holds, so that writing the EFF back drops nothing.
    model.addEntity(EntityDescription(ArincEFF::kEntityName).withClass<ArincEFF>()
                        .attribute("unmodelledXml_", S)
                        .attribute("fullPackage", B)
                        .attribute("previousTimestamp", D)
                        .attribute("state", S)
                        .attribute("templateReference", S)
                        .toOne("briefing_", Briefing::kEntityName, "arincEFF")
                        .toOne("m633Header", ArincM633Header::kEntityName, "eff", Cascade)
                        .toOne("m633SupplementaryHeader", ArincM633SupplementaryHeader::kEntityName, "eff", Cascade)
                        .toOne("subFolder", ArincSubFolder::kEntityName, "eff", Cascade)
                        .toMany("subFolders_", ArincSubFolder::kEntityName, "eff_", Cascade));
    // The cascade is declared on the EFF's side. `eff` is just the way back and gives no delete
    // rule, so removing a header is not declared to remove the EFF. The records below follow the
    // same pattern.
    model.addEntity(EntityDescription(ArincM633Header::kEntityName).withClass<ArincM633Header>()
                        .attribute("unmodelledXml_", S)
                        .attribute("timestamp", D)
                        .attribute("versionNumber", F)
                        .toOne("eff", ArincEFF::kEntityName, "m633Header"));
    // Joins the flight and the aircraft to the EFF. Both are owned here, so deleting the EFF
    // removes them in two steps: EFF to this header, then header to flight and aircraft.
    model.addEntity(EntityDescription(ArincM633SupplementaryHeader::kEntityName).withClass<ArincM633SupplementaryHeader>()
                        .attribute("unmodelledXml_", S)
                        .toOne("flight", ArincFlight::kEntityName, "header", Cascade)
                        .toOne("aircraft", ArincAircraft::kEntityName, "header", Cascade)
                        .toOne("eff", ArincEFF::kEntityName, "m633SupplementaryHeader"));
    // `scheduledTimeOfDeparture` also exists on Briefing. These are two stored values, and nothing
    // in the model keeps them equal.
    model.addEntity(EntityDescription(ArincFlight::kEntityName).withClass<ArincFlight>()
                        .attribute("unmodelledXml_", S)
                        .attribute("flightOriginDate", D)
                        .attribute("scheduledTimeOfDeparture", D)
                        .attribute("nestedXml_", S)
                        .toOne("header", ArincM633SupplementaryHeader::kEntityName, "flight"));
    // Reached from a Briefing through arincEFF, m633SupplementaryHeader and aircraft; any of these
    // links may be empty, so check each one on the way.
    model.addEntity(EntityDescription(ArincAircraft::kEntityName).withClass<ArincAircraft>()
                        .attribute("unmodelledXml_", S)
                        .attribute("aircraftRegistration", S)
                        .attribute("nestedXml_", S)
                        .toOne("header", ArincM633SupplementaryHeader::kEntityName, "aircraft"));
    // Folders nest: `subFolders` cascades and `parentFolder` leads back, so deleting a folder
    // takes its whole subtree and the documents in it. Two separate links lead up to the EFF:
    // `eff` pairs with its single `subFolder`, `eff_` with its set `subFolders_`. Documents,
    // topics and nested folders are kept in order, while the EFF's own set is unordered. `changed`
    // is a number here; older stores held it as text, which transformStringNSNumber converts.
    model.addEntity(EntityDescription(ArincSubFolder::kEntityName).withClass<ArincSubFolder>()
                        .attribute("unmodelledXml_", S)
                        .attribute("title", S)
                        .attribute("changed", I32)
                        .attribute("activeDocument", S)
                        .attribute("mandatory", B)
                        .attribute("constraint", S)
                        .attribute("documentActivatable", B)
                        .attribute("resetContraint", I32)
                        .attribute("resetReadStatus", I32)
                        .attribute("transferPending", B)
                        .orderedToMany("documents", ArincDocument::kEntityName, "subFolder", Cascade)
                        .orderedToMany("topics", ArincTopic::kEntityName)
                        .orderedToMany("subFolders", ArincSubFolder::kEntityName, "parentFolder", Cascade)
                        .toOne("parentFolder", ArincSubFolder::kEntityName, "subFolders")
                        .toOne("eff", ArincEFF::kEntityName, "subFolder")
                        .toOne("eff_", ArincEFF::kEntityName, "subFolders_"));
    // The part shared by full documents and by the comment documents attached to them. Parameters,
    // parameter file and signatures point back to this entity and not to ArincDocument, so they
    // can belong to either kind. `topic` names no inverse and no cascade: the document refers to a
    // topic without owning it.
    model.addEntity(EntityDescription(ArincBaseDocument::kEntityName).withClass<ArincBaseDocument>()
                        .attribute("unmodelledXml_", S)
                        .attribute("id", S)
                        .attribute("type", S)
                        .attribute("file", S)
                        .toOne("topic", ArincTopic::kEntityName)
                        .toMany("parameters", ArincParameter::kEntityName, "document", Cascade)
                        .toOne("parameterFile", ArincParameterFile::kEntityName, "document", Cascade)
                        .toMany("signatures", ArincSignature::kEntityName, "document", Cascade));
    // The second name makes ArincBaseDocument the parent entity, so `id`, `type`, `file`,
    // `unmodelledXml_` and the owned records come from there and are not declared again. `changed`
    // is text here, unlike the number of the same name on ArincSubFolder. For `commentDocuments`
    // the empty braces stand in the place of the inverse, so that the cascade can follow: comment
    // documents are deleted with the document but hold no link back. The BriefingDocuments that
    // refer to it outlive it, with `arincDocument` cleared.
    model.addEntity(EntityDescription(ArincDocument::kEntityName, ArincBaseDocument::kEntityName)
                        .withClass<ArincDocument>()
                        .attribute("title", S)
                        .attribute("application", S)
                        .attribute("constraint", S)
                        .attribute("status", S)
                        .attribute("changed", S)
                        .attribute("authorProfile", S)
                        .attribute("authorName", S)
                        .attribute("displayModel", S)
                        .attribute("priority", I32)
                        .attribute("mandatory", B)
                        .attribute("captainOnly", B)
                        .attribute("preliminary", B)
                        .attribute("transferPending", B)
                        .attribute("originalDateTime", D)
                        .attribute("updateDateTime", D)
                        .attribute("expectedUpdateAt", D)
                        .attribute("timeToLive", D)
                        .attribute("fileModificationDate_", D)
                        .attribute("syncModificationDate", D)
                        .attribute("dittoID", S)
                        .toOne("subFolder", ArincSubFolder::kEntityName, "documents")
                        .toMany("commentDocuments", ArincBaseDocument::kEntityName, {}, Cascade)
                        .toMany("briefingDocuments", BriefingDocument::kEntityName, "arincDocument", Nullify));
    // Has no relationship of its own, although folders and documents point to it. From a topic
    // alone there is no way to find who uses it, and no delete rule in this model removes it
    // together with them.
    model.addEntity(EntityDescription(ArincTopic::kEntityName).withClass<ArincTopic>()
                        .attribute("unmodelledXml_", S)
                        .attribute("name", S)
                        .attribute("text_", S));
    // Key and value are both text, so a parameter that holds a number or a date has to be
    // converted by whoever reads it. The set on the document is unordered.
    model.addEntity(EntityDescription(ArincParameter::kEntityName).withClass<ArincParameter>()
                        .attribute("unmodelledXml_", S)
                        .attribute("key", S)
                        .attribute("value", S)
                        .toOne("document", ArincBaseDocument::kEntityName, "parameters"));
    // A document has at most one of these, in contrast to the set of single parameters, and both
    // may be present side by side.
    model.addEntity(EntityDescription(ArincParameterFile::kEntityName).withClass<ArincParameterFile>()
                        .attribute("unmodelledXml_", S)
                        .attribute("file", S)
                        .toOne("document", ArincBaseDocument::kEntityName, "parameterFile"));
    // The digest is not kept here but in the legal or the simple sign below. Both links may be
    // empty, and the model has no rule that only one of them is set, so code must test each before
    // use.
    model.addEntity(EntityDescription(ArincSignature::kEntityName).withClass<ArincSignature>()
                        .attribute("unmodelledXml_", S)
                        .attribute("timestamp", D)
                        .attribute("type", S)
                        .toOne("document", ArincBaseDocument::kEntityName, "signatures")
                        .toOne("legalSign", ArincLegalSign::kEntityName, "signature", Cascade)
                        .toOne("simpleSign", ArincSimpleSign::kEntityName, "signature", Cascade));
    // Owned by its signature and deleted with it; certificate and digest are stored as text, just
    // as `digest` is in the simple sign.
    model.addEntity(EntityDescription(ArincLegalSign::kEntityName).withClass<ArincLegalSign>()
                        .attribute("unmodelledXml_", S)
                        .attribute("cert", S)
                        .attribute("digest", S)
                        .toOne("signature", ArincSignature::kEntityName, "legalSign"));
    // Carries a user ID where the legal sign carries a certificate; otherwise it is owned and
    // deleted in the same way.
    model.addEntity(EntityDescription(ArincSimpleSign::kEntityName).withClass<ArincSimpleSign>()
                        .attribute("unmodelledXml_", S)
                        .attribute("digest", S)
                        .attribute("userID", S)
                        .toOne("signature", ArincSignature::kEntityName, "simpleSign"));

    // The mapping of a briefing definition.
    model.addEntity(EntityDescription(ArincMappingGroup::kEntityName).withClass<ArincMappingGroup>()
                        .attribute("groupID", I32)
                        .attribute("name", S)
                        .orderedToMany("sections", ArincMappingSection::kEntityName, "group", Cascade)
                        .toOne("briefingDefinition_", BriefingDefinition::kEntityName, "mappingGroups"));
    // Belongs to the definition and is shared by the sections of all versions that use it. Nullify
    // on `briefingSections` lets those sections outlive the mapping: after the definition is
    // deleted their `mappingSection` is empty, and readers must expect that. Files and topics are
    // ordered and are deleted with the section.
    model.addEntity(EntityDescription(ArincMappingSection::kEntityName).withClass<ArincMappingSection>()
                        .attribute("sectionID", I32)
                        .attribute("name", S)
                        .attribute("filename", S)
                        .attribute("type", S)
                        .attribute("crViewer", S)
                        .orderedToMany("files", ArincMappingSectionFile::kEntityName, "section", Cascade)
                        .orderedToMany("topics", ArincMappingTopic::kEntityName, "section", Cascade)
                        .toOne("group", ArincMappingGroup::kEntityName, "sections")
                        .toMany("briefingSections", BriefingSection::kEntityName, "mappingSection", Nullify));
    // Just a name and a type within the mapping; no relationship leads from here to an
    // ArincDocument, so any match between them has to be made by value.
    model.addEntity(EntityDescription(ArincMappingSectionFile::kEntityName).withClass<ArincMappingSectionFile>()
                        .attribute("name", S)
                        .attribute("type", S)
                        .toOne("section", ArincMappingSection::kEntityName, "files"));
    // A different entity from ArincTopic: this one belongs to a definition's mapping, the other to
    // the records of a received EFF.
    model.addEntity(EntityDescription(ArincMappingTopic::kEntityName).withClass<ArincMappingTopic>()
                        .attribute("name", S)
                        .toOne("section", ArincMappingSection::kEntityName, "topics"));
}

} // namespace corvane
