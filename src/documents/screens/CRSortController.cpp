/*
 * Keeps a list's sort choice in step with the settings store. init() loads the state and then
 * watches it, and each later change of sort column or order writes the whole state back under the
 * subclass's key. The column lists are pairs of identifiers and names matched by position, from
 * which the menus and index lookups are made.
 */
#include "documents/screens/CRSortController.h"

#include "app/ui/CRMenuItem.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"

namespace corvane {

CRSortController::CRSortController(CRPreferences& preferences) : m_preferences(preferences) {}

// Calls virtual functions for the key and default, which would not reach the subclass from this
// class's constructor. Loading comes before observing, so reading a state doesn't write it back.
void CRSortController::init() {
    m_sortState = readStateFromUserDefaults();
    observeState();
}

void CRSortController::observeState() {
    // The controller owns the state, so the observation never outlives it.
    m_stateObservation = m_sortState.addChangeObserver([this](CRSortState::Field field) {
        if (field != CRSortState::Field::ViewColumn) writeStateToUserDefaults();
    });
}

// Copies the three fields but neither the observers nor a notification, so nothing is written
// until the next change of sort column or order. Observing again replaces the earlier token, which
// leaves one observer.
void CRSortController::setSortState(const CRSortState& state) {
    m_sortState = state;
    observeState();
}

CRSortState CRSortController::readStateFromUserDefaults() const {
    auto key = keyForPersistingSortState();
    auto stored = key.empty() ? std::nullopt : m_preferences.objectForKey(key);
    if (!stored) return defaultSortState();
    auto decoded = CRSortState::unarchive(*stored);
    if (!decoded) {
        LOG_INFO("SortState could not be unarchivedObjectOfClass with error: %@", decoded.error().localizedDescription());
        // A damaged value is replaced by the list's default, so the list
        // still sorts by a column it offers.
        return defaultSortState();
    }
    return *decoded;
}

void CRSortController::writeStateToUserDefaults() const {
    auto key = keyForPersistingSortState();
    if (key.empty()) {
        LOG_INFO("SortState could not be archivedObjectOfClass with error: %@", "the list has no key to store it under");
        return;
    }
    m_preferences.setObjectForKey(m_sortState.archive(), key);
}

namespace {
// The names decide the length. With identifiers {"a"} and names {"Name", "Date"}, the second item
// gets an empty identifier instead of a read past the end.
std::vector<std::shared_ptr<CRMenuItem>> menuItems(const std::vector<std::string>& ids,
                                                   const std::vector<std::string>& names) {
    std::vector<std::shared_ptr<CRMenuItem>> items;
    for (std::size_t i = 0; i < names.size(); ++i)
        items.push_back(CRMenuItem::menuItemWithItemIdTitleItemObjectImage(i < ids.size() ? ids[i] : std::string(),
                                                                           names[i], {}, std::nullopt));
    return items;
}

// The first match wins if an identifier occurs twice. Compare the result with kNotFound before
// using it as an index: it is INT64_MAX, not -1.
std::int64_t indexOf(const std::vector<std::string>& ids, const std::string& id) {
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id) return static_cast<std::int64_t>(i);
    return CRSortController::kNotFound;
}
} // namespace

std::vector<std::shared_ptr<CRMenuItem>> CRSortController::viewColumsAsMenuItems() const {
    return menuItems(m_viewColums, m_viewColumNames);
}

std::vector<std::shared_ptr<CRMenuItem>> CRSortController::sortColumnsAsMenuItems() const {
    return menuItems(m_sortColums, m_sortColumNames);
}

std::int64_t CRSortController::indexForViewColumn(const std::string& column) const { return indexOf(m_viewColums, column); }
std::int64_t CRSortController::indexForSortColumn(const std::string& column) const { return indexOf(m_sortColums, column); }

void CRSortController::setViewColums(std::vector<std::string> ids, std::vector<std::string> names) {
    m_viewColums = std::move(ids);
    m_viewColumNames = std::move(names);
}

void CRSortController::setSortColums(std::vector<std::string> ids, std::vector<std::string> names) {
    m_sortColums = std::move(ids);
    m_sortColumNames = std::move(names);
}

} // namespace corvane
