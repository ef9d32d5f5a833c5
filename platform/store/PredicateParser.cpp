// Parses predicate format text into the node tree. Arguments are consumed by
// the format specifiers in order and kept as values; nothing is turned into
// SQL text here.
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/AsciiCase.h"
#include "store/Predicate.h"
#include "store/PredicateNode.h"
#include "store/StoreError.h"

namespace store {
namespace {

// A format parsed once for every call that gives it: each value argument
// (%@, %d, ...) stands in its tree as a place the call's arguments fill.
struct ParsedFormat {
    // Also null when the text doesn't parse; that result is kept too, and withFormat then parses
    // with the real arguments to build the error message.
    std::shared_ptr<const PredicateNode> node; // null: the format is parsed at each call (%K, or an error)
    // The number of places in the tree, so the fewest arguments a call has to give; numbersOnly
    // has one entry for each place.
    std::size_t arguments = 0;
    std::vector<bool> numbersOnly; // by argument: given to %d, %f, ... (a number or none)
};

// The name of an argument's place in a parsed format: no format text can
// name a variable so ('$' takes letters, digits and '_').
constexpr char kArgumentPlace = '\x01';

// Recursive descent over the format text, one method for each level of binding: parseOr calls
// parseAnd, which calls parseNot, then parsePrimary, parseComparison and parseExpression. "a == 1
// OR b == 2 AND c == 3" therefore becomes Or(a, And(b, c)). A method that fails sets m_error and
// returns null or false, and its caller stops there. It runs in two modes: with the arguments at
// hand (run), or with numbered places left in the tree (parsed).
class Parser {
public:
    Parser(std::string_view text, std::vector<Value> args) : m_text(text), m_args(std::move(args)) {}
    // Parses the format alone, its value arguments left as places.
    struct ForEveryCall {};
    Parser(std::string_view text, ForEveryCall) : m_text(text), m_places(true) {}

    // Gives a tree only when the whole text was read without an error; otherwise the result stays
    // empty and its error text is dropped, since run() produces the one the caller sees.
    ParsedFormat parsed() {
        ParsedFormat f;
        auto node = parseOr();
        skipSpace();
        if (!m_error.empty() || m_pos != m_text.size() || m_keyArgument) return f;
        f.node = std::move(node);
        f.arguments = m_nextArg;
        f.numbersOnly = std::move(m_numbersOnly);
        return f;
    }

    // Parses with the real arguments. The check for leftover text is needed because parseOr simply
    // stops at the first thing it can't continue with, such as the second key in "a == 1 b".
    base::Result<Predicate> run() {
        auto node = parseOr();
        if (!m_error.empty()) return fail();
        skipSpace();
        if (m_pos != m_text.size()) {
            m_error = "unexpected text";
            return fail();
        }
        if (m_nextArg < m_args.size()) {
            // More arguments than specifiers is how callers pass unused values; harmless.
        }
        return Predicate(node);
    }

private:
    using NodePtr = std::shared_ptr<PredicateNode>;

    // m_pos is where reading stopped, which can lie just past the piece at fault: a specifier is
    // already consumed when its argument turns out to be of the wrong kind. Up to 20 bytes of the
    // text from there are quoted.
    base::Error fail() {
        std::string where = m_pos < m_text.size() ? std::string(m_text.substr(m_pos, 20)) : "end of text";
        return storeError(kErrorPredicateSyntax, "Unable to parse the format string \"" + std::string(m_text) + "\"",
                          m_error + " at position " + std::to_string(m_pos) + " (" + where + ")");
    }

