#pragma once

#include <cstddef>

#include "base/Data.h"
#include "base/Result.h"

namespace sec {

// Bytes from the system's cryptographically secure generator (keys, IVs,
// PKCE verifiers, multipart boundaries).
class Random {
public:
    static base::Result<base::Data> bytes(std::size_t count);
};

} // namespace sec
