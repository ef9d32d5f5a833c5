#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Data.h"
#include "base/Date.h"
#include "store/ObjectID.h"

namespace store {

class ManagedObject;

// One value of an attribute or a predicate argument: none, a flag, an integer,
// a double, text, a date, bytes, an object (by ID) or a collection of values.
// Sixteen bytes: numbers, flags, dates and IDs are held in place (an ID by
// its record, which counts its holders); text, bytes and collections in a
// shared, immutable box, so a copy costs a count and an object's row of
// values stays small.
class Value {
public:
    enum class Kind : std::uint8_t { Null, Bool, Int, Double, String, Date, Data, Object, Array };
    using Array = std::vector<Value>;

    Value() = default;
    Value(std::nullopt_t) {}
    Value(bool v) : m_kind(Kind::Bool) { m_u.b = v; }
    Value(int v) : Value(std::int64_t(v)) {}
    Value(long v) : m_kind(Kind::Int) { m_u.i = std::int64_t(v); }
    Value(long long v) : m_kind(Kind::Int) { m_u.i = std::int64_t(v); }
    Value(unsigned v) : Value(std::int64_t(v)) {}
    Value(unsigned long v) : Value(std::int64_t(v)) {}
    Value(double v) : m_kind(Kind::Double) { m_u.d = v; }
    Value(const char* v) : Value(std::string(v)) {}
    Value(std::string v);
    Value(std::string_view v) : Value(std::string(v)) {}
    Value(base::Date v) : m_kind(Kind::Date) { m_u.d = v.timeIntervalSince1970(); }
    Value(base::Data v);
    // In line, as a to-one read hands its ID out: the ID's share of its
    // record is handed over (no box, no count taken).
    Value(ObjectID v) noexcept {
        if (!v) return;
        m_u.rec = v.releaseToHolder();
        m_kind = Kind::Object;
    }
    Value(const ManagedObject* object);
    Value(Array v);
    Value(std::initializer_list<Value> v) : Value(Array(v)) {}
    template <class T>
    Value(const std::optional<T>& v) : Value(v ? Value(*v) : Value()) {}
    template <class T>
    Value(std::optional<T>&& v) : Value(v ? Value(std::move(*v)) : Value()) {}

    Value(const Value& o) : m_kind(o.m_kind), m_u(o.m_u) { if (isBoxed()) retain(); }
    Value(Value&& o) noexcept : m_kind(o.m_kind), m_u(o.m_u) { o.m_kind = Kind::Null; }
    Value& operator=(const Value& o) {
        if (this != &o) {
            Value copy(o);
            swap(copy);
        }
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            Value taken(std::move(o));
            swap(taken);
        }
        return *this;
    }
    ~Value() { if (isBoxed()) release(); }
    void swap(Value& o) noexcept {
        std::swap(m_kind, o.m_kind);
        std::swap(m_u, o.m_u);
    }

    Kind kind() const { return m_kind; }
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumber() const { return kind() == Kind::Bool || kind() == Kind::Int || kind() == Kind::Double; }

    bool asBool() const;
    std::int64_t asInt() const;
    double asDouble() const;
    const std::string& asString() const;
    base::Date asDate() const;
    const base::Data& asData() const;
    // In line: a to-one read hands its ID out through one of these.
    ObjectID asObjectID() const& { return kind() == Kind::Object ? ObjectID(m_u.rec) : ObjectID(); }
    // From a value about to go, its share of the record passes to the ID:
    // no count is taken only to be given back when the value goes.
    ObjectID asObjectID() && {
        if (kind() != Kind::Object) return {};
        m_kind = Kind::Null;
        return ObjectID::adopt(m_u.rec);
    }
    const Array& asArray() const;

    // Typed reads as accessors use them: none when absent or of another kind
    // (numbers convert among themselves).
    template <class T> std::optional<T> get() const;

    // Equality as predicates compare: numbers by value (true == 1), text by
    // bytes, none equal only to none.
    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }
    // Order for sorting: none first, then numbers, text, dates, bytes.
    static int compare(const Value& a, const Value& b);
    std::string description() const;

private:
    // The boxed kinds share their payload between copies; the count is atomic
    // because snapshots hand values from one context's thread to another's.
    struct BoxHeader {
        std::atomic<std::uint32_t> refs{1};
    };
    template <class T> struct Box : BoxHeader {
        explicit Box(T v) : value(std::move(v)) {}
        T value;
    };
    template <class T> const T& boxed() const { return static_cast<const Box<T>*>(m_u.box)->value; }

    // Boxed, or an ID: a kind whose copies share something counted.
    bool isBoxed() const { return m_kind >= Kind::String && m_kind != Kind::Date; }
    void retain() const {
        if (m_kind == Kind::Object) ObjectID::retain(m_u.rec);
        else m_u.box->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept;

    Kind m_kind = Kind::Null;
    union Payload {
        bool b;
        std::int64_t i;
        double d; // also a date, in seconds since 1970
        BoxHeader* box;
        ObjectID::Record* rec; // an ID's share of its record
    } m_u{};
};

// An object's row of values, one per attribute slot: held in its context's
// memory (ContextArena), copies elsewhere in the general allocator's.
using ValueSlots = std::pmr::vector<Value>;

template <> inline std::optional<bool> Value::get<bool>() const { if (isNumber()) return asBool(); return std::nullopt; }
template <> inline std::optional<std::int16_t> Value::get<std::int16_t>() const { if (isNumber()) return std::int16_t(asInt()); return std::nullopt; }
template <> inline std::optional<std::int32_t> Value::get<std::int32_t>() const { if (isNumber()) return std::int32_t(asInt()); return std::nullopt; }
template <> inline std::optional<std::int64_t> Value::get<std::int64_t>() const { if (isNumber()) return asInt(); return std::nullopt; }
template <> inline std::optional<double> Value::get<double>() const { if (isNumber()) return asDouble(); return std::nullopt; }
template <> inline std::optional<std::string> Value::get<std::string>() const { if (kind() == Kind::String) return asString(); return std::nullopt; }
template <> inline std::optional<base::Date> Value::get<base::Date>() const { if (kind() == Kind::Date) return asDate(); return std::nullopt; }
template <> inline std::optional<base::Data> Value::get<base::Data>() const { if (kind() == Kind::Data) return asData(); return std::nullopt; }

} // namespace store
