/*
 * Keeps a briefing definition's package on the device and turns the mapping inside it into mapping
 * groups and briefing sections. Attributes come from an XML element or from two kinds of JSON
 * object; the package hash among them names both the zip file and the working folder, so without a
 * usable hash neither can be located. Expanding runs from unzipArchive to readArchiveContent,
 * which swaps the mapping groups and rebuilds sections, while collectMarks and applyMarks carry
 * the crew's marks across. Clean-up needs the hash and, for the archive, localURL_, so reset
 * clears localURL_ only after the files are gone.
 */
#include "briefings/model/BriefingDefinition.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "base/FileUtils.h"
#include "base/Localization.h"
#include "base/UUID.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMapping.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingJSON.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/model/XMLTreeElement.h"
#include "core/services/CRStoreFolders.h"
#include "core/services/CRContainerPaths.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "zip/Archive.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The crew's marks on one document, kept while its sections are rebuilt.
struct Marks {
    // Unset when the document had no favourite record, which is kept apart from an explicit false.
    std::optional<bool> isFavorite;
    std::optional<std::string> note;
    // Holds plain values instead of record pointers, because the sections and documents they come
    // from are deleted before the marks are applied.
    struct Anchor {
        std::optional<std::string> name, displayName, note;
        std::optional<bool> isFavorite;
    };
    std::vector<Anchor> anchors;
    std::optional<base::Date> lastOpenDate, modifiedDate;
};

// Marks by ARINC document and the section's file name; the ARINC records
// stay while the sections go.
using MarkKey = std::pair<ArincDocument*, std::optional<std::string>>;

// Has to run before the sections are deleted, as it reads through them to their documents. A
// section without a mapping is filed under no file name, the same key applyMarks builds for such a
// section.
std::map<MarkKey, Marks> collectMarks(const std::vector<BriefingSection*>& sections) {
    std::map<MarkKey, Marks> out;
    for (auto* section : sections) {
        auto* mapping = section->mappingSection();
        auto file = mapping ? mapping->filename() : std::nullopt;
        for (auto* d : section->documents()) {
            Marks m;
            if (auto* whole = d->documentFavorite()) {
                m.isFavorite = whole->isFavorite();
                m.note = whole->note();
            }
            for (auto* a : d->favoriteAnchors()) {
                m.anchors.push_back({a->name(), a->displayName(), a->note(), a->isFavorite()});
            }
            m.lastOpenDate = d->lastOpenDate();
            m.modifiedDate = d->modifiedDate();
            // Assignment replaces an earlier entry, so if two documents share a key the later
            // one's marks are kept.
            out[{d->arincDocument(), file}] = std::move(m);
        }
    }
    return out;
}

// Expects freshly generated sections. Documents with no kept marks are left as generated.
void applyMarks(Briefing& briefing, const std::map<MarkKey, Marks>& marks) {
    auto* context = briefing.managedObjectContext();
    for (auto* section : briefing.sections()) {
        auto* mapping = section->mappingSection();
        auto file = mapping ? mapping->filename() : std::nullopt;
        for (auto* d : section->documents()) {
            auto found = marks.find({d->arincDocument(), file});
            if (found == marks.end()) {
                // The section's file name changed: any section's marks of the document.
                found = std::find_if(marks.begin(), marks.end(),
                                     [&](const auto& entry) { return entry.first.first == d->arincDocument(); });
            }
            if (found == marks.end()) continue;
            const Marks& m = found->second;
            if (auto* whole = d->documentFavorite()) {
                whole->setIsFavorite(m.isFavorite);
                whole->setNote(m.note);
            }
            for (const auto& a : m.anchors) {
                // Anchors are inserted without looking for existing ones, so applying the same
                // marks twice would double them.
                auto* anchor = BriefingDocumentFavorite::insertNewObjectInContext(*context);
                anchor->setName(a.name);
                anchor->setDisplayName(a.displayName);
                anchor->setNote(a.note);
                anchor->setIsFavorite(a.isFavorite);
                anchor->setBriefingDocument(d);
            }
            // Unset dates are written as well, clearing whatever the new document had.
            d->setLastOpenDate(m.lastOpenDate);
            d->setModifiedDate(m.modifiedDate);
        }
    }
}

} // namespace

