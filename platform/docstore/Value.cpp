/*
 * Converts document values to and from JSON text and ranks them against each other. Writing first
 * tries to append text directly, and hands the whole value to a library tree when it meets
 * something the direct writer leaves out. Reading turns parser events into values through a stack
 * of open containers; if an attachment key turns up, the text is parsed again as a tree so that
 * the token can be checked whole. Comparison uses the written text for containers and tokens, so a
 * change to the writers can also change how those sort.
 */
#include "docstore/Value.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <variant>
#include <nlohmann/json.hpp>

#include "docstore/Errors.h"

namespace docstore {

namespace {

using json = nlohmann::json;

// One null with static lifetime, so that operator[] can return a reference on a miss. A chain such
// as v["a"]["b"] then ends in null when "a" is absent.
const Value& nullValue() {
    static const Value v;
    return v;
}

// Calls itself once per nesting level, so stack use grows with the depth of the value.
json toJsonTree(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return *v.asBool();
    case Value::Kind::Int: return *v.asInt();
    case Value::Kind::Double: {
        double d = *v.asDouble();
        // JSON has no NaN or infinity; they are stored as null rather than
        // written as text no reader takes back.
        if (!std::isfinite(d)) return nullptr;
        return d;
    }
    case Value::Kind::String: return *v.asString();
    case Value::Kind::Array: {
        json a = json::array();
        for (const Value& e : *v.asArray()) a.push_back(toJsonTree(e));
        return a;
    }
    case Value::Kind::Map: {
        json m = json::object();
        for (const auto& [k, e] : *v.asMap()) m[k] = toJsonTree(e);
        return m;
    }
    case Value::Kind::Attachment: {
        AttachmentToken t = *v.asAttachment();
        json meta = json::object();
        for (const auto& [k, e] : t.metadata) meta[k] = e;
        // The library takes a list of pairs that each start with a string as an object, so this
        // gives one key holding an object of three: the shape tokenFromJson reads back.
        return json{{"_attachment", {{"id", t.id}, {"len", t.len}, {"metadata", meta}}}};
    }
    }
    return nullptr;
}

// Strict about the outer shape: one key and nothing beside it. Inside, id and len are required,
// metadata may be missing but must map to strings, and other keys are ignored.
std::optional<AttachmentToken> tokenFromJson(const json& j) {
    if (!j.is_object() || j.size() != 1 || !j.contains("_attachment")) return std::nullopt;
    const json& a = j["_attachment"];
    if (!a.is_object()) return std::nullopt;
    auto id = a.find("id");
    auto len = a.find("len");
    if (id == a.end() || !id->is_string() || len == a.end() || !len->is_number_integer()) return std::nullopt;
    AttachmentToken t;
    t.id = id->get<std::string>();
    t.len = len->get<std::int64_t>();
    // A length above INT64_MAX passes the integer test as an unsigned number, then turns negative
    // in the conversion to int64: 9223372036854775808 becomes the lowest int64 and is refused
    // here.
    if (!isSha256Hex(t.id) || t.len < 0) return std::nullopt;
    if (auto meta = a.find("metadata"); meta != a.end()) {
        if (!meta->is_object()) return std::nullopt;
        for (auto it = meta->begin(); it != meta->end(); ++it) {
            if (!it->is_string()) return std::nullopt;
            t.metadata[it.key()] = it->get<std::string>();
        }
    }
    return t;
}

// The first error in a child ends the whole conversion, so a caller gets a complete value or none.
// The recursion relies on the caller having bounded the nesting.
base::Result<Value> fromJsonTree(const json& j) {
    switch (j.type()) {
    case json::value_t::null: return Value();
    case json::value_t::boolean: return Value(j.get<bool>());
    case json::value_t::number_integer: return Value(j.get<std::int64_t>());
    case json::value_t::number_unsigned: {
        auto u = j.get<std::uint64_t>();
        // 9223372036854775807 stays an integer; 9223372036854775808 no longer fits and becomes a
        // double, which at that size cannot tell close neighbours apart.
        if (u <= std::uint64_t(INT64_MAX)) return Value(std::int64_t(u));
        return Value(double(u));
    }
    case json::value_t::number_float: return Value(j.get<double>());
    case json::value_t::string: return Value(j.get<std::string>());
    case json::value_t::array: {
        Value::Array a;
        a.reserve(j.size());
        for (const json& e : j) {
            auto v = fromJsonTree(e);
            if (!v) return v.error();
            a.push_back(std::move(*v));
        }
        return Value(std::move(a));
    }
    case json::value_t::object: {
        // The key is reserved: an object that holds it is either a valid token or an error, and
        // does not fall back to a plain map.
        if (j.contains("_attachment")) {
            auto t = tokenFromJson(j);
            if (!t) return makeError(ErrorCode::BadDocument, "malformed attachment token");
            return Value(std::move(*t));
        }
        Value::Map m;
        for (auto it = j.begin(); it != j.end(); ++it) {
            auto v = fromJsonTree(*it);
            if (!v) return v.error();
            m.emplace(it.key(), std::move(*v));
        }
        return Value(std::move(m));
    }
    default: return makeError(ErrorCode::BadDocument, "unsupported JSON value");
    }
}

int kindRank(Value::Kind k) {
    switch (k) {
    case Value::Kind::Null: return 0;
    case Value::Kind::Bool: return 1;
    // Integers and doubles share a rank so that compareValues goes on to compare them as numbers.
    case Value::Kind::Int: case Value::Kind::Double: return 2;
    case Value::Kind::String: return 3;
    case Value::Kind::Array: return 4;
    case Value::Kind::Map: return 5;
    case Value::Kind::Attachment: return 6;
    }
    return 7;
}

} // namespace

