#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/Data.h"

namespace corvane {

// MD5 of the text's UTF-8 bytes, as 32 lower-case hexadecimal digits.
std::string md5HexString(std::string_view text);
// MD5 of all the bytes, as 32 lower-case hexadecimal digits.
std::string md5HexString(base::ByteView data);
// The 16 raw digest bytes.
base::Data md5Bytes(base::ByteView data);

// Calls `block` once per occurrence of `separator`, from the start, with the
// bytes from the end of the previous occurrence up to and including this one
// (last = false); then once more with the bytes after the last occurrence,
// possibly none (last = true). Without an occurrence, or with an empty
// separator, the block gets the whole data once with last = true. The views
// point into `data`.
void enumerateComponentsSeparatedBy(base::ByteView data, base::ByteView separator,
                                    const std::function<void(base::ByteView component, bool last)>& block);

} // namespace corvane
