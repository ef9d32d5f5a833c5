#pragma once

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "base/Result.h"
#include "ui/BatchUpdates.h"
#include "ui/IndexPath.h"

namespace ui {

// What tables and collections both keep about their content: the item count
// of each section as last read from the data source, the selected index
// paths, and the batch of updates being collected. Updates are checked
// against the counts before they take effect, so the kept counts and the
// selection always describe the data source as last checked.
class SectionedContent {
public:
    bool isLoaded() const { return m_loaded; }
    // The data source changed: the next use reads it again.
    void invalidate() { m_loaded = false; }
    // Fresh counts from the data source; the selection is dropped.
    void load(std::vector<int> counts);

    const std::vector<int>& counts() const { return m_counts; }
    int numberOfSections() const { return int(m_counts.size()); }
    int numberOfItemsInSection(int section) const;
    bool inRange(IndexPath indexPath) const;
    bool sectionInRange(int section) const { return section >= 0 && section < int(m_counts.size()); }
    // Every index path in reading order, at most `limit` of them.
    std::vector<IndexPath> indexPaths(int limit) const;
    // At most `limit` index paths from the `first` one, counting across sections.
    std::vector<IndexPath> indexPaths(long first, int limit) const;
    // Whether there are more items than `limit`.
    bool exceeds(int limit) const;

    std::set<IndexPath>& selected() { return m_selected; }
    const std::set<IndexPath>& selected() const { return m_selected; }

    // Batches nest; only the outermost end hands back the collected updates.
    bool isUpdating() const { return m_updateDepth > 0; }
    void beginUpdates();
    // The collected updates when the outermost batch ends; none while nested or when no batch is open.
    std::optional<BatchUpdates> endUpdates();
    // Inside a batch `op` adds to it (true); outside it does nothing (false).
    bool collect(const std::function<void(BatchUpdates&)>& op);

    // Checks `updates` against the kept counts and `newCounts`; when they fit,
    // keeps the new counts and moves the selection along. On error nothing changes.
    base::Result<void> apply(const BatchUpdates& updates, std::vector<int> newCounts);

private:
    std::vector<int> m_counts;
    bool m_loaded = false;
    std::set<IndexPath> m_selected;
    int m_updateDepth = 0;
    BatchUpdates m_pending;
};

} // namespace ui
