#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/ObserverList.h"
#include "core/services/CRContainerPaths.h"
#include "viewers/formats/CRHTMLZipManifest.h"
#include "viewers/formats/CRHTMLZipPage.h"

namespace corvane {

// Unpacks an HTML-zip package into its working folder and prepares what
// the viewers and the index read from it: the manifest, the map of its files
// by lower-cased name and the table of contents "CRTOC.xml".
class CRHTMLZipManager {
public:
    using FileMap = std::map<std::string, std::string>;

    // `styleFolderPath`: where the style sheets that turn a package's own
    // table of contents into ours are looked up (by name, with ".xsl").
    CRHTMLZipManager(std::string zipPath, std::string expandFolderPath, std::string styleFolderPath);
    // The app's HTML-zip style resources: "HTMLZipStyles" among the bundle's resources.
    static std::string styleFolderIn(const CRContainerPaths& paths);

    // Unpacks the package unless the expand folder already holds it, then
    // reads the manifest, builds the file map and writes "CRTOC.xml" when
    // the folder has none: the manifest's table-of-contents document turned
    // by its style sheet, or taken as it is when already in our form, or
    // else one entry per page. The package is unpacked into a temporary folder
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

    // The page to show: the one channel through which the table of contents,
    // a chapter link, the favourites and the viewer itself ask for a page.
    // Every setting is announced, also of the page already set. Main thread.
    const std::optional<CRHTMLZipPage>& page() const { return m_page; }
    void setPage(CRHTMLZipPage page);
    base::ObserverToken observePage(std::function<void(const CRHTMLZipPage&)> observer) const {
        return m_pageObservers.add(std::move(observer));
    }

private:
    bool unpack();
    void generateTOC();
    bool transformTOC(const std::string& source, const std::string& styleSheetName);

    std::string m_zipPath;
    std::string m_expandFolderPath;
    std::string m_styleFolderPath;
    FileMap m_htmlFileMap;
    std::optional<CRHTMLZipManifest> m_manifest;
    std::optional<base::Error> m_lastError;
    std::optional<CRHTMLZipPage> m_page;
    base::ObserverList<const CRHTMLZipPage&> m_pageObservers;
};

} // namespace corvane
