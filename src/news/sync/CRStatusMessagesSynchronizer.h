#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Error.h"
#include "base/Result.h"
#include "net/URLRequest.h"
#include "server/CRDataTransferManager.h"
#include "server/CRSynchronizer.h"

namespace store {
class ManagedObjectContext;
class PersistentStoreCoordinator;
} // namespace store

namespace corvane {

class CRPreferences;
class CRServerStatus;

// The server status messages of the second-generation back end: the list
// "notifications" of the "notification" host, merged into Message records
// (type 1) with their attachments. There is no push service on this
// platform, so this list is how messages arrive: the server-status checks
// run it at each check.
//
// Each entry with a string "id", "createdAt" and "message" is one message,
// stored once per id: a known id gets the entry's text and title, a new one
// is inserted new and visible. Every stored message the list no longer
// names goes. A list that cannot be read changes nothing (and leaves the
// server status's messages empty).
class CRStatusMessagesSynchronizer : public CRSynchronizer {
public:
    static constexpr const char* kClassName = "CRStatusMessagesSynchronizer";
    static constexpr const char* kServiceName = "notification";
    static constexpr std::size_t kMaxJsonDepth = 32;
    static constexpr std::size_t kMaxJsonBytes = 4u * 1024u * 1024u;

    struct Services {
        CRPreferences* preferences = nullptr;
        std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
        CRTransferServices transfer;
        // Optional: told once a list was merged (the message count may have changed).
        std::function<void()> messagesChanged;

        base::Result<void> verify() const;
    };
    struct ImportSummary {
        std::size_t inserted = 0, updated = 0, deleted = 0;
        std::vector<std::string> skipped;
    };

    static base::Result<std::shared_ptr<CRStatusMessagesSynchronizer>> create(Services services);
    std::string className() const override { return kClassName; }

    // Fetches and merges the list; `completion` once, with the error or none.
    void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler progress,
                                                           CRSynchronizerCompletionHandler completion) override;
    // The list is small and always asked for.
    void checkChanges(CRCheckChangesCompletion completion) override { completion(true); }
    bool handlesCheckChangesResponse() const override { return false; }
    std::optional<std::string> serviceURL() const override;
    // The list's request with `token` as bearer.
    std::optional<net::URLRequest> metadataRequest(const std::string& token) const;

    // Merges a list into `context` (the caller is on its queue); saves nothing.
    static base::Result<ImportSummary> importMessages(const base::Data& reply, store::ManagedObjectContext& context);

private:
    explicit CRStatusMessagesSynchronizer(Services services);
    void fetchList(const std::string& token, CRSynchronizerProgressHandler progress,
                   CRSynchronizerCompletionHandler completion);
    Services m_services;
};

} // namespace corvane
