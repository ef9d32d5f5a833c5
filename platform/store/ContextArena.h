#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <vector>

namespace store {

// The memory of one context's objects: the objects themselves, their rows of
// values and of to-one IDs, and the entries of the context's table of
// objects. A fetch of a thousand rows makes a few thousand such blocks, and
// the context lets them all go when it is dropped; the general allocator
// took each and freed each on its own, at a cost close to SQLite's reading
// of the rows.
//
// Small blocks are cut from chunks the arena holds, one free list per size
// class of 16 bytes: taking and returning one is a pointer pushed or popped,
// and a freed block serves the next of its size (a catalogue import lets
// each batch's objects go, and the next batch's objects take their place, so
// memory stays bounded by the largest batch). The chunks go back to the
// system only with the arena. Larger blocks (the table's bucket array, long
// rows) go to the general allocator.
//
// Not synchronised: every use is under the owning context's lock, as every
// use of its objects is.
class ContextArena final : public std::pmr::memory_resource {
public:
    // Every block is aligned for any scalar; entity classes ask no more.
    static constexpr std::size_t kAlignment = alignof(std::max_align_t);
    static constexpr std::size_t kLargestSmallBlock = 1024;

    ContextArena() = default;
    ~ContextArena() override {
        for (void* chunk : m_chunks) ::operator delete(chunk, std::align_val_t(kAlignment));
    }
    ContextArena(const ContextArena&) = delete;
    ContextArena& operator=(const ContextArena&) = delete;

    // Bytes held in chunks (what the arena keeps from the system).
    std::size_t chunkBytes() const { return m_chunkBytes; }

    // The owner is going, and the arena with it: small blocks handed back
    // from now on are not put on the free lists (each push wrote into a
    // block no one takes again) but go with their chunks. Larger blocks,
    // which the general allocator holds, are still freed one by one.
    void abandon() { m_abandoned = true; }

    // A block for an object of the context, the same as allocate() with the
    // arena's alignment, taken in line: a fetch takes one per row.
    void* take(std::size_t bytes) {
        if (bytes == 0) bytes = 1;
        if (bytes > kLargestSmallBlock) return ::operator new(bytes, std::align_val_t(kAlignment));
        return takeOfClass(classOf(bytes));
    }
    // The class of small blocks of `bytes` (at most kLargestSmallBlock), for
    // a caller that takes many blocks of one size (a fetch, one per row):
    // takeOfClass(classFor(bytes)) is take(bytes) without finding the class
    // each time.
    static std::size_t classFor(std::size_t bytes) { return classOf(bytes ? bytes : 1); }
    void* takeOfClass(std::size_t c) {
        if (void* p = takeOfClassIfReady(c)) return p;
        const std::size_t size = (c + 1) * kGranule;
        newChunk(size);
        void* p = m_next;
        m_next += size;
        return p;
    }
    // The same when a block is at hand (a free one, or room in the current
    // chunk), else none, without a call: for a caller whose every other
    // step is in line too.
    void* takeOfClassIfReady(std::size_t c) {
        if (FreeBlock* b = m_free[c]) {
            m_free[c] = b->next;
            return b;
        }
        const std::size_t size = (c + 1) * kGranule;
        if (std::size_t(m_end - m_next) < size) return nullptr;
        void* p = m_next;
        m_next += size;
        return p;
    }
    // Gives back a block of take() (or of allocate() with the arena's alignment).
    void give(void* p, std::size_t bytes) noexcept {
        if (bytes == 0) bytes = 1;
        if (bytes > kLargestSmallBlock) {
            ::operator delete(p, std::align_val_t(kAlignment));
            return;
        }
        if (m_abandoned) return;
        const std::size_t c = classOf(bytes);
        m_free[c] = ::new (p) FreeBlock{m_free[c]};
    }

private:
    static constexpr std::size_t kGranule = 16;
    static constexpr std::size_t kClasses = kLargestSmallBlock / kGranule;
    // A context that holds a handful of objects takes little; one that
    // fetches many grows its chunks up to this size, so that the chunks of a
    // large fetch stay few.
    static constexpr std::size_t kFirstChunk = 4 * 1024;
    static constexpr std::size_t kLargestChunk = 256 * 1024;
    static_assert(kGranule >= sizeof(void*) && kGranule % kAlignment == 0);

    struct FreeBlock {
        FreeBlock* next;
    };

    static std::size_t classOf(std::size_t bytes) { return (bytes + kGranule - 1) / kGranule - 1; }

    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (alignment > kAlignment) return ::operator new(bytes ? bytes : 1, std::align_val_t(alignment));
        return take(bytes);
    }

    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        if (alignment > kAlignment) {
            ::operator delete(p, std::align_val_t(alignment));
            return;
        }
        give(p, bytes);
    }

    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    void newChunk(std::size_t atLeast) {
        // What is left of the current chunk serves later blocks of the sizes it fits.
        while (std::size_t(m_end - m_next) >= kGranule) {
            std::size_t rest = std::size_t(m_end - m_next);
            std::size_t c = classOf(rest > kLargestSmallBlock ? kLargestSmallBlock : rest);
            if ((c + 1) * kGranule > rest) --c;
            m_free[c] = ::new (m_next) FreeBlock{m_free[c]};
            m_next += (c + 1) * kGranule;
        }
        std::size_t size = m_chunks.empty() ? kFirstChunk : m_lastChunk * 2;
        if (size > kLargestChunk) size = kLargestChunk;
        if (size < atLeast) size = atLeast;
        m_chunks.reserve(m_chunks.size() + 1);
        auto* chunk = static_cast<std::byte*>(::operator new(size, std::align_val_t(kAlignment)));
        m_chunks.push_back(chunk);
        m_lastChunk = size;
        m_chunkBytes += size;
        m_next = chunk;
        m_end = chunk + size;
    }

    std::array<FreeBlock*, kClasses> m_free{};
    std::vector<void*> m_chunks;
    std::byte* m_next = nullptr;
    std::byte* m_end = nullptr;
    std::size_t m_lastChunk = 0;
    std::size_t m_chunkBytes = 0;
    bool m_abandoned = false;
};

} // namespace store
