// The crew's marks as files of the package, and the sections built from the
// definition's mapping.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "base/AsciiCase.h"
#include "base/FileManager.h"
#include "base/FileUtils.h"
#include "base/UUID.h"
#include "base/XMLDocument.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingJSON.h"
#include "briefings/model/BriefingSection.h"
#include "core/services/CRDateFormatter.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Comment and section files are small; a larger one is not read.
constexpr std::uintmax_t kMaxMarksFileBytes = 32ull * 1024 * 1024;

// A document without a section or mapping counts as belonging to a file section, as does a mapping
// whose type index is 3 or higher. The answer decides whether marks live in a comment file per
// document or in the section's own file, so saving and reading must both use it.
bool isFileSection(const BriefingSection* section) {
    auto* mapping = section ? section->mappingSection() : nullptr;
    return !mapping || mapping->mimeTypeIndex() > 2;
}

bool hasMarks(const BriefingDocument& document) {
    auto* whole = document.documentFavorite();
    // A note or a set flag on the whole-document favourite is enough. Otherwise more than one
    // favourite is required, because a new document already has its whole-document favourite and
    // that record alone is no mark.
    if (whole && (whole->note() || whole->isFavorite().value_or(false))) return true;
    return document.briefingDocumentFavorites().size() > 1;
}

std::optional<base::XMLDocument> parseMarksFile(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A missing file makes the size query fail, so it ends here in the same way as an oversized
    // one: no document and no exception.
    if (ec || size > kMaxMarksFileBytes) return std::nullopt;
    auto document = base::XMLDocument::parseFile(path);
    if (!document.ok()) return std::nullopt;
    return std::move(*document);
}

// The anchor of that name, made when the document has none.
BriefingDocumentFavorite* favoriteForElement(BriefingDocument& document, const base::XMLElement& element) {
    auto id = element.attribute("id");
    // An element without an id stands for the whole document, matching how the unnamed favourite
    // is written. The result can be null when the document has no such favourite.
    if (!id || id->empty()) return document.documentFavorite();
    if (auto* found = document.favoriteByName(*id)) return found;
    auto* created = BriefingDocumentFavorite::insertNewObjectInContext(*document.managedObjectContext());
    // The new record has no name yet; readAnchors passes it straight to updateWithXMLElement,
    // which sets the name from the same id. Using this function without that step would leave an
    // unnamed anchor.
    created->setBriefingDocument(&document);
    return created;
}

void readAnchors(BriefingDocument& document, const std::vector<base::XMLElement>& anchors) {
    for (const auto& element : anchors) {
        // Elements are merged into existing records by name, and favourites that the file does not
        // mention stay as they are.
        if (auto* favorite = favoriteForElement(document, element)) favorite->updateWithXMLElement(element);
    }
}

bool copyOver(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

} // namespace

std::optional<std::string> Briefing::noteFileForBriefingDocument(const BriefingDocument& document) {
    auto* mapping = document.mappingSection();
    auto* arinc = document.arincDocument();
    auto file = arinc ? arinc->file() : std::nullopt;
    // The ARINC file name becomes part of a new file name, so one that is not a plain name gives
    // no comment file at all.
    if (!mapping || !file || !base::FileUtils::isPlainFileName(*file)) return std::nullopt;
    // Section 7 with "weather.pdf" gives "CRComment_7_weather.xml". Saving and reading both derive
    // the name here, so changing the pattern would stop existing comment files from being matched.
    return "CRComment_" + std::to_string(mapping->sectionID().value_or(0)) + "_" + fs::path(*file).stem().string() +
           ".xml";
}

bool Briefing::noteFileExistsForArincDocument(const std::string& file, const ArincDocument& document) {
    for (auto* comment : document.commentDocuments()) {
        if (comment->file() == file) return true;
    }
    return false;
}

bool Briefing::createNoteXmlAtPathWithBriefingDocument(const std::string& path, const BriefingDocument& document) const {
    auto* mapping = document.mappingSection();
    auto* arinc = document.arincDocument();
    auto xml = base::XMLDocument::withRootElement("Comment");
    auto root = xml.rootElement();
    root.addChild("Section", std::to_string(mapping ? mapping->sectionID().value_or(0) : 0));
    root.addChild("Document", arinc ? arinc->id().value_or("") : "");
    auto anchors = root.addChild("FavoriteAnchors");
    // All favourites are written, the whole-document one included, so its flag and note travel as
    // the entry with the empty id.
    for (auto* favorite : document.briefingDocumentFavorites()) favorite->xmlElement(anchors);
    return base::FileManager::writeAtomically(path, xml.xmlString()).ok();
}

