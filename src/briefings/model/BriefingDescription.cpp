/*
 * Keeps the versions of one briefing in order and decides which is current, what happens when one
 * is deleted or reset, and how update packages are folded into full ones. Deletion, reset and
 * merging find a version's neighbours through the order that sortedBriefings gives. applyUUpdates
 * picks a full version and the update right after it, createMergedBriefingWithFUpdateUUpdate
 * builds a new version from the two, and the mergedBriefing links then mark the pair as done.
 * Files change on disk at once, while records change in the managed object context, which
 * applyUUpdates saves after each merge.
 */
#include "briefings/model/BriefingDescription.h"

#include <algorithm>
#include <filesystem>

#include "base/AsciiCase.h"
#include "base/FileUtils.h"
#include "base/UUID.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingJSON.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "core/services/CRContainerPaths.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

void BriefingDescription::assignCurrentBriefing(Briefing* briefing) {
    Briefing* current = currentBriefing();
    // Without this early return, assigning the version that is already current would archive it.
    if (current == briefing) {
        return;
    }
    if (current && briefing) {
        // The state must be copied before the old version is set to Archived, or the new one would
        // take over the archived state. With a null briefing no state changes and only the link is
        // cleared.
        briefing->setStateText(current->stateText());
        current->setState(BriefingState::Archived);
    }
    setCurrentBriefing(briefing);
}

std::vector<Briefing*> BriefingDescription::sortedBriefings() const {
    auto all = briefings();
    // The dates are optionals, and an empty optional compares less than any value, so undated
    // versions come first. Versions equal in both dates keep the order the relation gave them.
    std::stable_sort(all.begin(), all.end(), [](Briefing* a, Briefing* b) {
        auto am = a->modificationDate();
        auto bm = b->modificationDate();
        if (am != bm) return am < bm;
        return a->updateDate_() < b->updateDate_();
    });
    return all;
}

void BriefingDescription::deleteBriefing(Briefing* briefing) {
    if (!briefing) {
        return;
    }
    auto* context = managedObjectContext();
    auto sorted = sortedBriefings();
    if (sorted.size() <= 1) {
        // The last version takes the description with it.
        (void)context->deleteObject(briefing);
        (void)context->deleteObject(this);
        return;
    }
    // The successor is chosen while the version is still in the list, because its position there
    // decides which neighbours are looked at.
    if (currentBriefing() == briefing) {
        auto at = std::find(sorted.begin(), sorted.end(), briefing);
        const auto i = static_cast<std::size_t>(at - sorted.begin());
        // An unset isUUpdate counts as a full version.
        auto isFull = [](Briefing* b) { return !b->isUUpdate().value_or(false); };
        Briefing* successor = nullptr;
        // The test lowers k before the body runs, so with i = 2 the body sees 1 and then 0, and
        // with i = 0 it never runs.
        for (std::size_t k = i; k-- > 0 && at != sorted.end();) {
            if (isFull(sorted[k])) { successor = sorted[k]; break; }
        }
        if (!successor) {
            for (std::size_t k = i + 1; k < sorted.size(); ++k) {
                if (isFull(sorted[k])) { successor = sorted[k]; break; }
            }
        }
        // Reached only when every other version is an update. Then the direct predecessor takes
        // over, and with i = 0 there is none, so the current link is cleared below.
        if (!successor && i > 0 && at != sorted.end()) {
            successor = sorted[i - 1];
        }
        if (successor) {
            assignCurrentBriefing(successor);
        } else {
            setCurrentBriefing(nullptr);
        }
    }
    (void)context->deleteObject(briefing);
}

void BriefingDescription::resetBriefingPackage(const CRContainerPaths& paths, Briefing& briefing) {
    briefing.removeTemporaryFolder(paths);
    briefing.removeWorkingFolder(paths);
    std::error_code ec;
    // The path is asked for while localURL_ is still set. The error code overload keeps a missing
    // or locked file from throwing, so the record is reset either way.
    if (auto path = briefing.localPath(paths)) std::filesystem::remove(*path, ec);
    briefing.setLocalURL_(std::nullopt);
    briefing.setDownloadConfirmed(std::nullopt);
    briefing.setDownloadedBytes_(std::int64_t(0));
    auto* context = managedObjectContext();
    for (auto* section : briefing.sections()) {
        (void)context->deleteObject(section);
    }
    if (auto* eff = briefing.arincEFF()) {
        // The link is cut before the EFF record is deleted, so the briefing does not refer to a
        // deleted object.
        briefing.setArincEFF(nullptr);
        (void)context->deleteObject(eff);
    }
    // A version merged from this one contains its data and goes too. With F, U and their merged M,
    // resetting U deletes M, and if M was current, F becomes current as the nearest full version
    // before it.
    if (auto* merged = briefing.mergedBriefing()) {
        deleteBriefing(merged);
    }
}

