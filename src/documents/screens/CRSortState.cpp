/*
 * Holds a list's sort choice, tells observers which field was set, and turns the state into a
 * stored dictionary and back. Reading back is strict: one bad entry fails the whole state, and the
 * controller then uses its default.
 */
#include "documents/screens/CRSortState.h"

#include "base/Result.h"

namespace corvane {

// Notifies even when the value is the same as before, as the other setters do.
void CRSortState::setSortColumn(std::string column) {
    m_sortColumn = std::move(column);
    m_observers.notify(Field::SortColumn);
}

void CRSortState::setViewColumn(std::string column) {
    m_viewColumn = std::move(column);
    m_observers.notify(Field::ViewColumn);
}

void CRSortState::setSortOrder(std::uint64_t order) {
    m_sortOrder = order;
    m_observers.notify(Field::SortOrder);
}

base::Value CRSortState::archive() const {
    base::ValueDictionary archived;
    archived["sortOrder"] = base::Value(static_cast<std::int64_t>(m_sortOrder));
    // Unset columns are left out, so a column set to an empty text stays distinct from one never
    // set.
    if (m_sortColumn) archived["sortColumn"] = base::Value(*m_sortColumn);
    if (m_viewColumn) archived["viewColumn"] = base::Value(*m_viewColumn);
    return base::Value(std::move(archived));
}

base::Result<CRSortState> CRSortState::unarchive(const base::Value& archived) {
    auto fail = [](const std::string& why) { return base::Result<CRSortState>(base::Error("CorvaneDomain", -1, why)); };
    const auto* dictionary = archived.asDictionary();
    if (!dictionary) return fail("The stored sort state is not a dictionary.");
    CRSortState state;
    for (const auto& [key, value] : *dictionary) {
        if (key == "sortOrder") {
            auto order = value.asInteger();
            // A negative number is refused because the field is unsigned: -1 would turn into
            // 18446744073709551615.
            if (!order || *order < 0) return fail("The stored sort order is not a number.");
            // Sets the member directly, since a state being read has no observers to tell.
            state.m_sortOrder = static_cast<std::uint64_t>(*order);
        } else if (key == "sortColumn" || key == "viewColumn") {
            const auto* text = value.asString();
            if (!text) return fail("The stored " + key + " is not a string.");
            (key == "sortColumn" ? state.m_sortColumn : state.m_viewColumn) = *text;
        } else {
            return fail("The stored sort state holds the unknown key " + key + ".");
        }
    }
    return state;
}

} // namespace corvane
