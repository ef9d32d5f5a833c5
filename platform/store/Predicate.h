#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "store/Value.h"

namespace store {

class ManagedObject;
struct PredicateNode;

// A filter over objects, given as format text with arguments as the callers
// write them ("state == %@ && packageHash == %@", "mergedFromBriefings.@count == 0",
// "serverPath ==[c] %@", "NOT (SELF IN %@)"). Parsed once into a tree; the
// arguments stay values in that tree and are bound, never pasted into SQL.
// Immutable and cheap to copy; may be shared between threads.
class Predicate {
public:
    // The predicate that is always true.
    Predicate();

    static base::Result<Predicate> withFormat(std::string_view format, std::vector<Value> arguments = {});
    static Predicate truePredicate();
    static Predicate falsePredicate();
    // An empty AND is true, an empty OR false.
    static Predicate andPredicate(const std::vector<Predicate>& parts);
    static Predicate orPredicate(const std::vector<Predicate>& parts);
    static Predicate notPredicate(const Predicate& part);

    // Replaces `$NAME` variables; a variable left unset reads as none.
    Predicate withSubstitutionVariables(const std::map<std::string, Value>& variables) const;

    // In-memory evaluation against an object (through its context for key paths).
    bool evaluate(const ManagedObject& object) const;
    // Evaluation against a plain record (dictionary results, tests).
    bool evaluate(const std::map<std::string, Value>& record) const;

    // A readable form of the parsed tree, with arguments shown in place.
    std::string description() const;

    const std::shared_ptr<const PredicateNode>& node() const { return m_node; }
    explicit Predicate(std::shared_ptr<const PredicateNode> node) : m_node(std::move(node)) {}

private:
    std::shared_ptr<const PredicateNode> m_node;
};

} // namespace store
