#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/Error.h"
#include "viewers/CRHTMLZipManifest.h"

namespace corvane {

// Unpacks an HTML-zip package into its working folder and prepares what
// the viewers and the index read from it: the manifest, the map of its files
// by lower-cased name and the table of contents "CRTOC.xml".
class CRHTMLZipManager {
public:
    using FileMap = std::map<std::string, std::string>;

    CRHTMLZipManager(std::string zipPath, std::string expandFolderPath);

    // Unpacks the package unless the expand folder already holds it, then
    // reads the manifest, builds the file map and writes "CRTOC.xml" when
    // the folder has none. The package is unpacked into a temporary folder
    // that becomes the expand folder only once complete, so a folder that
    // exists always holds a whole package. False only when unpacking failed
    // (see lastError): a damaged archive, or one with an entry that would
    // land outside the folder.
    bool prepareHTMLZipSynchronously();

    const std::string& zipPath() const { return m_zipPath; }
    const std::string& expandFolderPath() const { return m_expandFolderPath; }
    const FileMap& htmlFileMap() const { return m_htmlFileMap; }
    const std::optional<CRHTMLZipManifest>& manifest() const { return m_manifest; }
    std::string tocFilePath() const;
    const std::optional<base::Error>& lastError() const { return m_lastError; }

private:
    bool unpack();
    void generateTOC();

    std::string m_zipPath;
    std::string m_expandFolderPath;
    FileMap m_htmlFileMap;
    std::optional<CRHTMLZipManifest> m_manifest;
    std::optional<base::Error> m_lastError;
};

} // namespace corvane
