/*
 * Builds, evaluates and prints predicate trees. Both evaluate overloads run the same Evaluator and
 * differ in the getter they give it: one reads managed objects through their context, the other
 * looks keys up in a plain map. Inside the Evaluator, predicate handles the logic, comparison the
 * modifiers and compareOne a single pair of values, while expression and walk produce the
 * operands. Trees are shared between predicates, so substitution and the rewriting of record keys
 * work on copies.
 */
#include "store/Predicate.h"

#include <algorithm>
#include <functional>

#include "store/ContextAccess.h"
#include "store/ManagedObject.h"
#include "store/PredicateNode.h"

namespace store {
namespace {

using Getter = std::function<Value(const Value& subject, const std::string& key)>;

// Walks a tree against one subject. Both self and get must be set before predicate is called.
struct Evaluator {
    Value self;
    // Reads one key of one subject, the single point where evaluation touches the data; both
    // getters here answer null for what they cannot find.
    Getter get;

    // Reduces a flat list to one value. An empty list gives 0 for @count and @sum and null for the
    // rest. For 2 and 4, @sum gives 6 and the closing mean gives 3.
    Value aggregate(const std::string& op, const Value::Array& items) const {
        if (op == "@count") return Value(std::int64_t(items.size()));
        if (items.empty()) return op == "@sum" ? Value(0) : Value();
        if (op == "@min" || op == "@max") {
            // Null stands for "nothing found yet", so null items are skipped and a list of nothing
            // but nulls yields null.
            Value best;
            for (auto& v : items) {
                if (v.isNull()) continue;
                if (best.isNull() || (op == "@min" ? Value::compare(v, best) < 0 : Value::compare(v, best) > 0)) best = v;
            }
            return best;
        }
        double sum = 0;
        for (auto& v : items) sum += v.asDouble();
        return op == "@sum" ? Value(sum) : Value(sum / double(items.size()));
    }

    Value walk(Value current, const std::vector<std::string>& path, std::size_t from) const {
        for (std::size_t i = from; i < path.size(); ++i) {
            const std::string& comp = path[i];
            if (comp[0] == '@') {
                Value::Array items;
                if (current.kind() == Value::Kind::Array) {
                    for (auto& item : current.asArray()) items.push_back(walk(item, path, i + 1));
                } else if (!current.isNull()) {
                    // A single value is treated as a list of one. Null adds nothing, so @count on
                    // it gives 0.
                    items.push_back(walk(current, path, i + 1));
                }
                // Values gathered through nested to-manys are flattened before aggregating.
                Value::Array flat;
                for (auto& v : items) {
                    if (v.kind() == Value::Kind::Array) for (auto& x : v.asArray()) flat.push_back(x);
                    else flat.push_back(v);
                }
                // A closing @count counts the elements of the array itself, before flattening:
                // [[1, 2], [3]] gives 2, not 3.
                if (comp == "@count" && current.kind() == Value::Kind::Array && i + 1 == path.size())
                    return Value(std::int64_t(current.asArray().size()));
                return aggregate(comp, flat);
            }
            // A key applied to a list is read from each element and joined into one list: two
            // subjects holding 3 and 2 values give 5, not two nested lists.
            if (current.kind() == Value::Kind::Array) {
                Value::Array mapped;
                for (auto& item : current.asArray()) {
                    Value v = get(item, comp);
                    if (v.kind() == Value::Kind::Array) for (auto& x : v.asArray()) mapped.push_back(x);
                    else mapped.push_back(v);
                }
                current = Value(std::move(mapped));
            } else if (current.isNull()) {
                // A null before a plain key ends the walk with null, so an aggregate later in the
                // path is not reached.
                return Value();
            } else {
                current = get(current, comp);
            }
        }
        return current;
    }

    Value expression(const ExpressionNode& e) const {
        switch (e.kind) {
        case ExpressionNode::Kind::Constant: return e.constant;
        case ExpressionNode::Kind::Self: return self;
        case ExpressionNode::Kind::KeyPath: return walk(self, e.path, 0);
        // A variable that was not substituted reads as null.
        case ExpressionNode::Kind::Variable: return Value();
        case ExpressionNode::Kind::Aggregate: {
            Value::Array items;
            for (auto& item : e.items) items.push_back(expression(item));
            return Value(std::move(items));
        }
        }
        return Value();
    }

