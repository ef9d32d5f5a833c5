#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/ObjectID.h"

namespace store {

// The one ID record of each row of one table, so that every context names a
// row with the same ID. Row numbers are handed out densely (the largest plus
// one), so most live in pages of consecutive numbers, found by number
// without a node per row: a save of many new rows fills whole pages, and the
// first fetch of an engine that opened a large file (numbers far from zero,
// none known yet) makes the pages of its rows only. Numbers far past the
// pages go to a hash map.
//
// The table holds its records itself, and lets go of those no ID refers to
// any more at its sweeps: a row read again (every fetch on a fresh context
// reads its rows again) finds its record rather than making a new one. A
// record put or met by a read since the last sweep outlives that sweep
// too: a store that repeats its fetches on fresh contexts (each gone before
// the next) would otherwise make the records of its rows anew after each
// sweep.
class RowIDTable {
public:
    RowIDTable() = default;
    RowIDTable(const RowIDTable&) = delete;
    RowIDTable& operator=(const RowIDTable&) = delete;
    RowIDTable(RowIDTable&&) = default;
    RowIDTable& operator=(RowIDTable&&) = default;

    // Null, or a null ID, when the row has none.
    ObjectID* find(std::int64_t pk) {
        if (pk >= 0) {
            const std::uint64_t page = std::uint64_t(pk) >> kPageBits;
            if (page < m_pages.size()) {
                Page* p = m_pages[std::size_t(page)].get();
                return p ? &p->records[std::size_t(pk) & kPageMask] : nullptr;
            }
        }
        if (m_sparse.empty()) return nullptr;
        auto it = m_sparse.find(pk);
        return it == m_sparse.end() ? nullptr : &it->second;
    }

    // The row's place in its page, the page made when missing; null when
    // the number lies too far for a page. A page stays where it is as long
    // as the table, so the place may be kept across puts and sweeps (which
    // change only what it holds).
    ObjectID* placeFor(std::int64_t pk) {
        if (pk >= 0) {
            const std::uint64_t page = std::uint64_t(pk) >> kPageBits;
            if (page < m_pages.size())
                if (Page* p = m_pages[std::size_t(page)].get()) return &p->records[std::size_t(pk) & kPageMask];
        }
        return pageSlot(pk);
    }

    // A new ID of a row of this table, its record made in the table's slab.
    ObjectID make(const EntityDescription* entity, std::int64_t pk) {
        return ObjectID::fill(newRecord(), entity, pk);
    }
    // The same, put in the table as the row's record: its two shares (the
    // table's and the one returned) counted as it is filled, rather than one
    // taken with a locked add when it is put.
    ObjectID makeAndPut(const EntityDescription* entity, std::int64_t pk) {
        ObjectID* slot = pageSlot(pk);
        return makeAt(slot ? slot : &m_sparse[pk], entity, pk);
    }

    // Notes that a read met the row's record, which the next sweep keeps.
    static void met(const ObjectID& record) { record.record()->metSinceSweep = true; }

    // How many records the table was given: what it holds for a number
    // changes only at a put (and its sweeps run only then).
    std::uint64_t puts() const { return m_puts; }

    void put(std::int64_t pk, ObjectID record) {
        ObjectID* slot = pageSlot(pk);
        putAt(slot ? slot : &m_sparse[pk], std::move(record));
    }

    // makeAndPut for a number whose place (placeFor) is known: the record
    // made goes there, as put would put it. In line: every row of an
    // engine's first fetch comes here, and the call cost a third of it.
    [[gnu::always_inline]] ObjectID makeAt(ObjectID* place, const EntityDescription* entity, std::int64_t pk) {
        ObjectID::Record* rec = newRecord();
        ObjectID id = ObjectID::fill(rec, entity, pk, 2);
        putAt(place, ObjectID::adopt(rec));
        return id;
    }

private:
    static constexpr unsigned kPageBits = 9;
    static constexpr std::size_t kPageSize = std::size_t(1) << kPageBits;
    static constexpr std::size_t kPageMask = kPageSize - 1;
    // How far past the pages a number may lie and still get a page: the
    // list of pages costs a pointer per 512 numbers, so this reach (some
    // two million rows) costs at most 32 KiB; numbers beyond are rare
    // enough for the map.
    static constexpr std::size_t kPageReach = 4096;
    static constexpr std::size_t kSweepEvery = 4096;