void Briefing::saveNotes(const CRContainerPaths& paths) {
    auto temporary = temporaryFolderPath(paths);
    auto effFolder = effWorkingFolderPath(paths);
    // Both folders are needed: files are prepared in the temporary folder and then copied to the
    // EFF working folder, from which readNotes reads them.
    if (!temporary || !effFolder) return;
    std::error_code ec;
    // Section files, as the crew's web form left them.
    for (auto* section : sections()) {
        auto* mapping = section->mappingSection();
        auto name = section->documentFile();
        if (!mapping || !name) continue;
        const fs::path source = fs::path(*temporary) / *name;
        if (!fs::exists(source, ec)) continue;
        // The section's file is refreshed in the temporary folder before the copy, so the order of
        // these two calls matters.
        section->createFileInWorkingFolder(paths, *temporary);
        // A failed copy skips the listing below, so the ARINC documents do not gain a comment
        // entry for a file that was not delivered.
        if (!copyOver(source, fs::path(*effFolder) / *name)) continue;
        for (auto* d : section->documents()) {
            auto* arinc = d->arincDocument();
            // The section file is shared by its documents, so each ARINC document gets its own
            // entry; the check keeps repeated saves from adding the entry again.
            if (arinc && !noteFileExistsForArincDocument(*name, *arinc)) {
                arinc->insertCommentDocumentForFileWithIDMimeType(*name, *name, mapping->type().value_or(""));
            }
        }
    }
    // Comment files of the documents of file sections. A document whose marks
    // were all removed gets its listed file rewritten without them, so that
    // deleted notes do not come back.
    std::set<ArincDocument*> arincDocuments;
    // Without an EFF the set stays empty and the loop below writes no comment files.
    if (auto* eff = arincEFF()) {
        for (auto* a : eff->allArincDocuments()) arincDocuments.insert(a);
    }
    for (auto* d : allBriefingDocuments()) {
        auto* arinc = d->arincDocument();
        if (!arinc || !arincDocuments.count(arinc) || !isFileSection(d->section())) continue;
        auto name = noteFileForBriefingDocument(*d);
        if (!name) continue;
        const bool listed = noteFileExistsForArincDocument(*name, *arinc);
        // Skipped only when there is nothing to store and nothing stored before. With no marks but
        // a listed file the code goes on and overwrites the old content.
        if (!hasMarks(*d) && !listed) continue;
        const fs::path source = fs::path(*temporary) / *name;
        if (!createNoteXmlAtPathWithBriefingDocument(source.string(), *d)) continue;
        if (!copyOver(source, fs::path(*effFolder) / *name)) continue;
        // Listing comes last, after the file has been written and copied, and is left out when the
        // entry exists already.
        if (!listed) arinc->insertCommentDocumentForFileWithIDMimeType(*name, *name, kCommentMimeType);
    }
}

void Briefing::readNotes(const CRContainerPaths& paths) {
    auto effFolder = effWorkingFolderPath(paths);
    if (!arincEFF() || !effFolder) return;
    for (auto* d : allBriefingDocuments()) {
        auto* arinc = d->arincDocument();
        if (!arinc) continue;
        auto noteFile = noteFileForBriefingDocument(*d);
        auto sectionFile = d->section() ? d->section()->documentFile() : std::nullopt;
        for (auto* comment : arinc->commentDocuments()) {
            auto file = comment->file();
            if (!file || !base::FileUtils::isPlainFileName(*file)) continue;
            const std::string path = (fs::path(*effFolder) / *file).string();
            if (isFileSection(d->section())) {
                // The comparison needs a computed name, so a document for which no comment file
                // name can be formed reads none. Other comment files of the same ARINC document,
                // such as those for another section, are passed over.
                if (file == noteFile) readNoteFileAtPathForBriefingDocument(path, *d);
            } else if (file == sectionFile) {
                readFrameFileAtPathForBriefingDocument(path, *d);
            }
        }
    }
}

void Briefing::readNoteFileAtPathForBriefingDocument(const std::string& path, BriefingDocument& document) {
    auto xml = parseMarksFile(path);
    if (!xml) return;
    // Matching on the local name finds the elements with or without a namespace. Just the first
    // Comment element is used, and the leading dot in the next query keeps the search inside it.
    auto comments = xml->nodesForXPath("//*[local-name()='Comment']");
    if (!comments.ok() || comments->empty()) return;
    auto anchors = comments->front().nodesForXPath(".//*[local-name()='FavoriteAnchor']");
    if (anchors.ok()) readAnchors(document, *anchors);
}