    // Compares one pair of values. Options count only when both sides are text; other pairs
    // compare as if none were given.
    static bool compareOne(Operator op, int options, const Value& l, const Value& r) {
        auto isText = [](const Value& v) { return v.kind() == Value::Kind::String; };
        switch (op) {
        case Operator::Equal:
            if (options && isText(l) && isText(r)) return text::stringOperation(op, options, l.asString(), r.asString());
            return l == r;
        // The exact opposite of Equal under the same options, so one of the two holds for any
        // pair.
        case Operator::NotEqual: return !compareOne(Operator::Equal, options, l, r);
        case Operator::Less: case Operator::LessOrEqual: case Operator::Greater: case Operator::GreaterOrEqual: {
            // Null has no order here: even <= between two nulls is false. Values of different
            // families are not ordered either.
            if (l.isNull() || r.isNull()) return false;
            if (familyOf(l) != familyOf(r)) return false;
            // Both texts are folded first and then compared without options, so the order follows
            // the folded forms.
            int c = (options && isText(l) && isText(r)) ? text::compareText(text::fold(l.asString(), options), text::fold(r.asString(), options), 0)
                                                        : Value::compare(l, r);
            if (op == Operator::Less) return c < 0;
            if (op == Operator::LessOrEqual) return c <= 0;
            if (op == Operator::Greater) return c > 0;
            return c >= 0;
        }
        case Operator::In:
            if (r.kind() == Value::Kind::Array) {
                // Membership uses Equal with the same options, so a case-insensitive IN matches
                // elements without regard to case.
                for (auto& item : r.asArray())
                    if (compareOne(Operator::Equal, options, l, item)) return true;
                return false;
            }
            if (isText(l) && isText(r)) return text::stringOperation(Operator::In, options, l.asString(), r.asString());
            return false;
        default:
            // The remaining operators work on text alone; null or a number on either side makes
            // them false.
            if (!isText(l) || !isText(r)) return false;
            return text::stringOperation(op, options, l.asString(), r.asString());
        }
    }

    bool comparison(const PredicateNode& n) const {
        Value l = expression(n.lhs);
        Value r = expression(n.rhs);
        Modifier m = n.modifier;
        // Only a key path changes to Any. A literal list on the left stays Direct and is compared
        // as a whole.
        if (m == Modifier::Direct && l.kind() == Value::Kind::Array && n.lhs.kind == ExpressionNode::Kind::KeyPath)
            m = Modifier::Any; // a to-many on the left compares element by element
        if (m == Modifier::Direct) return compareOne(n.op, n.options, l, r);
        const Value::Array& items = l.asArray();
        Value::Array single;
        // With a modifier, a single value counts as a list of one and null as an empty list.
        if (l.kind() != Value::Kind::Array && !l.isNull()) single.push_back(l);
        const Value::Array& list = l.kind() == Value::Kind::Array ? items : single;
        // Counting hits serves all three modifiers. For [3, 5] > 4 there is one hit of two: Any
        // holds, None and All do not. An empty list gives zero hits, so Any is false while None
        // and All are true.
        std::size_t hits = 0;
        for (auto& item : list)
            if (compareOne(n.op, n.options, item, r)) ++hits;
        if (m == Modifier::Any) return hits > 0;
        if (m == Modifier::None) return hits == 0;
        return hits == list.size();
    }

