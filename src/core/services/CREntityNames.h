#pragma once

namespace corvane {

// The names of the entities of the model "datastoreModel", kept once in the
// core: the entity classes live in the folders of the subsystems that own
// them, while a library that knows several subsystems' entities only by name
// (the full-text index, which finds an entry's object by its entity) names
// them without linking their models. Each entity class takes its kEntityName
// from here.
struct CREntityNames {
    // Documents library
    static constexpr const char* kBaseItem = "BaseItem";
    static constexpr const char* kDocument = "Document";
    static constexpr const char* kDocumentCategory = "DocumentCategory";
    static constexpr const char* kDocumentVersion = "DocumentVersion";
    static constexpr const char* kFavorite = "Favorite";
    static constexpr const char* kFolder = "Folder";
    static constexpr const char* kSystemFile = "SystemFile";
    static constexpr const char* kSystemFileVersion = "SystemFileVersion";
    // Briefings
    static constexpr const char* kArincAircraft = "ArincAircraft";
    static constexpr const char* kArincBaseDocument = "ArincBaseDocument";
    static constexpr const char* kArincDocument = "ArincDocument";
    static constexpr const char* kArincEFF = "ArincEFF";
    static constexpr const char* kArincFlight = "ArincFlight";
    static constexpr const char* kArincLegalSign = "ArincLegalSign";
    static constexpr const char* kArincM633Header = "ArincM633Header";
    static constexpr const char* kArincM633SupplementaryHeader = "ArincM633SupplementaryHeader";
    static constexpr const char* kArincMappingGroup = "ArincMappingGroup";
    static constexpr const char* kArincMappingSection = "ArincMappingSection";
    static constexpr const char* kArincMappingSectionFile = "ArincMappingSectionFile";
    static constexpr const char* kArincMappingTopic = "ArincMappingTopic";
    static constexpr const char* kArincParameter = "ArincParameter";
    static constexpr const char* kArincParameterFile = "ArincParameterFile";
    static constexpr const char* kArincSignature = "ArincSignature";
    static constexpr const char* kArincSimpleSign = "ArincSimpleSign";
    static constexpr const char* kArincSubFolder = "ArincSubFolder";
    static constexpr const char* kArincTopic = "ArincTopic";
    static constexpr const char* kBriefing = "Briefing";
    static constexpr const char* kBriefingDefinition = "BriefingDefinition";
    static constexpr const char* kBriefingDescription = "BriefingDescription";
    static constexpr const char* kBriefingDocument = "BriefingDocument";
    static constexpr const char* kBriefingDocumentFavorite = "BriefingDocumentFavorite";
    static constexpr const char* kBriefingSection = "BriefingSection";
    // eForms
    static constexpr const char* kEReport = "EReport";
    // News and messages
    static constexpr const char* kCRNews = "CRNews";
    static constexpr const char* kCRNewsVersion = "CRNewsVersion";
    static constexpr const char* kMessage = "Message";
    static constexpr const char* kMessageAttachment = "MessageAttachment";
    // Weblinks
    static constexpr const char* kDeploymentItem = "DeploymentItem";
    static constexpr const char* kLinkListItem = "LinkListItem";
};

} // namespace corvane
