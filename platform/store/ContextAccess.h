#pragma once

// Inside the store only: how objects, predicates and the context reach each
// other's work under the context's lock.
//
// A context's lock is not reentrant. Every public call of a context or of an
// object takes its context's lock once, at the entry, and the work below
// assumes it held: a private helper never takes it again, and code that holds
// it calls the `...Locked` forms of the accessors. No callback runs while the
// lock is held: observers are told after it is let go, and the hooks of the
// entity classes (awakeFromInsert, awakeFromFetch, prepareForDeletion,
// willSave, didSave) run unlocked too, so they may use any accessor.
//
// A child context calls its parent while holding its own lock (the order is
// always child, then parent); the parent's side of those calls takes the
// parent's lock only and runs no hook.
#include <string_view>

#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"

namespace store {

class Predicate;

class ContextAccess {
public:
    // The lock of the object's context for one public call; none for an
    // object without a context.
    static ManagedObjectContext::Entry enter(const ManagedObject* o) { return ManagedObjectContext::Entry(o->m_context.gate()); }

    static Value valueForKeyLocked(const ManagedObject& o, std::string_view key) { return o.valueForKeyLocked(key); }
    static Value valueForKeyPathLocked(const ManagedObject& o, std::string_view keyPath) {
        return o.valueForKeyPathLocked(keyPath);
    }
    static const ManagedObject* objectForIDLocked(const ManagedObject& o, const ObjectID& id) {
        return o.objectForIDLocked(id);
    }
};

// Predicate::evaluate for a caller that holds the object's context's lock.
bool evaluateLocked(const Predicate& predicate, const ManagedObject& object);

} // namespace store
