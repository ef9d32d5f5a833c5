/*
 * Reads a package's small XML manifest into four optional texts. The folder form builds the path,
 * the path form loads the bytes, and fromData parses them; whatever goes wrong on the way yields a
 * manifest with those texts unset.
 */
#include "viewers/formats/CRHTMLZipManifest.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/XMLDocument.h"

namespace corvane {

namespace {

// A manifest names four short values; a larger file is not one.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

} // namespace

CRHTMLZipManifest CRHTMLZipManifest::initWithHtmlZipFolder(const std::string& folder) {
    return initWithManifestURL((std::filesystem::path(folder) / kManifestFileName).string());
}

CRHTMLZipManifest CRHTMLZipManifest::initWithManifestURL(const std::string& path) {
    CRHTMLZipManifest manifest;
    std::error_code ec;
    // The type is tested first, so a folder or a missing path is never opened; a file of exactly
    // the limit is still read.
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) <= kMaxManifestBytes) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        manifest = fromData(bytes.str());
    }
    // Set after parsing, since the assignment above replaces the whole object. It is set even when
    // no file was read, so a path here does not prove that a manifest exists.
    manifest.m_manifestURL = path;
    return manifest;
}

CRHTMLZipManifest CRHTMLZipManifest::fromData(std::string_view data) {
    CRHTMLZipManifest manifest;
    if (data.size() > kMaxManifestBytes) {
        return manifest;
    }
    auto document = base::XMLDocument::parse(data);
    if (!document.ok()) {
        return manifest;
    }
    const base::XMLElement root = document.value().rootElement();
    if (!root) {
        return manifest;
    }
    // Looks only at direct children of the root, whatever the root is called. Names must match in
    // case, and the last of repeated elements wins.
    for (const base::XMLElement& child : root.children()) {
        const std::string name = child.name();
        if (name == "TocDocument") {
            manifest.m_tocDocument = child.stringValue();
        } else if (name == "TocStylesheet") {
            manifest.m_tocStylesheet = child.stringValue();
        } else if (name == "IndexFile") {
            manifest.m_indexFile = child.stringValue();
        } else if (name == "DisplayName") {
            manifest.m_displayName = child.stringValue();
        }
    }
    return manifest;
}

} // namespace corvane
