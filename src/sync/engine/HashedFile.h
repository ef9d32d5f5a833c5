#pragma once

#include <string>

#include "base/Data.h"

namespace corvane {

// One entry of a package's hash list: a file's path relative to the package
// folder and the raw bytes of its digest.
class HashedFile {
public:
    HashedFile() = default;
    HashedFile(std::string href, base::Data hash) : m_hrefString(std::move(href)), m_hashData(std::move(hash)) {}

    const std::string& hrefString() const { return m_hrefString; }
    void setHrefString(std::string value) { m_hrefString = std::move(value); }
    const base::Data& hashData() const { return m_hashData; }
    void setHashData(base::Data value) { m_hashData = std::move(value); }

    // "href:<path> hash(base64-string):<digest as Base64>".
    std::string description() const;

private:
    std::string m_hrefString;
    base::Data m_hashData;
};

} // namespace corvane