bool BriefingDescription::isFinalizedOnServer() const {
    auto sorted = sortedBriefings();
    // Only the newest version in sorted order counts. An older finalized one does not, and a
    // missing status or an empty list gives false.
    return !sorted.empty() && sorted.back()->serverStatus() == "Finalized";
}

void BriefingDescription::resetBriefing(const CRContainerPaths& paths, Briefing& briefing, CRLogger& log) {
    const auto origin = briefing.origin_();
    // Having merge sources or coming from the device or an import is what rules out fetching the
    // version again. The origin is compared as an optional, so an absent one counts as
    // recoverable.
    const bool unrecoverable = !briefing.mergedFromBriefings().empty() || origin == Briefing::kOriginDevice ||
                               origin == Briefing::kOriginImport;
    if (!unrecoverable) {
        resetBriefingPackage(paths, briefing);
        CRBriefingUtilities::logBriefingReset(log, briefing);
        return;
    }
    auto sorted = sortedBriefings();
    auto at = std::find(sorted.begin(), sorted.end(), &briefing);
    for (auto k = at - sorted.begin(); at != sorted.end() && k-- > 0;) {
        Briefing* before = sorted[static_cast<std::size_t>(k)];
        if (!before->isUUpdate().value_or(false)) break;
        resetBriefingPackage(paths, *before);
        CRBriefingUtilities::logBriefingReset(log, *before);
    }
    CRBriefingUtilities::logBriefingReset(log, briefing);
    deleteBriefing(&briefing);
}

namespace {

// File names come from the package's records and are joined to folder paths for copying and
// removal. A name that is not a plain file name is treated like an absent one, so such a path is
// never built.
std::optional<std::string> plainFile(const ArincBaseDocument& document) {
    auto file = document.file();
    if (!file || !base::FileUtils::isPlainFileName(*file)) return std::nullopt;
    return file;
}

// Every folder of an EFF, the root first.
std::vector<ArincSubFolder*> foldersOf(const ArincEFF& eff) {
    std::vector<ArincSubFolder*> out;
    if (auto* root = eff.subFolder()) out.push_back(root);
    for (auto* f : eff.subFolders_()) {
        // The root may be listed among subFolders_ as well, so folders already taken are skipped.
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    }
    return out;
}

// Folders of different versions are separate records, so they are matched by title. The first
// match in foldersOf order wins, and two absent titles count as equal.
ArincSubFolder* folderByTitle(const ArincEFF& eff, const std::optional<std::string>& title) {
    for (auto* f : foldersOf(eff)) {
        if (f->title() == title) return f;
    }
    return nullptr;
}

// The title alone is not enough: a document with the same title under another topic is a different
// document. Two documents without a topic count as having the same one.
ArincDocument* documentWithTitleAndTopic(const ArincEFF& eff, const ArincDocument& wanted) {
    auto topicName = [](const ArincDocument& d) { return d.topic() ? d.topic()->name() : std::nullopt; };
    for (auto* folder : foldersOf(eff)) {
        for (auto* d : folder->documents()) {
            if (d->title() == wanted.title() && topicName(*d) == topicName(wanted)) return d;
        }
    }
    return nullptr;
}

void copyFileOver(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
}

} // namespace

void BriefingDescription::removeCommentDocumentForDocumentInBriefing(const CRContainerPaths& paths,
                                                                     ArincDocument& document,
                                                                     const Briefing& briefing) {
    auto folder = briefing.effWorkingFolderPath(paths);
    auto* context = document.managedObjectContext();
    for (auto* comment : document.commentDocuments()) {
        // The type is compared in lower case, so "Application/PDF" matches too. Comments of
        // another type, or of none, stay.
        const auto type = base::asciiLowercase(comment->type().value_or(""));
        if (type != "application/pdf") continue;
        // Only the file removal depends on a plain name and a known folder. The comment record is
        // deleted in either case.
        if (auto file = plainFile(*comment); file && folder) {
            std::error_code ec;
            std::filesystem::remove(std::filesystem::path(*folder) / *file, ec);
        }
        document.removeFromMany("commentDocuments", comment);
        (void)context->deleteObject(comment);
    }
}

