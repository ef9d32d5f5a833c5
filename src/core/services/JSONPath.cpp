/*
 * Compiles JSONPath text into a list of selectors and runs that list over a JSON document. Parser
 * reads the text with one cursor; filters become Expr trees whose operands hold selector lists of
 * their own. Evaluator starts from one node and lets each selector turn the current node list into
 * the next, calling itself for the paths inside filters. The lists hold pointers into the
 * document, which must stay unchanged until evaluate has copied the matches. Work count and
 * failure belong to one Evaluator, made anew for each evaluation.
 */
#include "core/services/JSONPath.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "base/JSON.h"

namespace corvane {
using json = nlohmann::json;

namespace {

// Selector, Operand and Expr contain one another: a filter selector holds an expression, whose
// operands hold selectors. The shared_ptr lets Selector be defined while Expr is still incomplete.
struct Expr;

// One step of a path. kind decides which other fields count: names, indices, filter, or start, end
// and step for a slice. recursive is independent of kind, so "..[0]" is an Indices selector with
// recursive set.
struct Selector {
    enum Kind { Names, Indices, Wildcard, Slice, Filter };
    Kind kind = Names;
    bool recursive = false;
    std::vector<std::string> names;
    std::vector<long long> indices;
    // Unset means the bound was left out. Its default depends on the sign of step and the size of
    // the array, so it is filled in only during evaluation.
    std::optional<long long> start;
    std::optional<long long> end;
    long long step = 1;
    std::shared_ptr<const Expr> filter;
};

// One side of a condition. An empty path is valid: a bare "@" stands for the tested node itself
// and a bare "$" for the whole document.
struct Operand {
    enum Kind { Literal, Current, Root };
    Kind kind = Literal;
    json literal;
    std::vector<Selector> path;
};

// A node of a filter's condition tree. Or and And use left and right, Not uses left alone, Compare
// uses op, a and b, and Exists uses a alone. Unused pointers stay null, so check kind before
// following them.
struct Expr {
    enum Kind { Or, And, Not, Compare, Exists };
    Kind kind = Exists;
    std::string op;
    std::shared_ptr<const Expr> left;
    std::shared_ptr<const Expr> right;
    Operand a;
    Operand b;
};

// pos is a zero-based byte offset in the whole expression, even when the quoted text is cut. For
// "$.a[" the missing index is reported at position 4, the end of the text.
base::Error syntaxError(std::string_view expr, std::size_t pos, const std::string& what) {
    // A hostile expression can be long; the message quotes its start only.
    constexpr std::size_t kQuoted = 200;
    std::string quoted(expr.substr(0, kQuoted));
    if (expr.size() > kQuoted) {
        quoted += "...";
    }
    return base::Error(JSONPath::kErrorDomain, JSONPath::kSyntaxError, "Invalid JSONPath expression",
                       what + " at position " + std::to_string(pos) + " in \"" + quoted + "\"");
}

// Brackets, filters, parentheses and "!" nest; each level costs stack in the
// parser and the evaluator, so an expression may nest only this deep.
constexpr int kMaxNesting = 64;
// Documents deeper than this are refused: walking and copying them recurses.
constexpr std::size_t kMaxDocumentDepth = 512;
// Caps on one evaluation: nodes visited (filters and copies included) and
// nodes held in one step's list. Chains such as "$..*..*..*" grow as the
// document's size to the power of their length; they end with an error.
constexpr std::size_t kMaxWork = 4'000'000;
constexpr std::size_t kMaxNodes = 1'000'000;

// The text is viewed, not copied, so it must outlive the parser; names and literals are copied
// into the selectors. Each error is passed straight up, so the first one found is the one
// reported.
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
        skipSpace();
        // parseSelectors stops quietly at a character that starts no selector, so leftovers must
        // be refused here. Without this, "$.a b" would compile as "$.a".
        if (m_pos != m_s.size()) {
            return fail("Unexpected character");
        }
        return sel;
    }

private:
    std::string_view m_s;
    std::size_t m_pos = 0;
    int m_depth = 0;

    // Counts one level of nesting for as long as it lives.
    class Nest {
    public:
        // The destructor lowers the count on every way out, so only open levels add up:
        // "[0][1][2]" stays at one level, while a filter inside a filter goes deeper.
        explicit Nest(Parser& parser) : m_parser(parser) { ++m_parser.m_depth; }
        ~Nest() { --m_parser.m_depth; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;
        bool tooDeep() const { return m_parser.m_depth > kMaxNesting; }

    private:
        Parser& m_parser;
    };

