#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/NotificationName.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "store/ObjectID.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class ActivityIndicatorView;
class ImageView;
class Label;
class StackView;
} // namespace ui

namespace corvane {

class CRThemeManager;
class CRUITheme;

class Folder;

// The counters a folder row and a folder header show: visible documents,
// visible subfolders, documents awaiting confirmation and, of those, the ones
// past their confirm-by date.
struct CRFolderCounts {
    std::int64_t documents = 0;
    std::int64_t folders = 0;
    std::int64_t confirmations = 0;
    std::int64_t confirmByDate = 0;

    static CRFolderCounts fromArray(const std::array<std::int64_t, 4>& counts) {
        return {counts[0], counts[1], counts[2], counts[3]};
    }
};

// Counts a folder off the main thread: in a new child context (none: in the
// main context, on the main thread), by the folder's identity, so that a
// folder deleted before the count runs counts as zero. `done` runs on the
// main queue.
void countFolderItems(const store::ObjectID& folder, const std::shared_ptr<store::ManagedObjectContext>& mainContext,
                      const std::function<std::shared_ptr<store::ManagedObjectContext>()>& makeChildContext,
                      std::function<void(CRFolderCounts)> done);

// Counts the folders asked for during one turn of the main queue together:
// in one child context, with every result handed back in one later turn,
// so that a list of many folders redraws its counters once, not once per
// folder. Main thread only.
class CRFolderCountBatch : public std::enable_shared_from_this<CRFolderCountBatch> {
public:
    CRFolderCountBatch(std::shared_ptr<store::ManagedObjectContext> mainContext,
                       std::function<std::shared_ptr<store::ManagedObjectContext>()> makeChildContext);
    void count(const store::ObjectID& folder, std::function<void(CRFolderCounts)> done);

private:
    void run();
    std::weak_ptr<store::ManagedObjectContext> m_mainContext;
    std::function<std::shared_ptr<store::ManagedObjectContext>()> m_makeChildContext;
    std::vector<std::pair<store::ObjectID, std::function<void(CRFolderCounts)>>> m_pending;
    bool m_scheduled = false;
    base::SequenceChecker m_sequence{"CRFolderCountBatch"};
};

// The context a list's rows and headers count in, and the main context
// they show from; with a batch, their counts go through it.
struct CRFolderCountContexts {
    std::weak_ptr<store::ManagedObjectContext> mainContext;
    std::function<std::shared_ptr<store::ManagedObjectContext>()> makeChildContext;
    std::shared_ptr<CRFolderCountBatch> batch;

    void count(const store::ObjectID& folder, std::function<void(CRFolderCounts)> done) const;
};

// Calls `changed` on the main queue when a notice named `name` says the
// library's structure changed, which may change any folder's counts.
base::ObserverToken observeFolderStructure(base::NotificationName<> name, std::function<void()> changed);

// The three counters with their icons and the activity indicator that turns
// while they are counted, laid out in a row.
class CRFolderCounterViews {
public:
    CRFolderCounterViews();

    void startCounting();
    // Texts ("%ld" of a count of at least 1, else empty), icons (none for 0)
    // and the indicator stopped; the icons from the icon set of `themeManager`.
    void showCounts(const CRFolderCounts& counts, const CRThemeManager* themeManager);
    // Theme styling; the confirmation counter and its icon in the error
    // colour while an overdue confirmation exists.
    void applyTheme(const CRFolderCounts& counts, const CRUITheme* theme);

    std::shared_ptr<ui::StackView> row;
    std::shared_ptr<ui::Label> numberOfDocuments, numberOfSubfolders, numberOfConfirmations;
    std::shared_ptr<ui::ImageView> documentsImageView, subfolderImageView, confirmationsImageView;
    std::shared_ptr<ui::ActivityIndicatorView> activityIndicator;
};

} // namespace corvane
