/*
 * Ties one document of a briefing section to its file, its style sheet, its favourites and the
 * folder its viewer reads from. Most lookups follow links from the document to its section,
 * mapping and definition, or to its ARINC document, and answer null or none as soon as a link is
 * absent. For viewing, createTempForViewer fills a folder named after the viewer with the
 * definition's files and a copy of the document, and removeTemp deletes that folder. Documents
 * with the same viewer share it, so its content is temporary.
 */
#include "briefings/model/BriefingDocument.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/AsciiCase.h"
#include "base/FileManager.h"
#include "base/FileUtils.h"
#include "base/UUID.h"
#include "base/XMLDocument.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincMappingSectionFile.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/model/XMLDateHelper.h"
#include "core/services/CRContainerPaths.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The style sheet's name when the section's mapping names one that can be a file.
std::optional<std::string> styleSheetName(const ArincMappingSection* mapping) {
    // A missing mapping, style sheet or name each gives none, and setStyleSheet then leaves the
    // file untouched.
    auto* file = mapping ? mapping->xslFile() : nullptr;
    auto name = file ? file->name() : std::nullopt;
    if (!name || !base::FileUtils::isPlainFileName(*name)) return std::nullopt;
    return name;
}

// Points the file's style-sheet instruction at the section's style sheet;
// a file that is not XML stays as it is.
void setStyleSheet(const fs::path& file, const ArincMappingSection* mapping) {
    auto name = styleSheetName(mapping);
    if (!name) return;
    // The file is parsed as a whole and written back as a whole, so the caller should pass a copy
    // and not the package's own file. A missing file fails to parse and ends here as well.
    auto document = base::XMLDocument::parseFile(file.string());
    if (!document.ok()) return;
    document->setXsltHref(*name);
    (void)base::FileManager::writeAtomically(file, document->xmlString());
}

} // namespace

void BriefingDocument::awakeFromInsert() {
    // This identifier is what briefingDocumentWithCrUIIDInContext searches for and what
    // xmlElementWithName writes as "id".
    setCrUIID(base::UUID::random().uuidString());
}

BriefingDocument* BriefingDocument::insertNewObjectInContext(store::ManagedObjectContext& context) {
    auto* document = context.insertNewObject<BriefingDocument>(kEntityName);
    if (!document) return nullptr;
    // Each document made here gets one favourite that stands for the document as a whole and holds
    // its favourite flag and note. Both ends of the link are set, and favoriteAnchors relies on
    // documentFavorite to tell this one from the anchors.
    auto* favorite = BriefingDocumentFavorite::insertNewObjectInContext(context);
    favorite->setBriefingDocument(document);
    document->setDocumentFavorite(favorite);
    return document;
}

BriefingDocument* BriefingDocument::insertNewObjectWithArincDocumentInContext(ArincDocument* arincDocument,
                                                                             store::ManagedObjectContext& context) {
    auto* document = insertNewObjectInContext(context);
    if (document) document->setArincDocument(arincDocument);
    return document;
}

BriefingDocument* BriefingDocument::briefingDocumentWithCrUIIDInContext(const std::string& crUIID,
                                                                       store::ManagedObjectContext& context) {
    auto found = context.fetchObjectsForEntityNameWithPredicate(kEntityName, "crUIID == %@", {store::Value(crUIID)});
    // A failed fetch and an unknown identifier look the same to the caller: both give null.
    if (!found.ok() || found->empty()) return nullptr;
    // Should the identifier stand twice, the oldest document is the one meant.
    auto oldest = std::min_element(found->begin(), found->end(),
                                   [](const store::ManagedObject* a, const store::ManagedObject* b) {
                                       return store::madeBefore(a->objectID(), b->objectID());
                                   });
    return dynamic_cast<BriefingDocument*>(*oldest);
}

