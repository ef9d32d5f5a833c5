#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/Data.h"
#include "base/Result.h"

namespace base {

using StringsTable = std::map<std::string, std::string, std::less<>>;

// The text for `key` in the loaded strings table; the key itself when the
// table has no such key (or no table is loaded). Safe from any thread.
std::string localized(std::string_view key);

// Loads a strings file ("key" = "value"; with comments) as the table used by
// localized(). On error the previous table stays.
Result<void> setLocalizationTable(const std::filesystem::path& path);
void setLocalizationTable(StringsTable table);

// Parses the text of a strings file: UTF-8, or UTF-16 with a byte-order mark.
// Entries are "key" = "value"; or "key"; (value = key), with /* */ and //
// comments; keys and values may also be bare words. Escapes: \" \\ \n \t \r
// \' \0, octal \ooo and \Uxxxx. Later duplicates win.
Result<StringsTable> parseStringsTable(ByteView bytes);

} // namespace base
