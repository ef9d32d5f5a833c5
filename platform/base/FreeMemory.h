#pragma once

namespace base {

// Hands the allocator's free memory back to the system: the pages of every
// arena that hold no live allocation. The allocator keeps what a phase of
// work freed for later allocations of the same thread, and a phase that
// held much at once (a large catalogue's import, thousands of downloads on
// several threads) leaves tens of megabytes resident that the next phase,
// on other threads, does not reuse but adds to. Costs a walk of the free
// lists: call it between large phases, not in a loop.
void returnFreeMemoryToSystem();

} // namespace base
