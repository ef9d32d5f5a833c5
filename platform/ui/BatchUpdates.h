#pragma once

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "ui/IndexPath.h"

namespace ui {

// Row and section changes collected between beginUpdates and endUpdates, checked
// against the counts before and after like the platform does. An inconsistent
// update is an error value here, not a crash.
class BatchUpdates {
public:
    void insertSections(const std::set<int>& sections) { m_insertSections.insert(sections.begin(), sections.end()); }
    void deleteSections(const std::set<int>& sections) { m_deleteSections.insert(sections.begin(), sections.end()); }
    void reloadSections(const std::set<int>& sections) { m_reloadSections.insert(sections.begin(), sections.end()); }
    void moveSection(int from, int to) { m_moveSections.emplace_back(from, to); }
    void insertRows(const std::vector<IndexPath>& rows) { m_insertRows.insert(rows.begin(), rows.end()); }
    void deleteRows(const std::vector<IndexPath>& rows) { m_deleteRows.insert(rows.begin(), rows.end()); }
    void reloadRows(const std::vector<IndexPath>& rows) { m_reloadRows.insert(rows.begin(), rows.end()); }
    void moveRow(IndexPath from, IndexPath to) { m_moveRows.emplace_back(from, to); }
    bool empty() const;

    // `oldCounts` and `newCounts` hold the rows of each section before and after.
    base::Result<void> validate(const std::vector<int>& oldCounts, const std::vector<int>& newCounts) const;
    // Where a row that existed before is after the update; none when it was
    // deleted or reloaded. Call only after validate succeeded.
    std::optional<IndexPath> map(IndexPath before, const std::vector<int>& oldCounts,
                                 const std::vector<int>& newCounts) const;

    static constexpr const char* kErrorDomain = "ui.TableUpdate";
    enum Code { InvalidSectionCount = 1, InvalidRowCount = 2, IndexOutOfRange = 3 };

private:
    std::vector<std::optional<int>> newSectionToOld(int oldSections, int newSections) const;
    std::optional<int> mapSection(int oldSection, int oldSections, int newSections) const;

    std::set<int> m_insertSections, m_deleteSections, m_reloadSections;
    std::vector<std::pair<int, int>> m_moveSections;
    std::set<IndexPath> m_insertRows, m_deleteRows, m_reloadRows;
    std::vector<std::pair<IndexPath, IndexPath>> m_moveRows;
};

} // namespace ui
