/*
 * Fills a briefing record from server XML or from its own EFF, moves it through its states, and
 * carries its files between the downloaded zip, the working folder and an outgoing archive.
 * Expanding unpacks the zip into the working folder and then turns the eff.xml found there into
 * records. Packing runs the other way: notes, state file, edited documents and eff.xml must be
 * written to disk before the folder is archived. The paths used for this are built from the
 * package hash, so a briefing whose hash is missing or rejected has no folders and can be neither
 * expanded nor packed.
 */
#include "briefings/model/Briefing.h"

#include <cassert>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/FileManager.h"
#include "base/FileUtils.h"
#include "base/XMLDocument.h"
#include "base/XMLWriter.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincFlight.h"
#include "briefings/model/ArincM633Header.h"
#include "briefings/model/ArincM633SupplementaryHeader.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingPackage.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/model/CRBriefingStates.h"
#include "briefings/model/XMLDateHelper.h"
#include "briefings/model/XMLTreeElement.h"
#include "core/services/CRStoreFolders.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRDateFormatter.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "zip/Archive.h"

namespace corvane {

// Looks only at the record: a missing and an empty URL both count as not downloaded, and the disk
// is not checked.
bool Briefing::isDownloaded() const {
    auto url = localURL_();
    return url && !url->empty();
}

// A missing byte count is taken as 0, so a record with a known size reports true before the first
// byte arrives. With size 1000, 400 bytes give true and 1000 give false; a missing or zero size
// gives false because there is no total to compare with.
bool Briefing::isDownloading() const {
    std::int64_t size = packageSize().value_or(0);
    return size > 0 && downloadedBytes_().value_or(0) < size;
}

bool Briefing::canBeOpened() const {
    return localURL_().has_value() && arincEFF() != nullptr;
}

// A document may sit in several sections. The set only tells whether it was seen before, while the
// vector keeps the order of first appearance, so a document in sections 1 and 3 comes out once, at
// its place in section 1.
std::vector<BriefingDocument*> Briefing::allBriefingDocuments() const {
    std::vector<BriefingDocument*> out;
    std::set<BriefingDocument*> seen;
    for (auto* section : sections()) {
        for (auto* doc : section->documents()) {
            if (seen.insert(doc).second) {
                out.push_back(doc);
            }
        }
    }
    return out;
}

} // namespace corvane

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::string nameForLog(const Briefing& briefing) {
    auto name = briefing.displayName();
    return name && !name->empty() ? *name : "(no name)";
}

} // namespace

Briefing* Briefing::insertNewObjectInContext(store::ManagedObjectContext& context) {
    return context.insertNewObject<Briefing>(kEntityName);
}

// The record is inserted before it is read because reading looks up the briefing definition
// through the record's own context. Returns null when the insert gives no record.
Briefing* Briefing::insertNewObjectWithXMLElementInContext(const base::XMLElement& element,
                                                           store::ManagedObjectContext& context) {
    auto* briefing = insertNewObjectInContext(context);
    if (briefing) {
        briefing->readFromXMLElement(element);
    }
    return briefing;
}

// Gives a briefing only when exactly one is active. A failed fetch, no match and two or more
// matches all return null, so no arbitrary choice is made between several active ones.
Briefing* Briefing::activeBriefingInContext(store::ManagedObjectContext& context) {
    auto found = context.fetchObjectsForEntityNameWithPredicate(
        kEntityName, "state==%@", {store::Value(std::string(briefingStateText(BriefingState::Active)))});
    if (!found.ok() || found->size() != 1) {
        return nullptr;
    }
    return dynamic_cast<Briefing*>(found->front());
}

// The attributes must come first: the definition lookup uses the ID they set. Elements that are
// missing are not reported, as the result is true in every case.
bool Briefing::readFromXMLElement(const base::XMLElement& element) {
    readAttributesFromXMLElement(element);
    assignBriefingDefinitionFromID();
    return true;
}

