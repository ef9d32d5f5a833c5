#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Result.h"
#include "ui/IndexPath.h"

namespace ui {

// Sections and items named by identifiers, in order. An identifier stands at
// most once among the sections and once among the items; adding one twice is
// an error value and changes nothing.
class DiffableDataSourceSnapshot {
public:
    using Identifier = std::string;
    static constexpr const char* kErrorDomain = "ui.DiffableSnapshot";
    enum Code { DuplicateIdentifier = 1, UnknownIdentifier = 2, NoSection = 3 };

    base::Result<void> appendSections(const std::vector<Identifier>& sections);
    // Into `section`, or the last section when none is named.
    base::Result<void> appendItems(const std::vector<Identifier>& items, const std::optional<Identifier>& section = std::nullopt);
    // Unknown identifiers are skipped.
    void deleteItems(const std::vector<Identifier>& items);
    // Removes the sections with their items.
    void deleteSections(const std::vector<Identifier>& sections);
    void deleteAllItems();
    // Marks items whose content changed, so that applying redraws them.
    base::Result<void> reloadItems(const std::vector<Identifier>& items);
    const std::set<Identifier>& reloadedItemIdentifiers() const { return m_reloaded; }
    void clearReloadedItems() { m_reloaded.clear(); }

    int numberOfSections() const { return int(m_sections.size()); }
    int numberOfItems() const;
    int numberOfItemsInSection(const Identifier& section) const;
    std::vector<Identifier> sectionIdentifiers() const;
    std::vector<Identifier> itemIdentifiers() const;
    std::vector<Identifier> itemIdentifiersInSection(const Identifier& section) const;
    std::optional<int> indexOfSection(const Identifier& section) const;
    std::optional<IndexPath> indexPathForItem(const Identifier& item) const;
    std::optional<Identifier> itemIdentifierAt(IndexPath indexPath) const;
    std::optional<Identifier> sectionIdentifierForSectionContainingItem(const Identifier& item) const;
    // Items of the section at `index`; empty when there is none.
    const std::vector<Identifier>& itemsOfSectionAt(int index) const;

private:
    struct Section {
        Identifier id;
        std::vector<Identifier> items;
    };
    void reindex() const;

    std::vector<Section> m_sections;
    std::set<Identifier> m_reloaded;
    mutable bool m_dirty = true;
    mutable std::unordered_map<Identifier, IndexPath> m_itemIndex;
    mutable std::unordered_map<Identifier, int> m_sectionIndex;
};

} // namespace ui