    base::Error fail(const std::string& what) const { return syntaxError(m_s, m_pos, what); }
    base::Error tooDeep() const { return fail("Nested more than " + std::to_string(kMaxNesting) + " levels deep"); }
    bool atEnd() const { return m_pos >= m_s.size(); }
    // Gives NUL past the end, so a look-ahead such as peek(1) needs no bounds check of its own.
    char peek(std::size_t ahead = 0) const { return m_pos + ahead < m_s.size() ? m_s[m_pos + ahead] : '\0'; }
    bool eat(char c) {
        if (peek() == c && !atEnd()) {
            ++m_pos;
            return true;
        }
        return false;
    }
    void skipSpace() {
        // The cast is needed here and in the other character tests: a plain char may be negative,
        // for which std::isspace is undefined.
        while (!atEnd() && std::isspace(static_cast<unsigned char>(peek()))) {
            ++m_pos;
        }
    }

    // Bytes from 0x80 up are accepted, so UTF-8 names work without quotes. A hyphen belongs to the
    // name as well: "$.a-b" asks for one member "a-b". A name with a space or a dot needs the
    // quoted form.
    static bool isNameChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '$' ||
               static_cast<unsigned char>(c) >= 0x80;
    }

    base::Result<std::vector<Selector>> parseSelectors() {
        std::vector<Selector> out;
        while (!atEnd()) {
            if (peek() == '.') {
                bool recursive = peek(1) == '.';
                m_pos += recursive ? 2 : 1;
                // Covers "$..[0]", where a bracket follows the two dots directly. After a single
                // dot a bracket is an error, as a name is expected there.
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
                // Not an error here: inside a filter an operator or ")" follows the path, as in
                // "@.a < 3". The caller decides what may come next.
                break;
            }
        }
        return out;
    }

