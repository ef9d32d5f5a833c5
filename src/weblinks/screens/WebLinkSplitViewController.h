#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/modules/CRModuleProtocols.h"
#include "app/ui/CRCustomSplitViewController.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "weblinks/screens/WebLinkFolderViewController.h"
#include "weblinks/screens/WebLinkViewController.h"

namespace corvane {

// The weblinks tab: the folders on the leading side and the link list beside
// them. "All Weblinks" hides the folders and lists every link by category;
// "Grouped Weblinks" shows the folders and lists the chosen folder's links.
// On an upright phone the folders fill the screen, a folder's tap shows its
// list, and the list's contents button leads back. The home link (a link
// with a home-tab address) opens in the web view when the tab appears with
// the list showing; the back button returns to the list. It answers the app's
// "weblinks/viewer" links through the list. Main thread.
class WebLinkSplitViewController : public CRCustomSplitViewController, public CRModuleURLHandler {
public:
    struct Services {
        CRCustomSplitViewController::Services split;
        WebLinkViewController::Services list;
        // Optional: the app's themes, which the folder list draws in.
        std::shared_ptr<CRThemeManager> themeManager;
        // The address of the home link; none: there is no home link.
        std::function<std::optional<std::string>()> homeLinkURL;
    };

    explicit WebLinkSplitViewController(Services services);
    ~WebLinkSplitViewController() override;
    const char* typeName() const override { return "WebLinkSplitViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    void selectViewMode(const std::string& mode);
    void openHomeTabLink();

    const std::shared_ptr<WebLinkViewController>& listViewController() const { return m_list; }
    const std::shared_ptr<WebLinkFolderViewController>& folderViewController() const { return m_folders; }

    bool openResourceWithQueryDictionary(const std::string& resource, const CRQueryDictionary& query,
                                         std::optional<base::Error>& error) override;
    bool canOpenResource(const std::string& resource) override;
    bool openFileURLWithOptions(const base::URL&, const CRURLOptions&, std::optional<base::Error>&) override {
        return false;
    }
    bool canOpenFileURL(const base::URL&) override { return false; }

private:
    void setUpPanes();
    void applyViewMode(bool grouped);
    void folderChosen();

    Services m_services;
    std::shared_ptr<WebLinkViewController> m_list;
    std::shared_ptr<WebLinkFolderViewController> m_folders;
    bool m_panesSet = false;
    // The view mode last laid out (none before the first).
    std::optional<bool> m_appliedGrouped;
    base::ObserverToken m_viewModeObservation, m_folderObservation;
    base::SequenceChecker m_sequence{"WebLinkSplitViewController"};
};

} // namespace corvane
