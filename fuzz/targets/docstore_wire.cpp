// fuzz-deps: platform_docstore
// Messages from peers of the document store: every decoded message keeps
// the wire's bounds (an attachment piece lies within its total, a range ends
// before the largest offset), and encodes (in the form it came in: JSON, or
// a binary attachment piece) to a message that decodes to the same message.
// A hello's proof is whole (a 32-byte key, a 64-byte signature) or absent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "docstore/Wire.h"

namespace {

void checkBounds(const docstore::wire::Message& message) {
    using namespace docstore::wire;
    if (auto* part = std::get_if<BlobPart>(&message)) {
        if (part->offset < 0 || part->total < 0 || part->offset > part->total ||
            std::int64_t(part->data.size()) > part->total - part->offset || part->data.size() > kPieceBytes)
            __builtin_trap();
    }
    if (auto* hello = std::get_if<Hello>(&message)) {
        // A proof this build checks has its key and signature whole; one of
        // another kind carries neither.
        const bool whole = hello->key.size() == 32 && hello->signature.size() == 64;
        if (hello->proof < 0 || (hello->proof == kProofProtocol) != whole ||
            (hello->proof != kProofProtocol && (!hello->key.empty() || !hello->signature.empty())))
            __builtin_trap();
    }
    if (auto* get = std::get_if<BlobGet>(&message)) {
        if (get->offset < 0 || get->length < 0 || get->length > kMaxRangeBytes || get->length > INT64_MAX - get->offset)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = docstore::wire::decode(text);
    // The form that takes the text over decodes it the same way.
    auto owned = docstore::wire::decodeOwned(std::string(text));
    if (owned.ok() != message.ok()) __builtin_trap();
    if (message) {
        checkBounds(*message);
        const bool binary = size > 0 && data[0] == std::uint8_t(docstore::wire::kBinaryPartTag);
        auto encodeAsCame = [&](const docstore::wire::Message& m) {
            auto* p = std::get_if<docstore::wire::BlobPart>(&m);
            return binary && p ? docstore::wire::encodeBinary(*p) : docstore::wire::encode(m);
        };
        const std::string first = encodeAsCame(*message);
        auto again = docstore::wire::decode(first);
        if (!again || again->index() != message->index()) __builtin_trap();
        checkBounds(*again);
        // What was decoded once encodes the same way every time after.
        if (encodeAsCame(*again) != first) __builtin_trap();
        if (encodeAsCame(*owned) != first) __builtin_trap();
        if (auto* p = std::get_if<docstore::wire::BlobPart>(&*owned); binary && p) {
            docstore::wire::BlobPart moved = *p;
            if (docstore::wire::encodeBinary(std::move(moved)) != first) __builtin_trap();
        }
    }
    return 0;
}
