/*
 * Keeps sections and their items in order, and answers lookups by identifier from two hash maps
 * derived from that order. Changes to the order only set a dirty flag; the next lookup or checked
 * change calls reindex, which rebuilds both maps together. Appends and reload marks validate their
 * whole argument before storing anything, so an error leaves the contents as they were. The reload
 * marks live in a set of their own, outside the order, and are dropped along with their items.
 */
#include "ui/DiffableDataSourceSnapshot.h"

#include <algorithm>

namespace ui {

namespace {
base::Error snapshotError(int code, std::string reason) {
    return base::Error(DiffableDataSourceSnapshot::kErrorDomain, code, "Invalid snapshot change", std::move(reason));
}
} // namespace

// Const so that const lookups can call it; it writes only the mutable maps and flag. Both maps are
// rebuilt whole because one deletion shifts the positions after it. With sections A [x, y] and B
// [z], z maps to item 0 of section 1.
void DiffableDataSourceSnapshot::reindex() const {
    if (!m_dirty) return;
    m_itemIndex.clear();
    m_sectionIndex.clear();
    for (int s = 0; s < int(m_sections.size()); ++s) {
        m_sectionIndex[m_sections[size_t(s)].id] = s;
        const auto& items = m_sections[size_t(s)].items;
        for (int i = 0; i < int(items.size()); ++i) m_itemIndex[items[size_t(i)]] = IndexPath::forItem(i, s);
    }
    m_dirty = false;
}

base::Result<void> DiffableDataSourceSnapshot::appendSections(const std::vector<Identifier>& sections) {
    reindex();
    // Catches repeats within the argument, which the index cannot know yet: appending {"a", "a"}
    // to an empty snapshot fails before either is pushed.
    std::set<Identifier> seen;
    for (auto& id : sections)
        if (m_sectionIndex.count(id) || !seen.insert(id).second)
            return snapshotError(DuplicateIdentifier, "section \"" + id + "\" is already in the snapshot");
    for (auto& id : sections) m_sections.push_back({id, {}});
    m_dirty = true;
    return {};
}

base::Result<void> DiffableDataSourceSnapshot::appendItems(const std::vector<Identifier>& items,
                                                           const std::optional<Identifier>& section) {
    reindex();
    int target = int(m_sections.size()) - 1;
    if (section) {
        auto it = m_sectionIndex.find(*section);
        if (it == m_sectionIndex.end()) return snapshotError(UnknownIdentifier, "no section \"" + *section + "\"");
        target = it->second;
    }
    if (target < 0) return snapshotError(NoSection, "items need a section to go into");
    // The index spans all sections, so an item already held by another section is refused too.
    std::set<Identifier> seen;
    for (auto& id : items)
        if (m_itemIndex.count(id) || !seen.insert(id).second)
            return snapshotError(DuplicateIdentifier, "item \"" + id + "\" is already in the snapshot");
    auto& dest = m_sections[size_t(target)].items;
    dest.insert(dest.end(), items.begin(), items.end());
    m_dirty = true;
    return {};
}

void DiffableDataSourceSnapshot::deleteItems(const std::vector<Identifier>& items) {
    std::set<Identifier> gone(items.begin(), items.end());
    for (auto& s : m_sections)
        s.items.erase(std::remove_if(s.items.begin(), s.items.end(), [&](const Identifier& id) { return gone.count(id) > 0; }),
                      s.items.end());
    // A mark left behind would apply again if the same identifier were appended later.
    for (auto& id : gone) m_reloaded.erase(id);
    m_dirty = true;
}

void DiffableDataSourceSnapshot::deleteSections(const std::vector<Identifier>& sections) {
    std::set<Identifier> gone(sections.begin(), sections.end());
    // The marks go first, since the erase below destroys the item lists that name them.
    for (auto& s : m_sections)
        if (gone.count(s.id))
            for (auto& id : s.items) m_reloaded.erase(id);
    m_sections.erase(std::remove_if(m_sections.begin(), m_sections.end(), [&](const Section& s) { return gone.count(s.id) > 0; }),
                     m_sections.end());
    m_dirty = true;
}

void DiffableDataSourceSnapshot::deleteAllItems() {
    m_sections.clear();
    m_reloaded.clear();
    m_dirty = true;
}

base::Result<void> DiffableDataSourceSnapshot::reloadItems(const std::vector<Identifier>& items) {
    reindex();
    for (auto& id : items)
        if (!m_itemIndex.count(id)) return snapshotError(UnknownIdentifier, "no item \"" + id + "\" to reload");
    // Positions do not change here, so the index stays valid and the dirty flag is left alone.
    m_reloaded.insert(items.begin(), items.end());
    return {};
}

int DiffableDataSourceSnapshot::numberOfItems() const {
    int n = 0;
    for (auto& s : m_sections) n += int(s.items.size());
    return n;
}

// Answers 0 for an unknown section as well as for an empty one.
int DiffableDataSourceSnapshot::numberOfItemsInSection(const Identifier& section) const {
    auto index = indexOfSection(section);
    return index ? int(m_sections[size_t(*index)].items.size()) : 0;
}

std::vector<DiffableDataSourceSnapshot::Identifier> DiffableDataSourceSnapshot::sectionIdentifiers() const {
    std::vector<Identifier> out;
    for (auto& s : m_sections) out.push_back(s.id);
    return out;
}

std::vector<DiffableDataSourceSnapshot::Identifier> DiffableDataSourceSnapshot::itemIdentifiers() const {
    std::vector<Identifier> out;
    for (auto& s : m_sections) out.insert(out.end(), s.items.begin(), s.items.end());
    return out;
}

std::vector<DiffableDataSourceSnapshot::Identifier> DiffableDataSourceSnapshot::itemIdentifiersInSection(
    const Identifier& section) const {
    auto index = indexOfSection(section);
    return index ? m_sections[size_t(*index)].items : std::vector<Identifier>{};
}

// The reference points into m_sections, so it must not be kept across a change to the snapshot.
// The static empty vector gives an index out of range something lasting to refer to.
const std::vector<DiffableDataSourceSnapshot::Identifier>& DiffableDataSourceSnapshot::itemsOfSectionAt(int index) const {
    static const std::vector<Identifier> kNone;
    return index >= 0 && index < int(m_sections.size()) ? m_sections[size_t(index)].items : kNone;
}

std::optional<int> DiffableDataSourceSnapshot::indexOfSection(const Identifier& section) const {
    reindex();
    auto it = m_sectionIndex.find(section);
    return it == m_sectionIndex.end() ? std::nullopt : std::optional<int>(it->second);
}

std::optional<IndexPath> DiffableDataSourceSnapshot::indexPathForItem(const Identifier& item) const {
    reindex();
    auto it = m_itemIndex.find(item);
    return it == m_itemIndex.end() ? std::nullopt : std::optional<IndexPath>(it->second);
}

std::optional<DiffableDataSourceSnapshot::Identifier> DiffableDataSourceSnapshot::itemIdentifierAt(IndexPath ip) const {
    // A section out of range yields the empty list, so the item check below rejects it as well.
    const auto& items = itemsOfSectionAt(ip.section);
    if (ip.item() < 0 || ip.item() >= int(items.size())) return std::nullopt;
    return items[size_t(ip.item())];
}

std::optional<DiffableDataSourceSnapshot::Identifier>
DiffableDataSourceSnapshot::sectionIdentifierForSectionContainingItem(const Identifier& item) const {
    auto ip = indexPathForItem(item);
    if (!ip) return std::nullopt;
    // The lookup has just refreshed the index, so this section position is within m_sections.
    return m_sections[size_t(ip->section)].id;
}

} // namespace ui