    bool predicate(const PredicateNode& n) const {
        switch (n.kind) {
        case PredicateNode::Kind::True: return true;
        case PredicateNode::Kind::False: return false;
        // Stops at the first false child, so the order of the children decides what gets read.
        // Without children And is true and, below, Or is false.
        case PredicateNode::Kind::And:
            for (auto& c : n.children) if (!predicate(*c)) return false;
            return true;
        case PredicateNode::Kind::Or:
            for (auto& c : n.children) if (predicate(*c)) return true;
            return false;
        case PredicateNode::Kind::Not: return !predicate(*n.children.at(0));
        case PredicateNode::Kind::Comparison: return comparison(n);
        }
        return false;
    }
};

// Returns a node that can still be changed; callers fill in its children before handing it to a
// Predicate, which keeps it as const.
std::shared_ptr<PredicateNode> makeNode(PredicateNode::Kind k) {
    auto n = std::make_shared<PredicateNode>();
    n->kind = k;
    return n;
}

// Changes the expression in place, so it must be given a copy. It also descends into the items of
// a literal list; names missing from vars stay variables and can be filled in by a later call.
void substitute(ExpressionNode& e, const std::map<std::string, Value>& vars) {
    if (e.kind == ExpressionNode::Kind::Variable) {
        auto it = vars.find(e.variable);
        if (it != vars.end()) {
            e.kind = ExpressionNode::Kind::Constant;
            e.constant = it->second;
        }
    }
    for (auto& item : e.items) substitute(item, vars);
}

std::shared_ptr<const PredicateNode> substitute(const std::shared_ptr<const PredicateNode>& n,
                                                const std::map<std::string, Value>& vars) {
    // This copy still points to the original's children. The loop replaces each with a substituted
    // copy, which leaves the original tree as it was.
    auto copy = std::make_shared<PredicateNode>(*n);
    for (auto& c : copy->children) c = substitute(c, vars);
    substitute(copy->lhs, vars);
    substitute(copy->rhs, vars);
    return copy;
}

std::string describe(const ExpressionNode& e) {
    switch (e.kind) {
    case ExpressionNode::Kind::Constant: return e.constant.description();
    case ExpressionNode::Kind::Self: return "SELF";
    case ExpressionNode::Kind::Variable: return "$" + e.variable;
    case ExpressionNode::Kind::KeyPath: {
        std::string s;
        for (auto& c : e.path) s += (s.empty() ? "" : ".") + c;
        return s;
    }
    case ExpressionNode::Kind::Aggregate: {
        std::string s = "{";
        // The opening brace is already in s, so a size above 1 means that an item has been
        // written.
        for (auto& i : e.items) s += (s.size() > 1 ? ", " : "") + describe(i);
        return s + "}";
    }
    }
    return {};
}

std::string describe(const PredicateNode& n) {
    // Indexed by the numeric value of the operator, so the order must follow the Operator enum; a
    // new operator needs its name at the matching place.
    static const char* ops[] = {"==", "!=", "<", "<=", ">", ">=", "IN", "BEGINSWITH", "ENDSWITH", "CONTAINS", "LIKE", "MATCHES"};
    switch (n.kind) {
    case PredicateNode::Kind::True: return "TRUEPREDICATE";
    case PredicateNode::Kind::False: return "FALSEPREDICATE";
    case PredicateNode::Kind::Not: return "NOT " + describe(*n.children.at(0));
    case PredicateNode::Kind::And:
    case PredicateNode::Kind::Or: {
        // The parentheses keep the grouping readable when And and Or are nested, as in (a OR (b
        // AND c)).
        std::string s = "(";
        for (std::size_t i = 0; i < n.children.size(); ++i)
            s += (i ? (n.kind == PredicateNode::Kind::And ? " AND " : " OR ") : "") + describe(*n.children[i]);
        return s + ")";
    }
    case PredicateNode::Kind::Comparison: {
        std::string mod = n.modifier == Modifier::Any ? "ANY " : n.modifier == Modifier::All ? "ALL " : n.modifier == Modifier::None ? "NONE " : "";
        std::string opt;
        // With both flags set, CONTAINS is printed as CONTAINS[cd].
        if (n.options) opt = std::string("[") + (n.options & kCaseInsensitive ? "c" : "") + (n.options & kDiacriticInsensitive ? "d" : "") + "]";
        return mod + describe(n.lhs) + " " + ops[int(n.op)] + opt + " " + describe(n.rhs);
    }
    }
    return {};
}

} // namespace

Predicate::Predicate() : m_node(makeNode(PredicateNode::Kind::True)) {}

Predicate Predicate::truePredicate() { return Predicate(); }
Predicate Predicate::falsePredicate() { return Predicate(makeNode(PredicateNode::Kind::False)); }

// The parts' nodes are shared, not copied, which works because nodes are not modified once a
// Predicate holds them. An empty list gives a predicate that is true.
Predicate Predicate::andPredicate(const std::vector<Predicate>& parts) {
    auto n = makeNode(PredicateNode::Kind::And);
    for (auto& p : parts) n->children.push_back(p.m_node);
    return Predicate(n);
}

// Shares nodes in the same way, but an empty list gives a predicate that is false.
Predicate Predicate::orPredicate(const std::vector<Predicate>& parts) {
    auto n = makeNode(PredicateNode::Kind::Or);
    for (auto& p : parts) n->children.push_back(p.m_node);
    return Predicate(n);
}

Predicate Predicate::notPredicate(const Predicate& part) {
    auto n = makeNode(PredicateNode::Kind::Not);
    n->children.push_back(part.m_node);
    return Predicate(n);
}

// Leaves this predicate and its variables untouched, so one template can be filled in repeatedly
// with different values.
Predicate Predicate::withSubstitutionVariables(const std::map<std::string, Value>& variables) const {
    return Predicate(substitute(m_node, variables));
}

bool Predicate::evaluate(const ManagedObject& object) const {
    // Held until the evaluation returns, since evaluateLocked reads through accessors that expect
    // the context to be entered already.
    auto lock = ContextAccess::enter(&object);
    return evaluateLocked(*this, object);
}

// For callers that have already entered the object's context; it does not enter it itself.
bool evaluateLocked(const Predicate& predicate, const ManagedObject& object) {
    Evaluator ev;
    // Subjects travel as object IDs, not objects. The getter turns each ID back into an object
    // through the root's context, so relationships are followed one key at a time.
    ev.self = Value(object.objectID());
    const ManagedObject* root = &object;
    ev.get = [root](const Value& subject, const std::string& key) -> Value {
        const ManagedObject* target = ContextAccess::objectForIDLocked(*root, subject.asObjectID());
        // An ID without an object reads as null, which ends the path instead of failing the
        // evaluation.
        return target ? ContextAccess::valueForKeyLocked(*target, key) : Value();
    };
    return ev.predicate(*predicate.node());
}

bool Predicate::evaluate(const std::map<std::string, Value>& record) const {
    Evaluator ev;
    // Never destroyed: store work runs on pool threads that outlive the statics.
    static const Value& kRecordSelf = *new Value(std::string("\x01record"));
    // A record has no object ID, so a marker string stands for it. The getter answers for that
    // marker alone: a further key on a value taken from the record gives null.
    ev.self = kRecordSelf;
    ev.get = [&record](const Value& subject, const std::string& key) -> Value {
        if (subject.kind() != Value::Kind::String || subject.asString() != "\x01record") return Value();
        auto it = record.find(key);
        return it == record.end() ? Value() : it->second;
    };
    // Dotted keys of a record ("lastVersion.fileHash") are looked up whole.
    struct Flatten {
        static void run(PredicateNode& n) {
            for (auto& c : n.children) {
                // Children are still shared with the predicate's own tree, so each is copied
                // before run changes it. The node passed in must already be a copy.
                auto copy = std::make_shared<PredicateNode>(*c);
                run(*copy);
                c = copy;
            }
            for (auto* e : {&n.lhs, &n.rhs})
                if (e->kind == ExpressionNode::Kind::KeyPath && e->path.size() > 1 && e->path.back()[0] != '@') {
                    // The path {lastVersion, fileHash} becomes the single key
                    // "lastVersion.fileHash". A path ending in an aggregate, such as tags.@count,
                    // stays split so that walk can still apply it.
                    std::string joined;
                    for (auto& p : e->path) joined += (joined.empty() ? "" : ".") + p;
                    e->path = {joined};
                }
        }
    };
    // Evaluation is const and the tree may belong to other predicates too, so the keys are joined
    // in a copy made for this call.
    auto copy = std::make_shared<PredicateNode>(*m_node);
    Flatten::run(*copy);
    return ev.predicate(*copy);
}

std::string Predicate::description() const { return describe(*m_node); }

} // namespace store
