#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Result.h"

namespace docstore {

// What a document field refers to when it holds a file kept beside the
// documents: the SHA-256 of the file's bytes (64 lower-case hex digits, also
// the file's name in the store), its length and the text metadata given when
// it was made. The bytes travel only when a device asks for them.
struct AttachmentToken {
    std::string id;
    std::int64_t len = 0;
    std::map<std::string, std::string> metadata;

    bool operator==(const AttachmentToken&) const = default;
};

// The bounds every decoder of outside JSON keeps to. A document or a message
// from a peer beyond them is refused whole, never cut.
struct ValueLimits {
    std::size_t maxBytes = 8 * 1024 * 1024;
    int maxDepth = 32;
};

// One field's value: null, bool, 64-bit integer, double, text, array, map or
// an attachment token. Documents are maps of top-level fields.
class Value {
public:
    using Array = std::vector<Value>;
    using Map = std::map<std::string, Value>;
    enum class Kind { Null, Bool, Int, Double, String, Array, Map, Attachment };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_v(b) {}
    Value(int i) : m_v(std::int64_t(i)) {}
    Value(std::int64_t i) : m_v(i) {}
    Value(double d) : m_v(d) {}
    Value(std::string s) : m_v(std::move(s)) {}
    Value(const char* s) : m_v(std::string(s)) {}
    Value(Array a) : m_v(std::move(a)) {}
    Value(Map m) : m_v(std::move(m)) {}
    Value(AttachmentToken t) : m_v(std::move(t)) {}

    Kind kind() const { return Kind(m_v.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Readers treat missing, null and wrong-typed alike: each answers none
    // unless the value is of its kind.
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInt() const;
    // Integers read as doubles too.
    std::optional<double> asDouble() const;
    const std::string* asString() const { return std::get_if<std::string>(&m_v); }
    const Array* asArray() const { return std::get_if<Array>(&m_v); }
    const Map* asMap() const { return std::get_if<Map>(&m_v); }
    // A token, also from its map form as it reads back from JSON text
    // written by something that does not know tokens.
    std::optional<AttachmentToken> asAttachment() const;

    // A member of a map value; a null value when absent or not a map.
    const Value& operator[](const std::string& key) const;

    bool operator==(const Value& other) const { return m_v == other.m_v; }

    // Compact JSON. A token is written as {"_attachment": {"id", "len", "metadata"}}.
    std::string toJson() const;
    // Appends toJson()'s text to `out`, with no string of its own between.
    void appendJson(std::string& out) const;
    // Appends a text as toJson() writes it as a value.
    static void appendJsonString(const std::string& text, std::string& out);
    // Refuses text over the limits, malformed JSON and tokens whose id is not
    // a SHA-256 in hex.
    static base::Result<Value> fromJson(std::string_view text, const ValueLimits& limits = {});

    // How deeply arrays and maps nest (a scalar is 0).
    int depth() const;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Map, AttachmentToken> m_v;
};

// A total order over values, for ORDER BY and "<": null < bool < numbers <
// text (byte order) < array < map < token; integers and doubles compare as numbers.
int compareValues(const Value& a, const Value& b);

// 64 lower-case hex digits.
bool isSha256Hex(std::string_view text);

} // namespace docstore
