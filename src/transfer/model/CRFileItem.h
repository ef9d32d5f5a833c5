#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Date.h"

namespace corvane {

// One file of the transfer area. Its attributes are read once, when the
// item is made; an unreadable file has none.
class CRFileItem {
public:
    explicit CRFileItem(std::string path);

    const std::string& path() const { return m_path; }
    // File name with extension.
    std::string name() const;
    // Extension without the dot; empty when there is none.
    std::string type() const;
    std::int64_t size() const { return m_size; }
    const std::optional<base::Date>& creationDate() const { return m_creationDate; }
    const std::optional<base::Date>& modificationDate() const { return m_modificationDate; }
    bool attributesRead() const { return m_attributesRead; }

    // A name shown instead of the file name (set for received briefings).
    const std::optional<std::string>& displayName() const { return m_displayName; }
    void setDisplayName(std::optional<std::string> name) { m_displayName = std::move(name); }

    std::string description() const;

private:
    std::string m_path;
    std::int64_t m_size = 0;
    std::optional<base::Date> m_creationDate;
    std::optional<base::Date> m_modificationDate;
    std::optional<std::string> m_displayName;
    bool m_attributesRead = false;
};

} // namespace corvane