void Briefing::readFrameFileAtPathForBriefingDocument(const std::string& path, BriefingDocument& document) {
    auto* arinc = document.arincDocument();
    auto id = arinc ? arinc->id() : std::nullopt;
    auto xml = parseMarksFile(path);
    // Without an ARINC id there is nothing to match an entry against, so the marks stay untouched.
    if (!xml || !id) return;
    // The id is compared here rather than spliced into the query.
    auto candidates = xml->nodesForXPath("//BriefingDocument");
    if (!candidates.ok()) return;
    base::XMLElement element;
    for (const auto& candidate : *candidates) {
        // The id is looked for on elements below the candidate, not on the candidate itself. The
        // first candidate with an equal id wins and the rest are not examined.
        auto ids = candidate.nodesForXPath("descendant::*/@id");
        if (!ids.ok()) continue;
        if (std::any_of(ids->begin(), ids->end(), [&](const auto& a) { return a.stringValue() == *id; })) {
            element = candidate;
            break;
        }
    }
    // No entry for this document means the file says nothing about it, so its present marks are
    // kept.
    if (element.isNull()) return;
    // Here the whole-document marks sit on the BriefingDocument element itself, unlike in a
    // comment file. They are set before the anchors are read, so a FavoriteAnchor without an id
    // would replace them.
    if (auto* whole = document.documentFavorite()) {
        whole->setIsFavorite(base::asciiEqualsIgnoringCase(element.attribute("isFavorite").value_or(""), "true"));
        whole->setNote(element.attribute("note"));
    }
    auto anchors = element.nodesForXPath(".//FavoriteAnchor");
    if (anchors.ok()) readAnchors(document, *anchors);
}

bool Briefing::generateEFFEntryWithFileTopicTitleSubfolder(const CRContainerPaths& paths, const std::string& file,
                                                           const std::string& topicName, const std::string& title,
                                                           const std::string& subfolderTitle) {
    // Finds or creates the folder, then the topic, then the document, reusing whatever exists.
    // True means that something was added; false means that the EFF or its root folder is missing
    // or that all three were already there. The outcome of writing the EFF to the temporary folder
    // does not affect the result.
    auto* eff = arincEFF();
    auto* root = eff ? eff->subFolder() : nullptr;
    if (!root) return false;
    auto* context = managedObjectContext();
    bool inserted = false;
    ArincSubFolder* folder = nullptr;
    for (auto* f : root->subFolders()) {
        if (f->title() == subfolderTitle) { folder = f; break; }
    }
    if (!folder) {
        folder = context->insertNewObject<ArincSubFolder>(ArincSubFolder::kEntityName);
        folder->setTitle(subfolderTitle);
        folder->setParentFolder(root);
        folder->setEff_(eff);
        root->addToMany("subFolders", folder);
        inserted = true;
    }
    ArincTopic* topic = nullptr;
    for (auto* t : folder->topics()) {
        if (t->name() == topicName) { topic = t; break; }
    }
    if (!topic) {
        topic = context->insertNewObject<ArincTopic>(ArincTopic::kEntityName);
        topic->setName(topicName);
        folder->addToMany("topics", topic);
        inserted = true;
    }
    for (auto* d : folder->documents()) {
        // The title is compared across the whole folder, whatever the topic. If the title exists
        // but the topic was just created, the EFF is still written out and the answer is true,
        // though no document is added.
        if (d->title() == title) {
            if (inserted) (void)persistEFFIntoTempFolder(paths);
            return inserted;
        }
    }
    auto* document = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
    document->setId(base::UUID::random().uuidString());
    document->setFile(file);
    document->setTitle(title);
    document->setTopic(topic);
    document->setType(std::string(kCommentMimeType));
    document->setSubFolder(folder);
    // The list is read again after the folder has been set on the document, and the document is
    // added only if it is not there yet, which avoids a double entry.
    const auto listed = folder->documents();
    if (std::find(listed.begin(), listed.end(), document) == listed.end()) folder->addToMany("documents", document);
    (void)persistEFFIntoTempFolder(paths);
    return true;
}

bool Briefing::createCorvaneTopic(const CRContainerPaths& paths) {
    // The first call adds the entry for the state file; a later call finds the same folder, topic
    // and title and returns false without adding another.
    return generateEFFEntryWithFileTopicTitleSubfolder(paths, kStateFileName, "BriefingState", "BriefingState",
                                                       "Corvane");
}

void Briefing::copyArincFilesToWorkingFolder(const CRContainerPaths& paths) {
    auto temporary = temporaryFolderPath(paths);
    auto effFolder = effWorkingFolderPath(paths);
    auto* eff = arincEFF();
    if (!temporary || !effFolder || !eff) return;
    std::error_code ec;
    for (auto* d : eff->allArincDocuments()) {
        auto file = d->file();
        // File names come from the EFF records and are joined to two folder paths, so a name that
        // is not plain is skipped before it can lead outside them.
        if (!file || !base::FileUtils::isPlainFileName(*file)) continue;
        const fs::path source = fs::path(*temporary) / *file;
        // Files absent from the temporary folder are passed over, and existing targets are
        // overwritten. One failed copy does not stop the others.
        if (fs::is_regular_file(source, ec)) copyOver(source, fs::path(*effFolder) / *file);
    }
}

