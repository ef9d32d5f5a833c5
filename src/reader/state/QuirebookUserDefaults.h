#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Value.h"

namespace base {
class UserDefaults;
}

namespace corvane {

// The store behind the reader's settings and saved positions, over the
// user defaults handed in. Scoped by an identifier, every key of one reader
// lives in one dictionary under "quirebook.userdefaults.identifier." and the
// identifier; without one, each key is a key of the user defaults. A store
// is made for one access and dropped.
class QuirebookUserDefaults {
public:
    static constexpr const char* kScopePrefix = "quirebook.userdefaults.identifier.";

    QuirebookUserDefaults(base::UserDefaults& defaults, std::optional<std::string> identifier);

    // False, 0 or none for a missing key or a value of another type.
    bool boolValueForKey(std::string_view key) const;
    std::int64_t integerValueForKey(std::string_view key) const;
    base::Value anyValueForKey(std::string_view key) const;

    // Scoped: adds only the keys the dictionary lacks, and saves it.
    // Unscoped: registered with the user defaults, not written.
    void registerDefaultValues(const base::ValueDictionary& defaults);
    // A null value removes the key. Every write is synchronised at once.
    void storeValueForKey(const base::Value& value, const std::string& key);

private:
    base::UserDefaults& m_defaults;
    std::optional<std::string> m_identifier;
    base::ValueDictionary m_scoped;
};

} // namespace corvane
