#pragma once

#include <memory>
#include <string>

#include "base/DispatchQueue.h"
#include "docstore/Queries.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class Briefing;

// Carries the form values the crew entered into the XML ARINC documents of
// an archived version of a flight over to the matching documents of its new
// current version, when that one has none of its own yet. A document of the
// new version matches the first of the old version with the same file and
// topic name; its values are copied unchanged under its own document id.
class CRPeerFormDataCarrier {
public:
    // `briefing` is the version that has just changed (main context, main
    // queue); only the ids travel into the store work, which runs on `queue`.
    static void carryFormDataFromArchivedVersion(const Briefing& briefing, store::ManagedObjectContext& context,
                                                 docstore::Queries queries, std::shared_ptr<base::DispatchQueue> queue);
    // Copies the values of document `sourceId` into a new document
    // `targetId` unless that one exists or the source holds no value.
    static void copyFormData(docstore::Queries queries, std::shared_ptr<base::DispatchQueue> queue,
                             const std::string& sourceId, const std::string& targetId,
                             const std::string& targetBriefingId);
};

} // namespace corvane
