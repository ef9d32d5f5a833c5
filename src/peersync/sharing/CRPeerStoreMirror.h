#pragma once

namespace corvane {

// One collection's mirror between the local records and the peer store. The
// store manager makes the mirrors once per store and drives them; every
// member runs on the main queue.
class CRPeerStoreMirror {
public:
    virtual ~CRPeerStoreMirror() = default;
    // Sets the collection up (again after a restart of synchronisation): the
    // mirror's subscription and observer replace the ones it held.
    virtual void setUpCollection() = 0;
    // Compares the local records with the collection again.
    virtual void reloadCollection() = 0;
    // Ends the subscription, the observer and every fetch; the mirror is
    // dropped after.
    virtual void stopObserving() = 0;
    // Every peer went: a hand-over waiting for one ends.
    virtual void connectionLost() {}
};

} // namespace corvane
