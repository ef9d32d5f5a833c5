#pragma once

#include <cstdio>
#include <cstdlib>

#include "base/DispatchQueue.h"

namespace base {

// Tells that an object is used only on the sequence it belongs to (the main
// queue, or one serial queue). A check on any other thread ends the process
// with the object's name: such a call is a fault of the caller that would
// otherwise show only as a rare race. Every build checks, the tests' above
// all, unless it was configured with CORVANE_CHECKS off (a build that times
// the benchmarks), which checks nothing.
//
// A check costs a thread-local read and a compare: one at the entry of a
// public method, never in an inner loop.
class SequenceChecker {
public:
#ifdef CORVANE_CHECKS
    static constexpr bool kEnabled = true;
#else
    static constexpr bool kEnabled = false;
#endif

    // Bound to `sequence`; the main queue by default.
    explicit SequenceChecker(const char* owner, DispatchQueue& sequence = DispatchQueue::main())
        : m_owner(owner), m_sequence(&sequence) {}

    bool isOnSequence() const { return m_sequence->isCurrent(); }

    void check() const {
#ifdef CORVANE_CHECKS
        if (!isOnSequence()) {
            std::fprintf(stderr, "fatal: %s used off its sequence \"%s\"\n", m_owner, m_sequence->label().c_str());
            std::fflush(stderr);
            std::abort();
        }
#endif
    }

private:
    [[maybe_unused]] const char* m_owner; // read only by the check
    DispatchQueue* m_sequence;
};

} // namespace base