// Each setter runs whether or not its element is there, so reading a second time replaces earlier
// values instead of merging with them.
void Briefing::readAttributesFromXMLElement(const base::XMLElement& element) {
    XMLTreeElement e(element);
    setCrID(e.stringElementOrNilForName("CR_ID"));
    setDisplayName(e.stringElementOrNilForName("DisplayName"));
    setFlightID(e.stringElementOrNilForName("FlightID"));
    setScheduledTimeOfDeparture(e.dateElementOrNilForName("ScheduledTimeOfDeparture"));
    setCreationDate(e.dateElementOrNilForName("CreationDate"));
    setModificationDate(e.dateElementOrNilForName("ModificationDate"));
    setServerPath(e.stringElementOrNilForName("FileServerPath"));
    // A missing size is stored as 0, which isDownloading takes as no download under way.
    setPackageSize(std::int64_t(e.intElementOrNilForName("PackageSize").value_or(0)));
    setPackageHash(e.stringElementOrNilForName("PackageHash"));
    setRevision(e.stringElementOrNilForName("Revision"));
    setComment(e.stringElementOrNilForName("Comment"));
    setStateText(e.stringElementOrNilForName("State"));
    setBriefingDefinitionId(e.stringElementOrNilForName("BriefingDefinition"));
}

// Takes dates and revision from the EFF's headers, and flight ID and name from the XML kept with
// the flight. Without an EFF the dates and the revision are cleared and the ID becomes "unknown",
// while flight ID and display name keep their old values.
bool Briefing::readAttributesFromEFF() {
    setCrID(std::string("unknown"));
    auto* eff = arincEFF();
    ArincFlight* flight = nullptr;
    if (eff && eff->m633SupplementaryHeader()) {
        flight = eff->m633SupplementaryHeader()->flight();
    }
    setScheduledTimeOfDeparture(flight ? flight->scheduledTimeOfDeparture() : std::nullopt);
    auto* header = eff ? eff->m633Header() : nullptr;
    setCreationDate(header ? header->timestamp() : std::nullopt);
    // The header holds a single timestamp, so it serves as creation and modification date alike.
    setModificationDate(creationDate());
    auto version = header ? header->versionNumber() : std::nullopt;
    setRevision(version ? std::optional<std::string>(XMLTreeElement::textOfDecimal(*version)) : std::nullopt);

    auto nested = flight ? flight->nestedXml_() : std::nullopt;
    if (nested) {
        if (auto doc = base::XMLDocument::parse(std::string_view(*nested)); doc.ok()) {
            // The flight's content is in the EFF's namespace: match by local name.
            auto text = [&](const char* path) -> std::optional<std::string> {
                // The paths search the whole fragment, and the first match in it wins. A failed
                // query and an empty result are treated the same, as no value.
                auto nodes = doc->nodesForXPath(path);
                if (!nodes.ok() || nodes->empty()) return std::nullopt;
                return nodes->front().stringValue();
            };
            // A fragment that parses but has no flight identifier clears the flight ID, and the ID
            // built below then stays "unknown".
            setFlightID(text("//*[local-name()='FlightIdentifier']"));
            auto from = text("//*[local-name()='DepartureAirport']/*[local-name()='AirportIATACode']");
            auto to = text("//*[local-name()='ArrivalAirport']/*[local-name()='AirportIATACode']");
            // A missing code shows as "?" rather than leaving the name empty.
            setDisplayName(from.value_or("?") + " - " + to.value_or("?"));
        }
    }
    auto id = flightID();
    auto std = scheduledTimeOfDeparture();
    // Both parts are needed to build the ID. With flight ID "XY12" it becomes "XY12_" followed by
    // the UTC departure; if either part is missing, the "unknown" set at the start remains.
    if (id && !id->empty() && std) {
        setCrID(*id + "_" + CRDateFormatter::utcDateTimeFormatter().stringFromDate(*std));
    }
    return true;
}

// The ID being matched is the definition's server path, the same value generateBriefingXml writes
// out for it. A failed fetch gives an empty list, which callers cannot tell from no match.
std::vector<BriefingDefinition*> Briefing::briefingDefinitionsWithID(const std::string& path) const {
    std::vector<BriefingDefinition*> out;
    auto found = managedObjectContext()->fetchObjectsForEntityNameWithPredicate(
        BriefingDefinition::kEntityName, "(serverPath==%@)", {store::Value(path)});
    if (found.ok()) {
        for (auto* o : *found) {
            if (auto* d = dynamic_cast<BriefingDefinition*>(o)) out.push_back(d);
        }
    }
    return out;
}

