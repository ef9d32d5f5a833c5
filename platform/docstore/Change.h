#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace docstore {

// One register of the replicated state: a top-level field of a document, or
// (field empty) the document's causal length, odd while it lives and even
// once deleted. A removed field keeps a register without a value so that the
// removal travels. `value` is the field's JSON text.
struct Change {
    std::string collection;
    std::string id;
    std::string field;
    std::optional<std::string> value;
    std::uint64_t hlc = 0;
    std::string site;
    std::int64_t cl = 0;
    std::int64_t seq = 0; // position in the sender's change log

    bool isLength() const { return field.empty(); }
    bool sameRegister(const Change& o) const {
        return value == o.value && hlc == o.hlc && site == o.site && cl == o.cl;
    }
};

} // namespace docstore
