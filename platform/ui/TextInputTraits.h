#pragma once

#include <cstddef>

namespace ui {

enum class KeyboardType { Default, ASCIICapable, NumbersAndPunctuation, URL, NumberPad, PhonePad, EmailAddress, DecimalPad, WebSearch };
enum class ReturnKeyType { Default, Go, Next, Done, Search, Send, Join, Continue };
enum class AutocapitalizationType { None, Words, Sentences, AllCharacters };
enum class TextContentType { None, Username, Password, NewPassword, OneTimeCode, URL, EmailAddress };

// A range of text in bytes of its UTF-8 form.
struct TextRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

} // namespace ui