    // The cast to unsigned char matters here and in the other character tests: passing a negative
    // char to the <cctype> functions is undefined, and bytes of UTF-8 text beyond ASCII are
    // negative where char is signed.
    void skipSpace() {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
    }
    bool peekChar(char c) {
        skipSpace();
        return m_pos < m_text.size() && m_text[m_pos] == c;
    }
    // Matches a plain prefix, so it suits symbols only; words go through eatKeyword, which
    // compares the whole word. Leading space is consumed even when the answer is false, which does
    // no harm as the grammar skips it anyway.
    bool eat(std::string_view s) {
        skipSpace();
        if (m_text.substr(m_pos, s.size()) == s) {
            m_pos += s.size();
            return true;
        }
        return false;
    }
    static bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    // Reads a word without consuming it.
    std::string peekWord() {
        skipSpace();
        std::size_t e = m_pos;
        while (e < m_text.size() && identChar(m_text[e])) ++e;
        return std::string(m_text.substr(m_pos, e - m_pos));
    }
    // `kw` must be given in capitals, as only the word from the text is converted. Comparing whole
    // words keeps a key such as "order" from being read as OR followed by "der".
    bool eatKeyword(std::string_view kw) {
        auto w = peekWord();
        if (!w.empty() && base::asciiUppercase(w) == kw) {
            m_pos += w.size();
            return true;
        }
        return false;
    }

    NodePtr make(PredicateNode::Kind k) {
        auto n = std::make_shared<PredicateNode>();
        n->kind = k;
        return n;
    }

    // A chain such as "a OR b OR c" becomes one Or node with three children, not nested pairs, so
    // a long chain adds no depth to the tree. A single part is returned as it is, without an Or
    // around it.
    NodePtr parseOr() {
        auto first = parseAnd();
        if (!m_error.empty()) return nullptr;
        std::vector<NodePtr> parts{first};
        while (eat("||") || eatKeyword("OR")) {
            parts.push_back(parseAnd());
            if (!m_error.empty()) return nullptr;
        }
        if (parts.size() == 1) return first;
        auto n = make(PredicateNode::Kind::Or);
        n->children.assign(parts.begin(), parts.end());
        return n;
    }

    // Works as parseOr does, one level tighter: each part is a whole parseNot, so "NOT a == 1 AND
    // b == 2" gives And(Not(a), b).
    NodePtr parseAnd() {
        auto first = parseNot();
        if (!m_error.empty()) return nullptr;
        std::vector<NodePtr> parts{first};
        while (eat("&&") || eatKeyword("AND")) {
            parts.push_back(parseNot());
            if (!m_error.empty()) return nullptr;
        }
        if (parts.size() == 1) return first;
        auto n = make(PredicateNode::Kind::And);
        n->children.assign(parts.begin(), parts.end());
        return n;
    }

    // Counts one level of nesting for as long as it lives. Every recursive
    // path of the grammar (parentheses, NOT, collections) takes one, so that
    // hostile text gets an error long before the stack runs out.
    class Nesting {
    public:
        explicit Nesting(Parser& p) : m_parser(p) {
            // The level is counted even when it is one too many, because the destructor takes it
            // off again either way. An error already set is kept, so the message tells of the
            // first problem.
            if (++m_parser.m_depth > kMaxDepth && m_parser.m_error.empty()) m_parser.m_error = "nesting too deep";
        }
        ~Nesting() { --m_parser.m_depth; }
        bool ok() const { return m_parser.m_depth <= kMaxDepth; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Parser& m_parser;
    };
    // Parentheses pass through parseNot, which takes a level for the outermost predicate as well:
    // a comparison inside 199 pairs still parses, and the 200th pair is refused. Levels are given
    // back on the way out, so parts side by side don't add up.
    static constexpr int kMaxDepth = 200;

    NodePtr parseNot() {
        Nesting level(*this);
        if (!level.ok()) return nullptr;
        NodePtr result;
        skipSpace();
        // "!=" is left alone here, as it is a comparison operator and not a negation.
        if ((m_text.substr(m_pos, 1) == "!" && m_text.substr(m_pos, 2) != "!=") || eatKeyword("NOT")) {
            if (m_text.substr(m_pos, 1) == "!") ++m_pos;
            // Recursing into parseNot and not parseOr lets negations stack while each covers only
            // the comparison or the parenthesis that follows it.
            auto child = parseNot();
            if (!m_error.empty()) return nullptr;
            result = make(PredicateNode::Kind::Not);
            result->children.push_back(child);
        } else {
            result = parsePrimary();
        }
        return result;
    }