// An empty ID or one with no matching definition leaves the present definition and its sections
// alone. If several definitions match, the first one fetched is used.
void Briefing::assignBriefingDefinitionFromID() {
    auto id = briefingDefinitionId();
    if (!id || id->empty()) {
        return;
    }
    auto found = briefingDefinitionsWithID(*id);
    if (found.empty()) {
        return;
    }
    BriefingDefinition* definition = found.front();
    // Sections are dropped only when the definition really changes, so reading the same briefing
    // again keeps them.
    if (definition != briefingDefinition()) {
        // Sections were built from the old definition's mapping.
        auto* context = managedObjectContext();
        for (auto* section : sections()) {
            (void)context->deleteObject(section);
        }
        // The merged briefing has sections of its own from the same mapping, so it must lose them
        // and switch definition together with this one.
        if (auto* merged = mergedBriefing()) {
            for (auto* section : merged->sections()) {
                (void)context->deleteObject(section);
            }
            merged->setBriefingDefinition(definition);
        }
    }
    setBriefingDefinition(definition);
}

// Callers must not pass Unknown. The assert checks this only in builds without NDEBUG.
void Briefing::setState(BriefingState state) {
    assert(state != BriefingState::Unknown);
    setStateText(std::string(briefingStateText(state)));
}

// The old state has to be compared before setState overwrites it. Setting the same state again
// therefore keeps the date of the earlier change.
void Briefing::changeBriefingState(BriefingState newState) {
    // A record without a state, or with one this version does not know, is Unknown and so changes too.
    if (state() != newState) {
        setStateChangeDate(base::Date::now());
    }
    setState(newState);
    // Only the description's current briefing decides its sort order; a state change on another
    // version must not move the entry in the list.
    if (auto* description = briefingDescription(); description && description->currentBriefing() == this) {
        description->setSortOrder(CRBriefingStates::sortOrderForState(newState));
    }
}

// Changes no other briefing's state. While two are active, activeBriefingInContext finds none, so
// a caller switching briefings has to move the earlier one out of Active as well.
bool Briefing::activate() {
    changeBriefingState(BriefingState::Active);
    LOG_INFO("Activated briefig %@", displayName().value_or(""));
    return true;
}

// The server path gets its new timestamp before the state changes, so a record that reads as
// Finalized already carries the new name.
bool Briefing::finalize(const CRContainerPaths& paths) {
    saveNotes(paths);
    changeServerPath();
    changeBriefingState(BriefingState::Finalized);
    LOG_INFO("Finalized briefig %@", displayName().value_or(""));
    return true;
}

// Builds a new file name from the old one by swapping the last 12 characters of its stem for the
// current time. "in/B202401021200.zip" has a stem of 13 characters, keeps "B", and becomes "B",
// the new timestamp and ".eff". The folder part and the old extension are dropped.
std::optional<std::string> Briefing::serverPathWithNowTimestamp() const {
    auto path = serverPath();
    if (!path) {
        return std::nullopt;
    }
    std::string stem = fs::path(*path).filename().stem().string();
    // Too short to hold a type letter and a timestamp: nothing to replace.
    if (stem.size() < 13) {
        return std::nullopt;
    }
    stem.resize(stem.size() - 12);
    return stem + CRDateFormatter::briefingUploadDateFormatter().stringFromDate(base::Date::now()) + ".eff";
}

// A path that is missing or too short for a timestamp stays as it is.
void Briefing::changeServerPath() {
    if (auto path = serverPathWithNowTimestamp()) {
        setServerPath(*path);
    }
}

// Missing parts are left empty but their slashes stay, so the positions remain fixed: a briefing
// with only the name "A" gives "A//".
std::string Briefing::documentTitle() const {
    std::string when;
    if (auto std = scheduledTimeOfDeparture()) {
        when = base::DateFormatter::withPattern("yyMMdd HHmm", base::TimeZone::utc()).stringFromDate(*std);
    }
    return displayName().value_or("") + "/" + flightID().value_or("") + "/" + when;
}

// Unlike documentTitle, this skips missing parts together with their separators: name and
// departure without a flight ID give two parts and one separator. With nothing set the title is
// empty.
std::string Briefing::displayTitle() const {
    std::vector<std::string> parts;
    if (auto name = displayName(); name && !name->empty()) parts.push_back(*name);
    if (auto flight = flightID(); flight && !flight->empty()) parts.push_back(*flight);
    if (auto std = scheduledTimeOfDeparture())
        parts.push_back(base::DateFormatter::withPattern("yyyy-MM-dd HH:mm", base::TimeZone::utc()).stringFromDate(*std));
    std::string title;
    // The escaped bytes are the UTF-8 form of a middle dot. Testing the title for emptiness is
    // enough to place separators, because no empty part gets into the list.
    for (const auto& part : parts) title += (title.empty() ? "" : " \xC2\xB7 ") + part;
    return title;
}

