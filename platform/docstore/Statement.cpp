/*
 * Turns the text of a statement into a Statement, or into an error naming what was expected. The
 * text is cut into tokens first; the parser then walks them once from left to right, and its
 * helpers step over a token only when it matches. Conditions and assignments take their values as
 * named arguments, never as literals, so the result holds argument names for the caller to fill
 * in. Neither the collection nor the values are looked at here.
 */
#include "docstore/Statement.h"

#include <cctype>

#include "base/AsciiCase.h"
#include "docstore/Errors.h"

namespace docstore {

namespace {

// The text of an Arg is the name without its colon; End has no text.
struct Token {
    enum class Type { Word, Arg, Punct, End };
    Type type = Type::End;
    std::string text;
};

// Written out as ASCII ranges, so the answer does not depend on the locale, and bytes of other
// scripts are refused.
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Spaces are needed only between words: "WHERE n<:max" gives the words WHERE and n, the
// punctuation <, the argument max, and End.
base::Result<std::vector<Token>> tokenize(std::string_view text) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        if (isNameChar(c)) {
            std::size_t start = i;
            while (i < text.size() && isNameChar(text[i])) ++i;
            out.push_back({Token::Type::Word, std::string(text.substr(start, i - start))});
            continue;
        }
        if (c == ':') {
            // The start lies after the colon, so a colon followed by a space has an empty name and
            // is refused.
            std::size_t start = ++i;
            while (i < text.size() && isNameChar(text[i])) ++i;
            if (i == start || i - start > kMaxNameLength)
                return makeError(ErrorCode::BadStatement, "bad argument name");
            out.push_back({Token::Type::Arg, std::string(text.substr(start, i - start))});
            continue;
        }
        if (c == '*' || c == '(' || c == ')' || c == ',' || c == '=' || c == '<') {
            out.push_back({Token::Type::Punct, std::string(1, c)});
            ++i;
            continue;
        }
        // Quotes, dots and semicolons end up here, so a string literal or a closing semicolon
        // makes the statement fail.
        return makeError(ErrorCode::BadStatement, "unexpected character in statement");
    }
    // The parser looks at its current token without a bounds check. That holds because this last
    // token is always there and no helper steps over it.
    out.push_back({Token::Type::End, {}});
    return out;
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : m_t(std::move(tokens)) {}

    // Keywords are known by their place and are not reserved: "SELECT * FROM order ORDER BY n"
    // reads the first order as the collection.
    base::Result<Statement> parse() {
        Statement s;
        if (keyword("SELECT")) {
            s.kind = Statement::Kind::Select;
            // The first branch is empty because punct has already stepped over the star. _id is a
            // field name and must match in case, unlike the keywords, so _ID is refused.
            if (punct("*")) {
            } else if (peekWord("_id")) {
                ++m_i;
                s.idOnly = true;
            } else {
                return fail("expected * or _id after SELECT");
            }
            if (!keyword("FROM")) return fail("expected FROM");
            if (auto r = collection(s); !r) return r.error();
            if (keyword("WHERE"))
                if (auto r = conditions(s); !r) return r.error();
            if (keyword("ORDER")) {
                if (!keyword("BY")) return fail("expected BY");
                auto f = name("field");
                if (!f) return f.error();
                s.orderBy = *f;
                // ASC changes nothing, but it has to be stepped over or the check for trailing
                // text would refuse it.
                if (keyword("DESC")) s.ascending = false;
                else (void)keyword("ASC");
            }
        } else if (keyword("INSERT")) {
            s.kind = Statement::Kind::Insert;
            if (!keyword("INTO")) return fail("expected INTO");
            if (auto r = collection(s); !r) return r.error();
            if (!keyword("DOCUMENTS") || !punct("(")) return fail("expected DOCUMENTS (");
            if (m_t[m_i].type != Token::Type::Arg) return fail("expected a named argument for the document");
            s.documentArg = m_t[m_i++].text;
            if (!punct(")")) return fail("expected )");
            // The clause is required, and no other way to handle a conflict is accepted.
            if (!keyword("ON") || !keyword("ID") || !keyword("CONFLICT") || !keyword("DO") || !keyword("MERGE"))
                return fail("expected ON ID CONFLICT DO MERGE");
        } else if (keyword("UPDATE")) {
            s.kind = Statement::Kind::Update;
            if (auto r = collection(s); !r) return r.error();
            if (!keyword("SET")) return fail("expected SET");
            // "SET a = :x, b = :y" gives the pairs (a, x) and (b, y), in the order written.
            do {
                auto f = name("field");
                if (!f) return f.error();
                if (*f == "_id") return fail("_id cannot be set");
                if (!punct("=")) return fail("expected =");
                if (m_t[m_i].type != Token::Type::Arg) return fail("expected a named argument");
                s.assignments.push_back({*f, m_t[m_i++].text});
                // Tested after adding, so exactly kMaxAssignments pass and one more fails.
                if (s.assignments.size() > kMaxAssignments) return fail("too many assignments");
            } while (punct(","));
            // UPDATE and DELETE must have a WHERE; EVICT may go without, which leaves the
            // conditions empty.
            if (!keyword("WHERE")) return fail("expected WHERE");
            if (auto r = conditions(s); !r) return r.error();
        } else if (keyword("DELETE")) {
            s.kind = Statement::Kind::Delete;
            if (!keyword("FROM")) return fail("expected FROM");
            if (auto r = collection(s); !r) return r.error();
            if (!keyword("WHERE")) return fail("expected WHERE");
            if (auto r = conditions(s); !r) return r.error();
        } else if (keyword("EVICT")) {
            s.kind = Statement::Kind::Evict;
            if (!keyword("FROM")) return fail("expected FROM");
            if (auto r = collection(s); !r) return r.error();
            if (keyword("WHERE"))
                if (auto r = conditions(s); !r) return r.error();
        } else if (keyword("ALTER")) {
            // This one setting is accepted and becomes a statement that does nothing; any other
            // ALTER is an error.
            if (!keyword("SYSTEM") || !keyword("SET") || !keyword("STRICT_MODE") || !punct("=") || !keyword("false"))
                return fail("unknown system statement");
            s.kind = Statement::Kind::NoOp;
        } else {
            return fail("unknown statement");
        }
        // Without this check "DELETE FROM c WHERE a = :x OR b = :y" would run with only its first
        // condition.
        if (m_t[m_i].type != Token::Type::End) return fail("unexpected text after the statement");
        return s;
    }

private:
    base::Error fail(const std::string& why) const { return makeError(ErrorCode::BadStatement, why); }