    // Expects the cursor on the opening quote and looks for the same character to close, so a
    // double quote needs no escape within single quotes. A backslash before a quote or another
    // backslash gives that character itself. Text that ends after a backslash is reported as
    // unterminated.
    base::Result<std::string> parseString() {
        char quote = peek();
        ++m_pos;
        std::string out;
        while (!atEnd() && peek() != quote) {
            char c = peek();
            ++m_pos;
            if (c == '\\') {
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

    // Takes at most 18 digits, which always fit a 64-bit long long, so strtoll cannot overflow. On
    // failure the cursor goes back to the start, so the caller can go on from there or report that
    // position.
    std::optional<long long> parseInteger() {
        std::size_t begin = m_pos;
        if (peek() == '-' || peek() == '+') {
            ++m_pos;
        }
        std::size_t digits = m_pos;
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(peek()))) {
            ++m_pos;
        }
        if (m_pos == digits || m_pos - digits > 18) {
            m_pos = begin;
            return std::nullopt;
        }
        return std::strtoll(std::string(m_s.substr(begin, m_pos - begin)).c_str(), nullptr, 10);
    }

    base::Result<Selector> parseBracket() {
        Nest nest(*this);
        if (nest.tooDeep()) {
            return tooDeep();
        }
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
            // Whether a missing number is allowed depends on what follows: "[:2]" is a slice with
            // an open start, while "[]" is an error.
            std::optional<long long> first = parseInteger();
            skipSpace();
            if (peek() == ':') {
                s.kind = Selector::Slice;
                s.start = first;
                ++m_pos;
                skipSpace();
                // An omitted bound and a number with too many digits both give nullopt. The
                // refused digits stay unread, so the check for "]" below turns them into an error
                // instead of an open bound.
                s.end = parseInteger();
                skipSpace();
                if (eat(':')) {
                    skipSpace();
                    auto step = parseInteger();
                    if (step) {
                        // With a step of 0 the loop in select would stay on one index until the
                        // work budget ran out.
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

    // Each level calls the next tighter one, parseOr to parseAnd to parseUnary, so "@.a || @.b &&
    // @.c" groups as "@.a || (@.b && @.c)".
    base::Result<std::shared_ptr<const Expr>> parseOr() {
        auto left = parseAnd();
        if (!left) {
            return left;
        }
        auto acc = *left;
        while (true) {
            skipSpace();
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

    base::Result<std::shared_ptr<const Expr>> parseAnd() {
        auto left = parseUnary();
        if (!left) {
            return left;
        }
        auto acc = *left;
        while (true) {
            skipSpace();
            // A lone "&" is left unread, and the caller that expects ")" reports it.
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

    base::Result<std::shared_ptr<const Expr>> parseUnary() {
        Nest nest(*this);
        if (nest.tooDeep()) {
            return tooDeep();
        }
        skipSpace();
        // "!" applies to a whole condition, comparison included, so "!@.a == 1" means "!(@.a ==
        // 1)".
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
        // Parentheses hold a condition, not a value. No operator is looked for after them, so
        // "(@.a) == 1" is refused.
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
        // The two-character operators come first. If "<" were tried before "<=", "@.a <= 3" would
        // match "<" and then fail on "= 3".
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
        if (a->kind == Operand::Literal) {
            return fail("A literal alone is not a condition");
        }
        // A path without an operator only asks whether a node is found, so "@.a" holds even when a
        // is false or null.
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
        for (auto [word, value] :
             {std::pair<std::string_view, json>{"true", true}, {"false", false}, {"null", nullptr}}) {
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
        // Gathers what could belong to a number and leaves the strict check to the JSON parser.
        // Past the start a sign counts only after e or E: "1e-5" is read whole, "1-5" stops after
        // the 1.
        while (!atEnd() &&
               (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.' || peek() == 'e' || peek() == 'E' ||
                ((peek() == '-' || peek() == '+') && (m_s[m_pos - 1] == 'e' || m_s[m_pos - 1] == 'E')))) {
            ++m_pos;
        }
        if (m_pos == begin) {
            return fail("Expected a value");
        }
        auto number = base::parseJSON(m_s.substr(begin, m_pos - begin), 0);
        if (!number || !number->is_number()) {
            m_pos = begin;
            return fail("Expected a number");
        }
        o.literal = std::move(*number);
        return o;
    }
};

using Nodes = std::vector<const json*>;

base::Error tooLarge(const std::string& why) {
    return base::Error(JSONPath::kErrorDomain, JSONPath::kTooLarge, "JSONPath evaluation too large", why);
}

// One evaluation: the work done so far, and the first limit it ran into. Once
// failed, every step stops early and answers nothing.
class Evaluator {
public:
    explicit Evaluator(const json& root) : m_root(root) {}

    const std::optional<base::Error>& failure() const { return m_failure; }

    // An empty path gives start itself. Duplicates are kept: "[0,0]" selects the same node twice.
    // After a limit is hit the answer is an empty list, which looks like no match, so failure()
    // must be checked before the result is used.
    Nodes apply(const std::vector<Selector>& path, const json& start) {
        Nodes current{&start};
        for (const auto& s : path) {
            Nodes next;
            for (const json* node : current) {
                if (s.recursive) {
                    // The node itself is tried before its descendants. On {"a":{"a":1}}, "$..a"
                    // tries the root and finds the inner object, tries that object and finds 1,
                    // then tries 1 and finds nothing: two matches.
                    forEachDescendant(node, [&](const json* n) { select(s, n, next); });
                } else {
                    select(s, node, next);
                }
                if (m_failure) {
                    return {};
                }
            }
            current = std::move(next);
        }
        return current;
    }

    // Counts the nodes of the subtree against the budget, so that copying
    // the results cannot exceed it either.
    void chargeSubtree(const json* node) {
        forEachDescendant(node, [](const json*) {});
    }

    // Whether the document nests no deeper than the limit (walked without recursion).
    static bool withinDepth(const json& root) {
        // The root is level 1 and only containers are stacked, so 512 nested arrays pass, even
        // with a number in the innermost, and 513 do not.
        std::vector<std::pair<const json*, std::size_t>> stack{{&root, 1}};
        while (!stack.empty()) {
            auto [node, depth] = stack.back();
            stack.pop_back();
            if (depth > kMaxDocumentDepth) {
                return false;
            }
            if (node->is_object() || node->is_array()) {
                for (const auto& child : *node) {
                    if (child.is_object() || child.is_array()) {
                        stack.emplace_back(&child, depth + 1);
                    }
                }
            }
        }
        return true;
    }

private:
    const json& m_root;
    std::size_t m_work = 0;
    std::optional<base::Error> m_failure;

    // The main path and the paths inside filters draw on the same budget. The 4,000,000th unit
    // still passes and the next one fails; after that each call returns false and the first error
    // is kept.
    bool spend(std::size_t amount = 1) {
        if (m_failure) {
            return false;
        }
        m_work += amount;
        if (m_work > kMaxWork) {
            m_failure = tooLarge("The expression visits more than " + std::to_string(kMaxWork) + " nodes");
            return false;
        }
        return true;
    }

    // Limits one list, not the whole evaluation, and spends no work itself. A false return tells
    // the caller to stop its loop.
    bool push(Nodes& out, const json* node) {
        if (out.size() >= kMaxNodes) {
            if (!m_failure) {
                m_failure = tooLarge("The expression selects more than " + std::to_string(kMaxNodes) + " nodes");
            }
            return false;
        }
        out.push_back(node);
        return true;
    }

    // Document order, without recursion (the depth is checked up front, but
    // the walk need not rely on it).
    template <typename Visit>
    void forEachDescendant(const json* node, Visit&& visit) {
        std::vector<const json*> stack{node};
        while (!stack.empty()) {
            const json* n = stack.back();
            stack.pop_back();
            if (!spend()) {
                return;
            }
            visit(n);
            if (m_failure) {
                return;
            }
            // Iterating a scalar json yields the scalar itself, so without this test a number
            // would be pushed as its own child until the budget ran out.
            if (n->is_object() || n->is_array()) {
                std::size_t mark = stack.size();
                for (const auto& child : *n) {
                    stack.push_back(&child);
                }
                // The stack pops from the back, so the new children are reversed: for [1,2] it
                // then ends in 2, 1 and the 1 is visited first. Entries below mark are still
                // waiting from earlier nodes and must keep their order.
                std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
            }
        }
    }

    // nullopt means nothing was found, unlike a JSON null that was found: "@.a == null" needs a to
    // be present. When a path finds several nodes only the first counts, so "@.t[*] == 1" looks at
    // the first element alone. The pointer leads into the document or to the literal in the
    // compiled expression.
    std::optional<const json*> operandValue(const Operand& o, const json& current) {
        if (o.kind == Operand::Literal) {
            return &o.literal;
        }
        Nodes found = apply(o.path, o.kind == Operand::Current ? current : m_root);
        if (found.empty()) {
            return std::nullopt;
        }
        return found.front();
    }

    static bool compare(const std::string& op, const json& a, const json& b) {
        if (op == "==") {
            return a == b;
        }
        if (op == "!=") {
            return a != b;
        }
        // nlohmann json orders values of different types by their type, so without this test the
        // string "3" would count as greater than 5. Equality needs no such test: 1 equals 1.0, and
        // a string never equals a number.
        bool comparable = (a.is_number() && b.is_number()) || (a.is_string() && b.is_string());
        if (!comparable) {
            return false;
        }
        if (op == "<") return a < b;
        if (op == "<=") return a <= b;
        if (op == ">") return a > b;
        return a >= b;
    }

    // Equality of two containers walks both; charge the smaller one.
    void chargeComparison(const json& a, const json& b) {
        if ((a.is_object() || a.is_array()) && (b.is_object() || b.is_array())) {
            chargeSubtree(a.size() <= b.size() ? &a : &b);
        }
    }

    bool evalExpr(const Expr& e, const json& current) {
        if (!spend()) {
            return false;
        }
        switch (e.kind) {
        case Expr::Or: return evalExpr(*e.left, current) || evalExpr(*e.right, current);
        case Expr::And: return evalExpr(*e.left, current) && evalExpr(*e.right, current);
        // After a limit the inner answer is false and this makes it true. Such a match is not
        // returned, because select checks m_failure after each condition and evaluate answers with
        // the error.
        case Expr::Not: return !evalExpr(*e.left, current);
        case Expr::Exists: return operandValue(e.a, current).has_value();
        case Expr::Compare: {
            auto a = operandValue(e.a, current);
            auto b = operandValue(e.b, current);
            if (!a || !b) {
                // With a side missing, every comparison is false except "!=" with exactly one side
                // missing: "@.a != 1" holds for a node without a.
                return e.op == "!=" && (a.has_value() != b.has_value());
            }
            // Charged before compare, so a comparison the budget cannot pay for is not begun.
            chargeComparison(**a, **b);
            if (m_failure) {
                return false;
            }
            return compare(e.op, **a, **b);
        }
        }
        return false;
    }

    void select(const Selector& s, const json* node, Nodes& out) {
        switch (s.kind) {
        case Selector::Names:
            if (node->is_object()) {
                // Matches follow the order of the names in the brackets: "['b','a']" gives b
                // first. A missing name is skipped but still costs one unit of work.
                for (const auto& name : s.names) {
                    if (!spend()) {
                        return;
                    }
                    auto it = node->find(name);
                    if (it != node->end() && !push(out, &*it)) {
                        return;
                    }
                }
            }
            break;
        case Selector::Indices:
            if (node->is_array()) {
                auto size = static_cast<long long>(node->size());
                for (long long i : s.indices) {
                    if (!spend()) {
                        return;
                    }
                    // Negative indices count from the end. With 3 elements, -1 becomes 2, and -4
                    // becomes -1, which the range check skips without an error.
                    long long at = i < 0 ? size + i : i;
                    if (at >= 0 && at < size && !push(out, &(*node)[static_cast<std::size_t>(at)])) {
                        return;
                    }
                }
            }
            break;
        case Selector::Wildcard:
            if (node->is_object() || node->is_array()) {
                for (const auto& child : *node) {
                    if (!spend() || !push(out, &child)) {
                        return;
                    }
                }
            }
            break;
        case Selector::Slice:
            if (node->is_array()) {
                auto size = static_cast<long long>(node->size());
                // Turns a bound into a position from 0 to size. With 5 elements, "[1:-1]" gives 1
                // and 4 and so selects indices 1, 2 and 3, and a bound of 9 becomes 5.
                auto norm = [size](long long v) { return v < 0 ? std::max(0LL, size + v) : std::min(v, size); };
                if (s.step > 0) {
                    long long from = s.start ? norm(*s.start) : 0;
                    long long to = s.end ? norm(*s.end) : size;
                    for (long long i = from; i < to; i += s.step) {
                        if (!spend() || !push(out, &(*node)[static_cast<std::size_t>(i)])) {
                            return;
                        }
                        if (s.step > to - i) {
                            break; // the next index would overflow or pass the end
                        }
                    }
                } else {
                    // An omitted end is -1, one before index 0, so "[::-1]" on 3 elements gives 2,
                    // 1, 0. It bypasses norm, which would take -1 for the last element. The start
                    // is held to the last index; for an empty array that is -1, and the loop does
                    // not run.
                    long long from = s.start ? std::min(norm(*s.start), size - 1) : size - 1;
                    long long to = s.end ? norm(*s.end) : -1;
                    for (long long i = from; i > to && i >= 0; i += s.step) {
                        if (!spend() || !push(out, &(*node)[static_cast<std::size_t>(i)])) {
                            return;
                        }
                        // Both sides are negative. In "[::-2]" at index 0, -2 is less than -1 - 0,
                        // so the walk ends before i drops below the end.
                        if (s.step < to - i) {
                            break;
                        }
                    }
                }
            }
            break;
        case Selector::Filter:
            if (node->is_object() || node->is_array()) {
                for (const auto& child : *node) {
                    // "@" is the child, not the node: "$.a[?(@.p > 1)]" tests the elements of a,
                    // or its member values if a is an object. evalExpr spends the work for each
                    // child, so there is no spend() here.
                    if (evalExpr(*s.filter, child)) {
                        if (!push(out, &child)) {
                            return;
                        }
                    }
                    if (m_failure) {
                        return;
                    }
                }
            }
            break;
        }
    }
};

} // namespace

// Held through a pointer to const, so copies of a JSONPath share one Program. definite starts as
// true because "$" alone names exactly the root.
struct JSONPath::Program {
    std::string expression;
    std::vector<Selector> selectors;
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
    program->expression = std::string(expression);
    for (const auto& s : *selectors) {
        // One selector that could match more than one node makes the whole path indefinite,
        // whatever the document holds: "$['a','b']" stays indefinite even where only a exists.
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
    if (!Evaluator::withinDepth(root)) {
        return tooLarge("The document is nested more than " + std::to_string(kMaxDocumentDepth) + " levels deep");
    }
    Evaluator evaluator(root);
    Nodes nodes = evaluator.apply(m_program->selectors, root);
    // Matches may overlap: "$..*" selects a container and its contents, and each match is copied
    // in full, so each is charged with its whole subtree.
    for (const json* n : nodes) {
        evaluator.chargeSubtree(n);
    }
    // Must come before the test for an empty list. A limit hit in apply leaves nodes empty, and a
    // definite path would then report kNoResult instead of kTooLarge.
    if (evaluator.failure()) {
        return *evaluator.failure();
    }
    if (m_program->definite && nodes.empty()) {
        return base::Error(kErrorDomain, kNoResult, "No value at JSONPath",
                           "Nothing is found at \"" + m_program->expression + "\"");
    }
    std::vector<json> out;
    out.reserve(nodes.size());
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
    // front() has a value here, since evaluate answers an error when a definite path finds
    // nothing.
    if (m_program->definite) {
        return values->front();
    }
    // The vector becomes a JSON array, so an indefinite path without matches reads as [].
    return json(std::move(*values));
}

} // namespace corvane
