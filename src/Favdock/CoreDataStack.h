#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"

namespace store {
class ManagedObjectContext;
class PersistentStoreCoordinator;
} // namespace store

namespace corvane {

// The widget's window on the app's store: the file "CorvaneApp2.sqlite" at
// the root of the app-group container, opened read-only with no creation and
// no migration, through one main-queue context that is never saved. The file
// belongs to the app; the widget neither writes it nor leaves anything beside
// it. A group container that does not exist, or a store file not there yet,
// reads as a store without favourites. Main thread.
class CoreDataStack {
public:
    static constexpr const char* kStoreFileName = "CorvaneApp2.sqlite";

    // `appGroupContainerPath`: the shared container (empty: there is none).
    CoreDataStack(std::string modelName, std::string appGroupContainerPath);
    ~CoreDataStack();
    CoreDataStack(const CoreDataStack&) = delete;
    CoreDataStack& operator=(const CoreDataStack&) = delete;

    const std::string& modelName() const { return m_modelName; }
    // The store file's path; empty without a group container.
    std::string storeURL() const;
    // Made, with the store loaded, on first use; later uses give the same.
    // None when the model cannot be built.
    std::shared_ptr<store::ManagedObjectContext> managedContext();
    // Whether the store failed to load (the console has said why, once).
    bool storeFailedToLoad() const { return m_loadFailed; }

private:
    void makeStoreContainer();

    std::string m_modelName;
    std::string m_groupPath;
    std::shared_ptr<store::PersistentStoreCoordinator> m_coordinator;
    std::shared_ptr<store::ManagedObjectContext> m_context;
    bool m_loaded = false;
    bool m_loadFailed = false;
};

// One favourite as the widget shows it, copied out of the store.
struct WidgetFavorite {
    // The marked item's name; empty when the item has none.
    std::string displayName;
    // The class name of the marked item ("Document", "EReport", ...).
    std::optional<std::string> type;
    std::optional<std::string> crUUID;
    std::optional<base::Date> lastOpened;
};

// The favourites marked 1, the most recently opened first (never opened
// last). Marks whose item has gone are left out: they would open nothing.
// A failed fetch gives none.
std::vector<WidgetFavorite> fetchWidgetFavorites(store::ManagedObjectContext& context);

} // namespace corvane
