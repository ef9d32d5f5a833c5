#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace base {

// A set of short names (a folder's file names) held in blocks of characters
// with a sorted index into them: about the names' own length and 8 bytes
// each, where a hash set of strings takes some 110 bytes for a name of 36
// characters (a folder of 100,000 files, 11 MB beside a large
// synchronisation). Filled first, then sealed; looked up and taken from
// only once sealed.
class CompactNameSet {
public:
    CompactNameSet() = default;
    CompactNameSet(const CompactNameSet&) = delete;
    CompactNameSet& operator=(const CompactNameSet&) = delete;
    CompactNameSet(CompactNameSet&&) noexcept = default;
    CompactNameSet& operator=(CompactNameSet&&) noexcept = default;

    // Before seal(); a name longer than 65,535 bytes is not kept, and is
    // then never found.
    void insert(std::string_view name);
    // Sorts the index; names given twice count once.
    void seal();
    bool sealed() const { return m_sealed; }
    // After seal().
    bool contains(std::string_view name) const;
    void erase(std::string_view name);
    // The names held (after seal(): each once, less those erased).
    std::size_t size() const { return m_size; }

private:
    struct Entry {
        std::uint32_t block;
        std::uint16_t offset;
        std::uint16_t length;
    };
    static constexpr std::size_t kBlock = 64 * 1024;
    std::string_view text(const Entry& e) const { return {m_blocks[e.block].get() + e.offset, e.length}; }
    const Entry* find(std::string_view name) const;

    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_used = 0; // of the last block
    std::vector<Entry> m_index;
    std::vector<bool> m_erased;
    std::size_t m_size = 0;
    bool m_sealed = false;
};

} // namespace base
