#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Error.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "net/URLRequest.h"
#include "server/CRDataTransferManager.h"
#include "server/CRRequestManager.h"
#include "server/CRSynchronizer.h"

namespace corvane {

class CRPreferences;
class CRServerStatus;

// Brings the tenant's environment adapters of the second-generation back end
// onto the device: the adapter list, the signed-in user's record and every
// adapter's data, merged into the JSON variables file that CREnvironmentVars
// reads. A copy of each adapter's last good data is kept under
// "EnvironmentAdaptersData/<guid>/<name>.json", so that an adapter that cannot
// be reached still contributes what it last gave.
//
// Adapter GUIDs and names come from the server and name folders and files, so
// each must be one plain path component; an adapter whose GUID or name is not
// is left out of the run with a warning.
//
// As a second-generation synchroniser its metadata fetch is one such run
// (the warnings go to the log) and its check for changes is the base's.
class CREnvironmentSynchronizer : public CRSynchronizer {
public:
    using Warnings = std::vector<base::Error>;
    using Completion = base::OnceCallback<void(Warnings warnings, std::optional<base::Error> error)>;
    // GUID -> name.
    using AdapterDictionary = std::map<std::string, std::string>;

    static constexpr const char* kAdapterDataFolderName = "EnvironmentAdaptersData";
    static constexpr const char* kEnvironmentGroupsAdapterName = "EnvironmentGroups";

    // Over `preferences` (test switch, user GUID), sending through request
    // managers made with `services` (the token source gives each run its
    // token), which must name the server (their endpoint; an error names it when they do not). The
    // settings store must outlive every run. The variables and the
    // adapters' data are kept in the container of `paths`.
    static base::Result<std::shared_ptr<CREnvironmentSynchronizer>> create(CRPreferences& preferences,
                                                                           const CRContainerPaths& paths,
                                                                           CRTransferServices services);

    // One run; `completion` is called exactly once, on the transfer layer's
    // queue, with the warnings of adapters that failed and the error that
    // ended the run early (none when it got through).
    void synchronizeWithCompletion(Completion completion);

    // One run; `completion` hears its error (none when it got through).
    void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                           CRSynchronizerCompletionHandler completion) override;
    // The reading of the base's check for changes.
    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                        CRServerStatus& status) override;
    std::string className() const override { return "CREnvironmentSynchronizer"; }

    // The requests of a run, with `token` as bearer; none when the server
    // URL cannot form one.
    std::optional<net::URLRequest> adapterListRequest(const std::string& token) const;
    std::optional<net::URLRequest> userRecordRequest(const std::string& token) const;
    std::optional<net::URLRequest> adapterDataRequest(const std::string& adapterId, const std::string& name,
                                                      const std::string& token) const;
    // A GET of `url` with `token` as bearer.
    net::URLRequest bearerRequest(const std::string& url, const std::string& token) const;

    // "<private folder>/EnvironmentAdaptersData".
    const std::string& adapterDataPath() const { return m_adapterDataPath; }
    // The manager of the last run's adapter-data requests.
    std::shared_ptr<CRRequestManager> adapterDataRequestManager() const;

    // Whether a name from the server can name a file or folder of its own.
    static bool isPlainPathComponent(const std::string& name);
    // The adapter list reply read into GUID -> name (unusable entries skipped).
    static AdapterDictionary parseAdapterList(const base::Data& data);

private:
    CREnvironmentSynchronizer(CRPreferences& preferences, const CRContainerPaths& paths, CRTransferServices services);
    struct Run;
    void synchronizeRun(std::shared_ptr<Run> run);
    // Its change check asks also before a first release is kept.
    bool checksChangesWithoutRelease() const override { return true; }
    void fetchAdapterIdsAndNames(const std::string& token,
                                 base::OnceCallback<void(std::optional<AdapterDictionary>, std::optional<base::Error>)>);
    void fetchSignedInUser(const std::string& token,
                           base::OnceCallback<void(std::optional<std::string> userJSON, std::optional<base::Error>)>);
    void fetchRemoteEnvironmentVars(std::shared_ptr<Run> run, base::OnceCallback<void()> done);
    std::optional<std::string> serviceHostURL(const std::string& service) const;

    CRPreferences& m_preferences;
    CRTransferServices m_services;
    std::string m_environmentVarsJSONFilePath;
    std::string m_adapterDataPath;
    mutable std::mutex m_mutex;
    std::shared_ptr<CRRequestManager> m_adapterDataRequestManager;
};

} // namespace corvane