    bool peekWord(std::string_view w) const { return m_t[m_i].type == Token::Type::Word && m_t[m_i].text == w; }
    // A failed match leaves the position alone, so the caller can try the next alternative. The
    // chains of && and || in parse() rely on being evaluated from left to right.
    bool keyword(std::string_view w) {
        if (m_t[m_i].type == Token::Type::Word && base::asciiEqualsIgnoringCase(m_t[m_i].text, w)) {
            ++m_i;
            return true;
        }
        return false;
    }
    bool punct(std::string_view p) {
        if (m_t[m_i].type == Token::Type::Punct && m_t[m_i].text == p) {
            ++m_i;
            return true;
        }
        return false;
    }
    base::Result<std::string> name(const char* what) {
        if (m_t[m_i].type != Token::Type::Word || !isValidName(m_t[m_i].text))
            return fail(std::string("expected a ") + what + " name");
        return m_t[m_i++].text;
    }
    // Kept apart from name() because a bad collection has an error code of its own.
    base::Result<void> collection(Statement& s) {
        if (m_t[m_i].type != Token::Type::Word || !isValidName(m_t[m_i].text))
            return makeError(ErrorCode::BadCollection, "bad collection name");
        s.collection = m_t[m_i++].text;
        return {};
    }
    // Reads one or more conditions joined by AND: "a = :x AND b IN (:y, :z)" gives two, with the
    // arguments {x} and {y, z}. An empty IN list is refused, since an argument must follow the
    // parenthesis.
    base::Result<void> conditions(Statement& s) {
        do {
            auto f = name("field");
            if (!f) return f.error();
            Statement::Condition c;
            c.field = *f;
            if (punct("=")) c.op = Statement::Condition::Op::Equal;
            else if (punct("<")) c.op = Statement::Condition::Op::Less;
            else if (keyword("IN")) c.op = Statement::Condition::Op::In;
            else return fail("expected =, < or IN");
            if (c.op == Statement::Condition::Op::In) {
                if (!punct("(")) return fail("expected (");
                do {
                    if (m_t[m_i].type != Token::Type::Arg) return fail("expected a named argument");
                    c.args.push_back(m_t[m_i++].text);
                    if (c.args.size() > kMaxInArguments) return fail("too many IN arguments");
                } while (punct(","));
                if (!punct(")")) return fail("expected )");
            } else {
                if (m_t[m_i].type != Token::Type::Arg) return fail("expected a named argument");
                c.args.push_back(m_t[m_i++].text);
            }
            s.where.push_back(std::move(c));
            if (s.where.size() > kMaxConditions) return fail("too many conditions");
        } while (keyword("AND"));
        return {};
    }

    std::vector<Token> m_t;
    // Index of the next token to read; it only moves forward.
    std::size_t m_i = 0;
};

} // namespace

// Checks the length and the characters only, so a name may start with a digit or look like a
// keyword.
bool isValidName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (char c : name)
        if (!isNameChar(c)) return false;
    return true;
}

base::Result<Statement> parseStatement(std::string_view text) {
    // Checked before the text is cut up, which bounds the number of tokens as well.
    if (text.size() > kMaxStatementBytes) return makeError(ErrorCode::BadStatement, "statement too long");
    auto tokens = tokenize(text);
    if (!tokens) return tokens.error();
    // A parser serves one statement, as its position is never set back.
    return Parser(std::move(*tokens)).parse();
}

} // namespace docstore
