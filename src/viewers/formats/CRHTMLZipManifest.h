#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The optional "manifest.xml" of an HTML-zip package: where its table of
// contents comes from, the style sheet for it, the start page and a name.
// Reading never fails: a missing or malformed file leaves all four empty.
class CRHTMLZipManifest {
public:
    static constexpr const char* kManifestFileName = "manifest.xml";

    // Reads "manifest.xml" directly in the expanded folder.
    static CRHTMLZipManifest initWithHtmlZipFolder(const std::string& folder);
    static CRHTMLZipManifest initWithManifestURL(const std::string& path);
    // Reads a manifest from its bytes.
    static CRHTMLZipManifest fromData(std::string_view data);

    const std::optional<std::string>& manifestURL() const { return m_manifestURL; }
    const std::optional<std::string>& tocDocument() const { return m_tocDocument; }
    const std::optional<std::string>& tocStylesheet() const { return m_tocStylesheet; }
    const std::optional<std::string>& indexFile() const { return m_indexFile; }
    const std::optional<std::string>& displayName() const { return m_displayName; }
    void setTocDocument(std::optional<std::string> value) { m_tocDocument = std::move(value); }
    void setTocStylesheet(std::optional<std::string> value) { m_tocStylesheet = std::move(value); }
    void setIndexFile(std::optional<std::string> value) { m_indexFile = std::move(value); }
    void setDisplayName(std::optional<std::string> value) { m_displayName = std::move(value); }

private:
    std::optional<std::string> m_manifestURL;
    std::optional<std::string> m_tocDocument;
    std::optional<std::string> m_tocStylesheet;
    std::optional<std::string> m_indexFile;
    std::optional<std::string> m_displayName;
};

} // namespace corvane
