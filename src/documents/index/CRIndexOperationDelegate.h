#pragma once

namespace corvane {

class CRIndexOperation;

// Told by the index operations when they start, finish or are cancelled;
// called on the operation's thread.
class CRIndexOperationDelegate {
public:
    virtual ~CRIndexOperationDelegate() = default;
    virtual void didStartOperation(CRIndexOperation&) {}
    virtual void didFinishOperation(CRIndexOperation&) {}
    virtual void didCancelOperation(CRIndexOperation&) {}
};

} // namespace corvane