// All attributes are written even when nothing is stored: flags become "false", texts and the date
// become empty. The favourite flag and the note come from the favourite of the whole document, not
// from its anchors.
base::XMLElement BriefingDocument::xmlElementWithName(base::XMLElement parent, const std::string& name) const {
    auto element = parent.addChild(name);
    auto* favorite = documentFavorite();
    element.addAttribute("id", crUIID().value_or(""));
    element.addAttribute("isDirty", isDirty().value_or(false) ? "true" : "false");
    element.addAttribute("isFavorite", favorite && favorite->isFavorite().value_or(false) ? "true" : "false");
    element.addAttribute("isImportant", isImportant().value_or(false) ? "true" : "false");
    element.addAttribute("lastOpenDate", XMLDateHelper::xmlDateTimeFromDate(lastOpenDate()).value_or(""));
    element.addAttribute("note", favorite ? favorite->note().value_or("") : "");
    return element;
}

std::vector<BriefingDocumentFavorite*> BriefingDocument::favoriteAnchors() const {
    std::vector<BriefingDocumentFavorite*> out;
    auto* whole = documentFavorite();
    for (auto* favorite : briefingDocumentFavorites()) {
        if (favorite != whole) out.push_back(favorite);
    }
    // Names are optionals, so unnamed anchors come first. The stable sort keeps anchors of equal
    // name in the relation's order.
    std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
    return out;
}

BriefingDocumentFavorite* BriefingDocument::favoriteByName(const std::string& name) const {
    for (auto* favorite : briefingDocumentFavorites()) {
        // A favourite without a name never matches, not even an empty search name. If a name
        // occurs twice, the first in the relation is returned.
        if (favorite->name() == name) return favorite;
    }
    return nullptr;
}

ArincMappingSection* BriefingDocument::mappingSection() const {
    auto* owner = section();
    return owner ? owner->mappingSection() : nullptr;
}

BriefingDefinition* BriefingDocument::briefingDefinition() const {
    auto* mapping = mappingSection();
    return mapping ? mapping->briefingDefinition() : nullptr;
}

std::optional<std::string> BriefingDocument::arincDocumentMimeType() const {
    auto* arinc = arincDocument();
    return arinc ? arinc->type() : std::nullopt;
}

std::optional<std::string> BriefingDocument::arincEFFBaseURL(const CRContainerPaths& paths) const {
    auto* owner = section();
    auto* briefing = owner ? owner->briefing() : nullptr;
    return briefing ? briefing->effWorkingFolderPath(paths) : std::nullopt;
}

std::optional<std::string> BriefingDocument::arincDocumentURL(const CRContainerPaths& paths) const {
    auto base = arincEFFBaseURL(paths);
    auto file = documentFile();
    // The file name comes from the package's data and is joined to a folder, so anything but a
    // plain name gives none. Whether the file exists is not checked.
    if (!base || !file || !base::FileUtils::isPlainFileName(*file)) return std::nullopt;
    return (fs::path(*base) / *file).string();
}

std::string BriefingDocument::documentTitle() const {
    auto* mapping = mappingSection();
    auto* arinc = arincDocument();
    // The separator is there even when a part is missing: "OFP" and "Route" give "OFP: Route", and
    // without both the title is ": ".
    return (mapping ? mapping->name().value_or("") : "") + ": " + (arinc ? arinc->title().value_or("") : "");
}

std::optional<std::string> BriefingDocument::briefingFolder(const CRContainerPaths& paths) const {
    return arincEFFBaseURL(paths);
}

std::optional<std::string> BriefingDocument::documentFile() const {
    auto* arinc = arincDocument();
    return arinc ? arinc->file() : std::nullopt;
}

std::optional<std::string> BriefingDocument::documentType() const {
    return arincDocumentMimeType();
}

std::optional<std::string> BriefingDocument::viewerType() const {
    auto* mapping = mappingSection();
    return mapping ? mapping->crViewer() : std::nullopt;
}

std::optional<std::string> BriefingDocument::topicName() const {
    auto* arinc = arincDocument();
    auto* topic = arinc ? arinc->topic() : nullptr;
    return topic ? topic->name() : std::nullopt;
}

