/*
 * Carries one sort key as a value fixed at construction; the store engine compiles a list of them
 * into ORDER BY, with row number breaking the ties left.
 */
#pragma once

#include <string>

namespace store {

// Orders fetch results by a key path (through to-one relationships).
class SortDescriptor {
public:
    enum class Comparison { Plain, CaseInsensitive, Localized };

    // Not explicit, so a std::string alone converts to an ascending, Plain descriptor.
    SortDescriptor(std::string keyPath, bool ascending = true, Comparison comparison = Comparison::Plain)
        : m_key(std::move(keyPath)), m_ascending(ascending), m_comparison(comparison) {}

    const std::string& key() const { return m_key; }
    bool ascending() const { return m_ascending; }
    Comparison comparison() const { return m_comparison; }

private:
    std::string m_key;
    bool m_ascending;
    Comparison m_comparison;
};

} // namespace store
