#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Data.h"

namespace sec {

// Two lower-case hexadecimal digits per byte, in byte order, no separators.
std::string hexString(base::ByteView bytes);

// The bytes of a hexadecimal text (either case); none for an odd length or
// a character that is not a hexadecimal digit.
std::optional<base::Data> dataFromHexString(std::string_view hex);

} // namespace sec
