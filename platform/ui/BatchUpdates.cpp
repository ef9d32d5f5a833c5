/*
 * Checks a batch of section and row changes against the counts before and after, and works out
 * where an old row ends up. Deletes, reloads and move sources use old indexes, while inserts and
 * move targets use new ones. Both validate and map rest on one idea: inserted and moved items
 * claim their new slots first, then the untouched ones fill the remaining slots in their old
 * order. Nothing here changes the collected batch, so the same one can be checked and then queried
 * for many rows.
 */
#include "ui/BatchUpdates.h"

#include <algorithm>
#include <string>

namespace ui {

namespace {

// Gives every validation failure the same domain and summary, so callers tell them apart by code
// and reason.
base::Error updateError(int code, std::string reason) {
    return base::Error(BatchUpdates::kErrorDomain, code, "Invalid update", std::move(reason));
}

// Places `survivors` in order into the slots of 0..count-1 that are not reserved.
template <class T>
std::vector<std::optional<T>> fillSlots(int count, const std::set<int>& reserved, const std::vector<T>& survivors) {
    // A negative count yields an empty list instead of a huge size after the cast.
    std::vector<std::optional<T>> out(size_t(std::max(0, count)));
    size_t next = 0;
    for (int i = 0; i < count; ++i) {
        if (reserved.count(i)) continue;
        // Slots left over once the survivors run out stay empty, and survivors without a slot are
        // dropped. With count 4, reserved {1} and survivors 5, 6, 7 the result is 5, empty, 6, 7.
        if (next < survivors.size()) out[size_t(i)] = survivors[next++];
    }
    return out;
}

} // namespace

// Reloads and moves count as changes too, even though they leave the totals as they were.
bool BatchUpdates::empty() const {
    return m_insertSections.empty() && m_deleteSections.empty() && m_reloadSections.empty() && m_moveSections.empty() &&
           m_insertRows.empty() && m_deleteRows.empty() && m_reloadRows.empty() && m_moveRows.empty();
}

// Builds a table indexed by new section that holds the old section shown there, or nothing for an
// inserted one. With three sections before and after, deleting 0 and inserting 2 leaves survivors
// 1 and 2, so the table reads 1, 2, empty. Reloaded sections count as survivors, since a reload
// does not shift positions.
std::vector<std::optional<int>> BatchUpdates::newSectionToOld(int oldSections, int newSections) const {
    std::set<int> gone = m_deleteSections, reserved = m_insertSections;
    // A move acts as a delete at its source and a reservation at its target, so the other sections
    // close up around it.
    for (auto& [from, to] : m_moveSections) {
        gone.insert(from);
        reserved.insert(to);
    }
    std::vector<int> survivors;
    for (int s = 0; s < oldSections; ++s)
        if (!gone.count(s)) survivors.push_back(s);
    auto out = fillSlots(newSections, reserved, survivors);
    // Fills the slots reserved for moves. Moving 0 to 2 among three sections gives 1, 2, 0.
    for (auto& [from, to] : m_moveSections)
        if (to >= 0 && to < newSections) out[size_t(to)] = from;
    // These slots are already empty unless a move has the same target; in that case the insertion
    // wins.
    for (int s : m_insertSections)
        if (s >= 0 && s < newSections) out[size_t(s)] = std::nullopt;
    return out;
}

// Searches the table backwards, from old section to new. An empty entry never equals a number, so
// inserted sections cannot match, and a deleted section gives none.
std::optional<int> BatchUpdates::mapSection(int oldSection, int oldSections, int newSections) const {
    auto table = newSectionToOld(oldSections, newSections);
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == oldSection) return int(i);
    return std::nullopt;
}