ArincDocument* BriefingDescription::mergeDocumentIntoBriefing(const ArincDocument& document, Briefing& merged) {
    auto* context = merged.managedObjectContext();
    auto* eff = merged.arincEFF();
    auto* copy = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
    copy->copyDataFromArincDocument(document);
    ArincSubFolder* source = document.subFolder();
    // A folder of the same title in the merged version is reused and only gains the topics. If the
    // document has no folder, the target stays null and the copy is returned without one.
    ArincSubFolder* target = source && eff ? folderByTitle(*eff, source->title()) : nullptr;
    if (target) {
        target->mergeTopicsFromArincSubFolder(*source);
    } else if (source && eff) {
        // Copy the update's folder, then climb its parents until one that the
        // merged version has; the copied chain hangs below that one.
        auto copyFolder = [&](const ArincSubFolder& from) {
            auto* f = context->insertNewObject<ArincSubFolder>(ArincSubFolder::kEntityName);
            f->copyDataFromArincSubFolder(from);
            f->setEff_(eff);
            return f;
        };
        target = copyFolder(*source);
        ArincSubFolder* top = target;
        // Visited folders are remembered so that a loop in the parent links ends the climb instead
        // of running forever.
        std::vector<const ArincSubFolder*> seen{source};
        const ArincSubFolder* parent = source->parentFolder();
        bool hung = false;
        while (parent && std::find(seen.begin(), seen.end(), parent) == seen.end()) {
            seen.push_back(parent);
            // Example: the update has Root/A/B and the merged version only Root. B is copied
            // first, then A with B below it, and at Root the climb stops and A is hung there.
            if (auto* existing = folderByTitle(*eff, parent->title())) {
                top->setParentFolder(existing);
                existing->addToMany("subFolders", top);
                existing->mergeTopicsFromArincSubFolder(*parent);
                hung = true;
                break;
            }
            auto* copied = copyFolder(*parent);
            top->setParentFolder(copied);
            copied->addToMany("subFolders", top);
            top = copied;
            parent = parent->parentFolder();
        }
        // The comparison with the root keeps a folder from becoming its own parent.
        if (!hung && eff->subFolder() && top != eff->subFolder()) {
            // A chain that meets no folder of the merged version goes below its root.
            top->setParentFolder(eff->subFolder());
            eff->subFolder()->addToMany("subFolders", top);
        }
    }
    if (target) {
        copy->setSubFolder(target);
        const auto listed = target->documents();
        // Setting the folder may already have filled the opposite side of the relation, so the
        // copy is added only when it is not listed yet.
        if (std::find(listed.begin(), listed.end(), copy) == listed.end()) target->addToMany("documents", copy);
    }
    return copy;
}

Briefing* BriefingDescription::createMergedBriefingWithFUpdateUUpdate(const CRContainerPaths& paths, Briefing& full,
                                                                      Briefing& update) {
    auto* context = managedObjectContext();
    // A fresh random name keeps the new archive from overwriting an existing package. The same
    // name becomes the packageHash of the merged version.
    const std::string name = base::UUID::random().uuidString();
    const std::string target = (std::filesystem::path(paths.corvaneBriefingsFolderPath()) / (name + ".zip")).string();
    std::error_code ec;
    // This check comes before the insert, so a failed packing leaves no half-made version in the
    // store.
    if (!full.compressWorkingFolderAtPath(paths, target).ok() || !std::filesystem::exists(target, ec)) return nullptr;
    auto* merged = Briefing::insertNewObjectInContext(*context);
    // The archive's place, its hash and the definition are set before expandArchive runs on the
    // record.
    merged->setLocalURL_(target);
    merged->setPackageHash(name);
    merged->setBriefingDefinitionId(update.briefingDefinitionId());
    merged->setBriefingDefinition(update.briefingDefinition());
    (void)merged->expandArchive(paths);
    auto* eff = merged->arincEFF();
    auto* updateEff = update.arincEFF();
    auto mergedFolder = merged->effWorkingFolderPath(paths);
    auto updateFolder = update.effWorkingFolderPath(paths);
    if (!eff || !updateEff || !mergedFolder || !updateFolder) return merged;
    eff->setFullPackage(true);
    namespace fs = std::filesystem;
    for (auto* g : updateEff->allArincDocuments()) {
        auto gFile = plainFile(*g);
        if (auto* n = documentWithTitleAndTopic(*eff, *g)) {
            auto nFile = plainFile(*n);
            // A file of the same name is simply overwritten by the copy. If the old document used
            // "a.pdf" and the update brings "b.pdf", "a.pdf" would otherwise stay behind unused.
            // The old name is read before the record takes over the update's data.
            if (nFile && nFile != gFile) fs::remove(fs::path(*mergedFolder) / *nFile, ec);
            if (gFile) copyFileOver(fs::path(*updateFolder) / *gFile, fs::path(*mergedFolder) / *gFile);
            removeCommentDocumentForDocumentInBriefing(paths, *n, *merged);
            n->copyDataFromUPackageArincDocument(*g);
        } else {
            mergeDocumentIntoBriefing(*g, *merged);
            if (gFile) copyFileOver(fs::path(*updateFolder) / *gFile, fs::path(*mergedFolder) / *gFile);
        }
    }
    return merged;
}