    NodePtr parsePrimary() {
        // A parenthesis opens a predicate, not an expression: "(a == 1)" parses, while "(a) == 1"
        // fails for want of an operator inside.
        if (eat("(")) {
            auto inner = parseOr();
            if (!m_error.empty()) return nullptr;
            if (!eat(")")) {
                m_error = "missing )";
                return nullptr;
            }
            return inner;
        }
        if (eatKeyword("TRUEPREDICATE")) return make(PredicateNode::Kind::True);
        if (eatKeyword("FALSEPREDICATE")) return make(PredicateNode::Kind::False);
        return parseComparison();
    }

    // Reads modifier, left side, operator, options and right side in that order. The modifier has
    // to be tried first, because parseExpression refuses ANY, SOME, ALL and NONE as reserved
    // words.
    NodePtr parseComparison() {
        auto n = make(PredicateNode::Kind::Comparison);
        if (eatKeyword("ANY") || eatKeyword("SOME")) n->modifier = Modifier::Any;
        else if (eatKeyword("ALL")) n->modifier = Modifier::All;
        else if (eatKeyword("NONE")) n->modifier = Modifier::None;
        if (!parseExpression(n->lhs)) return nullptr;
        bool negate = false;
        if (!parseOperator(*n, negate)) return nullptr;
        parseOptions(*n);
        if (!m_error.empty()) return nullptr;
        if (!parseExpression(n->rhs)) return nullptr;
        // Only a right side that is a key path is turned around. "x IN {1, 2}" keeps its In
        // because the right side is an Aggregate, and "name IN tags" keeps it because both sides
        // are key paths. An argument's place counts like a constant here, so both modes of the
        // parser build the same tree.
        if (n->op == Operator::In && n->rhs.kind == ExpressionNode::Kind::KeyPath &&
            n->lhs.kind != ExpressionNode::Kind::KeyPath) {
            // "%@ IN tags": membership in a to-many, the same as ANY tags == %@.
            std::swap(n->lhs, n->rhs);
            n->op = Operator::Equal;
            n->modifier = Modifier::Any;
        }
        // Done last so that the Not covers the turned-around form too: "%@ NOT IN tags" becomes
        // Not(ANY tags == %@).
        if (negate) {
            auto wrap = make(PredicateNode::Kind::Not);
            wrap->children.push_back(n);
            return wrap;
        }
        return n;
    }

    // Reads the operator and reports a NOT in front of a word operator through `negate`. NOT has
    // to be followed by one of the words: the symbols are tried before it, so "a NOT == 1" is an
    // error.
    bool parseOperator(PredicateNode& n, bool& negate) {
        skipSpace();
        // The order counts, as the first prefix that matches wins: each two-character symbol
        // stands before the one-character symbol it begins with. With "<" ahead of "<=", the text
        // "a <= 5" would leave "= 5" to be read as the right side.
        static const std::pair<std::string_view, Operator> symbols[] = {
            {"==", Operator::Equal}, {"!=", Operator::NotEqual}, {"<>", Operator::NotEqual},
            {"<=", Operator::LessOrEqual}, {"=<", Operator::LessOrEqual}, {">=", Operator::GreaterOrEqual},
            {"=>", Operator::GreaterOrEqual}, {"<", Operator::Less}, {">", Operator::Greater},
            {"=", Operator::Equal},
        };
        for (auto& [sym, op] : symbols)
            if (eat(sym)) {
                n.op = op;
                return true;
            }
        if (eatKeyword("NOT")) {
            negate = true;
        }
        static const std::pair<std::string_view, Operator> words[] = {
            {"IN", Operator::In}, {"BEGINSWITH", Operator::BeginsWith}, {"ENDSWITH", Operator::EndsWith},
            {"CONTAINS", Operator::Contains}, {"LIKE", Operator::Like}, {"MATCHES", Operator::Matches},
        };
        for (auto& [w, op] : words)
            if (eatKeyword(w)) {
                n.op = op;
                return true;
            }
        m_error = "expected a comparison operator";
        return false;
    }