BriefingDefinition* BriefingDefinition::insertNewObjectInContext(store::ManagedObjectContext& context) {
    return context.insertNewObject<BriefingDefinition>(kEntityName);
}

// The new record is filled but not saved; that is left to the caller.
BriefingDefinition* BriefingDefinition::insertNewObjectWithXMLElementInContext(const base::XMLElement& element,
                                                                               store::ManagedObjectContext& context) {
    auto* definition = insertNewObjectInContext(context);
    if (definition) definition->readAttributesFromXMLElement(element);
    return definition;
}

// Overwrites every attribute it reads, so an absent child clears the old value. The exceptions are
// the size, which falls back to 0, and the display name, which gets a localized placeholder. The
// hash is stored as it comes; safePackageHash decides later whether it can name a file.
bool BriefingDefinition::readAttributesFromXMLElement(const base::XMLElement& element) {
    XMLTreeElement e(element);
    setCrID(e.stringElementOrNilForName("CR_ID"));
    setCreationDate(e.dateElementOrNilForName("CreationDate"));
    setModificationDate(e.dateElementOrNilForName("ModificationDate"));
    setServerPath(e.stringElementOrNilForName("FileServerPath"));
    setPackageSize(std::int64_t(e.intElementOrNilForName("PackageSize").value_or(0)));
    setPackageHash(e.stringElementOrNilForName("PackageHash"));
    auto name = e.stringElementOrNilForName("DisplayName");
    setDisplayName(name ? *name : base::localized("<Definition>"));
    return true;
}

// Updates selectively, unlike the XML reader: a missing key leaves its attribute alone. Text that
// is not a JSON object gives false with nothing changed.
bool BriefingDefinition::updateBriefingDefinitionWithDictionary(const std::string& json) {
    auto object = briefingjson::parseObject(json);
    if (!object) return false;
    bool present = false;
    // The call in the initialiser sets present before the condition reads it, so one flag can
    // serve every key. Testing the flag instead of the value lets a key that is there without a
    // text clear the attribute.
    if (auto value = briefingjson::text(*object, "guid", present); present) setCrID(value);
    if (auto value = briefingjson::text(*object, "name", present); present) setDisplayName(value);
    // Dates have no such flag: one that cannot be read leaves the stored date in place.
    if (auto value = briefingjson::date(*object, "created_At")) setCreationDate(value);
    if (auto value = briefingjson::date(*object, "modified_At")) setModificationDate(value);
    return true;
}

// Writes creationDate and modificationDate just as updateBriefingDefinitionWithDictionary does, so
// when both are applied the later call determines them.
bool BriefingDefinition::updateBriefingDefinitionVersionWithDictionary(const std::string& json) {
    auto object = briefingjson::parseObject(json);
    if (!object) return false;
    bool present = false;
    auto hash = briefingjson::text(*object, "file_hash", present);
    // The hash names the package file and its folder on the device.
    if (present && (!hash || !base::FileUtils::isHexHash(*hash))) {
        LOG_ERROR("Refused briefing definition version with file hash '%@'", hash.value_or("(null)"));
        return false;
    }
    if (present) setPackageHash(hash);
    if (auto value = briefingjson::text(*object, "file_name", present); present) setServerPath(value);
    if (auto value = briefingjson::text(*object, "versionGuid", present); present) setVersionGuid(value);
    if (auto value = briefingjson::date(*object, "created_at")) setCreationDate(value);
    if (auto value = briefingjson::date(*object, "modified_at")) setModificationDate(value);
    return true;
}

// Accepts 1 to 64 letters, digits and hyphens. "3f2a-01" passes, while "../x" fails at its first
// character. With no dot or separator possible, the paths built from it stay directly inside their
// folders.
std::optional<std::string> BriefingDefinition::safePackageHash() const {
    auto hash = packageHash();
    if (!hash || hash->empty() || hash->size() > 64) return std::nullopt;
    for (char c : *hash) {
        // The cast is required: std::isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
    }
    return hash;
}

// Builds the path without checking that the file exists. Hash "ab12" gives "ab12.zip" in the
// briefings folder and, in workingFolderPath, a folder "ab12" under the temporary one.
std::optional<std::string> BriefingDefinition::localPath(const CRContainerPaths& paths) const {
    auto hash = safePackageHash();
    if (!hash) return std::nullopt;
    return (fs::path(paths.corvaneBriefingsFolderPath()) / (*hash + ".zip")).string();
}

