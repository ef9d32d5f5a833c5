#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Data.h"
#include "base/Date.h"
#include "store/ObjectID.h"

namespace store {

class ManagedObject;

// One value of an attribute or a predicate argument: none, a flag, an integer,
// a double, text, a date, bytes, an object (by ID) or a collection of values.
class Value {
public:
    enum class Kind { Null, Bool, Int, Double, String, Date, Data, Object, Array };
    using Array = std::vector<Value>;

    Value() = default;
    Value(std::nullopt_t) {}
    Value(bool v) : m_v(v) {}
    Value(int v) : m_v(std::int64_t(v)) {}
    Value(long v) : m_v(std::int64_t(v)) {}
    Value(long long v) : m_v(std::int64_t(v)) {}
    Value(unsigned v) : m_v(std::int64_t(v)) {}
    Value(unsigned long v) : m_v(std::int64_t(v)) {}
    Value(double v) : m_v(v) {}
    Value(const char* v) : m_v(std::string(v)) {}
    Value(std::string v) : m_v(std::move(v)) {}
    Value(std::string_view v) : m_v(std::string(v)) {}
    Value(base::Date v) : m_v(v) {}
    Value(base::Data v) : m_v(std::move(v)) {}
    Value(ObjectID v);
    Value(const ManagedObject* object);
    Value(Array v) : m_v(std::make_shared<const Array>(std::move(v))) {}
    Value(std::initializer_list<Value> v) : Value(Array(v)) {}
    template <class T>
    Value(const std::optional<T>& v) : Value(v ? Value(*v) : Value()) {}

    Kind kind() const { return Kind(m_v.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumber() const { return kind() == Kind::Bool || kind() == Kind::Int || kind() == Kind::Double; }

    bool asBool() const;
    std::int64_t asInt() const;
    double asDouble() const;
    const std::string& asString() const;
    base::Date asDate() const;
    const base::Data& asData() const;
    ObjectID asObjectID() const;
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
    std::variant<std::monostate, bool, std::int64_t, double, std::string, base::Date, base::Data,
                 ObjectID, std::shared_ptr<const Array>>
        m_v;
};

template <> inline std::optional<bool> Value::get<bool>() const { if (isNumber()) return asBool(); return std::nullopt; }
template <> inline std::optional<std::int16_t> Value::get<std::int16_t>() const { if (isNumber()) return std::int16_t(asInt()); return std::nullopt; }
template <> inline std::optional<std::int32_t> Value::get<std::int32_t>() const { if (isNumber()) return std::int32_t(asInt()); return std::nullopt; }
template <> inline std::optional<std::int64_t> Value::get<std::int64_t>() const { if (isNumber()) return asInt(); return std::nullopt; }
template <> inline std::optional<double> Value::get<double>() const { if (isNumber()) return asDouble(); return std::nullopt; }
template <> inline std::optional<std::string> Value::get<std::string>() const { if (kind() == Kind::String) return asString(); return std::nullopt; }
template <> inline std::optional<base::Date> Value::get<base::Date>() const { if (kind() == Kind::Date) return asDate(); return std::nullopt; }
template <> inline std::optional<base::Data> Value::get<base::Data>() const { if (kind() == Kind::Data) return asData(); return std::nullopt; }

} // namespace store