    // Options are taken after any operator, so "==[cd]" sets both flags. The letters n and l, in
    // either case, are accepted and set nothing. Failure is told through m_error alone, which the
    // caller checks.
    void parseOptions(PredicateNode& n) {
        skipSpace();
        if (!eat("[")) return;
        while (m_pos < m_text.size() && m_text[m_pos] != ']') {
            const char c = base::asciiLowercase(m_text[m_pos]);
            if (c == 'c') n.options |= kCaseInsensitive;
            else if (c == 'd') n.options |= kDiacriticInsensitive;
            else if (c != 'n' && c != 'l') {
                m_error = "unknown comparison option";
                return;
            }
            ++m_pos;
        }
        if (!eat("]")) m_error = "missing ]";
    }

    bool takeArgument(Value& out) {
        if (m_places) {
            ++m_nextArg;
            return true;
        }
        // Too few arguments is an error; too many is not, both here and in fits().
        if (m_nextArg >= m_args.size()) {
            m_error = "more format specifiers than arguments";
            return false;
        }
        out = m_args[m_nextArg++];
        return true;
    }

    // Reads the components that follow `first`, which the caller has already consumed.
    // "author.name" gives {"author", "name"}, "SELF.name" gives {"name"} and "tags.@count" gives
    // {"tags", "@count"}. Space is allowed before a dot but not after it.
    bool parseKeyPathRest(ExpressionNode& e, std::string first) {
        e.kind = ExpressionNode::Kind::KeyPath;
        if (base::asciiUppercase(first) != "SELF") e.path.push_back(std::move(first));
        while (peekChar('.')) {
            ++m_pos;
            std::string comp;
            if (m_pos < m_text.size() && m_text[m_pos] == '@') {
                ++m_pos;
                comp = "@";
            }
            std::size_t s = m_pos;
            while (m_pos < m_text.size() && identChar(m_text[m_pos])) ++m_pos;
            if (s == m_pos) {
                m_error = "expected a key after .";
                return false;
            }
            comp += std::string(m_text.substr(s, m_pos - s));
            // An operator component is compared as written, so "@COUNT" is refused although
            // keywords take any letter case. comp can't be empty here, as a component without
            // letters has already failed.
            if (comp[0] == '@') {
                static const char* ops[] = {"@count", "@min", "@max", "@sum", "@avg"};
                bool known = false;
                for (auto* op : ops) known = known || comp == op;
                if (!known) {
                    m_error = "unknown collection operator " + comp;
                    return false;
                }
            }
            e.path.push_back(std::move(comp));
            // Evaluation walks a key path recursively at each collection operator.
            if (e.path.size() > std::size_t(kMaxDepth)) {
                m_error = "key path too long";
                return false;
            }
        }
        // Only a lone "SELF" leaves the path empty; it stands for the object itself and gets a
        // kind of its own.
        if (e.path.empty()) e.kind = ExpressionNode::Kind::Self;
        return true;
    }

