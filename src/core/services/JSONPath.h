#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/Result.h"

namespace corvane {

// A compiled JSONPath expression over nlohmann-json values. Supports the root
// "$", member access ".name" and "['name']", indices "[0]" and "[-1]",
// unions "[0,2]" and "['a','b']", slices "[start:end:step]", wildcards "*",
// recursive descent "..", and filters "[?(...)]" with "@" and "$" paths,
// literals, == != < <= > >=, existence, "!", "&&", "||" and parentheses.
// Anything else is a compile error, never a guess. Nesting, documents'
// depth and the work of one evaluation are bounded; past a bound the answer
// is an error.
class JSONPath {
public:
    static constexpr const char* kErrorDomain = "corvane.jsonpath";
    // kTooLarge: the document is nested too deeply, or the evaluation would
    // visit or select more nodes than one evaluation may.
    enum Code : long { kSyntaxError = 1, kNoResult = 2, kTooLarge = 3 };

    static base::Result<JSONPath> compile(std::string_view expression);

    // A definite path names at most one node (no wildcard, slice, union,
    // filter or recursive descent).
    bool isDefinite() const;
    const std::string& expression() const;

    // Every node the path selects, in document order. A definite path whose
    // node is missing is an error (kNoResult); an indefinite one answers an
    // empty list.
    base::Result<std::vector<nlohmann::json>> evaluate(const nlohmann::json& root) const;
    // The single value for a definite path, the list of matches otherwise.
    base::Result<nlohmann::json> read(const nlohmann::json& root) const;

    struct Program;

private:
    explicit JSONPath(std::shared_ptr<const Program> program);
    std::shared_ptr<const Program> m_program;
};

} // namespace corvane