std::optional<bool> Value::asBool() const {
    if (auto b = std::get_if<bool>(&m_v)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> Value::asInt() const {
    if (auto i = std::get_if<std::int64_t>(&m_v)) return *i;
    return std::nullopt;
}

std::optional<double> Value::asDouble() const {
    if (auto d = std::get_if<double>(&m_v)) return *d;
    // Integers widen to double, which is exact up to 2^53; 9007199254740993 comes back as
    // 9007199254740992.
    if (auto i = std::get_if<std::int64_t>(&m_v)) return double(*i);
    return std::nullopt;
}

std::optional<AttachmentToken> Value::asAttachment() const {
    if (auto t = std::get_if<AttachmentToken>(&m_v)) return *t;
    // A map with the shape of a token counts as one too. This builds a JSON tree of the whole map
    // on each call, so it costs more than the other accessors.
    if (kind() == Kind::Map) return tokenFromJson(toJsonTree(*this));
    return std::nullopt;
}

// A missing key, a key that holds null and a value that is no map look the same to the caller. A
// reference to a found entry points into this value's own map.
const Value& Value::operator[](const std::string& key) const {
    if (auto m = asMap()) {
        auto it = m->find(key);
        if (it != m->end()) return it->second;
    }
    return nullValue();
}

namespace {

// Whether any of the eight bytes is one a JSON string cannot hold as it
// stands (a control character, a quote, a backslash) or is not ASCII. It
// may say so of a word that holds none; never the other way round.
bool mayNeedEscape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    // Subtracting 1 from a zero byte gives 0xFF, which sets its high bit; masking with ~v drops
    // bytes whose high bit was set from the start.
    auto hasZeroByte = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    // The same subtraction with 0x20 finds control characters: 0x1F gives 0xFF and is flagged,
    // 0x41 gives 0x21 and is not. XOR with a repeated quote or backslash turns a matching byte
    // into zero for hasZeroByte.
    return (word & kHighs) != 0 || (((word - kOnes * 0x20) & ~word & kHighs) != 0) ||
           hasZeroByte(word ^ (kOnes * '"')) || hasZeroByte(word ^ (kOnes * '\\'));
}

// Appends ASCII text as a JSON string, escaped as the library escapes it;
// false, with nothing appended, for text with other bytes (the library
// checks their UTF-8 and refuses what is malformed). Runs of characters
// that need no escape go in whole, found eight bytes at a time.
bool appendAsciiString(const std::string& text, std::string& out) {
    static const char* const kHex = "0123456789abcdef";
    const std::size_t mark = out.size();
    out += '"';
    // Start of the run not yet copied: the bytes from plain up to i need no escape and are still
    // to be appended.
    std::size_t plain = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t word;
            // Copied with memcpy because the text may not be aligned for a 64-bit read. Byte order
            // does not matter, as the test asks about the eight bytes together.
            std::memcpy(&word, text.data() + i, 8);
            if (!mayNeedEscape(word)) {
                i += 8;
                continue;
            }
        }
        // Reached for a flagged word or a tail under eight bytes. At most eight bytes are checked
        // singly, then the loop tries whole words again.
        const std::size_t end = std::min(n, i + 8);
        for (; i < end; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80) {
                // Takes back the opening quote and all that followed, so the caller can let the
                // library write the text from its start.
                out.resize(mark);
                return false;
            }
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            // For the text ab"cd this appends ab, moves plain to 3, past the quote, and the switch
            // writes the escape; cd follows after the loop.
            out.append(text, plain, i - plain);
            plain = i + 1;
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
            }
        }
    }
    out.append(text, plain, n - plain);
    out += '"';
    return true;
}