// Admits a hash of 1 to 64 letters, digits and hyphens. The hash is used as a file and folder
// name, so a slash or ".." in it would make the path functions below point at another place, and
// removeWorkingFolder deletes recursively. New paths built from the hash must go through here.
std::optional<std::string> Briefing::safePackageHash() const {
    auto hash = packageHash();
    if (!hash || hash->empty() || hash->size() > 64) {
        return std::nullopt;
    }
    for (char c : *hash) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold for bytes above 127.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
            return std::nullopt;
        }
    }
    return hash;
}

// Where the downloaded package lies: hash "ab12" gives "ab12.zip" in the briefings folder.
std::optional<std::string> Briefing::localPath(const CRContainerPaths& paths) const {
    auto hash = safePackageHash();
    if (!hash) return std::nullopt;
    return (fs::path(paths.corvaneBriefingsFolderPath()) / (*hash + ".zip")).string();
}

std::optional<std::string> Briefing::workingFolderPath(const CRContainerPaths& paths) const {
    auto hash = safePackageHash();
    if (!hash) return std::nullopt;
    return (fs::path(paths.corvaneTmpBriefingsFolderPath()) / *hash).string();
}

// This folder lies inside the working folder, so it has a value exactly when workingFolderPath has
// one. Callers that have checked the one may dereference the other.
std::optional<std::string> Briefing::effWorkingFolderPath(const CRContainerPaths& paths) const {
    auto working = workingFolderPath(paths);
    if (!working) return std::nullopt;
    return (fs::path(*working) / BriefingPackage::kEffFolderName).string();
}

// Uses the same hash as the working folder but under a different parent, so the two folders of one
// briefing exist side by side.
std::optional<std::string> Briefing::temporaryFolderPath(const CRContainerPaths& paths) const {
    auto hash = safePackageHash();
    if (!hash) return std::nullopt;
    return (fs::path(paths.corvaneTmpBriefingsTemporaryFolderPath()) / *hash).string();
}

// Missing values are written as empty elements, so the set of elements is the same for every
// briefing. Package size and hash, which readAttributesFromXMLElement reads, are not written.
std::string Briefing::generateBriefingXml() const {
    base::XMLWriter writer;
    writer.startElement("Briefing");
    writer.writeElement("CR_ID", crID().value_or(""));
    writer.writeElement("FlightID", flightID().value_or(""));
    writer.writeElement("ScheduledTimeOfDeparture",
                        XMLDateHelper::xmlDateTimeFromDate(scheduledTimeOfDeparture()).value_or(""));
    writer.writeElement("DisplayName", displayName().value_or(""));
    writer.writeElement("CreationDate", XMLDateHelper::xmlDateTimeFromDate(creationDate()).value_or(""));
    writer.writeElement("ModificationDate", XMLDateHelper::xmlDateTimeFromDate(modificationDate()).value_or(""));
    writer.writeElement("FileServerPath", serverPath().value_or(""));
    auto* definition = briefingDefinition();
    writer.writeElement("BriefingDefinition", definition ? definition->serverPath().value_or("") : "");
    writer.writeElement("Revision", revision().value_or(""));
    writer.writeElement("Comment", comment().value_or(""));
    writer.writeElement("State", stateText().value_or(""));
    auto* description = briefingDescription();
    writer.writeElement("MasterUser", description ? description->masterUser().value_or("") : "");
    return writer.finish();
}

// Writes the state file only when the EFF lists it as a document; otherwise there is nothing to do
// and the result is true. False means there is no EFF, an old copy could not be removed, or a
// write failed.
bool Briefing::saveBriefingState(const CRContainerPaths& paths) const {
    auto* eff = arincEFF();
    if (!eff) {
        return false;
    }
    bool listed = false;
    for (auto* doc : eff->allArincDocuments()) {
        listed = listed || doc->file() == kStateFileName;
    }
    // The root folder's own documents are checked separately when the first list did not contain
    // the name.
    if (auto* root = eff->subFolder(); root && !listed) {
        for (auto* doc : root->documents()) listed = listed || doc->file() == kStateFileName;
    }
    if (!listed) {
        return true;
    }
    std::vector<fs::path> targets;
    for (const auto& folder : {effWorkingFolderPath(paths), temporaryFolderPath(paths)}) {
        if (folder) targets.push_back(fs::path(*folder) / kStateFileName);
    }
    std::error_code ec;
    // Old copies are removed from both folders before anything is written, so a failed write
    // leaves no state file rather than an outdated one. A file that does not exist is not an error
    // for fs::remove.
    for (const auto& target : targets) {
        fs::remove(target, ec);
        if (ec) {
            return false;
        }
    }
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + generateBriefingXml();
    bool ok = true;
    for (const auto& target : targets) {
        // A folder that does not exist is skipped and does not count as a failure.
        if (fs::is_directory(target.parent_path(), ec)) {
            // The write stands to the left of the && so that the second folder is still written
            // after the first one failed.
            ok = base::FileManager::writeAtomically(target, xml).ok() && ok;
        }
    }
    return ok;
}