    struct Page {
        ObjectID records[kPageSize];
    };
    // The slab the table makes its records in, until its records are all taken.
    struct SlabHold {
        RecordSlab* slab = nullptr;
        SlabHold() = default;
        explicit SlabHold(RecordSlab* s) : slab(s) {}
        SlabHold(SlabHold&& o) noexcept : slab(std::exchange(o.slab, nullptr)) {}
        SlabHold& operator=(SlabHold&& o) noexcept {
            if (this != &o) {
                if (slab) slab->leave();
                slab = std::exchange(o.slab, nullptr);
            }
            return *this;
        }
        ~SlabHold() {
            if (slab) slab->leave();
        }
    };

    // The record into the number's place (in its page or the map). Records
    // no ID refers to any more are dropped now and then, at a pace that
    // keeps the sweeps' cost proportional to the puts.
    void putAt(ObjectID* place, ObjectID record) {
        ++m_puts;
        if (record) met(record);
        *place = std::move(record);
        if (++m_putsSinceSweep >= m_sweepAt) sweepIfDue();
    }

    // The puts after which a sweep is due for the records held now. What
    // the table holds only grows between sweeps but for numbers moved from
    // the map into pages, which raises it: a limit found earlier is never
    // past the one due, and is found again when reached.
    std::size_t sweepLimit() const { return kSweepEvery + (m_pageCount * kPageSize + m_sparse.size()) / 4; }
    [[gnu::noinline]] void sweepIfDue() {
        m_sweepAt = sweepLimit();
        if (m_putsSinceSweep >= m_sweepAt) sweep();
    }

    ObjectID::Record* newRecord() {
        if (!m_slab.slab || m_slab.slab->full()) newSlab();
        return m_slab.slab->take();
    }
    // Out of line: once in a slab's records, where a fetch makes each in line.
    [[gnu::noinline]] void newSlab() { m_slab = SlabHold(RecordSlab::make()); }

    // The place of the number in its page (made when missing), or null when
    // the number lies too far for a page.
    ObjectID* pageSlot(std::int64_t pk) {
        if (pk < 0) return nullptr;
        const std::uint64_t page = std::uint64_t(pk) >> kPageBits;
        if (page >= m_pages.size()) {
            if (page >= 2 * m_pages.size() + kPageReach) return nullptr;
            // Reserved by half again: resize alone would double the list.
            const std::size_t size = std::max(std::size_t(page) + 1, m_pages.size() + m_pages.size() / 2);
            m_pages.reserve(size);
            m_pages.resize(size);
            adoptSparse();
        }
        auto& p = m_pages[std::size_t(page)];
        if (!p) {
            p = std::make_unique<Page>();
            ++m_pageCount;
        }
        return &p->records[std::size_t(pk) & kPageMask];
    }

    // Numbers the pages now cover leave the map, so each has one place.
    void adoptSparse() {
        for (auto it = m_sparse.begin(); it != m_sparse.end();) {
            if (it->first >= 0 && (std::uint64_t(it->first) >> kPageBits) < m_pages.size()) {
                // Covered now: its page is made without growing the list again.
                if (it->second) *pageSlot(it->first) = std::move(it->second);
                it = m_sparse.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Under the engine's lock, as every use of the table: an ID is copied
    // from the table only there, so a record the table alone holds stays so.
    static bool unused(const ObjectID& r) { return r && r.shareCount() == 1; }
    // Whether the sweep under way lets the record go; a record met since the
    // last one stays until the next, unless met again.
    static bool dropped(const ObjectID& r) {
        if (!r) return false;
        if (std::exchange(r.record()->metSinceSweep, false)) return false;
        return unused(r);
    }

    // Out of line: the check before it is made at every put.
    [[gnu::noinline]] void sweep() {
        m_putsSinceSweep = 0;
        for (auto& p : m_pages) {
            if (!p) continue;
            for (auto& r : p->records)
                if (dropped(r)) r = ObjectID();
        }
        std::erase_if(m_sparse, [](const auto& entry) { return !entry.second || dropped(entry.second); });
        m_sweepAt = sweepLimit();
    }

    std::vector<std::unique_ptr<Page>> m_pages;
    std::size_t m_pageCount = 0;
    std::unordered_map<std::int64_t, ObjectID> m_sparse;
    std::size_t m_putsSinceSweep = 0;
    std::size_t m_sweepAt = kSweepEvery; // at most sweepLimit(); checked again when reached
    std::uint64_t m_puts = 0;
    SlabHold m_slab;
};

} // namespace store
