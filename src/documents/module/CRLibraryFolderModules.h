#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/modules/CRModuleBase.h"
#include "base/ObserverToken.h"
#include "ui/Color.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRPersistency;
class CRPreferences;
class CRSynchronizationManager;

// What the notices and crew memo modules count with.
struct CRLibraryFolderModuleServices {
    // The store whose documents are counted (none: no store yet).
    CRPersistency* persistency = nullptr;
    // Whose run state stands for the documents synchroniser's (none: the
    // badge does not follow the runs).
    std::shared_ptr<CRSynchronizationManager> synchronization;
    // A colour of the current theme (none: the platform's badge colour).
    std::function<std::optional<ui::Color>(const std::string& name)> themeColor;
};

// The crew memo module ("moduleMemo"). Its tab lists the library's documents
// in the memo folder, the top-level folder named by the setting
// `memoFolderName` (the documents grid and the folder tree keep to it by the
// module's key). The badge warns of memos past their confirm-by date
// ("WARNING"), else counts the memos waiting for a read confirmation, else
// shows the server's count of new memos. Main thread.
class CRModuleMemo : public CRModuleBase {
public:
    static constexpr const char* kClassName = "CRModuleMemo";
    // What the module asks the registries for: its favourites' handler and
    // the handler of its links ("memos").
    static constexpr const char* kFavoritesHandlerClassName = "CRMemoDocumentFavoriteHandler";
    static constexpr const char* kURLHandlerClassName = "CRDocumentModuleURLHandler.memos";
    static constexpr const char* kWidgetClassName = "CRMemoWidgetViewController";

    CRModuleMemo(CRPreferences& preferences, CRLibraryFolderModuleServices services,
                 base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    static void registerClass(CRPreferences& preferences, CRLibraryFolderModuleServices services,
                              base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    void setTabItem(std::shared_ptr<ui::TabBarItem> item) override;
    void setupModuleWithAppUpdateState(std::uint64_t appUpdateState) override;
    void updateBadge() override;
    void userDidLogoutNotification(const std::optional<std::string>& userName) override;
    void handleDataModelChange(const store::ObjectsDidChangeNotification& change) override;
    // A run of the documents synchroniser starting (entering 2) refreshes the badge.
    void syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) override;

private:
    CRPreferences& m_preferences;
    CRLibraryFolderModuleServices m_services;
    base::ObserverToken m_syncStateObservation;
    base::ObserverToken m_serverStatusObservation;
};

// The notices module ("moduleNotices"): as the crew memo module, for the
// documents of the folder the catalogue marks as the notices folder and the
// folders below it. Its tab title is always the localised "Notices", and its
// badge follows the end of a documents run (leaving 2). Main thread.
class CRModuleNotices : public CRModuleBase {
public:
    static constexpr const char* kClassName = "CRModuleNotices";
    // Its favourites' handler and the handler of its links ("notices").
    static constexpr const char* kFavoritesHandlerClassName = "CRNoticesDocumentFavoriteHandler";
    static constexpr const char* kURLHandlerClassName = "CRDocumentModuleURLHandler.notices";
    static constexpr const char* kWidgetClassName = "CRNoticesWidgetViewController";

    CRModuleNotices(CRPreferences& preferences, CRLibraryFolderModuleServices services,
                    base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    static void registerClass(CRPreferences& preferences, CRLibraryFolderModuleServices services,
                              base::NotificationCenter& center = base::NotificationCenter::defaultCenter());

    void setTabItem(std::shared_ptr<ui::TabBarItem> item) override;
    void setupModuleWithAppUpdateState(std::uint64_t appUpdateState) override;
    void updateBadge() override;
    void userDidLogoutNotification(const std::optional<std::string>& userName) override;
    void handleDataModelChange(const store::ObjectsDidChangeNotification& change) override;
    void syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) override;

private:
    CRPreferences& m_preferences;
    CRLibraryFolderModuleServices m_services;
    base::ObserverToken m_syncStateObservation;
    base::ObserverToken m_serverStatusObservation;
};

} // namespace corvane
