/*
 * Compiles JSONPath text into a list of selectors and runs that list over a parsed JSON value. A
 * recursive descent parser moves one shared position through the text, and the outcome is frozen
 * in a Program that evaluation only reads. Evaluation starts with the root node and lets each
 * selector turn the current list of node pointers into the next one; values are copied only at the
 * end. Filters make this recursive: selecting evaluates a condition, whose operands may be paths
 * that are applied in the same way.
 */
#include "core/JSONPath.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

namespace corvane {
using json = nlohmann::json;

namespace {

// Declared early because the types form a cycle: a selector points to a condition, a condition
// holds operands, and an operand holds selectors. The shared pointer in Selector breaks it.
struct Expr;

// One step of a path. The kind decides which of the fields below count; the others keep their
// defaults and are ignored.
struct Selector {
    enum Kind { Names, Indices, Wildcard, Slice, Filter };
    Kind kind = Names;
    // When set, the step is tried on the node itself and on everything below it, not just on the
    // node.
    bool recursive = false;
    std::vector<std::string> names;
    std::vector<long long> indices;
    // An absent bound is not the same as 0, because its meaning depends on the direction: with a
    // negative step a missing start means the last element.
    std::optional<long long> start;
    std::optional<long long> end;
    // Never 0, since the parser rejects that; the slice loops would otherwise not advance.
    long long step = 1;
    std::shared_ptr<const Expr> filter;
};

// One side of a comparison, or the path whose existence is tested. An empty path after "@" or "$"
// stands for that node itself.
struct Operand {
    enum Kind { Literal, Current, Root };
    Kind kind = Literal;
    json literal;
    std::vector<Selector> path;
};

// A node of the condition tree. Or and And use left and right, Not uses left alone, Compare uses
// op, a and b, and Exists uses a alone.
struct Expr {
    enum Kind { Or, And, Not, Compare, Exists };
    Kind kind = Exists;
    std::string op;
    std::shared_ptr<const Expr> left;
    std::shared_ptr<const Expr> right;
    Operand a;
    Operand b;
};

// The position is a byte offset that starts at 0. The expression is copied into the message, so
// the error does not depend on the caller's text staying alive.
base::Error syntaxError(std::string_view expr, std::size_t pos, const std::string& what) {
    return base::Error(JSONPath::kErrorDomain, JSONPath::kSyntaxError, "Invalid JSONPath expression",
                       what + " at position " + std::to_string(pos) + " in \"" + std::string(expr) + "\"");
}

// Holds only a view of the text, which must outlive the parser. Errors report the current
// position: "$.a b" stops after the name, skips the space and fails at position 4.
class Parser {
public:
    explicit Parser(std::string_view text) : m_s(text) {}

    base::Result<std::vector<Selector>> parseRoot() {
        skipSpace();
        if (!eat('$')) {
            return fail("Expected \"$\"");
        }
        auto sel = parseSelectors();
        if (!sel) {
            return sel;
        }
        // Space is allowed around the whole expression but not between selectors, so "$ .a" ends
        // up here with the dot unread and is refused.
        skipSpace();
        if (m_pos != m_s.size()) {
            return fail("Unexpected character");
        }
        return sel;
    }

private:
    std::string_view m_s;
    std::size_t m_pos = 0;

    base::Error fail(const std::string& what) const { return syntaxError(m_s, m_pos, what); }
    bool atEnd() const { return m_pos >= m_s.size(); }
    // Returns a zero character past the end, so callers can look one or two characters ahead
    // without checking the length first.
    char peek(std::size_t ahead = 0) const { return m_pos + ahead < m_s.size() ? m_s[m_pos + ahead] : '\0'; }
    bool eat(char c) {
        // The end check matters because peek() also yields a zero character there; eat('\0') would
        // otherwise succeed and move beyond the text.
        if (peek() == c && !atEnd()) {
            ++m_pos;
            return true;
        }
        return false;
    }
    void skipSpace() {
        // The cast is needed because isspace is undefined for negative values, which char can hold
        // for bytes from 0x80 up.
        while (!atEnd() && std::isspace(static_cast<unsigned char>(peek()))) {
            ++m_pos;
        }
    }

