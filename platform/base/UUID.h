#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// A 128-bit identifier; new ones are random (version 4).
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The all-zero identifier.
    UUID() = default;
    // A fresh random identifier from the system's random source.
    static UUID random();
    explicit UUID(const Bytes& bytes) : m_bytes(bytes) {}

    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", either case; none otherwise.
    static std::optional<UUID> fromString(std::string_view text);

    // Upper-case text in the 8-4-4-4-12 form.
    std::string uuidString() const;
    const Bytes& bytes() const { return m_bytes; }

    bool operator==(const UUID&) const = default;

private:
    Bytes m_bytes{};
};

} // namespace base