// The checks run left to right, so the folder and the EFF are used only once they are known to
// exist. False covers both a missing part and a failed write.
bool Briefing::persistEFFIntoWorkingFolder(const CRContainerPaths& paths) const {
    auto folder = effWorkingFolderPath(paths);
    auto* eff = arincEFF();
    return folder && eff && eff->writeToURL((fs::path(*folder) / "eff.xml").string());
}

bool Briefing::persistEFFIntoTempFolder(const CRContainerPaths& paths) const {
    auto folder = temporaryFolderPath(paths);
    auto* eff = arincEFF();
    return folder && eff && eff->writeToURL((fs::path(*folder) / "eff.xml").string());
}

base::Result<void> Briefing::packEFFBriefingToPath(const CRContainerPaths& paths, const std::string& target) const {
    std::error_code ec;
    // Removing the target first means that a failure further down does not leave an earlier
    // package there to be taken for the new one.
    fs::remove(target, ec);
    auto working = workingFolderPath(paths);
    if (!working) {
        return base::Error(BriefingPackage::kUnpackErrorDomain, BriefingPackage::kNotARINCConform,
                           "The briefing has no usable package hash");
    }
    // A stale eff.xml must never go out as if it were the current one.
    if (!persistEFFIntoWorkingFolder(paths)) {
        LOG_ERROR("could not write to URL:'%@'", *effWorkingFolderPath(paths) + "/eff.xml");
        return base::Error(archive::kZipErrorDomain, archive::kZipErrorWrite, "eff.xml could not be written")
            .setUserInfo("path", *effWorkingFolderPath(paths) + "/eff.xml");
    }
    return BriefingPackage::pack(*effWorkingFolderPath(paths), *working, target);
}

namespace {

// A packing rewrites the working folder's state file and eff.xml and writes
// its inner archive and hash list there under fixed names, so one folder is
// packed by one thread at a time: a hand-over packs on the main queue while
// the peer publisher may pack the same version on its own, and a package
// made of the one's inner archive and the other's hash list fails its hash
// check on the device that receives it. The folders are the process's, and
// so is this registry of their locks.
std::shared_ptr<std::mutex> packingLockOf(const std::string& folder) {
    static std::mutex registryLock;
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    // Guards only the lookup. The caller locks the returned mutex after this guard is gone, so
    // packing one folder does not hold up the lookup for another.
    std::lock_guard guard(registryLock);
    // The map holds weak pointers, so a lock lives only as long as some caller holds it. Sweeping
    // the expired entries on each call keeps the map from growing with every folder ever packed.
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = registry[folder];
    // The entry may be new, or its last owner may have let go since the sweep, so the pointer has
    // to be tested before use.
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

} // namespace

base::Result<void> Briefing::compressWorkingFolderAtPath(const CRContainerPaths& paths,
                                                         const std::string& target) {
    const auto folder = workingFolderPath(paths);
    // Briefings without a usable hash share one lock under the empty name; their packing ends with
    // an error in packEFFBriefingToPath.
    const auto lock = packingLockOf(folder.value_or(std::string()));
    // The guard is declared after the shared pointer and so is destroyed before it, which keeps
    // the mutex alive until it is unlocked. It is held until the package is finished.
    std::lock_guard packing(*lock);
    std::error_code ec;
    fs::remove(target, ec);
    // The crew's favourites, anchors and notes travel only as the comment and
    // section files of the package, and the documents they worked on as the
    // temporary folder's copies: without these a package sent up, handed over
    // or published to peers would carry the version as it was downloaded.
    saveNotes(paths);
    // Runs before the documents are copied, so that a listed state file has the same new text in
    // both folders by the time the temporary folder's files are brought over.
    saveBriefingState(paths);
    copyArincFilesToWorkingFolder(paths);
    return packEFFBriefingToPath(paths, target);
}

// Unpacks first and reads the records afterwards. When unpacking fails, the function returns
// before any record is touched, so an EFF attached earlier stays.
base::Result<void> Briefing::expandArchiveWithError(const CRContainerPaths& paths,
                                                   const BriefingPackage::ExpandLimits& limits) {
    auto package = localPath(paths);
    auto working = workingFolderPath(paths);
    if (!package || !working) {
        LOG_ERROR("Failed to unzip briefing %@", nameForLog(*this));
        return base::Error(BriefingPackage::kUnpackErrorDomain, BriefingPackage::kNotARINCConform,
                           "The briefing has no usable package hash");
    }
    auto expanded = BriefingPackage::expand(*package, *working, displayName().value_or(""), limits);
    if (!expanded.ok()) {
        LOG_ERROR("Could not expand eff.dat (briefing: %@): %@", nameForLog(*this),
                  expanded.error().localizedDescription());
        return expanded;
    }
    if (!readEFFDataAtPath(*effWorkingFolderPath(paths))) {
        return base::Error(BriefingPackage::kUnpackErrorDomain, BriefingPackage::kNotARINCConform,
                           "The package's eff.xml could not be read");
    }
    return {};
}

bool Briefing::expandArchive(const CRContainerPaths& paths) { return expandArchiveWithError(paths).ok(); }

bool Briefing::readEFFDataAtPath(const std::string& effFolder) {
    const fs::path file = fs::path(effFolder) / "eff.xml";
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        LOG_ERROR("Cannot find file eff.xml (briefing: %@)", nameForLog(*this));
        return false;
    }
    auto* eff = ArincEFF::arincEFFWithContentsOfURLInContext(file.string(), *managedObjectContext());
    if (eff) {
        // The old EFF is deleted only after the new one has been read, so a file that cannot be
        // read does not cost the briefing the records it has.
        if (auto* old = arincEFF(); old && old != eff) {
            (void)managedObjectContext()->deleteObject(old);
        }
        setArincEFF(eff);
        eff->setBriefing_(this);
    } else {
        LOG_ERROR("expandArchive: arincEFF is nil (briefing: %@)", nameForLog(*this));
    }
    return arincEFF() != nullptr;
}

