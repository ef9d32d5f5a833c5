#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Data.h"

namespace base {

// Base64 of RFC 4648 (standard alphabet, "=" padding).
class Base64 {
public:
    enum class LineBreaks { None, Every64ColumnsCRLF };

    static std::string encode(ByteView bytes, LineBreaks lineBreaks = LineBreaks::None);
    static std::string encode(std::string_view text, LineBreaks lineBreaks = LineBreaks::None) {
        return encode(byteView(text), lineBreaks);
    }
    // Only canonical text: length a multiple of four, the standard alphabet,
    // at most two "=" and only at the end. Anything else is none.
    static std::optional<Data> decode(std::string_view text);
    // Also accepts white space and line breaks anywhere and missing padding;
    // other characters outside the alphabet still give none.
    static std::optional<Data> decodeLenient(std::string_view text);
};

} // namespace base