    // Bytes from 0x80 up are accepted so that UTF-8 names work without quotes. Digits and "-"
    // count too: "$.0" asks for a member named "0", and "@.a-1" for one named "a-1". Names with a
    // space or a dot need the quoted bracket form.
    static bool isNameChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '$' ||
               static_cast<unsigned char>(c) >= 0x80;
    }

    // Stops without an error at the first character that starts no selector and leaves it to the
    // caller. That lets filter operands share this code: in "@.price<10" it ends at "<".
    base::Result<std::vector<Selector>> parseSelectors() {
        std::vector<Selector> out;
        while (!atEnd()) {
            if (peek() == '.') {
                bool recursive = peek(1) == '.';
                m_pos += recursive ? 2 : 1;
                // Covers forms such as "..['a']" and "..[0]", where the bracket is parsed as usual
                // and then marked recursive. After a single dot a bracket is not accepted.
                if (recursive && peek() == '[') {
                    auto s = parseBracket();
                    if (!s) {
                        return s.error();
                    }
                    s->recursive = true;
                    out.push_back(std::move(*s));
                    continue;
                }
                Selector s;
                s.recursive = recursive;
                if (eat('*')) {
                    s.kind = Selector::Wildcard;
                } else {
                    std::size_t begin = m_pos;
                    while (!atEnd() && isNameChar(peek())) {
                        ++m_pos;
                    }
                    if (m_pos == begin) {
                        return fail("Expected a member name");
                    }
                    s.names.emplace_back(m_s.substr(begin, m_pos - begin));
                }
                out.push_back(std::move(s));
            } else if (peek() == '[') {
                auto s = parseBracket();
                if (!s) {
                    return s.error();
                }
                out.push_back(std::move(*s));
            } else {
                break;
            }
        }
        return out;
    }

    // Must be called with the position on the opening quote, and that same quote character has to
    // close the string, so the other kind may appear inside unescaped.
    base::Result<std::string> parseString() {
        char quote = peek();
        ++m_pos;
        std::string out;
        while (!atEnd() && peek() != quote) {
            char c = peek();
            ++m_pos;
            if (c == '\\') {
                // A backslash as the last character has nothing to escape; leaving the loop leads
                // to the unterminated string error below.
                if (atEnd()) {
                    break;
                }
                char e = peek();
                ++m_pos;
                switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                // Covers escaped quotes and backslashes, which stand for themselves.
                default: out += e; break;
                }
            } else {
                out += c;
            }
        }
        if (!eat(quote)) {
            return fail("Unterminated string");
        }
        return out;
    }

