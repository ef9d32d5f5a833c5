/*
 * Reads and writes keyed values either straight in the user defaults or, given an identifier, in
 * one dictionary kept there under a prefixed key. The constructor copies that dictionary, the
 * typed getters go through anyValueForKey, and a scoped write changes the copy and then stores it
 * whole.
 */
#include "reader/state/QuirebookUserDefaults.h"

#include "base/UserDefaults.h"

namespace corvane {

QuirebookUserDefaults::QuirebookUserDefaults(base::UserDefaults& defaults, std::optional<std::string> identifier)
    : m_defaults(defaults) {
    if (!identifier) return;
    m_identifier = kScopePrefix + *identifier;
    // The copy is read only here, so an instance should serve one access: kept longer, it would
    // miss what others store and write its older dictionary over theirs.
    if (auto stored = m_defaults.dictionaryForKey(*m_identifier)) m_scoped = std::move(*stored);
}

base::Value QuirebookUserDefaults::anyValueForKey(std::string_view key) const {
    if (!m_identifier) return m_defaults.objectForKey(key);
    const auto it = m_scoped.find(key);
    return it == m_scoped.end() ? base::Value() : it->second;
}

bool QuirebookUserDefaults::boolValueForKey(std::string_view key) const {
    return anyValueForKey(key).asBool().value_or(false);
}

std::int64_t QuirebookUserDefaults::integerValueForKey(std::string_view key) const {
    return anyValueForKey(key).asInteger().value_or(0);
}

void QuirebookUserDefaults::registerDefaultValues(const base::ValueDictionary& defaults) {
    if (!m_identifier) {
        m_defaults.registerDefaults(defaults);
        return;
    }
    for (const auto& [key, value] : defaults) m_scoped.try_emplace(key, value);
    m_defaults.setObjectForKey(base::Value(m_scoped), *m_identifier);
    m_defaults.synchronize();
}

void QuirebookUserDefaults::storeValueForKey(const base::Value& value, const std::string& key) {
    if (m_identifier) {
        if (value.isNull()) m_scoped.erase(key);
        else m_scoped[key] = value;
        m_defaults.setObjectForKey(base::Value(m_scoped), *m_identifier);
    } else {
        m_defaults.setObjectForKey(value, key);
    }
    m_defaults.synchronize();
}

} // namespace corvane
