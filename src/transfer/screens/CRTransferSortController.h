#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace base {
class UserDefaults;
}

namespace corvane {

class CRFileItem;

// The sort columns of the transfer area's file list and the chosen one,
// kept in the user defaults under "transferSortState" as "column:order"
// (order 1 ascending, 2 descending). Main thread.
class CRTransferSortController {
public:
    static constexpr const char* kPersistingKey = "transferSortState";

    explicit CRTransferSortController(base::UserDefaults* defaults);

    static const std::vector<std::string>& sortColumns();
    // "Name", "Size", ... localised, in the order of sortColumns().
    static std::vector<std::string> sortColumnNames();
    std::string title() const;

    const std::string& column() const { return m_column; }
    int order() const { return m_order; }
    // An unknown column or order leaves the state as it was.
    void setSortState(const std::string& column, int order);

    // Orders the items by the column: names and types as plain strings, sizes
    // as numbers, dates by time (an item without the date first); descending
    // for order 2. Equal keys keep the names' order, so the list is stable.
    void sort(std::vector<std::unique_ptr<CRFileItem>>& items) const;
    // The names of files in `folder` (a path on disk) in the order sort()
    // gives them, so other lists of the area show its files as the list does.
    std::vector<std::string> sortedFileNames(const std::string& folder, const std::vector<std::string>& names) const;

    // The list's header: "No Documents", "1 Document", or
    // "3 Documents (Sorted by Size descending)".
    std::string headerTitle(std::size_t count) const;

private:
    base::UserDefaults* m_defaults;
    std::string m_column = "name";
    int m_order = 1;
};

} // namespace corvane
