#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "store/ObjectID.h"

namespace store {

// The one ID record of each row of one table, so that every context names a
// row with the same ID. Row numbers are handed out densely (the largest plus
// one), so most live in a vector indexed by number, which a save of many new
// rows fills without a node per row; numbers far past it go to a hash map.
//
// The table holds its records itself, and lets go of those no ID refers to
// any more at its sweeps: a row read again (every fetch on a fresh context
// reads its rows again) finds its record rather than making a new one. A
// weak handle would keep no less memory: it keeps the block that a record
// shares with its count until the sweep all the same.
class RowIDTable {
public:
    // Null, or an empty record handle, when the row has none.
    std::shared_ptr<ObjectID::Record>* find(std::int64_t pk) {
        if (pk >= 0 && std::uint64_t(pk) < m_dense.size()) return &m_dense[std::size_t(pk)];
        auto it = m_sparse.find(pk);
        return it == m_sparse.end() ? nullptr : &it->second;
    }

    void put(std::int64_t pk, std::shared_ptr<ObjectID::Record> record) {
        if (pk >= 0 && std::uint64_t(pk) >= m_dense.size() && std::uint64_t(pk) < 2 * m_dense.size() + kDenseReach)
            grow(std::size_t(pk));
        if (pk >= 0 && std::uint64_t(pk) < m_dense.size()) m_dense[std::size_t(pk)] = std::move(record);
        else m_sparse[pk] = std::move(record);
        // Records no ID refers to any more are dropped now and then, at a
        // pace that keeps the sweeps' cost proportional to the puts.
        if (++m_putsSinceSweep >= kSweepEvery + (m_dense.size() + m_sparse.size()) / 4) sweep();
    }

private:
    static constexpr std::size_t kDenseReach = 4096;
    static constexpr std::size_t kSweepEvery = 4096;

    void grow(std::size_t pk) {
        // Reserved exactly: resize alone would double the vector, and a
        // large import holds one of these per table.
        const std::size_t size = std::max(pk + 1, m_dense.size() + m_dense.size() / 2);
        m_dense.reserve(size);
        m_dense.resize(size);
        // Numbers the vector now covers leave the map, so each has one place.
        for (auto it = m_sparse.begin(); it != m_sparse.end();) {
            if (it->first >= 0 && std::uint64_t(it->first) < m_dense.size()) {
                m_dense[std::size_t(it->first)] = std::move(it->second);
                it = m_sparse.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Under the engine's lock, as every use of the table: an ID is copied
    // from the table only there, so a record the table alone holds stays so.
    static bool unused(const std::shared_ptr<ObjectID::Record>& r) { return r && r.use_count() == 1; }

    void sweep() {
        m_putsSinceSweep = 0;
        for (auto& r : m_dense)
            if (unused(r)) r.reset();
        std::erase_if(m_sparse, [](const auto& entry) { return !entry.second || unused(entry.second); });
    }

    std::vector<std::shared_ptr<ObjectID::Record>> m_dense;
    std::unordered_map<std::int64_t, std::shared_ptr<ObjectID::Record>> m_sparse;
    std::size_t m_putsSinceSweep = 0;
};

} // namespace store