// Stops at the first problem found. The range checks must come before the count checks, because
// the later steps index the count lists with these section numbers and would otherwise read
// outside them.
base::Result<void> BatchUpdates::validate(const std::vector<int>& oldCounts, const std::vector<int>& newCounts) const {
    const int oldSections = int(oldCounts.size()), newSections = int(newCounts.size());
    for (int s : m_deleteSections)
        if (s < 0 || s >= oldSections)
            return updateError(IndexOutOfRange, "attempt to delete section " + std::to_string(s) + ", but there are only " +
                                                    std::to_string(oldSections) + " sections before the update");
    for (int s : m_reloadSections)
        if (s < 0 || s >= oldSections)
            return updateError(IndexOutOfRange, "attempt to reload section " + std::to_string(s) + ", but there are only " +
                                                    std::to_string(oldSections) + " sections before the update");
    for (int s : m_insertSections)
        if (s < 0 || s >= newSections)
            return updateError(IndexOutOfRange, "attempt to insert section " + std::to_string(s) + ", but there are only " +
                                                    std::to_string(newSections) + " sections after the update");
    for (auto& [from, to] : m_moveSections)
        if (from < 0 || from >= oldSections || to < 0 || to >= newSections)
            return updateError(IndexOutOfRange, "attempt to move section " + std::to_string(from) + " to " +
                                                    std::to_string(to) + ", which does not exist");
    // Moves are left out because they neither add nor remove a section. With 4 sections, 2
    // inserted and 1 deleted, exactly 5 must remain.
    const int expectedSections = oldSections + int(m_insertSections.size()) - int(m_deleteSections.size());
    if (newSections != expectedSections)
        return updateError(InvalidSectionCount,
                           "invalid number of sections. The number of sections after the update (" +
                               std::to_string(newSections) + ") must be equal to the number before the update (" +
                               std::to_string(oldSections) + "), plus or minus the number of sections inserted or deleted (" +
                               std::to_string(m_insertSections.size()) + " inserted, " +
                               std::to_string(m_deleteSections.size()) + " deleted)");

    // Tests the section before using it as an index, so the row comparison cannot read past the
    // list. Callers choose the list: old counts for deletes, reloads and move sources, new counts
    // for inserts and move targets.
    auto rowInRange = [](const IndexPath& ip, const std::vector<int>& counts) {
        return ip.section >= 0 && ip.section < int(counts.size()) && ip.row >= 0 && ip.row < counts[size_t(ip.section)];
    };
    for (auto& ip : m_deleteRows)
        if (!rowInRange(ip, oldCounts))
            return updateError(IndexOutOfRange, "attempt to delete row " + ip.description() + ", which does not exist before the update");
    for (auto& ip : m_reloadRows)
        if (!rowInRange(ip, oldCounts))
            return updateError(IndexOutOfRange, "attempt to reload row " + ip.description() + ", which does not exist before the update");
    for (auto& ip : m_insertRows)
        if (!rowInRange(ip, newCounts))
            return updateError(IndexOutOfRange, "attempt to insert row " + ip.description() + ", which does not exist after the update");
    for (auto& [from, to] : m_moveRows)
        if (!rowInRange(from, oldCounts) || !rowInRange(to, newCounts))
            return updateError(IndexOutOfRange, "attempt to move row " + from.description() + " to " + to.description() +
                                                    ", which does not exist");

    auto map = newSectionToOld(oldSections, newSections);
    for (int s = 0; s < newSections; ++s) {
        auto old = map[size_t(s)];
        // Reloads are recorded by old index, hence the lookup with the old section and not with s.
        if (!old || m_reloadSections.count(*old)) continue; // new or reloaded sections take any count
        int inserted = 0, deleted = 0, movedIn = 0, movedOut = 0;
        // Each comparison adds 0 or 1. Arrivals are matched against the new section number and
        // departures against the old one, which differ once sections have shifted.
        for (auto& ip : m_insertRows) inserted += ip.section == s;
        for (auto& ip : m_deleteRows) deleted += ip.section == *old;
        for (auto& [from, to] : m_moveRows) {
            movedOut += from.section == *old;
            movedIn += to.section == s;
        }
        int before = oldCounts[size_t(*old)];
        // A move within one section adds to both move counts and cancels out. With 5 rows before,
        // 2 inserted, 1 deleted and 1 moved out, 5 are expected again.
        int expected = before + inserted - deleted + movedIn - movedOut;
        if (newCounts[size_t(s)] != expected)
            return updateError(InvalidRowCount,
                               "invalid number of rows in section " + std::to_string(s) +
                                   ". The number of rows in an existing section after the update (" +
                                   std::to_string(newCounts[size_t(s)]) + ") must be equal to the number before the update (" +
                                   std::to_string(before) + "), plus or minus the number of rows inserted or deleted (" +
                                   std::to_string(inserted) + " inserted, " + std::to_string(deleted) +
                                   " deleted) and plus or minus the number of rows moved in or out (" +
                                   std::to_string(movedIn) + " moved in, " + std::to_string(movedOut) + " moved out)");
    }
    return {};
}

std::optional<IndexPath> BatchUpdates::map(IndexPath before, const std::vector<int>& oldCounts,
                                           const std::vector<int>& newCounts) const {
    // Checked ahead of the moves, so a row that is both deleted and moved is reported as gone.
    if (m_deleteRows.count(before) || m_reloadRows.count(before)) return std::nullopt;
    if (m_deleteSections.count(before.section) || m_reloadSections.count(before.section)) return std::nullopt;
    // An explicit move already names the final position, so no slot needs to be worked out.
    for (auto& [from, to] : m_moveRows)
        if (from == before) return to;
    auto newSection = mapSection(before.section, int(oldCounts.size()), int(newCounts.size()));
    // Past this point the old section is known to exist, which makes the index into the old counts
    // below valid.
    if (!newSection) return std::nullopt;
    std::vector<int> survivors;
    std::set<int> reserved;
    for (int r = 0; r < oldCounts[size_t(before.section)]; ++r) {
        IndexPath ip{before.section, r};
        bool movedOut = std::any_of(m_moveRows.begin(), m_moveRows.end(), [&](auto& m) { return m.first == ip; });
        // Reloaded rows stay among the survivors: they give no mapping themselves, but still take
        // up a place and push later rows down.
        if (!m_deleteRows.count(ip) && !movedOut) survivors.push_back(r);
    }
    for (auto& ip : m_insertRows)
        if (ip.section == *newSection) reserved.insert(ip.row);
    for (auto& [from, to] : m_moveRows)
        if (to.section == *newSection) reserved.insert(to.row);
    // In a section of 4 rows, deleting row 0 and inserting row 1 leaves survivors 1, 2, 3 for
    // slots 0, 2, 3, so old row 2 maps to row 2.
    auto slots = fillSlots(newCounts[size_t(*newSection)], reserved, survivors);
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i] == before.row) return IndexPath{*newSection, int(i)};
    return std::nullopt;
}

} // namespace ui