// Writes the values a store holds most (texts, integers, truth values and
// maps or arrays of them) straight to text, without building the library's
// tree first: every local write encodes each of its fields. False for
// anything else (doubles, tokens, non-ASCII text), which the library writes.
bool appendPlainJson(const Value& v, std::string& out) {
    // On false, out may already hold the start of a container, such as "[1,". The callers have to
    // discard that or cut it off.
    switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return true;
    case Value::Kind::Bool: out += *v.asBool() ? "true" : "false"; return true;
    case Value::Kind::Int: out += std::to_string(*v.asInt()); return true;
    case Value::Kind::String: return appendAsciiString(*v.asString(), out);
    case Value::Kind::Array: {
        out += '[';
        bool first = true;
        for (const Value& e : *v.asArray()) {
            if (!first) out += ',';
            first = false;
            if (!appendPlainJson(e, out)) return false;
        }
        out += ']';
        return true;
    }
    case Value::Kind::Map: {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : *v.asMap()) {
            if (!first) out += ',';
            first = false;
            if (!appendAsciiString(k, out)) return false;
            out += ':';
            if (!appendPlainJson(e, out)) return false;
        }
        out += '}';
        return true;
    }
    case Value::Kind::Double:
    case Value::Kind::Attachment: return false;
    }
    return false;
}

} // namespace

std::string Value::toJson() const {
    std::string out;
    if (appendPlainJson(*this, out)) return out;
    // The partial text in out is dropped. The library's dump throws on text that is not valid
    // UTF-8, so this can throw as well.
    return toJsonTree(*this).dump();
}

void Value::appendJsonString(const std::string& text, std::string& out) {
    // No mark is needed here, since appendAsciiString restores out itself before it returns false.
    if (!appendAsciiString(text, out)) out += json(text).dump();
}

void Value::appendJson(std::string& out) const {
    // Remembers where the caller's own text ends, so that a failed direct attempt is cut off
    // without losing what stood before it.
    const std::size_t mark = out.size();
    if (appendPlainJson(*this, out)) return;
    out.resize(mark);
    out += toJsonTree(*this).dump();
}

namespace {

// Builds values straight from the library's parser events, with no JSON
// tree between (every observer run reads its documents this way). The
// parser itself is not recursive; nesting is refused as it opens, at the
// depth the tree's parser refused it: a container opened inside more than
// `maxDepth` others, or a key or value inside more than `maxDepth`.
class ValueBuilder : public nlohmann::json_sax<json> {
public:
    // A handler that returns false stops the parser; the reason stays in m_tooDeep or m_error
    // until result() turns it into an error.
    explicit ValueBuilder(int maxDepth) : m_maxDepth(maxDepth) {}

    bool null() override { return put(Value()); }
    bool boolean(bool b) override { return put(Value(b)); }
    bool number_integer(std::int64_t i) override { return put(Value(i)); }
    bool number_unsigned(std::uint64_t u) override {
        // The same split as in fromJsonTree; the two must agree, or a number's kind would depend
        // on whether the document holds a token.
        return put(u <= std::uint64_t(INT64_MAX) ? Value(std::int64_t(u)) : Value(double(u)));
    }
    bool number_float(double d, const std::string&) override { return put(Value(d)); }
    bool string(std::string& text) override { return put(Value(std::move(text))); }
    bool binary(json::binary_t&) override {
        m_error = "unsupported JSON value";
        return false;
    }
    bool start_object(std::size_t) override { return open(Value::Map{}); }
    bool key(std::string& k) override {
        if (!deepEnough()) return false;
        // Parsing goes on after this, but fromJson will not use what is built here.
        if (k == "_attachment") m_sawToken = true;
        m_keys.back() = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::Array{}); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        m_error = std::string("malformed JSON: ") + e.what();
        return false;
    }

