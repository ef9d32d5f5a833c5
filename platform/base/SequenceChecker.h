#pragma once

#include <cstdio>
#include <cstdlib>

#include "base/DispatchQueue.h"

namespace base {

// Tells, in debug builds, that an object is used only on the sequence it
// belongs to (the main queue, or one serial queue). A check on any other
// thread ends the process with the object's name: such a call is a fault of
// the caller that would otherwise show only as a rare race. Release builds
// check nothing.
class SequenceChecker {
public:
    // Bound to `sequence`; the main queue by default.
    explicit SequenceChecker(const char* owner, DispatchQueue& sequence = DispatchQueue::main())
        : m_owner(owner), m_sequence(&sequence) {}

    bool isOnSequence() const { return m_sequence->isCurrent(); }

    void check() const {
#ifndef NDEBUG
        if (!isOnSequence()) {
            std::fprintf(stderr, "fatal: %s used off its sequence \"%s\"\n", m_owner, m_sequence->label().c_str());
            std::fflush(stderr);
            std::abort();
        }
#endif
    }

private:
    [[maybe_unused]] const char* m_owner; // read only by the debug check
    DispatchQueue* m_sequence;
};

} // namespace base
