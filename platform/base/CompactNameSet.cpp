/*
 * Packs names end to end into 64 KiB character blocks and keeps an index of block, offset and
 * length for each. insert() appends in arrival order, seal() sorts the index and drops repeats,
 * and find() then serves both lookup and removal by binary search. The asserts hold callers to
 * that order.
 */
#include "base/CompactNameSet.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace base {

void CompactNameSet::insert(std::string_view name) {
    assert(!m_sealed);
    if (name.size() > 0xFFFF) return;
    // A name never spans two blocks: with 65,530 bytes used, a 10-byte name starts a new block and
    // the last 6 bytes stay unused.
    if (m_blocks.empty() || kBlock - m_used < name.size()) {
        m_blocks.push_back(std::make_unique<char[]>(kBlock));
        m_used = 0;
    }
    if (!name.empty()) std::memcpy(m_blocks.back().get() + m_used, name.data(), name.size());
    m_index.push_back({static_cast<std::uint32_t>(m_blocks.size() - 1), static_cast<std::uint16_t>(m_used),
                       static_cast<std::uint16_t>(name.size())});
    m_used += name.size();
    ++m_size;
}

void CompactNameSet::seal() {
    assert(!m_sealed);
    auto less = [this](const Entry& a, const Entry& b) { return text(a) < text(b); };
    std::sort(m_index.begin(), m_index.end(), less);
    auto same = [this](const Entry& a, const Entry& b) { return text(a) == text(b); };
    m_index.erase(std::unique(m_index.begin(), m_index.end(), same), m_index.end());
    m_index.shrink_to_fit();
    m_erased.assign(m_index.size(), false);
    m_size = m_index.size();
    m_sealed = true;
}

const CompactNameSet::Entry* CompactNameSet::find(std::string_view name) const {
    assert(m_sealed);
    auto at = std::lower_bound(m_index.begin(), m_index.end(), name,
                               [this](const Entry& e, std::string_view n) { return text(e) < n; });
    if (at == m_index.end() || text(*at) != name || m_erased[std::size_t(at - m_index.begin())]) return nullptr;
    return &*at;
}

bool CompactNameSet::contains(std::string_view name) const { return find(name) != nullptr; }

void CompactNameSet::erase(std::string_view name) {
    // find() skips names already erased, so erasing one twice lowers m_size once.
    if (const Entry* e = find(name)) {
        m_erased[std::size_t(e - m_index.data())] = true;
        --m_size;
    }
}

} // namespace base