    // Returns none and restores the position when no usable number is found, so the caller can
    // treat the number as optional, as slices do.
    std::optional<long long> parseInteger() {
        std::size_t begin = m_pos;
        if (peek() == '-' || peek() == '+') {
            ++m_pos;
        }
        std::size_t digits = m_pos;
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(peek()))) {
            ++m_pos;
        }
        // Eighteen digits always fit into a 64-bit integer, whose largest value has nineteen, so
        // the conversion below cannot overflow.
        if (m_pos == digits || m_pos - digits > 18) {
            m_pos = begin;
            return std::nullopt;
        }
        return std::strtoll(std::string(m_s.substr(begin, m_pos - begin)).c_str(), nullptr, 10);
    }

    // Expects the position on "[". The first character after it decides the kind: "*", "?", a
    // quote, or otherwise an index or slice.
    base::Result<Selector> parseBracket() {
        eat('[');
        skipSpace();
        Selector s;
        if (eat('*')) {
            s.kind = Selector::Wildcard;
        } else if (peek() == '?') {
            ++m_pos;
            skipSpace();
            if (!eat('(')) {
                return fail("Expected \"(\" after \"?\"");
            }
            auto e = parseOr();
            if (!e) {
                return e.error();
            }
            skipSpace();
            if (!eat(')')) {
                return fail("Expected \")\"");
            }
            s.kind = Selector::Filter;
            s.filter = *e;
        } else if (peek() == '\'' || peek() == '"') {
            s.kind = Selector::Names;
            while (true) {
                auto name = parseString();
                if (!name) {
                    return name.error();
                }
                s.names.push_back(std::move(*name));
                skipSpace();
                if (!eat(',')) {
                    break;
                }
                skipSpace();
                if (peek() != '\'' && peek() != '"') {
                    return fail("Expected a quoted name");
                }
            }
        } else {
            // The number may be missing, as in "[:3]", so its absence becomes an error only once
            // no colon follows.
            std::optional<long long> first = parseInteger();
            skipSpace();
            if (peek() == ':') {
                s.kind = Selector::Slice;
                s.start = first;
                ++m_pos;
                skipSpace();
                s.end = parseInteger();
                skipSpace();
                if (eat(':')) {
                    skipSpace();
                    auto step = parseInteger();
                    // A step left out after the second colon, as in "[1:5:]", keeps the default of
                    // 1.
                    if (step) {
                        if (*step == 0) {
                            return fail("A slice step of 0");
                        }
                        s.step = *step;
                    }
                }
            } else {
                if (!first) {
                    return fail("Expected an index, a quoted name, \"*\" or a filter");
                }
                s.kind = Selector::Indices;
                s.indices.push_back(*first);
                while (eat(',')) {
                    skipSpace();
                    auto next = parseInteger();
                    if (!next) {
                        return fail("Expected an index");
                    }
                    s.indices.push_back(*next);
                    skipSpace();
                }
            }
        }
        skipSpace();
        if (!eat(']')) {
            return fail("Expected \"]\"");
        }
        return s;
    }

    // Handles the loosest operator. Both sides come from parseAnd, so "a || b && c" becomes Or(a,
    // And(b, c)), and chains group from the left.
    base::Result<std::shared_ptr<const Expr>> parseOr() {
        auto left = parseAnd();
        if (!left) {
            return left;
        }
        auto acc = *left;
        while (true) {
            skipSpace();
            // A single "|" is not consumed; the caller then misses its closing parenthesis and
            // reports the error at that spot.
            if (!(peek() == '|' && peek(1) == '|')) {
                return acc;
            }
            m_pos += 2;
            auto right = parseAnd();
            if (!right) {
                return right;
            }
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Or;
            e->left = acc;
            e->right = *right;
            acc = e;
        }
    }

    // Takes its sides from parseUnary, which is what makes "&&" bind tighter than "||".
    base::Result<std::shared_ptr<const Expr>> parseAnd() {
        auto left = parseUnary();
        if (!left) {
            return left;
        }
        auto acc = *left;
        while (true) {
            skipSpace();
            if (!(peek() == '&' && peek(1) == '&')) {
                return acc;
            }
            m_pos += 2;
            auto right = parseUnary();
            if (!right) {
                return right;
            }
            auto e = std::make_shared<Expr>();
            e->kind = Expr::And;
            e->left = acc;
            e->right = *right;
            acc = e;
        }
    }

    // Parses a negation, a group in parentheses, a comparison or a bare path. Negation covers the
    // whole comparison after it: "!@.a == 1" is Not(@.a == 1), which also holds when "a" is
    // missing.
    base::Result<std::shared_ptr<const Expr>> parseUnary() {
        skipSpace();
        if (peek() == '!' && peek(1) != '=') {
            ++m_pos;
            auto inner = parseUnary();
            if (!inner) {
                return inner;
            }
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Not;
            e->left = *inner;
            return std::shared_ptr<const Expr>(e);
        }
        // Parentheses group conditions, not values, so "(@.a) == 1" is refused: the group is
        // complete before the operator is reached.
        if (eat('(')) {
            auto inner = parseOr();
            if (!inner) {
                return inner;
            }
            skipSpace();
            if (!eat(')')) {
                return fail("Expected \")\"");
            }
            return inner;
        }
        auto a = parseOperand();
        if (!a) {
            return a.error();
        }
        skipSpace();
        // The two-character operators must come first; otherwise "<=" would match "<" and leave
        // "=" to be read as a value.
        static const char* ops[] = {"==", "!=", "<=", ">=", "<", ">"};
        for (const char* op : ops) {
            std::string_view o(op);
            if (m_s.substr(m_pos, o.size()) == o) {
                m_pos += o.size();
                auto b = parseOperand();
                if (!b) {
                    return b.error();
                }
                auto e = std::make_shared<Expr>();
                e->kind = Expr::Compare;
                e->op = std::string(o);
                e->a = std::move(*a);
                e->b = std::move(*b);
                return std::shared_ptr<const Expr>(e);
            }
        }
        // Only a path can be tested for existence, so a condition such as "(true)" is rejected
        // here.
        if (a->kind == Operand::Literal) {
            return fail("A literal alone is not a condition");
        }
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Exists;
        e->a = std::move(*a);
        return std::shared_ptr<const Expr>(e);
    }

    base::Result<Operand> parseOperand() {
        skipSpace();
        Operand o;
        if (peek() == '@' || peek() == '$') {
            o.kind = peek() == '@' ? Operand::Current : Operand::Root;
            ++m_pos;
            auto path = parseSelectors();
            if (!path) {
                return path.error();
            }
            o.path = std::move(*path);
            return o;
        }
        if (peek() == '\'' || peek() == '"') {
            auto s = parseString();
            if (!s) {
                return s.error();
            }
            o.literal = std::move(*s);
            return o;
        }
        // Quoted text was handled above, so 'true' stays a string and does not equal the boolean
        // true.
        for (auto [word, value] : {std::pair<std::string_view, json>{"true", true}, {"false", false}, {"null", nullptr}}) {
            if (m_s.substr(m_pos, word.size()) == word) {
                m_pos += word.size();
                o.literal = value;
                return o;
            }
        }
        std::size_t begin = m_pos;
        if (peek() == '-' || peek() == '+') {
            ++m_pos;
        }
        // A sign inside the number is taken only directly after an exponent mark: "1e-5" is read
        // whole, while "5-3" stops before the minus.
        while (!atEnd() && (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.' || peek() == 'e' ||
                            peek() == 'E' || ((peek() == '-' || peek() == '+') && (m_s[m_pos - 1] == 'e' || m_s[m_pos - 1] == 'E')))) {
            ++m_pos;
        }
        if (m_pos == begin) {
            return fail("Expected a value");
        }
        // With exceptions switched off, bad text gives a discarded value, which is not a number.
        // The scan above is looser than JSON, so "1." and "1e" are caught here, and the position
        // goes back to the start of the number for the message.
        json number = json::parse(m_s.substr(begin, m_pos - begin), nullptr, false);
        if (!number.is_number()) {
            m_pos = begin;
            return fail("Expected a number");
        }
        o.literal = std::move(number);
        return o;
    }
};

