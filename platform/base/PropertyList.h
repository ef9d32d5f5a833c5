#pragma once

#include <filesystem>

#include "base/Data.h"
#include "base/Result.h"
#include "base/Value.h"

namespace base {

enum class PropertyListFormat { Xml, Binary };

// Codes of property-list errors (domain kCocoaErrorDomain).
inline constexpr long kPropertyListReadCorruptError = 3840;
inline constexpr long kPropertyListWriteInvalidError = 3852;

// Reading and writing property-list files (XML and binary). Input from
// anywhere is checked before it is parsed: broken, truncated, cyclic,
// too deeply nested or exploding input gives an Error, never a crash.
class PropertyList {
public:
    using Path = std::filesystem::path;

    // The format is detected from the content.
    static Result<Value> read(ByteView data, PropertyListFormat* format = nullptr);
    static Result<Value> readFile(const Path& path, PropertyListFormat* format = nullptr);
    // As read(), but a root that is no dictionary is an error.
    static Result<ValueDictionary> readDictionary(ByteView data);
    static Result<ValueDictionary> readDictionaryFile(const Path& path);

    // Fails for values a property list cannot hold: none (null) anywhere,
    // text with NUL or invalid UTF-8, dates beyond the format's range.
    static Result<Data> write(const Value& value, PropertyListFormat format = PropertyListFormat::Binary);
    // Atomic: readers see the old or the new file, never a torn one.
    static Result<void> writeFile(const Value& value, const Path& path,
                                  PropertyListFormat format = PropertyListFormat::Binary);

    // Deeper nesting than this is refused on reading and writing.
    static constexpr int kMaxDepth = 256;
    // A binary list may share objects; expanded past this many nodes it is refused.
    static constexpr std::uint64_t kMaxNodes = 1'000'000;
};

} // namespace base