std::optional<std::string> BriefingDefinition::workingFolderPath(const CRContainerPaths& paths) const {
    auto hash = safePackageHash();
    if (!hash) return std::nullopt;
    return (fs::path(paths.corvaneTmpBriefingsFolderPath()) / *hash).string();
}

std::optional<std::string> BriefingDefinition::mappingFilePath(const CRContainerPaths& paths) const {
    auto folder = workingFolderPath(paths);
    if (!folder) return std::nullopt;
    return (fs::path(*folder) / kMappingFileName).string();
}

// The folder's presence is enough evidence, because unzipArchive moves it into place only after a
// complete extraction.
bool BriefingDefinition::isExpanded(const CRContainerPaths& paths) const {
    auto folder = workingFolderPath(paths);
    std::error_code ec;
    return folder && fs::is_directory(*folder, ec);
}

// Returns false before touching the working folder when the hash is unusable or the package is not
// there. A failed extraction also leaves the previous working folder as it was.
bool BriefingDefinition::unzipArchive(const CRContainerPaths& paths) {
    auto package = localPath(paths);
    auto folder = workingFolderPath(paths);
    std::error_code ec;
    if (!package || !folder || !fs::is_regular_file(*package, ec)) return false;
    // Staged beside the working folder and moved into place only when whole.
    const fs::path staging = *folder + ".part-" + base::UUID::random().uuidString();
    auto extracted = archive::extractArchive(*package, staging);
    if (!extracted.ok()) {
        fs::remove_all(staging, ec);
        return false;
    }
    // The old folder must go first, since a rename cannot replace a directory that has content. If
    // the removal fails, the rename fails in turn, and its error is the one tested.
    fs::remove_all(*folder, ec);
    fs::rename(staging, *folder, ec);
    if (ec) {
        fs::remove_all(staging, ec);
        return false;
    }
    return true;
}

// When unpacking fails, the mapping groups and sections in the store are not touched. Success
// speaks for the unpacking alone, as readArchiveContent returns nothing.
base::Result<void> BriefingDefinition::expandArchiveWithError(const CRContainerPaths& paths) {
    if (!unzipArchive(paths)) {
        const auto name = displayName();
        LOG_ERROR("Failed to unzip briefingDefinition %@", name && !name->empty() ? *name : "(no name)");
        return base::Error("CorvaneBriefingUnpack", -1, "Failed to unzip briefing definition",
                           displayName().value_or("(no name)"));
    }
    readArchiveContent(paths);
    return {};
}

bool BriefingDefinition::expandArchive(const CRContainerPaths& paths) { return expandArchiveWithError(paths).ok(); }

// The order of steps matters: gather the sections, copy their marks, delete them, swap the mapping
// groups, then generate sections again and put the marks back.
void BriefingDefinition::readArchiveContent(const CRContainerPaths& paths) {
    auto* context = managedObjectContext();
    auto path = mappingFilePath(paths);
    std::vector<ArincMappingGroup*> groups;
    if (path) {
        if (auto mapping = ArincMapping::arincMappingWithContentsOfURLInContext(*path, *context)) {
            groups = mapping->mappingGroups();
        }
    }
    // Sections of this definition's briefings are rebuilt from the new
    // mapping, carrying the crew's marks over; other briefings are untouched.
    auto affected = sectionsOfThisDefinition();
    auto marks = collectMarks(affected);
    std::set<Briefing*> rebuild;
    // Starting from the linked briefings includes those that have no sections yet, so they get
    // their first ones from the new mapping.
    for (auto* b : briefings()) rebuild.insert(b);
    for (auto* section : affected) {
        // The briefing is read from the section before the section is deleted.
        if (auto* b = section->briefing()) rebuild.insert(b);
        (void)context->deleteObject(section);
    }
    context->processPendingChanges();
    // The old groups go: no section refers to them any more.
    auto old = mappingGroups();
    std::vector<store::ManagedObject*> linked(groups.begin(), groups.end());
    setToMany("mappingGroups", linked);
    for (auto* group : groups) group->setBriefingDefinition_(this);
    for (auto* group : old) (void)context->deleteObject(group);
    for (auto* b : rebuild) {
        // Sections can be generated only for a live briefing that has ARINC records and is still
        // linked to this definition.
        if (b->isDeleted() || !b->arincEFF() || b->briefingDefinition() != this) continue;
        b->generateSectionsWithBriefingDefinition(this);
        applyMarks(*b, marks);
    }
    // The save happens here, whereas reset and removeMappingGroups leave it to their caller.
    if (context->hasChanges()) (void)context->save();
}