using Nodes = std::vector<const json*>;

// Lists the node first and then everything below it, parents before children. Including the node
// itself lets "$..a" find a member of the root. The recursion goes as deep as the document is
// nested.
void collectDescendants(const json* node, Nodes& out) {
    out.push_back(node);
    if (node->is_object() || node->is_array()) {
        for (const auto& child : *node) {
            collectDescendants(&child, out);
        }
    }
}

bool evalExpr(const Expr& e, const json& current, const json& root);

Nodes apply(const std::vector<Selector>& path, const json& start, const json& root);

// None means that the path matched nothing, which differs from a match that holds JSON null. When
// a path matches several nodes, only the first takes part in the comparison.
std::optional<json> operandValue(const Operand& o, const json& current, const json& root) {
    if (o.kind == Operand::Literal) {
        return o.literal;
    }
    Nodes found = apply(o.path, o.kind == Operand::Current ? current : root, root);
    if (found.empty()) {
        return std::nullopt;
    }
    return *found.front();
}

// Equality works across types: 1 equals 1.0, but 1 does not equal "1". Ordering needs two numbers
// or two strings and is false otherwise; strings compare as text, so "10" is less than "9".
bool compare(const std::string& op, const json& a, const json& b) {
    if (op == "==") {
        return a == b;
    }
    if (op == "!=") {
        return a != b;
    }
    bool comparable = (a.is_number() && b.is_number()) || (a.is_string() && b.is_string());
    if (!comparable) {
        return false;
    }
    if (op == "<") return a < b;
    if (op == "<=") return a <= b;
    if (op == ">") return a > b;
    return a >= b;
}

