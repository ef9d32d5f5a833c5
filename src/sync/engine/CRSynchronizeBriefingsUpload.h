#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/services/CRContainerPaths.h"
#include "server/CRDataTransferManager.h"
#include "server/CRSynchronizeModule.h"
#include "store/ObjectID.h"

namespace store {
class ManagedObjectContext;
class PersistentStoreCoordinator;
} // namespace store

namespace corvane {

class CRBriefingSynchronizerUpload;
class CRLogger;
class CRPreferences;

// The upload sub-module of the briefings module: every finalised briefing
// (state "5", the longest finalised first) is packed and sent. On the
// second-generation back end through the briefing upload chain; on the
// classic back end put to PutData and then confirmed by the classic
// finalisation request (CRFinalizeBriefingOperation), which archives it
// ("7"); in the testing mode a code 500 of that request counts as done. A refused put (an HTTP error, the 901 to 908
// codes among them, or a reply that is neither short nor the package's MD5)
// skips the finalisation: nothing is archived and the briefing is sent again
// next time. The first error of a run is the one reported; the run always
// ends with one delegate call.
class CRSynchronizeBriefingsUpload : public CRSynchronizeModule {
public:
    static constexpr const char* kClassName = "CRSynchronizeBriefingsUpload";

    struct Services {
        CRPreferences* preferences = nullptr;
        std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
        // Its endpoint is required: the server every request goes to.
        CRTransferServices transfer;
        // Whether the network path can carry a request now.
        std::function<bool()> isNetworkSatisfied;
        // Required: the briefings' log, where the classic finalisation
        // records the archiving.
        std::shared_ptr<CRLogger> briefingLog;
        // Required: the container's folders, where the packages are packed.
        CRContainerPaths paths;

        base::Result<void> verify() const;
    };

    static base::Result<std::shared_ptr<CRSynchronizeBriefingsUpload>> create(Services services);

    std::string className() const override { return kClassName; }
    void synchronize() override;

    // The finalised briefings, oldest state change first.
    std::vector<store::ObjectID> briefingsToSend();

private:
    explicit CRSynchronizeBriefingsUpload(Services services);
    struct Package {
        store::ObjectID briefing;
        std::string filePath, fileName, crID, packageHash, revision;
        std::int64_t size = 0;
        bool imported = false;
    };
    void uploadClassic(std::shared_ptr<std::vector<Package>> packages, std::size_t index);
    void finalizeClassic(std::shared_ptr<std::vector<Package>> packages, std::size_t index);
    void archive(const store::ObjectID& briefing);
    std::shared_ptr<store::ManagedObjectContext> mainContext();
    void keepFirstError(base::Error error);
    void finalizeSynchronization();

    Services m_services;
    std::mutex m_mutex;
    std::shared_ptr<store::ManagedObjectContext> m_context, m_mainContext;
    std::shared_ptr<CRBriefingSynchronizerUpload> m_uploader;
};

} // namespace corvane
