#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "base/Value.h"

namespace web {

// Builds script text from values without splicing raw text into it: every
// argument is written as a JSON literal that is also safe inside an HTML
// <script> element and in every JavaScript engine ("</" becomes "<\/",
// U+2028 and U+2029 are escaped, invalid UTF-8 becomes U+FFFD).
class ScriptCall {
public:
    // `callee(arg1, arg2, ...);` - `callee` must be a dotted path of plain
    // identifiers ("window.app.show"), anything else is an error.
    static base::Result<std::string> make(std::string_view callee, const std::vector<base::Value>& arguments);

    // One value as a literal. Dates become ISO 8601 text, bytes Base64 text,
    // non-finite numbers null.
    static std::string literal(const base::Value& value);
    static std::string stringLiteral(std::string_view text);

    static bool isIdentifierPath(std::string_view callee);
};

} // namespace web