bool evalExpr(const Expr& e, const json& current, const json& root) {
    switch (e.kind) {
    case Expr::Or: return evalExpr(*e.left, current, root) || evalExpr(*e.right, current, root);
    case Expr::And: return evalExpr(*e.left, current, root) && evalExpr(*e.right, current, root);
    case Expr::Not: return !evalExpr(*e.left, current, root);
    // Only presence counts, not the value, so "[?(@.done)]" also selects an element whose "done"
    // is false or null.
    case Expr::Exists: return operandValue(e.a, current, root).has_value();
    case Expr::Compare: {
        auto a = operandValue(e.a, current, root);
        auto b = operandValue(e.b, current, root);
        // With one side missing only "!=" holds. With both missing no operator holds, not even
        // "==".
        if (!a || !b) {
            return e.op == "!=" && (a.has_value() != b.has_value());
        }
        return compare(e.op, *a, *b);
    }
    }
    return false;
}

// Appends matches to the list and never clears it, so results of several nodes collect in order. A
// node of the wrong type adds nothing and is not an error.
void select(const Selector& s, const json* node, const json& root, Nodes& out) {
    switch (s.kind) {
    case Selector::Names:
        if (node->is_object()) {
            // Results follow the order of names in the expression, not the order in the object,
            // and a name given twice yields its value twice.
            for (const auto& name : s.names) {
                auto it = node->find(name);
                if (it != node->end()) {
                    out.push_back(&*it);
                }
            }
        }
        break;
    case Selector::Indices:
        if (node->is_array()) {
            auto size = static_cast<long long>(node->size());
            for (long long i : s.indices) {
                // Negative indices count from the end: with 4 elements -1 becomes 3, while -5
                // becomes -1 and is skipped by the range check.
                long long at = i < 0 ? size + i : i;
                if (at >= 0 && at < size) {
                    out.push_back(&(*node)[static_cast<std::size_t>(at)]);
                }
            }
        }
        break;
    case Selector::Wildcard:
        if (node->is_object() || node->is_array()) {
            for (const auto& child : *node) {
                out.push_back(&child);
            }
        }
        break;
    case Selector::Slice:
        if (node->is_array()) {
            auto size = static_cast<long long>(node->size());
            // Brings a bound into the range 0 to size. With 5 elements -2 becomes 3, -9 becomes 0
            // and 12 becomes 5.
            auto norm = [size](long long v) { return v < 0 ? std::max(0LL, size + v) : std::min(v, size); };
            if (s.step > 0) {
                // The end is exclusive. For "[1:5:2]" on 4 elements the end is cut to 4, and the
                // elements at 1 and 3 are selected.
                long long from = s.start ? norm(*s.start) : 0;
                long long to = s.end ? norm(*s.end) : size;
                for (long long i = from; i < to; i += s.step) {
                    out.push_back(&(*node)[static_cast<std::size_t>(i)]);
                }
            } else {
                // Walks backwards, so the start is limited to the last element. A missing end
                // becomes -1 so that element 0 is included: on 4 elements "[::-1]" gives 3, 2, 1,
                // 0, while "[3:0:-1]" gives 3, 2, 1. An empty array starts at -1 and yields
                // nothing.
                long long from = s.start ? std::min(norm(*s.start), size - 1) : size - 1;
                long long to = s.end ? norm(*s.end) : -1;
                for (long long i = from; i > to && i >= 0; i += s.step) {
                    out.push_back(&(*node)[static_cast<std::size_t>(i)]);
                }
            }
        }
        break;
    case Selector::Filter:
        if (node->is_object() || node->is_array()) {
            // The condition is tested on each child, not on the node itself, and "@" refers to
            // that child. The root goes along so that "$" works inside the filter.
            for (const auto& child : *node) {
                if (evalExpr(*s.filter, child, root)) {
                    out.push_back(&child);
                }
            }
        }
        break;
    }
}

