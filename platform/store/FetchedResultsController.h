#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "base/Result.h"
#include "store/FetchRequest.h"
#include "store/ManagedObject.h"

namespace store {

class ManagedObjectContext;
class FetchedResultsController;

struct IndexPath {
    std::size_t section = 0;
    std::size_t row = 0;
    bool operator==(const IndexPath&) const = default;
};

struct SectionInfo {
    std::string name; // the section key path's value as text; "" for none
    std::vector<ManagedObject*> objects;
    std::size_t numberOfObjects() const { return objects.size(); }
};

enum class ResultsChangeType { Insert, Delete, Move, Update };

// Hears how the results change; every method is optional.
class FetchedResultsControllerDelegate {
public:
    virtual ~FetchedResultsControllerDelegate() = default;
    virtual void controllerWillChangeContent(FetchedResultsController&) {}
    virtual void controllerDidChangeSection(FetchedResultsController&, const SectionInfo&, std::size_t sectionIndex,
                                            ResultsChangeType) {}
    // `indexPath` is the old position (delete, move, update), `newIndexPath`
    // the new one (insert, move, update).
    virtual void controllerDidChangeObject(FetchedResultsController&, ManagedObject*, std::optional<IndexPath> indexPath,
                                           ResultsChangeType, std::optional<IndexPath> newIndexPath) {}
    virtual void controllerDidChangeContent(FetchedResultsController&) {}
};

// Keeps the results of a fetch request in a context up to date, grouped into
// sections by a key path, and tells its delegate what moved. Sections follow
// the request's first sort key, which should sort by the section key path.
// Used on its context's queue, and destroyed there (also from inside a report
// of the context, by another observer's reaction: it is not called afterwards).
class FetchedResultsController {
public:
    FetchedResultsController(FetchRequest request, std::shared_ptr<ManagedObjectContext> context,
                             std::optional<std::string> sectionNameKeyPath = std::nullopt,
                             std::optional<std::string> cacheName = std::nullopt);
    ~FetchedResultsController();
    FetchedResultsController(const FetchedResultsController&) = delete;
    FetchedResultsController& operator=(const FetchedResultsController&) = delete;

    // Not owned; the delegate clears itself (setDelegate(nullptr)) before it goes.
    void setDelegate(FetchedResultsControllerDelegate* delegate) { m_delegate = delegate; }
    FetchedResultsControllerDelegate* delegate() const { return m_delegate; }

    base::Result<void> performFetch();
    const FetchRequest& fetchRequest() const { return m_request; }
    // A changed request takes effect at the next performFetch.
    FetchRequest& mutableFetchRequest() { return m_request; }
    const std::optional<std::string>& sectionNameKeyPath() const { return m_sectionKeyPath; }
    const std::optional<std::string>& cacheName() const { return m_cacheName; }
    // Results are computed afresh each time; caches hold nothing.
    static void deleteCacheWithName(const std::optional<std::string>& name) { (void)name; }

    std::vector<ManagedObject*> fetchedObjects() const;
    const std::vector<SectionInfo>& sections() const { return m_sections; }
    ManagedObject* objectAtIndexPath(const IndexPath& indexPath) const;
    std::optional<IndexPath> indexPathForObject(const ManagedObject* object) const;

private:
    // Ends the process (in a build with checks) when used off the main
    // queue while its context is the main queue's.
    void checkQueue() const;
    void contextChanged(const struct ObjectsDidChangeNotification& note);
    std::vector<SectionInfo> group(const std::vector<ManagedObject*>& sorted) const;
    std::string sectionName(ManagedObject* object) const;

    FetchRequest m_request;
    std::shared_ptr<ManagedObjectContext> m_context;
    std::optional<std::string> m_sectionKeyPath;
    std::optional<std::string> m_cacheName;
    FetchedResultsControllerDelegate* m_delegate = nullptr;
    std::vector<SectionInfo> m_sections;
    // Ends in the destructor, before anything the closure refers to goes.
    base::ObserverToken m_observation;
    bool m_fetched = false;
    // Expires with the controller: a delegate's callback may let go of the
    // last owner of the controller (and of the delegate) while a change is
    // still being told.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace store
