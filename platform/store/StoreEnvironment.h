#pragma once

namespace store {

class ManagedObject;
class ManagedObjectContext;

// What the program that opens a store attaches to it for its entity
// classes to reach from their hooks, which the context calls with nothing
// in hand (prepareForDeletion removing a record's files needs to know the
// folders they are in). The store knows nothing of what it is: a program
// derives its own kind and casts to it. It is handed to the coordinator
// when that is made and never changes, so objects of every context on the
// store, on any queue, may read it.
class StoreEnvironment {
public:
    virtual ~StoreEnvironment() = default;
    StoreEnvironment(const StoreEnvironment&) = delete;
    StoreEnvironment& operator=(const StoreEnvironment&) = delete;

    // The environment of the store the context works on, through its
    // parents; none for a context on no store or a store made without one.
    static const StoreEnvironment* of(const ManagedObjectContext& context);
    // The same for the object's context; none for an object without one.
    static const StoreEnvironment* of(const ManagedObject& object);

protected:
    StoreEnvironment() = default;
};

} // namespace store