// The fetch carries no predicate, so the result is not limited to this definition;
// sectionsOfThisDefinition is the narrower one. A failed fetch gives an empty list.
std::vector<BriefingSection*> BriefingDefinition::briefingSections() const {
    std::vector<BriefingSection*> out;
    auto found = managedObjectContext()->fetchObjectsForEntityNameWithPredicate(BriefingSection::kEntityName);
    if (found.ok()) {
        for (auto* o : *found) {
            if (auto* s = dynamic_cast<BriefingSection*>(o)) out.push_back(s);
        }
    }
    // In the order they were made.
    std::sort(out.begin(), out.end(), [](const BriefingSection* a, const BriefingSection* b) {
        return store::madeBefore(a->objectID(), b->objectID());
    });
    return out;
}

// Searches two ways: through the linked briefings, and through the mapping groups, which also
// finds sections whose briefing is not linked here. A section found both ways is listed once, at
// its place among the briefings' sections.
std::vector<BriefingSection*> BriefingDefinition::sectionsOfThisDefinition() const {
    std::vector<BriefingSection*> out;
    std::set<BriefingSection*> seen;
    for (auto* b : briefings()) {
        for (auto* s : b->sections()) {
            if (seen.insert(s).second) out.push_back(s);
        }
    }
    for (auto* group : mappingGroups()) {
        for (auto* mapping : group->sections()) {
            for (auto* s : mapping->briefingSections()) {
                if (seen.insert(s).second) out.push_back(s);
            }
        }
    }
    return out;
}

// Deletes the sections and makes no new ones. The marks are not kept here, unlike in
// readArchiveContent, and nothing is saved.
void BriefingDefinition::updateMappingSectionsForExisitngBriefingSections() {
    auto* context = managedObjectContext();
    for (auto* section : sectionsOfThisDefinition()) (void)context->deleteObject(section);
}

// True only when a file was actually removed. Without localURL_ it does nothing, and it leaves
// that attribute set.
bool BriefingDefinition::removeArchive(const CRContainerPaths& paths) {
    auto path = localPath(paths);
    std::error_code ec;
    if (!localURL_() || !path || !fs::exists(*path, ec)) return false;
    return fs::remove(*path, ec) && !ec;
}

bool BriefingDefinition::removeWorkingFolder(const CRContainerPaths& paths) {
    auto folder = workingFolderPath(paths);
    std::error_code ec;
    if (!folder || !fs::exists(*folder, ec)) return false;
    // On failure remove_all returns the largest unsigned value, which is also above 0, so the
    // error code has to be tested as well.
    return fs::remove_all(*folder, ec) > 0 && !ec;
}

void BriefingDefinition::removeMappingGroups(const std::vector<ArincMappingGroup*>& groups) {
    auto* context = managedObjectContext();
    for (auto* group : groups) (void)context->deleteObject(group);
}

// The archive goes first because removeArchive refuses to act once localURL_ is cleared. The hash
// stays, so localPath still gives the same path for a later download.
void BriefingDefinition::reset(const CRContainerPaths& paths) {
    removeArchive(paths);
    removeWorkingFolder(paths);
    removeMappingGroups(mappingGroups());
    setLocalURL_(std::nullopt);
    setPackageSize(std::int64_t(0));
}

// Runs as part of the record's deletion and cannot report failure, so file errors are ignored. A
// definition without localURL_ returns at once and leaves the disk alone.
void BriefingDefinition::prepareForDeletion() {
    if (!localURL_()) return;
    // The store deletes with nothing to hand: the folders are those of the
    // store the definition lives in.
    const CRContainerPaths* paths = CRStoreFolders::of(*this);
    if (!paths) {
        LOG_ERROR("The store has no folders: the files of a briefing definition stay");
        return;
    }
    removeWorkingFolder(*paths);
    std::error_code ec;
    // The file is removed directly, since the localURL_ condition of removeArchive was already met
    // above.
    if (auto path = localPath(*paths)) fs::remove(*path, ec);
}

} // namespace corvane
