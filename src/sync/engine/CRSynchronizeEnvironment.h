#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Error.h"
#include "base/Result.h"
#include "base/Value.h"
#include "core/services/CRContainerPaths.h"
#include "server/CRDataTransferManager.h"
#include "server/CRSynchronizeModule.h"
#include "sync/engine/CRSynchronization.h"

namespace base {
class XMLElement;
}

namespace corvane {

class CREnvironmentSynchronizer;
class CRPreferences;
class CRServerStatusManager;

// Brings the tenant's environment variables onto the device, on both back
// ends. On the second generation the adapter synchroniser does the work and
// writes the JSON variables file; on the classic back end the variables come
// from the staged GetEnvironmentVars reply, or else from the "EnvironmentVars"
// element of the stored catalogue, and are stored in the property-list
// variables file (other top-level keys of that file survive each write).
//
// Every run ends with one delegate call on the main queue: finished (5), or
// failed (6) with the error when the adapter synchroniser could not get
// through or the variables could not be saved. An adapter that failed alone
// leaves a warning and the run finished.
class CRSynchronizeEnvironment : public CRSynchronizeModule, public CREnvironmentVarsRequester {
public:
    static constexpr const char* kClassName = "CRSynchronizeEnvironment";
    static constexpr const char* kEnvironmentVarsKey = "EnvironmentVars";

    // Over `preferences` (which must outlive the module), keeping the
    // variables in the container of `paths`, sending through
    // transfer managers made with `services`; the status with the
    // environment's flag cleared goes to `statusManager` (once it is gone,
    // or none: straight into the settings).
    static std::shared_ptr<CRSynchronizeEnvironment> create(CRPreferences& preferences, CRContainerPaths paths,
                                                            CRTransferServices services = {},
                                                            std::weak_ptr<CRServerStatusManager> statusManager = {});

    std::string className() const override { return kClassName; }
    void synchronize() override;
    // A running environment synchronisation always runs to its end.
    void stop() override {}

    // Asks the classic service for the variables and stages them; the
    // completion is called once, on the main queue.
    void requestEnvironmentVarsWithCompletionHandler(
        base::OnceCallback<void(std::optional<base::Error>)> completion) override;
    // Reads one GetEnvironmentVars reply into the staging file: true when it
    // held an "EnvironmentVars" element; an error when staging failed.
    base::Result<bool> handleEnvironmentResponseData(const base::Data& data);

    // The adapter synchroniser's check for changes, passed through.
    std::optional<net::URLRequest> createCheckChangesRequest(const std::string& token) override;
    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                        CRServerStatus& status) override;

    base::ValueDictionary environmentVars() const;
    void readFromPlistFile();
    base::Result<void> writeToPlistFile();

    // The element converted into `target` (a dictionary, under the element's
    // name, or an array, appended): a typed dictionary or array when it has
    // child nodes and "type" says so (case ignored), else its whole text.
    static void parseElementToObject(const base::XMLElement& element, base::Value& target);
    static bool isDictionary(const base::XMLElement& element);
    static bool isArray(const base::XMLElement& element);

    // Clears the environment flag of the stored server status.
    void resetNewContentServerStatus();

private:
    CRSynchronizeEnvironment(CRPreferences& preferences, CRContainerPaths paths, CRTransferServices services,
                             std::weak_ptr<CRServerStatusManager> statusManager);
    void synchronizeCorvane20();
    void synchronizeOldBackend();
    void finalizeSynchronization(std::optional<base::Error> error);
    std::shared_ptr<CRSynchronizeEnvironment> self();

    CRPreferences& m_preferences;
    const CRContainerPaths m_paths;
    CRTransferServices m_services;
    std::weak_ptr<CRServerStatusManager> m_statusManager;
    mutable std::mutex m_varsMutex;
    base::ValueDictionary m_environmentVars;
    // The synchroniser of the current run or check for changes; the status
    // check reaches it from its own thread.
    mutable std::mutex m_synchronizerMutex;
    std::shared_ptr<CREnvironmentSynchronizer> m_environmentSynchronizer;
};

} // namespace corvane