// An empty path returns the start node. Nothing removes duplicates: on {"a":{"a":{"b":1}}} the
// path "$..a..b" reaches the same "b" once from each "a" and returns it twice.
Nodes apply(const std::vector<Selector>& path, const json& start, const json& root) {
    Nodes current{&start};
    for (const auto& s : path) {
        Nodes next;
        for (const json* node : current) {
            if (s.recursive) {
                Nodes all;
                collectDescendants(node, all);
                for (const json* n : all) {
                    select(s, n, root, next);
                }
            } else {
                select(s, node, root, next);
            }
        }
        current = std::move(next);
    }
    return current;
}

} // namespace

// The compiled form behind a JSONPath. It is held through a pointer to const, so copies of a
// JSONPath share it and none can change it.
struct JSONPath::Program {
    std::string expression;
    std::vector<Selector> selectors;
    // True while each step can match at most one node; it decides whether an empty result is an
    // error. The bare path "$" has no steps and stays definite.
    bool definite = true;
};

JSONPath::JSONPath(std::shared_ptr<const Program> program) : m_program(std::move(program)) {}

base::Result<JSONPath> JSONPath::compile(std::string_view expression) {
    Parser parser(expression);
    auto selectors = parser.parseRoot();
    if (!selectors) {
        return selectors.error();
    }
    auto program = std::make_shared<Program>();
    // Copied because the caller's view may end before the compiled path does, and later error
    // messages quote it.
    program->expression = std::string(expression);
    for (const auto& s : *selectors) {
        // "$.a[0]" is definite; "$.a[0,1]", "$..a" and "$[0:1]" are not. A slice never counts as
        // single, even when its bounds leave room for one element.
        bool single = (s.kind == Selector::Names && s.names.size() == 1) ||
                      (s.kind == Selector::Indices && s.indices.size() == 1);
        if (!single || s.recursive) {
            program->definite = false;
        }
    }
    program->selectors = std::move(*selectors);
    return JSONPath(std::move(program));
}

bool JSONPath::isDefinite() const { return m_program->definite; }

const std::string& JSONPath::expression() const { return m_program->expression; }

base::Result<std::vector<json>> JSONPath::evaluate(const json& root) const {
    Nodes nodes = apply(m_program->selectors, root, root);
    // A definite path names one particular value, so finding none is an error. For other paths an
    // empty list is a normal answer.
    if (m_program->definite && nodes.empty()) {
        return base::Error(kErrorDomain, kNoResult, "No value at JSONPath",
                           "Nothing is found at \"" + m_program->expression + "\"");
    }
    std::vector<json> out;
    out.reserve(nodes.size());
    // The pointers refer into the caller's document; copying the values here lets the result
    // outlive it.
    for (const json* n : nodes) {
        out.push_back(*n);
    }
    return out;
}

base::Result<json> JSONPath::read(const json& root) const {
    auto values = evaluate(root);
    if (!values) {
        return values.error();
    }
    // Taking the first value is valid because evaluate has already turned an empty definite result
    // into an error.
    if (m_program->definite) {
        return values->front();
    }
    // Other paths give a JSON array, possibly empty. On {"a":[1]} both "$.a" and "$.a[*]" read as
    // [1], the first as the stored array and the second as a new list of matches.
    return json(std::move(*values));
}

} // namespace corvane
