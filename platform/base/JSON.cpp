/*
 * Reads JSON text into a value and refuses deep nesting during the parse, not after it. Both
 * public functions run parseBounded, which feeds the library's parser events to a BoundedBuilder;
 * each event places a value in the tree, and an event that answers false ends the parse.
 */
#include "base/JSON.h"

#include <utility>
#include <vector>

namespace base {

namespace {

// Builds the value as the parser reports it, as the library's own builder
// does, and stops the parse at the first container past the limit.
template <class Json>
class BoundedBuilder {
public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    BoundedBuilder(Json& root, std::size_t maxDepth) : m_root(root), m_maxDepth(maxDepth) {}

    // Set when an event stops the parse itself; the library then reports no parse error, so this
    // flag tells the two refusals apart.
    bool tooDeep = false;
    std::string parseError;

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(number_integer_t value) { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) { return scalar(value); }
    bool string(string_t& value) { return scalar(std::move(value)); }
    bool binary(binary_t& value) { return scalar(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& name) {
        // Creates the member at once and lets the next value overwrite it. A repeated name finds
        // the same member, so {"a":1,"a":2} ends with 2.
        m_member = &(*m_open.back())[std::move(name)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        parseError = error.what();
        return false;
    }

private:
    // Where the value goes: the root, the open array's end, or the member
    // whose key came last.
    template <class Value>
    Json* put(Value&& value) {
        // The address returned is where the value now lives, which open needs to fill the
        // container later.
        if (m_open.empty()) {
            m_root = Json(std::forward<Value>(value));
            return &m_root;
        }
        Json& container = *m_open.back();
        if (container.is_array()) {
            container.emplace_back(std::forward<Value>(value));
            return &container.back();
        }
        *m_member = Json(std::forward<Value>(value));
        return m_member;
    }
    template <class Value>
    bool scalar(Value&& value) {
        put(std::forward<Value>(value));
        return true;
    }
    bool open(Json empty) {
        // Tested before the container is added: with a limit of 2, "[[1]]" passes and the third
        // bracket of "[[[" is refused. A limit of 0 still takes a lone scalar.
        if (m_open.size() >= m_maxDepth) {
            tooDeep = true;
            return false;
        }
        m_open.push_back(put(std::move(empty)));
        return true;
    }
    bool close() {
        m_open.pop_back();
        return true;
    }

    Json& m_root;
    std::size_t m_maxDepth;
    // The open containers, outermost first. The pointers stay valid because only the innermost one
    // grows; its parent gets another element only after the child is closed and popped.
    std::vector<Json*> m_open;
    Json* m_member = nullptr;
};

template <class Json>
std::optional<Json> parseBounded(std::string_view text, std::size_t maxDepth, JSONRefusal* refusal) {
    Json root;
    BoundedBuilder<Json> builder(root, maxDepth);
    // The whole text must be one value, so "1 2" is refused. On success the caller's refusal is
    // left untouched.
    if (Json::sax_parse(text, &builder)) return root;
    if (refusal) {
        refusal->kind = builder.tooDeep ? JSONRefusal::Kind::TooDeep : JSONRefusal::Kind::NotJSON;
        refusal->message = builder.tooDeep ? std::string() : builder.parseError;
    }
    return std::nullopt;
}

} // namespace

std::optional<nlohmann::json> parseJSON(std::string_view text, std::size_t maxDepth, JSONRefusal* refusal) {
    return parseBounded<nlohmann::json>(text, maxDepth, refusal);
}

std::optional<nlohmann::ordered_json> parseOrderedJSON(std::string_view text, std::size_t maxDepth,
                                                       JSONRefusal* refusal) {
    return parseBounded<nlohmann::ordered_json>(text, maxDepth, refusal);
}

} // namespace base