std::optional<std::string> BriefingDocument::workingFolderPath(const CRContainerPaths& paths) const {
    auto viewer = viewerType();
    // The extracted-briefings folder also holds every package's folders and
    // the temporary ones: a viewer folder may be none of them.
    if (!viewer || !base::FileUtils::isPlainFileName(*viewer) || base::asciiEqualsIgnoringCase(*viewer, "Temporary") ||
        base::FileUtils::isHexHash(*viewer)) {
        return std::nullopt;
    }
    return (fs::path(paths.corvaneTmpBriefingsFolderPath()) / *viewer).string();
}

std::optional<std::string> BriefingDocument::copyDocumentFileToWorkingFolder(const CRContainerPaths& paths,
                                                                             const BriefingDocument& document,
                                                                             const std::string& folder) {
    auto file = document.documentFile();
    auto source = document.arincDocumentURL(paths);
    if (!file || !source || !base::FileUtils::isPlainFileName(*file)) return std::nullopt;
    const fs::path target = fs::path(folder) / *file;
    std::error_code ec;
    // copy_file without options fails when the target exists, so an older copy has to go first. If
    // the target is a link made by linkBriefingDefinitionFilesToWorkingFolder, this removes the
    // link and leaves the definition's file alone.
    fs::remove(target, ec);
    fs::copy_file(*source, target, ec);
    return target.string();
}

void BriefingDocument::linkBriefingDefinitionFilesToWorkingFolder(const CRContainerPaths& paths,
                                                                  const BriefingDefinition* definition,
                                                                  const std::string& folder) {
    auto source = definition ? definition->workingFolderPath(paths) : std::nullopt;
    if (!source) return;
    auto names = base::FileManager::contentsOfDirectory(*source);
    if (!names.ok()) return;
    for (const auto& name : *names) {
        const fs::path target = fs::path(folder) / name;
        std::error_code ec;
        // An entry may be a folder from an earlier call, hence remove_all. It does not follow
        // symbolic links, so the content behind such a link is kept.
        fs::remove_all(target, ec);
        (void)base::FileManager::linkItem(fs::path(*source) / name, target);
    }
}

void BriefingDocument::createTempForViewer(const CRContainerPaths& paths) {
    auto folder = workingFolderPath(paths);
    if (!folder) return;
    (void)base::FileManager::createDirectory(*folder);
    // The definition's files are linked first and the document is copied after them, so a document
    // with the same name as one of them wins.
    linkBriefingDefinitionFilesToWorkingFolder(paths, briefingDefinition(), *folder);
    auto copied = copyDocumentFileToWorkingFolder(paths, *this, *folder);
    // The style sheet is set only for the "Web" viewer, in any case of letters, and in the copy,
    // so the document's file in the briefing's folder keeps its content.
    if (copied && viewerType() && base::asciiEqualsIgnoringCase(*viewerType(), "Web")) {
        setStyleSheet(*copied, mappingSection());
    }
}

std::optional<std::string> BriefingDocument::createFileInWorkingFolder(const CRContainerPaths& paths,
                                                                       const std::string& folder) {
    auto file = documentFile();
    // Without a plain file name the method returns before any file is touched.
    if (!file || !base::FileUtils::isPlainFileName(*file)) return std::nullopt;
    if (auto viewerFolder = workingFolderPath(paths)) {
        (void)copyDocumentFileToWorkingFolder(paths, *this, *viewerFolder);
    }
    const fs::path target = fs::path(folder) / *file;
    if (viewerType() && base::asciiEqualsIgnoringCase(*viewerType(), "Web")) {
        setStyleSheet(target, mappingSection());
    }
    return target.string();
}

void BriefingDocument::removeTemp(const CRContainerPaths& paths) {
    auto folder = workingFolderPath(paths);
    if (!folder) return;
    std::error_code ec;
    // The whole viewer folder goes, including what other documents with the same viewer put there.
    // A folder that does not exist is no error for remove_all, so repeated calls do no harm.
    fs::remove_all(*folder, ec);
}

} // namespace corvane
