#include "briefings/services/CRBriefingRemoval.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/Error.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRLogger.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

constexpr const char* kRemovalDomain = "CRBriefingRemoval";

// Inside a run that is open the record joins it and the run stays open
// (start and logEnd nest); otherwise the action's own run is written and closed.
template <class Record>
void recordInLogRun(CRLogger& logger, Record record) {
    logger.start();
    record(logger);
    logger.logEnd();
}

base::Result<void> saveOrRollBack(store::ManagedObjectContext* context, const char* what) {
    if (!context) return base::Error(kRemovalDomain, 2, "Error", std::string(what) + ": the record has no context");
    if (!context->hasChanges()) return {};
    auto saved = context->save();
    if (saved) return {};
    LOG_ERROR("[Briefings] %@ could not be saved: %@", what, saved.error().debugDescription());
    context->rollback();
    return base::Error(kRemovalDomain, 1, "Error", std::string(what) + " could not be saved")
        .setUnderlyingError(saved.error());
}

// The package hashes of every version in the context outside `leaving`.
std::set<std::string> hashesInUse(store::ManagedObjectContext& context, const BriefingDescription* leaving,
                                  const Briefing* alsoLeaving) {
    std::set<std::string> hashes;
    auto all = context.executeFetchRequest(store::FetchRequest(Briefing::kEntityName));
    if (!all) return hashes;
    for (auto* object : *all) {
        auto* other = dynamic_cast<Briefing*>(object);
        if (!other || other == alsoLeaving || other->isDeleted()) continue;
        if (leaving && other->briefingDescription() == leaving) continue;
        if (auto hash = other->safePackageHash()) hashes.insert(*hash);
    }
    return hashes;
}

// The package and folders of a version, as paths, so that they can go once
// the deletion is saved (a failed save keeps the records and their files).
std::vector<fs::path> filesOf(const CRContainerPaths& paths, const Briefing& briefing) {
    std::vector<fs::path> files;
    for (const auto& path :
         {briefing.temporaryFolderPath(paths), briefing.workingFolderPath(paths), briefing.localPath(paths)})
        if (path) files.emplace_back(*path);
    return files;
}

std::vector<fs::path> unsharedFilesOf(const CRContainerPaths& paths, const Briefing& briefing,
                                      const BriefingDescription* leaving) {
    auto hash = briefing.safePackageHash();
    if (!hash) return {};
    auto* context = briefing.managedObjectContext();
    if (context && hashesInUse(*context, leaving, &briefing).count(*hash)) return {};
    return filesOf(paths, briefing);
}

// A deleted record removes its files at once (whatever the save does, and
// also when another version still uses them); with no local URL it leaves
// them to us, and a rollback gives the URL back.
void detachFiles(Briefing& briefing) {
    if (briefing.localURL_()) briefing.setLocalURL_(std::nullopt);
}

void removePaths(const std::vector<fs::path>& paths) {
    std::error_code ec;
    for (const auto& path : paths) fs::remove_all(path, ec);
}

} // namespace

void CRBriefingRemoval::removeFilesOfBriefing(const CRContainerPaths& paths, const Briefing& briefing,
                                              const BriefingDescription* leaving) {
    removePaths(unsharedFilesOf(paths, briefing, leaving));
}

base::Result<void> CRBriefingRemoval::resetBriefing(const CRContainerPaths& paths, Briefing& briefing, CRLogger& log) {
    auto* description = briefing.briefingDescription();
    if (!description) return base::Error(kRemovalDomain, 3, "Error", "The briefing belongs to no description");
    auto* context = briefing.managedObjectContext();
    // A version that goes is deleted with its files; the reset of a server
    // version removes its own (the model's reset does that).
    const auto origin = briefing.origin_();
    const bool goes = !briefing.mergedFromBriefings().empty() || origin == Briefing::kOriginDevice ||
                      origin == Briefing::kOriginImport;
    const auto files = goes ? unsharedFilesOf(paths, briefing, nullptr) : std::vector<fs::path>{};
    if (goes) detachFiles(briefing);
    description->resetBriefing(paths, briefing, log);
    auto saved = saveOrRollBack(context, "The briefing reset");
    if (saved) removePaths(files);
    return saved;
}

base::Result<void> CRBriefingRemoval::deleteBriefingDescription(const CRContainerPaths& paths,
                                                                BriefingDescription& description, CRLogger& log) {
    auto* context = description.managedObjectContext();
    if (!context) return base::Error(kRemovalDomain, 2, "Error", "The description has no context");
    const auto versions = description.sortedBriefings();
    std::vector<fs::path> files;
    for (auto* version : versions) {
        auto own = unsharedFilesOf(paths, *version, &description);
        files.insert(files.end(), own.begin(), own.end());
    }
    recordInLogRun(log, [&](CRLogger& logger) {
        for (auto* version : versions) logger.logBriefingDelete(*version);
    });
    for (auto* version : versions) {
        detachFiles(*version);
        (void)context->deleteObject(version);
    }
    if (auto deleted = context->deleteObject(&description); !deleted) {
        context->rollback();
        return base::Error(kRemovalDomain, 4, "Error", "The briefing could not be deleted")
            .setUnderlyingError(deleted.error());
    }
    auto saved = saveOrRollBack(context, "The briefing deletion");
    if (!saved) return saved;
    removePaths(files);
    return {};
}

base::Result<void> CRBriefingRemoval::deleteBriefing(const CRContainerPaths& paths, Briefing& briefing, CRLogger& log) {
    auto* context = briefing.managedObjectContext();
    if (!context) return base::Error(kRemovalDomain, 2, "Error", "The briefing has no context");
    auto* description = briefing.briefingDescription();
    if (description && description->briefings().size() <= 1) return deleteBriefingDescription(paths, *description, log);
    const auto files = unsharedFilesOf(paths, briefing, nullptr);
    recordInLogRun(log, [&](CRLogger& logger) { logger.logBriefingDelete(briefing); });
    detachFiles(briefing);
    if (description)
        description->deleteBriefing(&briefing);
    else
        (void)context->deleteObject(&briefing);
    auto saved = saveOrRollBack(context, "The briefing deletion");
    if (!saved) return saved;
    removePaths(files);
    return {};
}

} // namespace corvane
