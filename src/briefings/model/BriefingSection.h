#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/XMLElement.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace store { class ManagedObjectContext; }

namespace corvane {

class CRContainerPaths;
class ArincDocument;
class ArincMappingSection;
class Briefing;
class BriefingDefinition;
class BriefingDocument;

// A section of a briefing version, built from a mapping section: the
// documents whose topics the mapping's masks cover, turned on demand into
// one file for the viewer (an XML file rendered by the mapping's style
// sheet, or a PDF file).
class BriefingSection : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kBriefingSection;

    STORE_ATTRIBUTE(std::string, searchResult, setSearchResult)
    STORE_ATTRIBUTE(double, verticalScrollPosition, setVerticalScrollPosition)
    STORE_ATTRIBUTE(std::int32_t, openedPage, setOpenedPage)
    CORVANE_TO_ONE(Briefing, briefing, setBriefing)
    CORVANE_TO_ONE(ArincMappingSection, mappingSection, setMappingSection)
    CORVANE_TO_MANY(BriefingDocument, documents)

    // Texts written into a text section in place of a document's text.
    static constexpr const char* kReadErrorFormat = "Error occured while reading file %@. Error: %@";
    static constexpr const char* kWrongTypeFormat = "Error occured while reading file %@. Wrong mime type, %@ instead of %@";
    // A document file larger than this is not read into a text section.
    static constexpr std::uintmax_t kMaxTextFileBytes = 32ull * 1024 * 1024;
    // A style sheet larger than this is left as it is.
    static constexpr std::uintmax_t kMaxStyleSheetBytes = 8ull * 1024 * 1024;

    static BriefingSection* insertNewObjectInContext(store::ManagedObjectContext& context);
    // A new section of the mapping section with one new briefing document per
    // ARINC document.
    static BriefingSection* insertNewObjectWithMappingSectionArincDocumentsInContext(
        ArincMappingSection* mappingSection, const std::vector<ArincDocument*>& arincDocuments,
        store::ManagedObjectContext& context);

    // ---- what the briefing screens treat alike for briefings, sections and documents ----
    std::string documentTitle() const;
    std::string displayTitle() const;
    std::optional<std::string> briefingFolder(const CRContainerPaths& paths) const;
    // The mapping section's file name with "xml" or "pdf" by its type; none
    // for a type outside the table or a name that is not one plain file name.
    std::optional<std::string> documentFile() const;
    std::optional<std::string> documentType() const;
    std::optional<std::string> viewerType() const;
    std::optional<std::string> topicName() const;

    // The section file in `folder` (the briefing's temporary folder): XML
    // files are rebuilt on every call, PDF files only when missing. None when
    // no file could be made (no known type, no style sheet, a failed write).
    std::optional<std::string> createFileInWorkingFolder(const CRContainerPaths& paths, const std::string& folder);
    // The section file rendered by its style sheet into "<file name>.html"
    // beside it: no network, no DTD, no entity substitution, and the style
    // sheet reads and writes no other file. None when it cannot be made.
    std::optional<std::string> createHTMLFileInWorkingFolder(const CRContainerPaths& paths, const std::string& folder);

    // Documents grouped by the mapping's topics: for each mapping topic in
    // order, the documents (sorted by ARINC title) whose topic the mask
    // matches; topics without documents are left out.
    static void topicNamesAndTopicDocumentsDictionaryFromDocumentsWithMapping(
        std::vector<std::string>& names, std::map<std::string, std::vector<BriefingDocument*>>& documentsByTopic,
        const std::vector<BriefingDocument*>& documents, const ArincMappingSection& mapping);
    // The section XML of an XML section (no document file is read) and of a
    // text section (each document's text inside its "Document" element).
    static std::optional<std::string> createXMLFileInWorkingFolderFromXmlDocumentsWithMapping(
        const std::string& fileName, const std::string& folder, const std::vector<BriefingDocument*>& documents,
        const ArincMappingSection& mapping);
    static std::optional<std::string> createXMLFileInWorkingFolderFromDocumentsWithMapping(
        const std::string& fileName, const std::string& folder, const std::vector<BriefingDocument*>& documents,
        const ArincMappingSection& mapping);
    // Writes `root` as the section file with the style sheet's processing
    // instruction, and adds the app's includes to the style sheet. None
    // without a style sheet or when the write fails.
    static std::optional<std::string> createEnrichtedXmlFileInWorkingFolderFromMappingSectionWithXmlElement(
        const std::string& fileName, const std::string& folder, const ArincMappingSection& mapping,
        const base::XMLElement& root);
    // One document's file with the style sheet's processing instruction, for
    // sections of no known type.
    std::optional<std::string> createTemplateFileInWorkingFolder(const CRContainerPaths& paths,
                                                                 const std::string& fileName,
                                                                 const std::string& folder);

    // The PDF section files (pages joined, or images laid out page by page),
    // made from documentsSorted only while no file is at `target`. None when
    // no file is there afterwards.
    std::optional<std::string> createPDFFile(const CRContainerPaths& paths, const std::string& target);
    std::optional<std::string> createPDFImagesFile(const CRContainerPaths& paths, const std::string& target);
    // One document's file copied as it is; several joined page by page as
    // vectors, each page in its source's media box and turned back by its
    // rotation. Missing files and files that are no PDF add no page.
    std::optional<std::string> createPDFFileFromPDFDocuments(const CRContainerPaths& paths, const std::string& target,
                                                             const std::vector<BriefingDocument*>& documents);
    // One page of (w + 20) x (h + 40) points per document: the title, "Page: N"
    // and "Updated: ..." along the top, the picture (PNG or JPEG) of w x h at
    // (10, 30). A picture that cannot be read gives a 20 x 40 page.
    std::optional<std::string> createPDFFileFromImageDocuments(const CRContainerPaths& paths, const std::string& target,
                                                               const std::vector<BriefingDocument*>& documents);

    // By ARINC `file`, ascending.
    std::vector<BriefingDocument*> documentsSorted() const;
    // The document's file in its briefing's temporary folder, found also when
    // the name differs only by case; the plain path when neither exists.
    std::optional<std::string> filePathForBriefingDocument(const CRContainerPaths& paths,
                                                           const BriefingDocument& document) const;
    std::optional<std::string> documentFilePath(const CRContainerPaths& paths) const;
    std::optional<std::string> documentXslFilePath(const CRContainerPaths& paths) const;
    std::optional<base::Date> minUpdateDateTime() const;
    std::optional<base::Date> maxOriginalDateTime() const;
    std::vector<std::string> filePaths(const CRContainerPaths& paths) const;
    // The last definition of the store that has a stored package.
    BriefingDefinition* briefingDefinition() const;
    ArincMappingSection* mappingSectionForCurrentBriefingSection() const;

    // The generated file goes with the section.
    void prepareForDeletion() override;
};

} // namespace corvane
