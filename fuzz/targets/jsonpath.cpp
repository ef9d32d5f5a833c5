// fuzz-deps: nlohmann_json::nlohmann_json
// A JSONPath expression (the first line) evaluated over a JSON document (the
// rest of the input). Neither may crash, overflow the stack or run away with
// memory, whatever the nesting.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/services/JSONPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    std::string_view expression = input.substr(0, newline);
    std::string_view document = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    auto path = corvane::JSONPath::compile(expression);
    if (!path) {
        return 0;
    }
    (void)path->isDefinite();
    nlohmann::json root = nlohmann::json::parse(document, nullptr, false);
    if (root.is_discarded()) {
        root = nlohmann::json::object();
    }
    auto values = path->read(root);
    (void)values;
    return 0;
}
