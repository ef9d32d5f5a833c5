// fuzz-deps: platform_docstore
// Statement texts and JSON documents: collection names in statements can come
// from documents peers write, and documents come from peers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "docstore/Statement.h"
#include "docstore/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto s = docstore::parseStatement(text);
    if (s) {
        for (const auto& c : s->where)
            if (c.args.empty()) __builtin_trap();
        if (s->kind == docstore::Statement::Kind::Insert && s->documentArg.empty()) __builtin_trap();
    }
    auto v = docstore::Value::fromJson(text);
    if (v) {
        auto again = docstore::Value::fromJson(v->toJson());
        if (!again) __builtin_trap();
    }
    return 0;
}
