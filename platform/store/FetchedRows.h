#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/Data.h"
#include "base/Date.h"
#include "store/Value.h"

namespace store {

// A size of one to two words: its first and its last word, which overlap.
template <class Word>
[[gnu::always_inline]] inline void copyHeadAndTail(char* to, const char* from, std::size_t size) {
    Word head, tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + size - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + size - sizeof(Word), &tail, sizeof(Word));
}

// Copies a text's bytes into a fetched row: most are short names and codes,
// for which the call into the library cost more than a few moves of whole
// words, overlapping where the size is not a whole word.
[[gnu::always_inline]] inline void copyTextBytes(char* to, const char* from, std::size_t size) {
    if (size > 16) {
        std::memcpy(to, from, size);
    } else if (size >= 8) {
        copyHeadAndTail<std::uint64_t>(to, from, size);
    } else if (size >= 4) {
        copyHeadAndTail<std::uint32_t>(to, from, size);
    } else if (size > 0) {
        // One to three bytes: the first, the middle and the last cover them.
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
}

// The values of a fetch's rows as the file gave them, kept side by side in
// blocks of the fetch's own: a fetched object reads its values from its row
// there until it is first written (or its values are handed elsewhere), and
// only then makes values of its own. A fetch of a thousand rows thus makes
// no value per column and no box per text: it copies the columns into a few
// blocks, and dropping the objects lets the blocks go whole.
//
// Not synchronised: the objects of one context share a block, and every use
// of them is under that context's lock (or during its end).

class FetchedRowBlock;

// One column's value as read: numbers, flags and dates in place, texts and
// bytes as a view of the block that holds the row.
class StoredValue {
public:
    Value::Kind kind() const { return m_kind; }
    std::string_view text() const { return {m_bytes, m_size}; }
    // A flag's or an integer's number; a double's (or a date's) seconds.
    std::int64_t integer() const { return m_i; }
    double real() const { return m_d; }
    // The value as a Value of its own (texts and bytes copied into their box).
    Value value() const {
        switch (m_kind) {
        case Value::Kind::Bool: return Value(m_i != 0);
        case Value::Kind::Int: return Value(std::int64_t(m_i));
        case Value::Kind::Double: return Value(m_d);
        case Value::Kind::Date: return Value(base::Date::fromTimeIntervalSince1970(m_d));
        case Value::Kind::String: return Value(std::string(m_bytes, m_size));
        case Value::Kind::Data: {
            const auto* p = reinterpret_cast<const std::uint8_t*>(m_bytes);
            return Value(base::Data(p, p + m_size));
        }
        default: return Value();
        }
    }

    void setNull() { m_kind = Value::Kind::Null; m_size = 0; }
    void setBool(bool v) { m_kind = Value::Kind::Bool; m_i = v; }
    void setInt(std::int64_t v) { m_kind = Value::Kind::Int; m_i = v; }
    void setDouble(double v) { m_kind = Value::Kind::Double; m_d = v; }
    void setDate(double secondsSince1970) { m_kind = Value::Kind::Date; m_d = secondsSince1970; }
    // `bytes` lies in the row's block (FetchedRow::bytes).
    void setText(const char* bytes, std::uint32_t size) { m_kind = Value::Kind::String; m_bytes = bytes; m_size = size; }
    void setData(const char* bytes, std::uint32_t size) { m_kind = Value::Kind::Data; m_bytes = bytes; m_size = size; }

private:
    Value::Kind m_kind = Value::Kind::Null;
    std::uint32_t m_size = 0;
    union {
        std::int64_t m_i;
        double m_d;
        const char* m_bytes;
    };
};
static_assert(sizeof(StoredValue) == 16);

// One row in a block: its values, one per attribute slot, then the bytes of
// its texts.
class FetchedRow {
public:
    FetchedRowBlock* block() const { return m_block; }
    std::uint32_t size() const { return m_count; }
    const StoredValue& operator[](std::size_t slot) const { return values()[slot]; }
    StoredValue* values() { return reinterpret_cast<StoredValue*>(this + 1); }
    const StoredValue* values() const { return reinterpret_cast<const StoredValue*>(this + 1); }
    char* bytes() { return reinterpret_cast<char*>(values() + m_count); }

private:
    friend class FetchedRowBlock;
    FetchedRow(FetchedRowBlock* block, std::uint32_t count) : m_block(block), m_count(count) {}
    FetchedRowBlock* m_block;
    std::uint32_t m_count;
};
static_assert(sizeof(FetchedRow) == 16 && alignof(FetchedRow) <= 16);

// A block of rows, freed when the last of its rows is let go (and the
// writer that fills it has moved on).
class FetchedRowBlock {
public:
    static constexpr std::size_t kAlignment = 16;

    static FetchedRowBlock* make(std::size_t bytes) {
        return ::new (allocate(sizeof(FetchedRowBlock) + bytes)) FetchedRowBlock(bytes);
    }

    // Room for a row of `count` values and `bytes` bytes; null when the block
    // is full. Its values are none, or left for the caller to set every one
    // (`set`), which the reader of a row does anyway.
    FetchedRow* take(std::uint32_t count, std::size_t bytes, bool set = false) {
        const std::size_t need = rowBytes(count, bytes);
        if (std::size_t(m_end - m_next) < need) return nullptr;
        auto* row = ::new (m_next) FetchedRow(this, count);
        StoredValue* values = row->values();
        if (!set)
            for (std::uint32_t i = 0; i < count; ++i) ::new (values + i) StoredValue();
        m_next += need;
        ++m_holds;
        return row;
    }

    void hold() { ++m_holds; }
    void release() {
        if (--m_holds) return;
        this->~FetchedRowBlock();
        deallocate(this);
    }

    static std::size_t rowBytes(std::uint32_t count, std::size_t bytes) {
        return sizeof(FetchedRow) + count * sizeof(StoredValue) + (bytes + kAlignment - 1) / kAlignment * kAlignment;
    }

private:
    // Plain allocations are aligned enough where the platform's are (an
    // aligned one costs several times as much, and a fetch makes a few).
    static constexpr bool kPlainIsAligned = kAlignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    static void* allocate(std::size_t size) {
        if constexpr (kPlainIsAligned) return ::operator new(size);
        else return ::operator new(size, std::align_val_t(kAlignment));
    }
    static void deallocate(void* p) {
        if constexpr (kPlainIsAligned) ::operator delete(p);
        else ::operator delete(p, std::align_val_t(kAlignment));
    }

    explicit FetchedRowBlock(std::size_t bytes)
        : m_next(reinterpret_cast<std::byte*>(this + 1)), m_end(m_next + bytes) {}
    ~FetchedRowBlock() = default;

    std::byte* m_next;
    std::byte* m_end;
    std::size_t m_holds = 1; // the writer's, until it moves on
    std::size_t m_padding = 0;
};
static_assert(sizeof(FetchedRowBlock) % FetchedRowBlock::kAlignment == 0);

// Fills the blocks of one fetch: each block twice the size of the one
// before, so that a fetch of one row takes a little memory and a fetch of
// thousands a few blocks.
class FetchedRowWriter {
public:
    FetchedRowWriter() = default;
    ~FetchedRowWriter() {
        if (m_block) m_block->release();
    }
    FetchedRowWriter(const FetchedRowWriter&) = delete;
    FetchedRowWriter& operator=(const FetchedRowWriter&) = delete;

    // A row of `count` values (none yet) with room for `bytes` bytes of
    // texts; its holder lets it go with release() on its block.
    FetchedRow* newRow(std::uint32_t count, std::size_t bytes) { return next(count, bytes, false); }
    // The same, its values left for the caller to set, every one of them
    // (StoredValue's set calls), before the row is read.
    FetchedRow* newRowToSet(std::uint32_t count, std::size_t bytes) { return next(count, bytes, true); }

private:
    FetchedRow* next(std::uint32_t count, std::size_t bytes, bool set) {
        if (m_block)
            if (FetchedRow* row = m_block->take(count, bytes, set)) return row;
        if (m_block) m_block->release();
        const std::size_t need = FetchedRowBlock::rowBytes(count, bytes);
        m_block = FetchedRowBlock::make(std::max(need, m_nextSize));
        m_nextSize = std::min(m_nextSize * 2, kLargestBlock);
        return m_block->take(count, bytes, set);
    }

    static constexpr std::size_t kFirstBlock = 512;
    static constexpr std::size_t kLargestBlock = 128 * 1024;
    FetchedRowBlock* m_block = nullptr;
    std::size_t m_nextSize = kFirstBlock;
};

} // namespace store
