#include "base/FreeMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace base {

void returnFreeMemoryToSystem() {
#if defined(__GLIBC__)
    // Since glibc 2.8 this releases free pages inside each arena as well,
    // not only the free top of the main one.
    ::malloc_trim(0);
#endif
}

} // namespace base
