#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"
#include "base/Value.h"

namespace base {

// Codes of archive errors (domain kCocoaErrorDomain).
inline constexpr long kCoderReadCorruptError = 4864;
inline constexpr long kCoderValueNotFoundError = 4865;
inline constexpr long kCoderInvalidValueError = 4866;

class KeyedArchiver;
class KeyedUnarchiver;

// A record that can be archived: it names its class, writes its fields under
// keys and builds itself from them.
//
//   struct Status {
//       static constexpr const char* kClassName = "Status";
//       void encodeWithCoder(KeyedArchiver& coder) const;
//       static std::optional<Status> initWithCoder(KeyedUnarchiver& coder);
//   };
template <class T>
concept KeyedCodable = requires(const T& record, KeyedArchiver& archiver, KeyedUnarchiver& unarchiver) {
    { T::kClassName } -> std::convertible_to<std::string_view>;
    record.encodeWithCoder(archiver);
    { T::initWithCoder(unarchiver) } -> std::same_as<std::optional<T>>;
};

// Writes records as a binary property list: each record is a dictionary of its
// keys plus "$class"; the archive holds "$archiver", "$version" and "$top".
// Keys starting with "$" are reserved.
class KeyedArchiver {
public:
    template <KeyedCodable T>
    static Result<Data> archivedDataWithRootObject(const T& root) {
        KeyedArchiver archiver;
        Value top = archiver.encodeRecord(root);
        return archiver.finish(std::move(top));
    }

    void encodeIntegerForKey(std::int64_t value, const std::string& key) { put(key, Value(value)); }
    void encodeBoolForKey(bool value, const std::string& key) { put(key, Value(value)); }
    void encodeDoubleForKey(double value, const std::string& key) { put(key, Value(value)); }
    // A plain property-list value; none stores nothing.
    void encodeObjectForKey(const Value& value, const std::string& key);

    template <KeyedCodable T>
    void encodeRecordForKey(const T& record, const std::string& key) {
        put(key, encodeRecord(record));
    }
    template <KeyedCodable T>
    void encodeRecordsForKey(const std::vector<T>& records, const std::string& key) {
        ValueArray array;
        array.reserve(records.size());
        for (const auto& record : records)
            array.push_back(encodeRecord(record));
        put(key, Value(std::move(array)));
    }

    // Makes the whole archive fail with `error`.
    void failWithError(Error error);

private:
    KeyedArchiver() = default;

    template <KeyedCodable T>
    Value encodeRecord(const T& record) {
        beginRecord(T::kClassName);
        record.encodeWithCoder(*this);
        return endRecord();
    }
    void beginRecord(std::string_view className);
    Value endRecord();
    void put(const std::string& key, Value value);
    Result<Data> finish(Value top);

    std::vector<ValueDictionary> m_stack;
    std::optional<Error> m_error;
};

// Reads archives made by KeyedArchiver. Every record class met on the way must
// be in the allowed set given to the unarchiver (plain property-list values are
// always allowed); any other class fails the whole read. After the first
// failure every decode answers its empty value and the read returns the error.
class KeyedUnarchiver {
public:
    template <KeyedCodable T>
    static Result<T> unarchivedObjectOfClass(ByteView data, std::set<std::string, std::less<>> allowedClasses) {
        KeyedUnarchiver unarchiver(std::move(allowedClasses));
        auto top = unarchiver.open(data);
        if (!top)
            return top.error();
        auto record = unarchiver.decodeRecord<T>(**top, "$top");
        if (unarchiver.m_error)
            return *unarchiver.m_error;
        return std::move(*record);
    }
    template <KeyedCodable T>
    static Result<T> unarchivedObjectOfClass(ByteView data) {
        return unarchivedObjectOfClass<T>(data, {std::string(T::kClassName)});
    }

    bool containsValueForKey(std::string_view key) const;

    // Absent keys answer 0 / false / none; a value of the wrong type fails.
    std::int64_t decodeIntegerForKey(std::string_view key);
    bool decodeBoolForKey(std::string_view key);
    double decodeDoubleForKey(std::string_view key);
    std::optional<std::string> decodeStringForKey(std::string_view key);
    std::optional<Date> decodeDateForKey(std::string_view key);
    std::optional<Data> decodeDataForKey(std::string_view key);
    // Plain values only: a record inside fails.
    std::optional<ValueArray> decodeArrayForKey(std::string_view key);
    std::optional<ValueDictionary> decodeDictionaryForKey(std::string_view key);

    template <KeyedCodable T>
    std::optional<T> decodeRecordOfClassForKey(std::string_view key) {
        const Value* value = lookup(key);
        if (!value || m_error)
            return std::nullopt;
        return decodeRecord<T>(*value, key);
    }
    // Absent key: none. Any element that is not a T fails.
    template <KeyedCodable T>
    std::optional<std::vector<T>> decodeArrayOfRecordsOfClassForKey(std::string_view key) {
        const Value* value = lookup(key);
        if (!value || m_error)
            return std::nullopt;
        const ValueArray* array = value->asArray();
        if (!array) {
            failWrongType(key, "array");
            return std::nullopt;
        }
        std::vector<T> records;
        records.reserve(array->size());
        for (const auto& item : *array) {
            auto record = decodeRecord<T>(item, key);
            if (!record)
                return std::nullopt;
            records.push_back(std::move(*record));
        }
        return records;
    }

    void failWithError(Error error);
    const std::optional<Error>& error() const { return m_error; }

private:
    explicit KeyedUnarchiver(std::set<std::string, std::less<>> allowedClasses)
        : m_allowed(std::move(allowedClasses)) {}

    template <KeyedCodable T>
    std::optional<T> decodeRecord(const Value& value, std::string_view key) {
        if (!enterRecord(value, T::kClassName, key))
            return std::nullopt;
        std::optional<T> record = T::initWithCoder(*this);
        leaveRecord();
        if (m_error)
            return std::nullopt;
        if (!record) {
            failInvalid(key, T::kClassName);
            return std::nullopt;
        }
        return record;
    }

    Result<const Value*> open(ByteView data);
    const Value* lookup(std::string_view key);
    bool enterRecord(const Value& value, std::string_view className, std::string_view key);
    void leaveRecord();
    void failWrongType(std::string_view key, std::string_view expected);
    void failInvalid(std::string_view key, std::string_view className);

    std::set<std::string, std::less<>> m_allowed;
    Value m_archive;
    std::vector<const ValueDictionary*> m_stack;
    std::optional<Error> m_error;
};

} // namespace base