    // Chooses by the first character: a specifier, quoted text, a number, a $variable, a
    // collection in braces, or else a word, which is a constant or the start of a key path. On
    // failure `e` may be half filled, so callers drop it.
    bool parseExpression(ExpressionNode& e) {
        skipSpace();
        if (m_pos >= m_text.size()) {
            m_error = "expected an expression";
            return false;
        }
        char c = m_text[m_pos];
        if (c == '%') {
            ++m_pos;
            // Length modifiers of printf-style specifiers carry no meaning here.
            while (m_pos < m_text.size() && (m_text[m_pos] == 'l' || m_text[m_pos] == 'h' || m_text[m_pos] == 'q'))
                ++m_pos;
            if (m_pos >= m_text.size()) {
                m_error = "incomplete format specifier";
                return false;
            }
            char spec = m_text[m_pos++];
            Value v;
            switch (spec) {
            case '@': case 'd': case 'i': case 'u': case 'f': case 'g': case 's':
                // The place's number is the argument's index. "a > %d AND b == %@" leaves places 0
                // and 1 and makes numbersOnly {true, false}; fits() and fillPlaces() rely on the
                // two staying in step.
                if (m_places) {
                    e.kind = ExpressionNode::Kind::Variable;
                    e.variable = std::string(1, kArgumentPlace) + std::to_string(m_nextArg++);
                    m_numbersOnly.push_back(spec != '@' && spec != 's');
                    return true;
                }
                if (!takeArgument(v)) return false;
                e.kind = ExpressionNode::Kind::Constant;
                e.constant = v;
                // Null passes for a numeric specifier. fits() makes the same test for a format
                // parsed earlier, so a change to one needs the same change in the other.
                if (spec != '@' && spec != 's' && !v.isNumber() && !v.isNull()) {
                    m_error = std::string("argument for %") + spec + " is not a number";
                    return false;
                }
                return true;
            // The argument becomes part of the path and not a value: "%K.title" with "author"
            // gives the path {"author", "title"}.
            case 'K': {
                if (m_places) {
                    // The tree depends on the argument itself.
                    m_keyArgument = true;
                    m_error = "a key path argument";
                    return false;
                }
                if (!takeArgument(v)) return false;
                if (v.kind() != Value::Kind::String || v.asString().empty()) {
                    m_error = "argument for %K is not a key path";
                    return false;
                }
                std::string full = v.asString();
                // "%K.title": the key path continues in the format text.
                while (m_pos + 1 < m_text.size() && m_text[m_pos] == '.') {
                    std::size_t e2 = m_pos + 1;
                    if (e2 < m_text.size() && m_text[e2] == '@') ++e2;
                    while (e2 < m_text.size() && identChar(m_text[e2])) ++e2;
                    full += std::string(m_text.substr(m_pos, e2 - m_pos));
                    m_pos = e2;
                }
                // A second parser reads the joined text by the same path rules. Starting at
                // parseKeyPathRest goes round the reserved word test, so a key named "in" can be
                // given through %K. All of the text must be used up, which refuses an argument
                // such as "a == 1".
                Parser sub(full, std::vector<Value>{});
                ExpressionNode keyPath;
                std::string first = sub.peekWord();
                sub.m_pos += first.size();
                if (first.empty() || !sub.parseKeyPathRest(keyPath, first) || sub.m_pos != full.size()) {
                    m_error = "argument for %K is not a key path";
                    return false;
                }
                e = std::move(keyPath);
                return true;
            }
            default:
                m_error = std::string("unsupported format specifier %") + spec;
                return false;
            }
        }
        if (c == '\'' || c == '"') return parseString(e);
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            ((c == '-' || c == '+' || c == '.') && m_pos + 1 < m_text.size() &&
             std::isdigit(static_cast<unsigned char>(m_text[m_pos + 1]))))
            return parseNumber(e);
        if (c == '$') {
            ++m_pos;
            std::string w = peekWord();
            if (w.empty()) {
                m_error = "expected a variable name after $";
                return false;
            }
            m_pos += w.size();
            e.kind = ExpressionNode::Kind::Variable;
            e.variable = w;
            return true;
        }
        if (c == '{') {
            // Collections can hold collections, so each one takes a level; `level` lasts until the
            // closing brace is read.
            Nesting level(*this);
            if (!level.ok()) return false;
            ++m_pos;
            e.kind = ExpressionNode::Kind::Aggregate;
            // "{}" is an empty collection. After a comma an item is required, so "{1,}" is an
            // error.
            if (eat("}")) return true;
            while (true) {
                ExpressionNode item;
                if (!parseExpression(item)) return false;
                e.items.push_back(std::move(item));
                if (eat("}")) return true;
                if (!eat(",")) {
                    m_error = "expected , or } in a collection";
                    return false;
                }
            }
        }
        // With '#' both the constants and the reserved words below are passed over: "#in == 5"
        // compares the key "in", and "#yes" is a key, not true.
        if (c == '#') ++m_pos; // an escaped reserved word used as a key
        std::string w = peekWord();
        if (w.empty() || std::isdigit(static_cast<unsigned char>(w[0]))) {
            m_error = "expected an expression";
            return false;
        }
        std::string u = base::asciiUppercase(w);
        if (c != '#') {
            e.kind = ExpressionNode::Kind::Constant;
            if (u == "YES" || u == "TRUE") { m_pos += w.size(); e.constant = true; return true; }
            if (u == "NO" || u == "FALSE") { m_pos += w.size(); e.constant = false; return true; }
            if (u == "NIL" || u == "NULL") { m_pos += w.size(); e.constant = Value(); return true; }
            // Without this test "a == AND" would take AND for a key. The word isn't consumed
            // before the error is set, so the reported position points at it.
            static const char* reserved[] = {"AND", "OR", "NOT", "IN", "ANY", "ALL", "NONE", "SOME", "BEGINSWITH",
                                             "ENDSWITH", "CONTAINS", "LIKE", "MATCHES", "BETWEEN",
                                             "TRUEPREDICATE", "FALSEPREDICATE"};
            for (auto* r : reserved)
                if (u == r) {
                    m_error = "reserved word " + w + " where an expression belongs";
                    return false;
                }
        }
        m_pos += w.size();
        return parseKeyPathRest(e, w);
    }