void BriefingDescription::applyUUpdates(const CRContainerPaths& paths, bool compareOFPVersion) {
    auto lower = [](const std::optional<std::string>& text) { return base::asciiLowercase(text.value_or("")); };
    // Each merge adds one version; the walk starts over until none is left.
    for (std::size_t round = 0; round <= briefings().size() + 1; ++round) {
        // The list is sorted anew in each round, because the version merged in the previous round
        // has to take its place in it.
        auto sorted = sortedBriefings();
        if (sorted.size() < 2) return;
        Briefing* full = nullptr;
        Briefing* update = nullptr;
        for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
            Briefing* f = sorted[i];
            Briefing* u = sorted[i + 1];
            // A pair is a full version directly followed by an update that has not been merged
            // yet. An update behind another update has to wait until the merged version stands
            // before it.
            if (f->isUUpdate().value_or(false) || !u->isUUpdate().value_or(false) || u->mergedBriefing()) continue;
            // This ends the whole pass rather than skipping the pair, so later updates are not
            // merged ahead of one that is not ready.
            if (!f->canBeOpened() || !u->canBeOpened()) return;
            // The revisions are compared without regard to case, and an absent one counts as
            // empty. A mismatch skips only this pair.
            if (compareOFPVersion && lower(f->revision()) != lower(u->revision())) continue;
            full = f;
            update = u;
            break;
        }
        if (!full) return;
        auto* merged = createMergedBriefingWithFUpdateUUpdate(paths, *full, *update);
        // The pair is still unmarked here, so going on would choose it again in the next round.
        if (!merged) return;
        merged->setBriefingDescription(this);
        merged->setCrID(full->crID());
        merged->setDisplayName(full->displayName());
        merged->setFlightID(full->flightID());
        merged->setOrigin_(full->origin_());
        merged->setCreationDate(update->creationDate());
        merged->setReleasedOn(update->releasedOn());
        merged->setScheduledTimeOfDeparture(update->scheduledTimeOfDeparture());
        // With the update's date the merged version sorts next to it, and the later updateDate_
        // set below puts it behind. F 10:00, U1 11:00, U2 12:00 becomes F, U1, M 11:00, U2, so the
        // next round pairs M with U2.
        if (update->modificationDate()) merged->setModificationDate(update->modificationDate());
        merged->setRevision(update->revision());
        merged->setComment(update->comment());
        merged->setPackageSize(full->packageSize().value_or(0) + update->packageSize().value_or(0));
        // Marked as full so that it can be the base for the next update in a chain.
        merged->setIsUUpdate(false);
        merged->setToMany("mergedFromBriefings", {full, update});
        merged->setUpdateDate_(base::Date::now());
        if (auto path = update->serverPath()) merged->setServerPath(CRBriefingUtilities::replaceUWithFInServerPath(*path));
        full->setMergedBriefing(merged);
        // This link makes the next round pass over the update. Without it the same pair would be
        // merged again.
        update->setMergedBriefing(merged);
        // assignCurrentBriefing passes the state on and archives the old version. If another
        // version is current, it stays so.
        if (currentBriefing() == full || currentBriefing() == update) assignCurrentBriefing(merged);
        merged->generateSectionsWithBriefingDefinition(update->briefingDefinition());
        (void)merged->persistEFFIntoWorkingFolder(paths);
        (void)managedObjectContext()->save();
    }
}

bool BriefingDescription::updateBriefingDescriptionWithDictionary(const std::string& json) {
    auto object = briefingjson::parseObject(json);
    if (!object) return false;
    bool present = false;
    setCrID(briefingjson::text(*object, "guid", present));
    // Every accepted update makes the description visible again and clears the warning flag,
    // whatever was stored before. Text that is no JSON object has already returned and changes
    // nothing.
    setIsHidden(false);
    setOfpWarningShown(false);
    setMasterUser(briefingjson::text(*object, "masterUserName", present));
    return true;
}

bool BriefingDescription::containsImportedBriefings() const {
    for (auto* b : briefings()) {
        if (b->origin_() == Briefing::kOriginImport) return true;
    }
    return false;
}

} // namespace corvane