    base::Result<Value> result() {
        if (m_tooDeep) return makeError(ErrorCode::BadDocument, "JSON nested too deeply");
        if (!m_error.empty()) return makeError(ErrorCode::BadDocument, m_error);
        // Moves the root out, so this is to be called once, after parsing.
        return std::move(m_root);
    }
    // Whether a map held "_attachment": read by the tree reader instead,
    // which reads a token whole (and does not look inside it).
    bool sawToken() const { return m_sawToken; }

private:
    bool deepEnough() {
        // With a limit of 2, [[[]]] passes, as its third bracket opens inside two others, but
        // [[[1]]] is refused: the 1 stands inside three.
        if (int(m_stack.size()) > m_maxDepth) {
            m_tooDeep = true;
            return false;
        }
        return true;
    }
    bool put(Value v) {
        if (!deepEnough()) return false;
        if (m_stack.empty()) {
            m_root = std::move(v);
            return true;
        }
        auto& top = m_stack.back();
        if (auto* a = std::get_if<Value::Array>(&top)) a->push_back(std::move(v));
        else std::get<Value::Map>(top).insert_or_assign(m_keys.back(), std::move(v));
        return true;
    }
    bool open(std::variant<Value::Array, Value::Map> container) {
        if (!deepEnough()) return false;
        m_stack.push_back(std::move(container));
        // Arrays get a key slot as well, though they leave it empty, so that m_keys.back() belongs
        // to the container on top of m_stack.
        m_keys.emplace_back();
        return true;
    }
    bool close() {
        Value done = std::visit([](auto& c) { return Value(std::move(c)); }, m_stack.back());
        // Both stacks are popped before put(), which then adds the finished container to its
        // parent, under the parent's pending key if that is a map, or makes it the root.
        m_stack.pop_back();
        m_keys.pop_back();
        // Counted at its opening, not again.
        const int maxDepth = m_maxDepth;
        m_maxDepth = INT32_MAX;
        const bool ok = put(std::move(done));
        m_maxDepth = maxDepth;
        return ok;
    }

    int m_maxDepth;
    std::vector<std::variant<Value::Array, Value::Map>> m_stack;
    std::vector<std::string> m_keys;
    Value m_root;
    std::string m_error;
    bool m_tooDeep = false;
    bool m_sawToken = false;
};

} // namespace

base::Result<Value> Value::fromJson(std::string_view text, const ValueLimits& limits) {
    // Counted in bytes and checked before any parsing, so oversized text costs no work.
    if (text.size() > limits.maxBytes) return makeError(ErrorCode::BadDocument, "JSON text too large");
    ValueBuilder builder(limits.maxDepth);
    try {
        (void)json::sax_parse(text.begin(), text.end(), &builder);
        if (!builder.sawToken()) return builder.result();
    } catch (const std::exception& e) {
        return makeError(ErrorCode::BadDocument, std::string("malformed JSON: ") + e.what());
    }
    json tree;
    try {
        // The parser itself is not recursive; the callback refuses deep
        // nesting before the tree (and the conversion below) grows deep.
        json::parser_callback_t guard = [&](int depth, json::parse_event_t, json&) {
            if (depth > limits.maxDepth) throw std::length_error("nesting");
            return true;
        };
        tree = json::parse(text.begin(), text.end(), guard);
    } catch (const std::length_error&) {
        // std::length_error is itself a std::exception, so its handler has to come first;
        // otherwise deep nesting would be reported as malformed JSON.
        return makeError(ErrorCode::BadDocument, "JSON nested too deeply");
    } catch (const std::exception& e) {
        return makeError(ErrorCode::BadDocument, std::string("malformed JSON: ") + e.what());
    }
    return fromJsonTree(tree);
}

// Counts nested containers: 5 is 0, [] is 1 and [[1]] is 2.
int Value::depth() const {
    int inner = 0;
    if (auto a = asArray()) {
        for (const Value& e : *a) inner = std::max(inner, e.depth());
        return inner + 1;
    }
    if (auto m = asMap()) {
        for (const auto& [k, e] : *m) inner = std::max(inner, e.depth());
        return inner + 1;
    }
    return 0;
}

// Returns -1, 0 or 1. Values of different rank are settled by rank alone, so true sorts before 0
// and any number before any text.
int compareValues(const Value& a, const Value& b) {
    int ra = kindRank(a.kind()), rb = kindRank(b.kind());
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (a.kind()) {
    case Value::Kind::Null: return 0;
    case Value::Kind::Bool: return int(*a.asBool()) - int(*b.asBool());
    case Value::Kind::Int:
    case Value::Kind::Double: {
        // Two integers are compared as integers, since as doubles 9007199254740992 and
        // 9007199254740993 would come out equal. A mixed pair goes through double, so 1 equals
        // 1.0.
        if (a.kind() == Value::Kind::Int && b.kind() == Value::Kind::Int) {
            auto x = *a.asInt(), y = *b.asInt();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        double x = *a.asDouble(), y = *b.asDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case Value::Kind::String: {
        // Compares bytes, with no regard to language or case: "Z" sorts before "a".
        int c = a.asString()->compare(*b.asString());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Text order is not numeric order: [10] sorts before [9], because the character 1 comes before
    // 9.
    default: {
        // Containers and tokens order by their JSON text: stable everywhere.
        int c = a.toJson().compare(b.toJson());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    }
}

// Uppercase digits are refused, so a digest has a single accepted spelling and ids can be compared
// as plain strings.
bool isSha256Hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace docstore
