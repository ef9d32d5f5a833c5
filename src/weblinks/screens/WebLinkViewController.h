#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/modules/CRAppLinkParser.h"
#include "app/ui/CRSortPopUpViewController.h"
#include "base/Error.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "store/FetchedResultsController.h"
#include "ui/SearchBarDelegate.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class BarButtonItem;
class RefreshControl;
class SearchBar;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRPreferences;
class LinkListItem;
class WebLinksSortController;

// The weblink list of the weblinks tab: every stored link, in sections by
// category ("0 Internal" and "1 Public" titled "Internal" and "Public"), or
// in the grouped view only the links of the chosen folder; sorted by the
// filter sheet's column within each category; a search text keeps the links
// whose title or comment the full-text index matches. A tap opens the link
// as its openIn asks: in the app's web view, in a popup sheet or in a new
// browser tab; a "Sync Links" link signs in with the service account, and
// only on the configured server's host. Addresses of another scheme than
// http and https are asked about first; "javascript:" never opens.
// Main thread.
class WebLinkViewController : public ui::ViewController,
                              public ui::TableViewDataSource,
                              public ui::TableViewDelegate,
                              public ui::SearchBarDelegate,
                              public store::FetchedResultsControllerDelegate,
                              public CRSortObserver {
public:
    static constexpr double kRowHeight = 60;
    static constexpr const char* kOpenInApp = "CorvaneApp";
    static constexpr const char* kOpenInBrowser = "Browser";
    static constexpr const char* kOpenInPopup = "Popup";

    struct SearchHits {
        std::vector<LinkListItem*> links;
    };

    struct Services {
        std::shared_ptr<store::ManagedObjectContext> mainContext;
        CRPreferences* preferences = nullptr;
        // The links of the main context whose title or comment the full-text
        // index matches; none: the search bar filters nothing.
        std::function<std::vector<LinkListItem*>(const std::string& text)> search;
        // A link's address made into the URL that opens (placeholders filled); none: not a URL.
        std::function<std::optional<std::string>(const LinkListItem& link)> prepareURL;
        // The app's web view of a link (popup: with a close button, shown as a sheet).
        std::function<std::shared_ptr<ui::ViewController>(const std::string& url, const std::string& title,
                                                          bool popup)>
            makeWebView;
        // The web view that signs in with the service account.
        std::function<std::shared_ptr<ui::ViewController>(const std::string& url, const std::string& title)>
            makePassportView;
        // The configured server's host (lower case); a "Sync Links" link of
        // another host opens without the service account.
        std::function<std::string()> serverHost;
        // Opens an address in a new browser tab of the page.
        std::function<void(const std::string& url)> openInBrowser;
        // Hands an app link ("corvane://...") to the app's own URL handling.
        std::function<void(const std::string& url)> openAppURL;
        // Starts the weblinks' synchronisation; none: no refresh.
        std::function<void()> synchronize;
        // With `synchronize`: whether a run can start now (0) or why not (1
        // one runs, 2 no internet, 3 not signed in, 4 Wi-Fi only); none: it can.
        std::function<std::int64_t()> canSynchronizeState;
        // With `synchronize`: the synchronisation's state (2 running) and its
        // changes (old, new), told on the main queue; none: a pull ends as
        // soon as the run is asked for.
        std::function<std::int64_t()> syncState;
        std::function<base::ObserverToken(std::function<void(std::int64_t, std::int64_t)>)> observeSyncState;
        // With `synchronize` (both required then): whether the crew's
        // credentials are stored, and the sign-in screen, which tells whether
        // the crew signed in. A pull without credentials signs in first.
        std::function<bool()> hasCredentials;
        std::function<void(std::function<void(bool signedIn)>)> displayLogin;
        // Optional: the app's themes, which the filter sheet draws in.
        std::shared_ptr<CRThemeManager> themeManager;

        base::Result<void> verify() const;
    };

    explicit WebLinkViewController(Services services);
    ~WebLinkViewController() override;
    const char* typeName() const override { return "WebLinkViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // How a tap on a link goes on.
    enum class Opening { Nothing, AppLink, Passport, WebView, Popup, Browser, Ask, Refused };
    // The pure rule: from the link's category, openIn, prepared URL and the server's host.
    static Opening openingFor(const std::string& category, const std::string& openIn, const std::string& url,
                              const std::string& serverHost);
    void openLink(LinkListItem& link);
    // Opens an address in the web view pushed onto the navigation (the home link).
    void openInWebView(const std::string& url, const std::string& title, bool animated);
    void openURLAsPopup(const std::string& url);
    // "weblinks/viewer" with linkentryid (or serverid), or url.
    bool openResourceWithQueryDictionary(const std::string& resource, const CRQueryDictionary& query,
                                         std::optional<base::Error>& error);

    // Pull to refresh: without stored credentials the sign-in screen first,
    // and the run once the crew signed in; with them the weblinks'
    // synchronisation when one can start, else says why not. The control
    // spins while a run is under way.
    void beginSynchronize();
    ui::RefreshControl* refreshControl() { return m_refresh.get(); }

    void setSearchText(const std::string& text);
    const std::string& searchText() const { return m_searchText; }
    void reloadLinks();
    void showFilterSheet();
    const std::shared_ptr<WebLinksSortController>& sortController() const { return m_sortController; }
    const std::shared_ptr<ui::ViewController>& webView() const { return m_webView; }

    // What the table shows.
    struct Section {
        std::string name;
        std::vector<LinkListItem*> links;
    };
    const std::vector<Section>& sections() const { return m_sections; }
    static std::string titleForCategory(const std::string& category);
    ui::TableView& tableView() { return *m_table; }
    const std::optional<std::string>& fetchError() const { return m_fetchError; }

    int numberOfSectionsInTableView(ui::TableView&) override { return int(m_sections.size()); }
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

    void searchBarTextDidChange(ui::SearchBar&, const std::string& text) override { setSearchText(text); }
    void searchBarSearchButtonClicked(ui::SearchBar&) override {}
    void searchBarCancelButtonClicked(ui::SearchBar&) override { setSearchText(""); }

    void controllerDidChangeContent(store::FetchedResultsController&) override;
    void sortDidChangeSortOrderViewColumn(const std::string& sortColumn, std::uint64_t sortOrder,
                                          const std::string& viewColumn) override;

private:
    bool isGroupedMode() const;
    void performFetch();
    void rebuildSections();
    void confirmThenOpen(const std::string& url, std::function<void()> open);
    void setFolderOfLink(const LinkListItem& link);
    void syncStateDidChange(std::int64_t oldValue, std::int64_t newValue);
    void updateRefreshControl();

    Services m_services;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::SearchBar> m_searchBar;
    std::shared_ptr<ui::BarButtonItem> m_filterButton;
    std::shared_ptr<ui::RefreshControl> m_refresh;
    base::ObserverToken m_syncObservation;
    std::shared_ptr<WebLinksSortController> m_sortController;
    std::unique_ptr<store::FetchedResultsController> m_results;
    std::optional<std::string> m_fetchError;
    std::string m_searchText;
    std::vector<Section> m_sections;
    std::shared_ptr<ui::ViewController> m_webView;
    std::string m_webViewURL;
    base::ObserverToken m_viewModeObservation, m_folderObservation;
    base::SequenceChecker m_sequence{"WebLinkViewController"};
};

} // namespace corvane
