#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/Locale.h"

// Text helpers for UTF-8 strings: UTF-16 offsets (the unit in which script
// engines and ranges count), normalisation, folding and comparisons. Invalid
// UTF-8 sequences count as one U+FFFD each, as ICU reads them.
namespace base {

std::u16string utf16FromUTF8(std::string_view text);
std::string utf8FromUTF16(std::u16string_view text);
std::size_t utf16Length(std::string_view text);
// The UTF-16 offset of a byte offset; none inside a sequence or past the end.
std::optional<std::size_t> utf16OffsetFromUTF8(std::string_view text, std::size_t byteOffset);
// The byte offset of a UTF-16 offset; none inside a surrogate pair or past the end.
std::optional<std::size_t> utf8OffsetFromUTF16(std::string_view text, std::size_t utf16Offset);

std::string normalizedNFC(std::string_view text);
// The text with case folded and/or combining marks removed ("Ä" -> "a"), in NFC.
std::string foldedString(std::string_view text, bool caseInsensitive, bool diacriticInsensitive);
// -1, 0 or 1 after folding both texts as above; code point order otherwise.
int compareStrings(std::string_view a, std::string_view b, bool caseInsensitive = false,
                   bool diacriticInsensitive = false);
// -1, 0 or 1 by the locale's collation (what users expect of sorted lists).
int localizedCompare(std::string_view a, std::string_view b, const Locale& locale = Locale::current());
// As a file browser sorts: collation order with digit runs compared by value
// ("file2" before "file10"), case differences deciding only last.
int naturalCompare(std::string_view a, std::string_view b, const Locale& locale = Locale::current());

} // namespace base
