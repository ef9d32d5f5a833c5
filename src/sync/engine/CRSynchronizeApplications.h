#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Date.h"
#include "base/Error.h"
#include "base/Result.h"
#include "server/CRDataTransferManager.h"
#include "server/CRSynchronizeModule.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRPersistency;
class CRPreferences;
class CRServerStatusManager;
class DeploymentItem;

// One entry of the operator's deployment list, as the GetUpdates reply gives it.
struct XMLDeploymentItem {
    std::optional<std::string> tiPadAppTitle, tiPadAppID, tAppLink, tIconFile, tUpdateRuntime, tRevisionNo,
        tiPadAppType, tUpdateName, tBundleVersion, tAppComment, tAppEntryID;
    std::optional<base::Date> tinstallDate, tModifiedDate;
    bool tinstalled = false;
};

// Refreshes the apps module's deployment items from the classic back end
// (SOAP "GetUpdates"): creates, updates and deletes DeploymentItem entities
// to match the operator's list and sorts each into its display section. On
// the second-generation back end it finishes at once without a request.
//
// A reply that is no XML or holds no "iPadApps" list is an error and changes
// nothing; a list that is present and empty removes every listed item. Every
// run ends with one delegate call, finished (5) or failed (6).
class CRSynchronizeApplications : public CRSynchronizeModule {
public:
    static constexpr const char* kClassName = "CRSynchronizeApplications";
    // Told when a new release of this app itself is offered (title, message).
    using NewReleaseAlert = std::function<void(const std::string& title, const std::string& message)>;

    // The status with the apps' flag cleared goes to `statusManager` (once
    // it is gone, or none: straight into the settings).
    static std::shared_ptr<CRSynchronizeApplications> create(CRPreferences& preferences, CRPersistency& persistency,
                                                             CRTransferServices services = {},
                                                             NewReleaseAlert alert = nullptr,
                                                             std::weak_ptr<CRServerStatusManager> statusManager = {});

    std::string className() const override { return kClassName; }
    std::optional<net::URLRequest> createCheckChangesRequest(const std::string& token) override { return std::nullopt; }
    bool handlesCheckChangesResponse() const override { return false; }
    void synchronize() override;

    // The entries of a GetUpdates reply; an error when it is no XML or has no list.
    static base::Result<std::vector<XMLDeploymentItem>> parseReply(const base::Data& data);
    // "-1 link", "0 policy", "1 inhouse", "2 recommended"; none otherwise.
    static std::optional<std::string> sectionName(const std::optional<std::string>& type);
    // An install date such as "2024-05-01T10:00:00+02:00" (offset with or without its colon).
    static std::optional<base::Date> installDateFromString(const std::string& text);

private:
    CRSynchronizeApplications(CRPreferences& preferences, CRPersistency& persistency, CRTransferServices services,
                              NewReleaseAlert alert);
    base::Result<void> handleData(store::ManagedObjectContext& context, const std::vector<XMLDeploymentItem>& items);
    void addDeploymentItem(store::ManagedObjectContext& context, const XMLDeploymentItem& item);
    void finalizeSynchronization(std::optional<base::Error> error);
    void resetNewContentServerStatus();

    CRPreferences& m_preferences;
    CRPersistency& m_persistency;
    CRTransferServices m_services;
    NewReleaseAlert m_alert;
    std::weak_ptr<CRServerStatusManager> m_statusManager;
};

} // namespace corvane
