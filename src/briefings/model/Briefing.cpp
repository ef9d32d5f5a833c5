#include "briefings/model/Briefing.h"

#include <set>

#include "briefings/model/ArincEFF.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"

namespace corvane {

bool Briefing::isDownloaded() const {
    auto url = localURL_();
    return url && !url->empty();
}

bool Briefing::isDownloading() const {
    std::int64_t size = packageSize().value_or(0);
    return size > 0 && downloadedBytes_().value_or(0) < size;
}

bool Briefing::canBeOpened() const {
    return localURL_().has_value() && arincEFF() != nullptr;
}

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
