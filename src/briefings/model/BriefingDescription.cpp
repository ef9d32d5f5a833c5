#include "briefings/model/BriefingDescription.h"

#include <algorithm>
#include <filesystem>

#include "briefings/model/ArincEFF.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingSection.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

void BriefingDescription::assignCurrentBriefing(Briefing* briefing) {
    Briefing* current = currentBriefing();
    if (current == briefing) {
        return;
    }
    if (current && briefing) {
        briefing->setState(current->state());
        current->setState(std::string(Briefing::kStateArchived));
    }
    setCurrentBriefing(briefing);
}

std::vector<Briefing*> BriefingDescription::sortedBriefings() const {
    auto all = briefings();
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
    if (currentBriefing() == briefing) {
        auto at = std::find(sorted.begin(), sorted.end(), briefing);
        const auto i = static_cast<std::size_t>(at - sorted.begin());
        auto isFull = [](Briefing* b) { return !b->isUUpdate().value_or(false); };
        Briefing* successor = nullptr;
        for (std::size_t k = i; k-- > 0 && at != sorted.end();) {
            if (isFull(sorted[k])) { successor = sorted[k]; break; }
        }
        if (!successor) {
            for (std::size_t k = i + 1; k < sorted.size(); ++k) {
                if (isFull(sorted[k])) { successor = sorted[k]; break; }
            }
        }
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

void BriefingDescription::resetBriefingPackage(Briefing& briefing) {
    briefing.removeTemporaryFolder();
    briefing.removeWorkingFolder();
    std::error_code ec;
    if (auto path = briefing.localPath()) std::filesystem::remove(*path, ec);
    briefing.setLocalURL_(std::nullopt);
    briefing.setDownloadConfirmed(std::nullopt);
    briefing.setDownloadedBytes_(std::int64_t(0));
    auto* context = managedObjectContext();
    for (auto* section : briefing.sections()) {
        (void)context->deleteObject(section);
    }
    if (auto* eff = briefing.arincEFF()) {
        briefing.setArincEFF(nullptr);
        (void)context->deleteObject(eff);
    }
    if (auto* merged = briefing.mergedBriefing()) {
        deleteBriefing(merged);
    }
}

bool BriefingDescription::isFinalizedOnServer() const {
    auto sorted = sortedBriefings();
    return !sorted.empty() && sorted.back()->serverStatus() == "Finalized";
}

bool BriefingDescription::containsImportedBriefings() const {
    for (auto* b : briefings()) {
        if (b->origin_() == Briefing::kOriginImport) return true;
    }
    return false;
}

} // namespace corvane