    // A backslash takes the next character literally unless it is n, t or r, so \' puts a quote
    // inside text quoted with '. Either quote mark can stand unescaped inside the other.
    bool parseString(ExpressionNode& e) {
        char quote = m_text[m_pos++];
        std::string s;
        while (m_pos < m_text.size() && m_text[m_pos] != quote) {
            char c = m_text[m_pos++];
            if (c == '\\' && m_pos < m_text.size()) {
                char n = m_text[m_pos++];
                switch (n) {
                case 'n': s += '\n'; break;
                case 't': s += '\t'; break;
                case 'r': s += '\r'; break;
                default: s += n;
                }
            } else {
                s += c;
            }
        }
        if (m_pos >= m_text.size()) {
            m_error = "unterminated quoted text";
            return false;
        }
        ++m_pos;
        e.kind = ExpressionNode::Kind::Constant;
        e.constant = s;
        return true;
    }

    bool parseNumber(ExpressionNode& e) {
        std::size_t s = m_pos;
        if (m_text[m_pos] == '-' || m_text[m_pos] == '+') ++m_pos;
        bool isDouble = false;
        // Collects loosely and leaves the verdict to strtod and strtoll: "1.5.2" is gathered
        // whole, strtod stops at the second dot, and the check of `end` below reports a malformed
        // number. A dot or an exponent makes it a double, so "2" is an integer and "2.0" is not.
        while (m_pos < m_text.size() &&
               (std::isdigit(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '.' ||
                m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            if (!std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) isDouble = true;
            ++m_pos;
        }
        std::string num(m_text.substr(s, m_pos - s));
        e.kind = ExpressionNode::Kind::Constant;
        char* end = nullptr;
        if (isDouble) {
            double d = std::strtod(num.c_str(), &end);
            e.constant = d;
        } else {
            long long v = std::strtoll(num.c_str(), &end, 10);
            e.constant = v;
        }
        if (!end || *end != '\0') {
            m_error = "malformed number";
            return false;
        }
        return true;
    }

    // A view, so the text must outlive the parser; in the %K case that is the local `full`.
    std::string_view m_text;
    std::vector<Value> m_args;
    std::size_t m_pos = 0;
    // The index of the next argument to take or, when places are left, the number of the next
    // place.
    std::size_t m_nextArg = 0;
    int m_depth = 0;
    // Empty as long as parsing goes well; any text here means the tree is not to be used.
    std::string m_error;
    const bool m_places = false;
    bool m_keyArgument = false;
    std::vector<bool> m_numbersOnly;
};

// A parsed format's tree with the call's arguments in their places, as
// parsing the format with them gives it.
void fillPlaces(ExpressionNode& e, const std::vector<Value>& args) {
    if (e.kind == ExpressionNode::Kind::Variable && !e.variable.empty() && e.variable[0] == kArgumentPlace) {
        std::size_t i = 0;
        // Reads the decimal index after the marker: for "12" i goes 0, 1, 12. args[i] is within
        // range only because fits() has checked the count first.
        for (std::size_t k = 1; k < e.variable.size(); ++k) i = 10 * i + std::size_t(e.variable[k] - '0');
        e.kind = ExpressionNode::Kind::Constant;
        e.constant = args[i];
        e.variable.clear();
    }
    for (auto& item : e.items) fillPlaces(item, args);
}

// Copies every node, since the parsed tree is shared by all calls that give the same format,
// possibly on several threads at once, and must stay as it is.
std::shared_ptr<const PredicateNode> fillPlaces(const std::shared_ptr<const PredicateNode>& n,
                                                const std::vector<Value>& args) {
    auto copy = std::make_shared<PredicateNode>(*n);
    for (auto& c : copy->children) c = fillPlaces(c, args);
    fillPlaces(copy->lhs, args);
    fillPlaces(copy->rhs, args);
    return copy;
}

// The formats parsed so far, by their text: most callers give the same few
// formats over and over (a fetch by a range of keys gives one format with
// new bounds each time), and parsing one cost as much as a tenth of the
// store's own work before its first row. Bounded: emptied when full, and
// long texts are parsed at each call.
class ParsedFormats {
public:
    static ParsedFormats& shared() {
        // Never destroyed: store work runs on pool threads that outlive the statics.
        static ParsedFormats& formats = *new ParsedFormats;
        return formats;
    }

    // Null means the text is too long to be kept. Otherwise the result is non-null even for a
    // format that failed to parse, and its `node` tells which it is.
    std::shared_ptr<const ParsedFormat> find(std::string_view format) {
        if (format.size() > kLongestFormat) return nullptr;
        std::string key(format);
        {
            std::lock_guard lock(m_mutex);
            if (auto it = m_formats.find(key); it != m_formats.end()) return it->second;
        }
        // Parsed outside the lock: another thread may parse the same text meanwhile.
        auto parsed = std::make_shared<const ParsedFormat>(Parser(format, Parser::ForEveryCall{}).parsed());
        std::lock_guard lock(m_mutex);
        // Emptying the map doesn't touch results already handed out: callers hold them through
        // their own shared_ptr.
        if (m_formats.size() >= kFormats) m_formats.clear();
        // emplace keeps an entry that is already there, so if another thread stored the same text
        // first, its result is returned and this one is dropped.
        return m_formats.emplace(std::move(key), std::move(parsed)).first->second;
    }

private:
    static constexpr std::size_t kFormats = 256;
    static constexpr std::size_t kLongestFormat = 512;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<const ParsedFormat>> m_formats;
};

// Whether the arguments fill the format's places as parsing it with them
// would accept them; when not, the format is parsed with them for its error.
bool fits(const ParsedFormat& f, const std::vector<Value>& args) {
    if (!f.node || args.size() < f.arguments) return false;
    for (std::size_t i = 0; i < f.arguments; ++i)
        if (f.numbersOnly[i] && !args[i].isNumber() && !args[i].isNull()) return false;
    return true;
}

} // namespace

// Takes the kept tree when the arguments fit and otherwise parses afresh. `arguments` is moved
// only on the second path, as fits() and fillPlaces() still read it on the first. Exceptions
// derived from std::exception come back as a syntax error, so callers have one way of failing to
// handle.
base::Result<Predicate> Predicate::withFormat(std::string_view format, std::vector<Value> arguments) {
    try {
        if (auto parsed = ParsedFormats::shared().find(format); parsed && fits(*parsed, arguments))
            return Predicate(fillPlaces(parsed->node, arguments));
        Parser p(format, std::move(arguments));
        return p.run();
    } catch (const std::exception& e) {
        return storeError(kErrorPredicateSyntax, "Unable to parse the format string", e.what());
    }
}

} // namespace store
