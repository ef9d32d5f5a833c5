#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "base/Result.h"
#include "ui/ViewController.h"
#include "viewers/formats/CRHTMLZipPage.h"
#include "viewers/screens/CRViewerServices.h"

namespace ui {
class BarButtonItem;
class Label;
} // namespace ui

namespace corvane {

class CRHTMLZipFavoriteManager;
class CRHTMLZipFormViewController;
class CRHTMLZipManager;
class CRTOCNode;
class CRXMLTOCDocumentViewController;
class CRXMLTOCManager;

// The HTML-zip viewer: the package's table of contents beside its pages
// (CRHTMLZipFormViewController). Both panes ask for pages through the
// package manager's `page`; the favourites of the package are kept beside it.
// The page's web view may read the package's own folder and nothing else.
class CRXMLDocumentSplitViewController : public ui::ViewController {
public:
    static constexpr const char* kErrorDomain = "CRXMLDocumentSplitViewController";

    // Unpacks the package into `expandFolderPath` when needed and reads its
    // manifest and table of contents. An error, and no viewer, for a damaged
    // archive, a manifest that is not well-formed, a table of contents that
    // cannot be read, or a package without a page to show.
    static base::Result<std::shared_ptr<CRXMLDocumentSplitViewController>>
    make(CRViewerServices services, const std::string& zipPath, const std::string& expandFolderPath,
         std::string title, std::optional<std::string> utilityScriptName = std::nullopt,
         std::optional<std::string> dayNightStylesheetPath = std::nullopt);
    ~CRXMLDocumentSplitViewController() override;
    const char* typeName() const override { return "CRXMLDocumentSplitViewController"; }

    const std::shared_ptr<CRXMLTOCDocumentViewController>& tocViewController() const { return m_tocPane; }
    const CRHTMLZipManager& zipManager() const { return *m_zipManager; }
    const std::shared_ptr<CRHTMLZipManager>& htmlZipManager() const { return m_zipManager; }
    const std::shared_ptr<CRHTMLZipFormViewController>& contentViewController() const { return m_viewer; }
    const std::shared_ptr<CRHTMLZipFavoriteManager>& favoriteManager() const { return m_favoriteManager; }
    // The start page: the manifest's, else "index.html", else the first file
    // of the table of contents.
    const std::string& indexFile() const { return m_indexFile; }

    // Shows a file of the package (relative to its folder; a "#mark" after
    // the name is kept for the page). False for a file outside the package
    // or one that does not exist.
    bool displayHTMLFromFile(const std::string& file);
    // The file shown, relative to the package folder.
    const std::string& displayedFile() const { return m_displayedFile; }
    // Opens the first chapter whose title is `name`, else whose file is
    // `fileName`, else the one whose mark is `chapterId`. False when none fits.
    bool openChapterForNameOrIdOrFileName(const std::optional<std::string>& name, const std::optional<std::string>& id,
                                          const std::optional<std::string>& fileName);

    // Opens the first entry of the filtered contents whose page holds the
    // search's text: where a full-text result of the library says it is.
    bool openFirstChapterWithHits();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // A document that asks to be confirmed gets a Confirm button in the
    // viewer's bar while `pending` answers true; a tap calls `confirm`. The
    // button goes once the confirmation is recorded.
    void setConfirmation(std::function<bool()> pending, std::function<void()> confirm);
    void updateConfirmButton();
    // The Confirm button, when one shows.
    const std::shared_ptr<ui::BarButtonItem>& confirmButton() const { return m_confirmButton; }

private:
    CRXMLDocumentSplitViewController(CRViewerServices services, std::shared_ptr<CRHTMLZipManager> manager,
                                     std::shared_ptr<CRXMLTOCManager> toc, std::string indexFile,
                                     std::optional<std::string> utilityScriptName,
                                     std::optional<std::string> dayNightStylesheetPath);
    void pageDidChange(const CRHTMLZipPage& page);
    bool displayHTMLFromFileForNode(const std::string& file, const CRTOCNode* chosen);
    void updateBarButtons();

    CRViewerServices m_services;
    std::shared_ptr<CRHTMLZipManager> m_zipManager;
    std::shared_ptr<CRXMLTOCManager> m_toc;
    std::string m_indexFile;
    std::string m_displayedFile;
    std::shared_ptr<CRXMLTOCDocumentViewController> m_tocPane;
    std::shared_ptr<CRHTMLZipFavoriteManager> m_favoriteManager;
    std::shared_ptr<CRHTMLZipFormViewController> m_viewer;
    std::shared_ptr<ui::Label> m_pageTitle;
    std::shared_ptr<ui::BarButtonItem> m_confirmButton;
    base::ObserverToken m_pageObserver;
    std::function<bool()> m_confirmationPending;
    std::function<void()> m_confirm;
    base::ObserverToken m_confirmObserver;
};

} // namespace corvane