void Briefing::resetSections() {
    auto* context = managedObjectContext();
    // Deletes in the context without saving; generateSectionsWithBriefingDefinition processes the
    // pending changes afterwards.
    for (auto* section : sections()) (void)context->deleteObject(section);
}

void Briefing::generateSectionsWithBriefingDefinition(BriefingDefinition* definition) {
    auto* context = managedObjectContext();
    resetSections();
    // The deletions are processed before new sections are inserted, so the old ones are not mixed
    // with the new set.
    context->processPendingChanges();
    auto* eff = arincEFF();
    std::vector<store::ManagedObject*> created;
    // Without an EFF or a definition no sections are built, and the briefing ends with an empty
    // list because the old ones are already deleted.
    if (eff && definition) {
        const auto documents = eff->allArincDocuments();
        for (auto* group : definition->mappingGroups()) {
            for (auto* mapping : group->sections()) {
                std::vector<ArincDocument*> matching;
                for (auto* d : documents) {
                    // Documents without a topic match no mapping. One whose topic is contained in
                    // two mappings is placed in both sections.
                    if (auto* topic = d->topic(); topic && mapping->containsTopic(*topic)) matching.push_back(d);
                }
                // A mapping without matching documents produces no section, so empty sections do
                // not appear.
                if (matching.empty()) continue;
                auto* section =
                    BriefingSection::insertNewObjectWithMappingSectionArincDocumentsInContext(mapping, matching, *context);
                section->setBriefing(this);
                created.push_back(section);
            }
        }
    }
    // The list is set in one step, in the order of the mapping groups and then of the sections
    // within each group.
    setToMany("sections", created);
    context->processPendingChanges();
    if (context->hasChanges()) {
        (void)context->save();
        if (auto* description = briefingDescription()) description->setUpdatedDate(base::Date::now());
    }
}

bool Briefing::updateBriefingWithDictionary(const std::string& json) {
    auto object = briefingjson::parseObject(json);
    if (!object) return false;
    bool present = false;
    // The hash is read and checked before any setter runs, so a rejected hash leaves the briefing
    // unchanged. A null or non-text hash passes and clears the stored one further down.
    auto hash = briefingjson::text(*object, "file_hash", present);
    // The hash names the package file and its folders on the device.
    if (present && hash && !base::FileUtils::isHexHash(*hash)) return false;
    auto copy = [&](const char* key, auto setter) {
        bool there = false;
        auto value = briefingjson::text(*object, key, there);
        // An absent key leaves the field alone, while a key with null or a non-text value clears
        // it: {"comment":null} removes the comment and {} keeps it.
        if (there) (this->*setter)(value);
    };
    copy("guid", &Briefing::setGuid);
    copy("crID", &Briefing::setCrID);
    // Dates follow a different rule from the texts: null or an unreadable date keeps the stored
    // value, so this path cannot clear a date.
    if (auto value = briefingjson::date(*object, "created_At")) setCreationDate(value);
    if (auto value = briefingjson::date(*object, "modified_At")) setModificationDate(value);
    copy("comment", &Briefing::setComment);
    copy("revision", &Briefing::setRevision);
    copy("status", &Briefing::setServerStatus);
    // Values other than "update" and "full" leave the flag as it was.
    if (auto it = object->find("package_type"); it != object->end() && it->is_string()) {
        if (*it == "update") setIsUUpdate(true);
        else if (*it == "full") setIsUUpdate(false);
    }
    if (auto it = object->find("file_size"); it != object->end()) {
        if (it->is_number_integer()) setPackageSize(it->get<std::int64_t>());
        else if (it->is_string()) {
            // Conversion throws for text without a leading number or beyond the range; the catch
            // keeps the previous size and lets the remaining keys be applied.
            try { setPackageSize(std::int64_t(std::stoll(it->get<std::string>()))); } catch (...) {}
        }
    }
    // This still refers to file_hash, because the copy helper tracks presence in its own variable.
    if (present) setPackageHash(hash);
    copy("flightID", &Briefing::setFlightID);
    if (auto value = briefingjson::date(*object, "scheduledTimeOfDeparture")) setScheduledTimeOfDeparture(value);
    copy("displayName", &Briefing::setDisplayName);
    copy("file_name", &Briefing::setServerPath);
    copy("briefingDefinitionId", &Briefing::setBriefingDefinitionId);
    return true;
}

} // namespace corvane
