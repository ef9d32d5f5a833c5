#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "eforms/web/CRWebFormViewController.h"
#include "viewers/formats/CRHTMLZipPage.h"
#include "viewers/screens/CRViewerServices.h"

namespace ui {
class BarButtonItem;
}

namespace corvane {

class CRHTMLZipFavoriteManager;
class CRHTMLZipManager;
class CRTOCNode;
class CRXMLTOCDocumentViewController;
class CRXMLTOCManager;

// The pages of an HTML-zip package, one at a time: the right-hand side of
// the package's split view, a web-page host with its bridge, zoom, search
// bar and theme. A page is asked for through the package manager's `page`,
// which this viewer observes; it answers with the page it shows there too.
//
// The text zoom is one value for every HTML-zip document, kept in the user
// defaults. A search steps through the hits of a page and then on to the next
// (or previous) entry of the table of contents whose page has hits. Every
// page path is confined to the package folder; the page may read that folder
// and nothing else.
class CRHTMLZipFormViewController : public CRWebFormViewController {
public:
    static constexpr const char* cTextZoomValueParamHTMLZip = "Library/HTMLZip/TextZoomValue";
    static constexpr double kDefaultTextZoom = 150;
    // The wait before the step buttons follow a changed search text, and
    // before the first (or last) hit of a page reached by stepping is marked.
    static constexpr double kSearchSettleSeconds = 2.0;

    explicit CRHTMLZipFormViewController(CRViewerServices services);
    ~CRHTMLZipFormViewController() override;
    const char* typeName() const override { return "CRHTMLZipFormViewController"; }

    // ---- set by the split view before the view loads
    const std::shared_ptr<CRHTMLZipManager>& htmlZipManager() const { return m_htmlZipManager; }
    void setHtmlZipManager(std::shared_ptr<CRHTMLZipManager> manager) { m_htmlZipManager = std::move(manager); }
    // The package folder.
    const std::optional<std::string>& baseURL() const { return m_baseURL; }
    void setBaseURL(std::optional<std::string> folder) { m_baseURL = std::move(folder); }
    const std::optional<std::string>& indexFile() const { return m_indexFile; }
    void setIndexFile(std::optional<std::string> file) { m_indexFile = std::move(file); }
    // The package's utility script, by name, among the system files.
    const std::optional<std::string>& injectUtilityJSScriptName() const { return m_utilityScriptName; }
    void setInjectUtilityJSScriptName(std::optional<std::string> name) { m_utilityScriptName = std::move(name); }
    // Where the system files are (the utility script's source); empty: the app's own folder.
    void setSystemFilesFolder(std::string folder) { m_systemFilesFolder = std::move(folder); }
    // The day/night style sheet's href as linked into the pages.
    const std::optional<std::string>& dayNightStylesheetPath() const { return m_dayNightStylesheetPath; }
    void setDayNightStylesheetPath(std::optional<std::string> path) { m_dayNightStylesheetPath = std::move(path); }
    void setTocManager(std::weak_ptr<CRXMLTOCManager> toc) { m_tocManager = std::move(toc); }
    void setXmlContentWebViewControllerDelegate(std::weak_ptr<CRXMLTOCDocumentViewController> toc) {
        m_tocPane = std::move(toc);
    }
    const std::shared_ptr<CRHTMLZipFavoriteManager>& favoriteManager() const { return m_favoriteManager; }
    void setFavoriteManager(std::shared_ptr<CRHTMLZipFavoriteManager> manager);
    void setLoadCompletionBlock(std::function<void(const std::optional<base::Error>&)> block) {
        m_loadCompletionBlock = std::move(block);
    }

    // ---- what it shows
    const std::optional<CRHTMLZipPage>& page() const { return m_page; }
    // The package file last asked to be shown, relative to the folder.
    const std::string& shownPath() const { return m_shownPath; }
    const std::shared_ptr<ui::BarButtonItem>& bookmarkButton() const { return m_bookmarkButton; }
    const std::shared_ptr<ui::BarButtonItem>& bookmarkPopupButton() const { return m_bookmarkPopupButton; }
    // Called whenever a page has loaded and its marks and scroll are done.
    void setPageShownHandler(std::function<void()> handler) { m_pageShown = std::move(handler); }

    // ---- requests
    void showPage(const std::optional<CRHTMLZipPage>& page);
    // Loads a package file; false for one outside the package or missing.
    bool displayHTMLFromFile(const std::string& file) { return displayHTMLFromFileAndJumpMark(file, ""); }
    bool loadRelativePathWithFile(const std::string& file) { return displayHTMLFromFile(file); }
    // Loads a package file at "#mark"; a mark in the page already shown
    // scrolls there without loading the page again.
    bool displayHTMLFromFileAndJumpMark(const std::string& file, const std::string& mark);
    void tocSelected(const CRTOCNode& node);
    void load() override;

    // ---- bar actions
    void setupBarButtonItems();
    void updateBookmarkButton(const std::optional<CRHTMLZipPage>& page);
    void bookmarkButtonAction();
    void bookmarkPopupButtonAction();

    // ---- the host's operations, as this viewer does them
    void viewDidLoad() override;
    void setTextZoomValue(double value) override;
    // The stored zoom: the user's last choice, else 150 %.
    double storedTextZoomValue() const;
    std::string readAccessFolderURL() override;
    void injectHandlerScript() override;
    web::NavigationActionPolicy decidePolicyForNavigationAction(const web::NavigationAction& action) override;
    void didFinishNavigation() override;
    void didFailNavigation(const base::Error& error) override;
    void nextSearchHit() override;
    void previousSearchHit() override;
    void searchToolbarDidTapCancel() override;
    void searchToolbarTextDidChange(const std::string& text) override;
    void setSearchToolbarVisible(bool visible) override;
    void applyTheme() override;

    void updateSearchNavigationButtons();
    bool hasNextHitPage() const;
    bool hasPreviousHitPage() const;
    // A package file's UTF-8 text; none when it is missing, unreadable or outside the package.
    std::optional<std::string> readPackageFile(const std::string& relativePath) const;
    // The package-relative path of a file path inside the package; none outside it.
    std::optional<std::string> packageRelativePath(const std::string& filePath) const;

private:
    bool isSearchToolbarShown() const;
    void stepOn(const base::Value& result, bool forward);
    void applyDayNightStyle();
    void injectCorvaneFiles();
    std::shared_ptr<CRTOCNode> hitNode(bool forward) const;
    std::weak_ptr<CRHTMLZipFormViewController> weakSelf();

    CRViewerServices m_viewerServices;
    std::shared_ptr<ui::BarButtonItem> m_bookmarkButton, m_bookmarkPopupButton;
    std::optional<CRHTMLZipPage> m_page;
    std::shared_ptr<CRHTMLZipManager> m_htmlZipManager;
    std::optional<std::string> m_baseURL, m_indexFile, m_utilityScriptName, m_dayNightStylesheetPath;
    std::string m_systemFilesFolder;
    std::weak_ptr<CRXMLTOCManager> m_tocManager;
    std::weak_ptr<CRXMLTOCDocumentViewController> m_tocPane;
    std::shared_ptr<CRHTMLZipFavoriteManager> m_favoriteManager;
    std::optional<std::string> m_changeCSSJSCommand;
    std::function<void(const std::optional<base::Error>&)> m_loadCompletionBlock;
    std::function<void()> m_pageShown;
    base::ObserverToken m_pageObserver, m_favoritesObserver;
    std::string m_shownPath;
    std::string m_pendingMark;
    bool m_pageLoaded = false;
    double m_memoryZoom = 0;
};

} // namespace corvane