std::optional<std::string> Briefing::compressWorkingFolderSimple(const CRContainerPaths& paths) const {
    auto temporary = temporaryFolderPath(paths);
    if (!temporary) return std::nullopt;
    // The archive goes beside the temporary folder, not into it, so it cannot become part of its
    // own content. All briefings share this one file name, so a caller must be done with one
    // archive before asking for the next.
    const fs::path target = fs::path(*temporary).parent_path() / "workingDir.zip";
    if (!archive::createArchive(*temporary, target).ok()) {
        return std::nullopt;
    }
    return target.string();
}

// The URL is cleared only once the file is gone, so a failed removal leaves the briefing marked as
// downloaded. The working and temporary folders are not touched.
bool Briefing::removeArchive(const CRContainerPaths& paths) {
    auto path = localPath(paths);
    std::error_code ec;
    if (!localURL_() || !path || !fs::exists(*path, ec)) {
        return false;
    }
    if (!fs::remove(*path, ec) || ec) {
        return false;
    }
    setLocalURL_(std::nullopt);
    return true;
}

// Does nothing when there is no hash or no folder. A failed removal is not reported, so callers
// cannot rely on the folder being gone.
void Briefing::removeWorkingFolder(const CRContainerPaths& paths) const {
    std::error_code ec;
    if (auto path = workingFolderPath(paths); path && fs::exists(*path, ec)) fs::remove_all(*path, ec);
}

void Briefing::removeTemporaryFolder(const CRContainerPaths& paths) const {
    std::error_code ec;
    if (auto path = temporaryFolderPath(paths); path && fs::exists(*path, ec)) fs::remove_all(*path, ec);
}

// Must run while the record still has its package hash, since the two folders and the zip are
// found through it. Errors while removing files are ignored and do not stop the record from being
// deleted.
void Briefing::prepareForDeletion() {
    if (!localURL_()) {
        return;
    }
    // The store deletes with nothing to hand: the folders are those of the
    // store the briefing lives in.
    const CRContainerPaths* paths = CRStoreFolders::of(*this);
    if (!paths) {
        LOG_ERROR("The store has no folders: the files of briefing %@ stay", nameForLog(*this));
        return;
    }
    removeTemporaryFolder(*paths);
    removeWorkingFolder(*paths);
    std::error_code ec;
    if (auto path = localPath(*paths)) fs::remove(*path, ec);
}

} // namespace corvane
