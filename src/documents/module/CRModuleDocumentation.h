#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/modules/CRModuleBase.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "ui/Color.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRIndexEntryRemover;
class CRIndexManager;
class CRModuleFavoritesHandlerProtocol;
class CRModuleURLHandler;
class CRPersistency;
class CRPreferences;
class CRSynchronizationManager;
class Document;

// The library's module screens' parts that other layers provide, made by
// class name: the home widgets ("CRDocumentWidgetViewController",
// "CRConfirmationWidgetViewController"), the documents' favourites handler
// ("CRDocumentFavoriteHandler") and link handler ("CRDocumentModuleURLHandler").
// A module whose part is not registered goes without it.
using CRLibraryWidgetRegistry = base::FactoryRegistry<ui::ViewController, class CRModuleDocumentation>;
using CRLibraryFavoritesHandlerRegistry = base::FactoryRegistry<CRModuleFavoritesHandlerProtocol>;
using CRLibraryURLHandlerRegistry = base::FactoryRegistry<CRModuleURLHandler>;

// The documentation module ("moduleDocumentation"): assembles the library's
// parts (synchroniser, full-text indexer, home widget, favourites and link
// handlers), shows the number of documents still to download on its tab,
// repairs document state after an update and empties the library when the
// user signs out.
class CRModuleDocumentation : public CRModuleBase {
public:
    static constexpr const char* kClassName = "CRModuleDocumentation";
    static constexpr const char* kSynchronizerClassName = "CRSynchronizeDocuments";
    static constexpr const char* kWidgetClassName = "CRDocumentWidgetViewController";
    static constexpr const char* kFavoritesHandlerClassName = "CRDocumentFavoriteHandler";
    static constexpr const char* kURLHandlerClassName = "CRDocumentModuleURLHandler";
    static constexpr const char* kMenuXmlHashKey = "SynchronizeDocumentsMenuXmlHashForLastSuccessfulDBSetup";

    // What the module reaches outside itself; all required but the index
    // (`verify` names those missing).
    struct Services {
        // The store whose library the module counts and clears.
        CRPersistency* persistency = nullptr;
        // The container whose catalogue the module clears, and the bundle
        // whose identifier it reads after an update.
        CRContainerPaths paths;
        // Optional: the full-text index (none: the module has no indexer and
        // its documents are not searched by content).
        std::shared_ptr<CRIndexManager> indexManager;
        // Whose run state stands for the documents synchroniser's until that
        // one reports its own.
        std::shared_ptr<CRSynchronizationManager> synchronization;
        // The documents synchroniser forgets its synchronisation state (sign-out).
        std::function<void()> resetSynchronize;
        // The operators' builds that send eForms and confirmations at once.
        std::set<std::string> immediateUploadBundleIdentifiers;
        // This build's identifier (default: the app's).
        std::optional<std::string> bundleIdentifier;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // An error when `services` lack a required one.
    static base::Result<std::shared_ptr<CRModuleDocumentation>> create(
        CRPreferences& preferences, Services services,
        base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    ~CRModuleDocumentation() override;

    // Registers the class under "CRModuleDocumentation" with these
    // collaborators; an error, and nothing registered, when they lack one.
    static base::Result<void> registerClass(
        CRPreferences& preferences, Services services,
        base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    void setTabItem(std::shared_ptr<ui::TabBarItem> item) override;
    void setupModuleWithAppUpdateState(std::uint64_t appUpdateState) override;
    // Counts off the main thread and sets the badge on it; a request while
    // one runs is dropped.
    void updateBadge() override;
    // Documents still to download, counted in the main context.
    std::int64_t calculateBadgeNumber() override;
    void userWillLogoutNotification(const std::optional<std::string>& userName) override;
    void handleDataModelChange(const store::ObjectsDidChangeNotification& change) override;
    void syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) override;
    void syncProgressDidChange() override;

    // Runs the block over every document in a new child context of the main
    // context, on that context's queue, then saves; `done` runs on the main
    // queue afterwards (when given).
    void iterateDocumentsWithBlock(std::function<void(Document&)> block, std::function<void()> done = {});
    void resetDownloadProgress(std::function<void()> done = {});
    void insertLocalConfirmationDate(std::function<void()> done = {});

    bool isUpdatingBadge() const { return m_isUpdatingBadge.load(); }
    // What the catalogue import and the document managers drop index rows
    // through: the module's indexer's removal queue (none without an indexer).
    std::shared_ptr<CRIndexEntryRemover> indexEntryRemover() const;

private:
    CRModuleDocumentation(CRPreferences& preferences, Services services, base::NotificationCenter& center);
    void configureTabTitle();
    void setupObserver();
    std::shared_ptr<store::ManagedObjectContext> mainContext() const;

    CRPreferences& m_preferences;
    Services m_services;
    std::atomic<bool> m_isUpdatingBadge{false};
    base::ObserverToken m_syncStateObservation;
    base::ObserverToken m_serverStatusObservation;
};

} // namespace corvane
