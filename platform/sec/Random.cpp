/*
 * Returns the requested number of random bytes or an error.
 */
#include "sec/Random.h"

#include <climits>

#include <openssl/rand.h>

namespace sec {

base::Result<base::Data> Random::bytes(std::size_t count) {
    base::Data out(count);
    if (count == 0) {
        return out;
    }
    // RAND_bytes takes an int, so larger counts are refused before the cast could change them.
    if (count > static_cast<std::size_t>(INT_MAX) || RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        return base::Error("sec.random", -1, "Random bytes unavailable",
                           "The system's random generator did not answer.");
    }
    return out;
}

} // namespace sec
