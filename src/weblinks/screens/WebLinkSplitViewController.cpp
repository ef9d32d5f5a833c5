#include "weblinks/screens/WebLinkSplitViewController.h"

#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "ui/NavigationController.h"
#include "ui/TableView.h"
#include "weblinks/screens/WebLinkFilterViewController.h"

namespace corvane {

WebLinkSplitViewController::WebLinkSplitViewController(Services services)
    : CRCustomSplitViewController(services.split), m_services(std::move(services)) {
    m_list = std::make_shared<WebLinkViewController>(m_services.list);
    WebLinkFolderViewController::Services folders;
    folders.mainContext = m_services.list.mainContext;
    folders.preferences = m_services.list.preferences;
    folders.themeManager = m_services.themeManager;
    m_folders = std::make_shared<WebLinkFolderViewController>(std::move(folders));
}

WebLinkSplitViewController::~WebLinkSplitViewController() = default;

void WebLinkSplitViewController::viewDidLoad() {
    CRCustomSplitViewController::viewDidLoad();
    auto* preferences = m_services.list.preferences;
    if (!preferences) return;
    auto& defaults = preferences->userDefaults();
    std::weak_ptr<WebLinkSplitViewController> weak =
        std::static_pointer_cast<WebLinkSplitViewController>(shared_from_this());
    m_viewModeObservation = defaults.addObserver("weblinksCurrentView", [weak](const base::Value&, const base::Value& now) {
        const auto* text = now.asString();
        if (!text || text->empty()) return;
        base::DispatchQueue::main().async([weak, mode = *text] {
            if (auto self = weak.lock()) self->selectViewMode(mode);
        });
    });
    m_folderObservation = defaults.addObserver("currentWeblinkFolder", [weak](const base::Value&, const base::Value&) {
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->folderChosen();
        });
    });
    // The folder already chosen, tapped again, changes no setting: the tap itself shows its list.
    m_folders->setDidChooseFolder([weak] {
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->folderChosen();
        });
    });
}

void WebLinkSplitViewController::setUpPanes() {
    if (m_panesSet) return;
    // The panes go into the split view's own views, which exist once it has loaded.
    loadViewIfNeeded();
    m_panesSet = true;
    auto contents = std::make_shared<CRCustomSplitViewNavigationController>(m_folders, themeManager());
    auto details = std::make_shared<CRCustomSplitViewNavigationController>(m_list, themeManager());
    configureSplitViewControllerWithContentsViewControllerDetailsViewController(contents, details);
}

void WebLinkSplitViewController::viewWillAppear(bool animated) {
    CRCustomSplitViewController::viewWillAppear(animated);
    setUpPanes();
    auto* preferences = m_services.list.preferences;
    if (!preferences) return;
    if (preferences->weblinksCurrentView().value_or("").empty())
        preferences->setWeblinksCurrentView(std::string(WebLinkFilterViewController::kViewAll));
    // Coming back from a sheet or a popup keeps the panes as the crew left
    // them (on a phone, a folder's list rather than the folders again).
    const std::string mode = preferences->weblinksCurrentView().value_or(WebLinkFilterViewController::kViewAll);
    if (m_appliedGrouped != (mode == WebLinkFilterViewController::kViewGrouped)) selectViewMode(mode);
}

void WebLinkSplitViewController::viewDidAppear(bool animated) {
    CRCustomSplitViewController::viewDidAppear(animated);
    openHomeTabLink();
}

void WebLinkSplitViewController::selectViewMode(const std::string& mode) {
    m_sequence.check();
    applyViewMode(mode == WebLinkFilterViewController::kViewGrouped);
    auto* preferences = m_services.list.preferences;
    if (preferences && preferences->weblinksCurrentView().value_or("") != mode) preferences->setWeblinksCurrentView(mode);
}

void WebLinkSplitViewController::applyViewMode(bool grouped) {
    m_appliedGrouped = grouped;
    setTitle(base::localized(grouped ? WebLinkFilterViewController::kViewGrouped : WebLinkFilterViewController::kViewAll));
    if (grouped) {
        setIsContentsVisible(true);
        setIsContentsActionEnabled(true);
        // An upright phone shows the folders over the whole screen first.
        if (isCompact()) showContentsFullScreen();
        // The list's way back to the folders.
        m_list->navigationItem().setLeftBarButtonItems(
            showContentsButton() ? std::vector<std::shared_ptr<ui::BarButtonItem>>{showContentsButton()}
                                 : std::vector<std::shared_ptr<ui::BarButtonItem>>{});
    } else {
        setIsContentsVisible(false);
        setIsContentsActionEnabled(false);
        m_list->navigationItem().setLeftBarButtonItems({});
    }
    m_list->reloadLinks();
    m_folders->reloadFolders();
}

void WebLinkSplitViewController::folderChosen() {
    // On a phone the chosen folder's list takes the screen; its contents button leads back.
    auto* preferences = m_services.list.preferences;
    if (!preferences || preferences->weblinksCurrentView().value_or("") != WebLinkFilterViewController::kViewGrouped)
        return;
    if (isCompact() && isContentsVisible()) hideContentsViewAnimation();
}

void WebLinkSplitViewController::openHomeTabLink() {
    const auto url = m_services.homeLinkURL ? m_services.homeLinkURL() : std::nullopt;
    if (!url || url->empty()) return;
    // The web view is pushed inside the list's pane, so a return from it with
    // the back button is no new appearance of the tab; a web view still shown
    // when the tab comes back stays as it is.
    auto* navigation = m_list->navigationController();
    if (!navigation || navigation->viewControllers().size() > 1) return;
    m_list->openInWebView(*url, "", false);
}

bool WebLinkSplitViewController::canOpenResource(const std::string& resource) {
    const std::string lower = base::asciiLowercase(resource);
    return lower.substr(0, lower.find('/')) == "weblinks";
}

bool WebLinkSplitViewController::openResourceWithQueryDictionary(const std::string& resource,
                                                                 const CRQueryDictionary& query,
                                                                 std::optional<base::Error>& error) {
    setUpPanes();
    return m_list->openResourceWithQueryDictionary(resource, query, error);
}

} // namespace corvane
