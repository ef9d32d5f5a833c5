#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "server/CRDataTransferManager.h"
#include "server/CRSynchronizeModule.h"

namespace base {
class XMLDocument;
}
namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRPersistency;
class CRPreferences;
class DocumentVersion;

// Sends the read confirmations of the device to the classic server as one XML
// document through the SOAP function "UpdateConfirmation":
//   <Corvane><Confirmations><Confirmation DocumentName DocumentID
//   RevisionNumber ConfirmationDate DeviceName userName/>...</Confirmations></Corvane>
// The module never clears a pending mark itself: the server's next catalogue
// carries the acknowledged state and its import clears them, so a failed
// upload is simply repeated by the next run and nothing is lost.
//
// A run ends with one delegate call: finished (5) when the upload was
// accepted or nothing was pending, failed (6) with the server's or the
// transport's error otherwise.
class CRSynchronizeConfirmations : public CRSynchronizeModule {
public:
    static constexpr const char* kClassName = "CRSynchronizeConfirmations";
    // The synchronisation logger's date form, in UTC.
    static constexpr const char* kConfirmationDatePattern = "yyyy'-'MM'-'dd' 'HH':'mm':'ss' 'Z";

    // `userName` gives the first-generation user the confirmations are sent
    // for (by default the settings' user).
    static std::shared_ptr<CRSynchronizeConfirmations> create(CRPreferences& preferences, CRPersistency& persistency,
                                                              CRTransferServices services = {},
                                                              std::function<std::string()> userName = nullptr);

    std::string className() const override { return kClassName; }
    std::string recentModuleReleaseIDAttributeName() const override { return "recentConfirmationsReleaseID"; }
    std::optional<net::URLRequest> createCheckChangesRequest(const std::string& token) override { return std::nullopt; }
    bool handlesCheckChangesResponse() const override { return false; }
    void synchronize() override;

    // The confirmations document of `versions`.
    static base::XMLDocument confirmationsDocument(const std::vector<DocumentVersion*>& versions,
                                                   const std::string& deviceName, const std::string& userName);
    // The last run's document as text (empty before the first upload).
    std::string confirmationsXml() const;
    // How many confirmations the last run sent.
    std::size_t sentCount() const;

private:
    CRSynchronizeConfirmations(CRPreferences& preferences, CRPersistency& persistency, CRTransferServices services,
                               std::function<std::string()> userName);
    void transmit(std::string xml);
    void finish(std::optional<base::Error> error);

    CRPreferences& m_preferences;
    CRPersistency& m_persistency;
    CRTransferServices m_services;
    std::function<std::string()> m_userName;
    std::shared_ptr<store::ManagedObjectContext> m_context;
    mutable std::mutex m_mutex;
    std::string m_confirmationsXml;
    std::size_t m_sentCount = 0;
};

} // namespace corvane
