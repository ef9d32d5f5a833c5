/*
 * Shows the stored weblinks as a searchable, sortable table and decides how a chosen link is
 * opened. A fetch fills m_results, rebuildSections() narrows it by the search text into
 * m_sections, and the table callbacks read their rows from m_sections. reloadLinks() makes a new
 * query after a change of mode, folder or sort, while performFetch() runs the present one again. A
 * tapped row and an app link that names a stored weblink both go through openLink(), where
 * openingFor() picks the way. If synchronisation is provided, a refresh control above the search
 * bar follows its state.
 */
#include "weblinks/screens/WebLinkViewController.h"

#include <algorithm>
#include <set>

#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/UserDefaults.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/Font.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/RefreshControl.h"
#include "ui/SearchBar.h"
#include "ui/StackView.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/screens/WebLinkFilterViewController.h"
#include "weblinks/screens/WebLinksSortController.h"

namespace corvane {

namespace {

// Used both when a cell is made and when one is dequeued; the two must agree, or finished cells
// are not found for reuse.
constexpr const char* kLinkCellIdentifier = "WebLinkItem";

// A link's row: its title with its description under it, on a phone as on a
// tablet (side by side, a phone's narrow row broke both into short lines).
std::shared_ptr<ui::TableViewCell> makeLinkCell() {
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, kLinkCellIdentifier);
    // The two labels are held by shared pointers while they change parents, from the cell's own
    // layout to the stack. tableViewCellForRowAtIndexPath() still fills them through textLabel()
    // and detailTextLabel().
    auto title = std::static_pointer_cast<ui::Label>(cell->textLabel().shared_from_this());
    auto description = std::static_pointer_cast<ui::Label>(cell->detailTextLabel()->shared_from_this());
    title->removeFromSuperview();
    description->removeFromSuperview();
    description->setFont(ui::Font::systemFont(13));
    description->setAccessibilityIdentifier("weblinks.link.description");
    auto lines = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{title, description});
    lines->setAccessibilityIdentifier("weblinks.link.lines");
    lines->setAxis(ui::LayoutAxis::Vertical);
    lines->setAlignment(ui::StackAlignment::Leading);
    lines->setSpacing(2);
    cell->contentView().addSubview(lines);
    return cell;
}
// The synchronisation's states that matter here.
constexpr std::int64_t kSyncWaiting = 1;
// Waiting and running both keep the refresh control turning in updateRefreshControl(), but only
// entering or leaving this state counts as a start or an end in syncStateDidChange().
constexpr std::int64_t kSyncRunning = 2;

std::string linkSchemeOf(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
    }
    return base::asciiLowercase(url.substr(0, colon));
}

std::string linkHostOf(const std::string& url) {
    const auto start = url.find("://");
    if (start == std::string::npos) return {};
    std::string authority = url.substr(start + 3);
    // The path is cut off before the search for '@', so an '@' further along in the path or query
    // is not taken for the end of a user name.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // An IPv6 address is full of colons, so its brackets mark the end instead of the port's colon:
    // "[::1]:8080" gives "::1".
    if (!authority.empty() && authority.front() == '[') return base::asciiLowercase(authority.substr(1, authority.find(']') - 1));
    return base::asciiLowercase(authority.substr(0, authority.find(':')));
}

// A missing key and an empty value give the same empty string, so callers need only one test for
// both.
std::string linkQueryValue(const CRQueryDictionary& query, const char* key) {
    auto found = query.find(key);
    return found == query.end() ? std::string() : found->second;
}

} // namespace

// Names the services the list cannot do without. The constructor does not call this, and later
// code calls prepareURL, serverHost, makeWebView and the openers with no test of its own, so a
// caller should check the result before using the list.
base::Result<void> WebLinkViewController::Services::verify() const {
    return base::RequiredMembers("WebLinkViewController", "The weblink list was made without")
        .require(mainContext, "mainContext")
        .requireThat(preferences != nullptr, "preferences")
        .require(prepareURL, "prepareURL")
        .require(makeWebView, "makeWebView")
        .require(makePassportView, "makePassportView")
        .require(serverHost, "serverHost")
        .require(openInBrowser, "openInBrowser")
        .require(openAppURL, "openAppURL")
        .requireThat(!synchronize || hasCredentials, "hasCredentials")
        .requireThat(!synchronize || displayLogin, "displayLogin")
        .result();
}

WebLinkViewController::WebLinkViewController(Services services) : m_services(std::move(services)) {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("weblinks.list");
    m_searchBar = std::make_shared<ui::SearchBar>();
    m_searchBar->setPlaceholder(base::localized("Search"));
    m_searchBar->setAccessibilityIdentifier("weblinks.search");
    // Without preferences there is no sort controller: performFetch() then sorts by the name
    // column, ascending, and showFilterSheet() does nothing.
    if (m_services.preferences) m_sortController = std::make_shared<WebLinksSortController>(*m_services.preferences);
}

WebLinkViewController::~WebLinkViewController() {
    // The fetched results call back through a plain pointer to this object. It is cleared here so
    // that no change can reach the list while it is being destroyed.
    if (m_results) m_results->setDelegate(nullptr);
}

void WebLinkViewController::loadView() { setView(m_table); }

void WebLinkViewController::viewDidLoad() {
    m_sequence.check();
    auto me = std::static_pointer_cast<WebLinkViewController>(shared_from_this());
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    m_table->setRowHeight(kRowHeight);
    m_searchBar->setDelegate(me);
    // The callbacks below hold the list weakly: it owns the buttons and observations that keep
    // them, so a strong pointer would form a cycle and the list would never be released.
    std::weak_ptr<WebLinkViewController> weak = me;
    if (m_services.synchronize) {
        // The page draws no table's own refresh control: it heads the list
        // above the search bar.
        m_refresh = std::make_shared<ui::RefreshControl>();
        m_refresh->setAccessibilityIdentifier("weblinks.refresh");
        m_refresh->addAction(ui::ControlEvent::ValueChanged, [weak](ui::Control&) {
            if (auto self = weak.lock()) self->beginSynchronize();
        });
        auto header = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{m_refresh, m_searchBar});
        header->setAxis(ui::LayoutAxis::Vertical);
        m_table->setTableHeaderView(header);
        // Optional even with synchronize: without it the refresh control is brought up to date
        // only by updateRefreshControl(), on appearing and after a pull.
        if (m_services.observeSyncState)
            m_syncObservation = m_services.observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
                if (auto self = weak.lock()) self->syncStateDidChange(oldValue, newValue);
            });
    } else {
        m_table->setTableHeaderView(m_searchBar);
    }
    m_filterButton = ui::BarButtonItem::withTitle(" " + base::localized("Filters"), ui::BarButtonItemStyle::Plain,
                                                  [weak](ui::BarButtonItem&) {
                                                      if (auto self = weak.lock()) self->showFilterSheet();
                                                  });
    m_filterButton->setAccessibilityIdentifier("weblinks.filters");
    navigationItem().setRightBarButtonItems({m_filterButton});
    if (m_services.preferences) {
        auto& defaults = m_services.preferences->userDefaults();
        // The next turn: the writer of a setting may be inside a table callback.
        auto follow = [weak](const base::Value&, const base::Value&) {
            base::DispatchQueue::main().async([weak] {
                if (auto self = weak.lock()) self->reloadLinks();
            });
        };
        m_viewModeObservation = defaults.addObserver("weblinksCurrentView", follow);
        m_folderObservation = defaults.addObserver("currentWeblinkFolder", follow);
    }
    // Comes last, when data source and delegate are set, so the reload of the table finds its
    // rows.
    reloadLinks();
}

void WebLinkViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Runs the existing query again and keeps m_results; settings that changed meanwhile have been
    // followed by reloadLinks() through the observers.
    performFetch();
    updateRefreshControl();
}

// Answers the pull. Without credentials it asks for a sign-in first, and otherwise
// canSynchronizeState decides: 0 starts the run, any other value shows its reason. Each path that
// does not start a run must end in updateRefreshControl(), or the pulled control would go on
// turning.
void WebLinkViewController::beginSynchronize() {
    m_sequence.check();
    if (!m_services.synchronize) return;
    if (m_services.hasCredentials && !m_services.hasCredentials()) {
        if (!m_services.displayLogin) return updateRefreshControl();
        std::weak_ptr<WebLinkViewController> weak = std::static_pointer_cast<WebLinkViewController>(shared_from_this());
        m_services.displayLogin([weak](bool signedIn) {
            // The next turn: the sign-in screen answers from inside its own dismissal.
            base::DispatchQueue::main().async([weak, signedIn] {
                auto self = weak.lock();
                if (!self) return;
                // synchronize is called directly after a sign-in, without asking
                // canSynchronizeState first. A cancelled sign-in only brings the control back in
                // line.
                if (signedIn) self->m_services.synchronize();
                self->updateRefreshControl();
            });
        });
        return;
    }
    // Without canSynchronizeState the state counts as 0 and the run is started with no further
    // question.
    const std::int64_t state = m_services.canSynchronizeState ? m_services.canSynchronizeState() : 0;
    if (state == 0) {
        m_services.synchronize();
        // A run that did not start (nothing to run) ends the pull at once.
        updateRefreshControl();
        return;
    }
    std::string message;
    switch (state) {
    case 1: message = base::localized("Synchronisation is already running."); break;
    case 2: message = base::localized("No internet connection."); break;
    case 4: message = base::localized("Synchronisation is allowed over WiFi only."); break;
    default: message = base::localized("Synchronisation cannot start now."); break;
    }
    auto alert = ui::AlertController::make(base::localized("Synchronize"), message, ui::AlertControllerStyle::Alert);
    std::weak_ptr<WebLinkViewController> weak = std::static_pointer_cast<WebLinkViewController>(shared_from_this());
    // The control is settled when the alert is answered, not when it appears. If a run is already
    // going, it keeps turning after OK.
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Default, [weak](ui::AlertAction&) {
        if (auto self = weak.lock()) self->updateRefreshControl();
    }));
    presentViewController(alert, true);
}

// Brings the control in line with the sync state and may be called at any time: isRefreshing() is
// tested first, so a repeated call changes nothing. A missing syncState counts as not running.
void WebLinkViewController::updateRefreshControl() {
    if (!m_refresh) return;
    const std::int64_t state = m_services.syncState ? m_services.syncState() : 0;
    const bool running = state == kSyncRunning || state == kSyncWaiting;
    if (running && !m_refresh->isRefreshing()) m_refresh->beginRefreshing();
    if (!running && m_refresh->isRefreshing()) m_refresh->endRefreshing();
}

// Acts only on the edges of a run. A change from 1 to 2 starts the control, from 2 to 0 stops it
// and reloads the links, and from 0 to 1 does nothing here.
void WebLinkViewController::syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) {
    m_sequence.check();
    if (oldValue != kSyncRunning && newValue == kSyncRunning) {
        if (m_refresh && !m_refresh->isRefreshing()) m_refresh->beginRefreshing();
        return;
    }
    if (oldValue == kSyncRunning && newValue != kSyncRunning) {
        if (m_refresh && m_refresh->isRefreshing()) m_refresh->endRefreshing();
        // The run imported on contexts of its own: read the store afresh.
        reloadLinks();
    }
}

// Without preferences, or with no mode stored yet, the list is in the ungrouped view.
bool WebLinkViewController::isGroupedMode() const {
    return m_services.preferences &&
           m_services.preferences->weblinksCurrentView().value_or("") == WebLinkFilterViewController::kViewGrouped;
}

void WebLinkViewController::reloadLinks() {
    // A fresh controller: the mode, the folder or the sort changed its request.
    if (m_results) m_results->setDelegate(nullptr);
    // m_sections holds plain pointers to links fetched by the old controller. performFetch()
    // follows at once and rebuilds them before the table can ask for a row.
    m_results.reset();
    performFetch();
}

// Builds the query if there is none, runs it, and shows either the links or an error text behind
// the table. An existing m_results is used as it is, so a change of mode, folder or sort takes
// effect only through reloadLinks().
void WebLinkViewController::performFetch() {
    m_sequence.check();
    m_fetchError.reset();
    if (!m_services.mainContext) {
        m_fetchError = "The store is not open.";
    } else {
        if (!m_results) {
            store::FetchRequest request(LinkListItem::kEntityName);
            std::string column = WebLinksSortController::kNameColumn;
            bool ascending = true;
            if (m_sortController) {
                const auto& state = std::as_const(*m_sortController).sortState();
                if (!state.sortColumn().empty()) column = state.sortColumn();
                // Only the order 2 sorts descending; every other value, an unset 0 included, sorts
                // ascending.
                ascending = state.sortOrder() != 2;
            }
            // The category comes first because it also divides the sections, whose links must lie
            // together. The chosen column sorts within a category, and linkEntryID settles ties,
            // so links of equal name keep a steady order.
            request.setSortDescriptors({store::SortDescriptor("state", true), store::SortDescriptor(column, ascending),
                                        store::SortDescriptor("linkEntryID", true)});
            if (isGroupedMode()) {
                auto filtered = request.setPredicateWithFormat(
                    "state == %@", {store::Value(m_services.preferences->currentWeblinkFolder().value_or(""))});
                if (!filtered) m_fetchError = filtered.error().localizedDescription();
            }
            m_results = std::make_unique<store::FetchedResultsController>(
                std::move(request), m_services.mainContext,
                isGroupedMode() ? std::nullopt : std::optional<std::string>("state"));
            m_results->setDelegate(this);
        }
        if (!m_fetchError) {
            auto fetched = m_results->performFetch();
            if (!fetched) {
                m_fetchError = fetched.error().localizedDescription();
                LOG_ERROR("Failed to initialize FetchedResultsController: %@", fetched.error().debugDescription());
            }
        }
    }
    if (m_fetchError) {
        auto label = std::make_shared<ui::Label>();
        label->setText(base::localized("The weblinks could not be read.") + " " + *m_fetchError);
        label->setAccessibilityIdentifier("weblinks.list.error");
        label->setNumberOfLines(0);
        m_table->setBackgroundView(label);
    } else {
        m_table->setBackgroundView(nullptr);
    }
    // Also runs after an error, when it empties the table so that no old rows lie over the
    // message.
    rebuildSections();
}

// Turns the fetched sections into the rows on show. Sections left without a link are dropped, so a
// section number of the table is an index into m_sections and may differ from the one in
// m_results: if the first of three categories has no hit, the second becomes section 0.
void WebLinkViewController::rebuildSections() {
    m_sections.clear();
    if (m_results && !m_fetchError) {
        // No value means no search, and every link stays. An empty set means a search without
        // hits, and every link is dropped.
        std::optional<std::set<const LinkListItem*>> hits;
        if (!m_searchText.empty() && m_services.search) {
            hits.emplace();
            for (auto* link : m_services.search(m_searchText)) hits->insert(link);
        }
        for (const auto& info : m_results->sections()) {
            Section section;
            section.name = info.name;
            for (auto* object : info.objects) {
                auto* link = dynamic_cast<LinkListItem*>(object);
                if (link && (!hits || hits->contains(link))) section.links.push_back(link);
            }
            if (!section.links.empty()) m_sections.push_back(std::move(section));
        }
    }
    m_table->reloadData();
}

// Filters the links already fetched and does not read the store again. The text is kept, so later
// fetches and changes are narrowed by it too, until it is set to empty.
void WebLinkViewController::setSearchText(const std::string& text) {
    m_sequence.check();
    if (text == m_searchText) return;
    m_searchText = text;
    rebuildSections();
}

// The store has changed under the list: the rows are rebuilt, and a web view still in a navigation
// stack is kept only if some fetched link still prepares to its address. All fetched links are
// compared, not just the rows that match the search.
void WebLinkViewController::controllerDidChangeContent(store::FetchedResultsController&) {
    m_sequence.check();
    rebuildSections();
    // The link the pushed web view shows is gone: back to the list.
    auto* navigation = navigationController();
    if (!m_webView || !navigation || !m_webView->navigationController() || !m_results) return;
    for (auto* object : m_results->fetchedObjects())
        if (auto* link = dynamic_cast<LinkListItem*>(object); link && m_services.prepareURL(*link) == m_webViewURL)
            return;
    // Forgotten before the pop, so a further change does not try to close the same web view again.
    m_webView.reset();
    navigation->popToRootViewController(false);
}

// The answer of the filter sheet. The sort state must be written before the reload, because
// performFetch() reads column and order from it; the view column does not enter the query.
void WebLinkViewController::sortDidChangeSortOrderViewColumn(const std::string& sortColumn, std::uint64_t sortOrder,
                                                             const std::string& viewColumn) {
    if (m_sortController) {
        auto& state = m_sortController->sortState();
        state.setSortColumn(sortColumn);
        state.setSortOrder(sortOrder);
        state.setViewColumn(viewColumn);
    }
    reloadLinks();
}

void WebLinkViewController::showFilterSheet() {
    if (!m_sortController || !m_services.preferences) return;
    auto sheet = std::make_shared<WebLinkFilterViewController>(m_sortController, *m_services.preferences,
                                                               m_services.themeManager);
    sheet->setSortObserver(std::static_pointer_cast<WebLinkViewController>(shared_from_this()));
    CRUtilitiesUI::showControllerAsFormSheetFromParentController(sheet, this);
}

// The leading digit sorts these categories, "0 Internal" before "1 Public", and is left out of the
// heading. Any other category is shown as stored. Queries and settings keep the stored name, never
// this title.
std::string WebLinkViewController::titleForCategory(const std::string& category) {
    if (category == "0 Internal") return base::localized("Internal");
    if (category == "1 Public") return base::localized("Public");
    return category;
}

int WebLinkViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (section < 0 || std::size_t(section) >= m_sections.size()) return 0;
    return int(m_sections[std::size_t(section)].links.size());
}

std::optional<std::string> WebLinkViewController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
    // The grouped view lists a single folder and needs no heading.
    if (isGroupedMode() || section < 0 || std::size_t(section) >= m_sections.size()) return std::nullopt;
    return titleForCategory(m_sections[std::size_t(section)].name);
}

std::shared_ptr<ui::TableViewCell> WebLinkViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                         ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell(kLinkCellIdentifier);
    if (!cell) cell = makeLinkCell();
    // A row outside the sections still gets a cell, since the table expects one.
    if (ip.section < 0 || std::size_t(ip.section) >= m_sections.size()) return cell;
    const auto& links = m_sections[std::size_t(ip.section)].links;
    if (ip.row < 0 || std::size_t(ip.row) >= links.size()) return cell;
    const LinkListItem& link = *links[std::size_t(ip.row)];
    // Labels take plain text: a title with markup shows its characters.
    const std::string title = link.displayName().value_or("");
    cell->textLabel().setText(title);
    // A missing description is written as empty text, because a reused cell would otherwise keep
    // that of its former link.
    if (auto* detail = cell->detailTextLabel()) detail->setText(link.linkComment().value_or(""));
    cell->setAccessibilityIdentifier("weblinks.link");
    cell->setAccessibilityLabel(title);
    return cell;
}

void WebLinkViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    table.deselectRowAtIndexPath(ip, true);
    if (ip.section < 0 || std::size_t(ip.section) >= m_sections.size()) return;
    const auto& links = m_sections[std::size_t(ip.section)].links;
    if (ip.row < 0 || std::size_t(ip.row) >= links.size()) return;
    openLink(*links[std::size_t(ip.row)]);
}

WebLinkViewController::Opening WebLinkViewController::openingFor(const std::string& category,
                                                                 const std::string& openIn, const std::string& url,
                                                                 const std::string& serverHost) {
    const std::string scheme = linkSchemeOf(url);
    if (scheme == "javascript" || scheme == "data" || scheme == "file" || scheme == "vbscript")
        return Opening::Refused;
    if (scheme == "corvane") return Opening::AppLink;
    if (scheme != "http" && scheme != "https") return scheme.empty() ? Opening::Refused : Opening::Ask;
    if (category == LinkListItem::kStateSyncLinks) {
        // The service account goes only to the configured server.
        const std::string host = linkHostOf(url);
        // Compares bare host names without regard to case, so the configured host must be given
        // without a port. For this category openIn is not looked at: a link to another host opens
        // as a popup.
        if (!host.empty() && host == base::asciiLowercase(serverHost)) return Opening::Passport;
        return Opening::Popup;
    }
    if (openIn == kOpenInBrowser) return Opening::Browser;
    if (openIn == kOpenInApp) return Opening::WebView;
    if (openIn == kOpenInPopup) return Opening::Popup;
    return Opening::Nothing;
}

// In the ungrouped view, opening a link makes its category the current folder, so a later switch
// to the grouped view starts there. In the grouped view the folder is already the user's choice
// and is left alone.
void WebLinkViewController::setFolderOfLink(const LinkListItem& link) {
    if (m_services.preferences && !isGroupedMode())
        m_services.preferences->setCurrentWeblinkFolder(link.state().value_or(""));
}

// The common way for a tapped row and for an app link. Links without an entry, or without a
// prepared address, do nothing. In the switch, break goes on to setFolderOfLink(), while return
// leaves the current folder as it was.
void WebLinkViewController::openLink(LinkListItem& link) {
    m_sequence.check();
    if (link.linkEntry().value_or("").empty()) return;
    const auto prepared = m_services.prepareURL(link);
    if (!prepared) return;
    // Copied, since the address outlives this call in the question's callback, where the link
    // itself is not kept.
    const std::string url = *prepared;
    const std::string title = link.displayName().value_or("");
    switch (openingFor(link.state().value_or(""), link.openIn().value_or(""), url, m_services.serverHost())) {
    case Opening::Nothing:
    case Opening::Refused:
        LOG_INFO("A weblink of no known opening was not opened.");
        return;
    case Opening::AppLink:
        m_services.openAppURL(url);
        return;
    case Opening::Passport:
        if (auto view = m_services.makePassportView(url, title))
            CRUtilitiesUI::showControllerAsFormSheetFromParentController(view, this);
        return;
    case Opening::WebView:
        openInWebView(url, title, true);
        break;
    case Opening::Popup:
        openURLAsPopup(url);
        break;
    case Opening::Browser:
        m_services.openInBrowser(url);
        break;
    case Opening::Ask: {
        std::weak_ptr<WebLinkViewController> weak = std::static_pointer_cast<WebLinkViewController>(shared_from_this());
        confirmThenOpen(url, [weak, url] {
            if (auto self = weak.lock()) self->m_services.openInBrowser(url);
        });
        return;
    }
    }
    setFolderOfLink(link);
}

// Pushes the page onto the list's own navigation stack and remembers view and address, which
// controllerDidChangeContent() needs to close it when its link goes. Without a navigation
// controller or a view nothing is remembered.
void WebLinkViewController::openInWebView(const std::string& url, const std::string& title, bool animated) {
    auto* navigation = navigationController();
    auto view = m_services.makeWebView(url, title, false);
    if (!navigation || !view) return;
    m_webView = view;
    m_webViewURL = url;
    navigation->pushViewController(view, animated);
}

void WebLinkViewController::openURLAsPopup(const std::string& url) {
    if (auto view = m_services.makeWebView(url, "", true))
        CRUtilitiesUI::showControllerAsFormSheetFromParentController(view, this);
}

// Only the Open button runs the callback; Cancel just closes the question. Callers capture the
// list weakly, as the alert may outlast it.
void WebLinkViewController::confirmThenOpen(const std::string& url, std::function<void()> open) {
    // The address is shown as text in the question, never as markup.
    auto alert = ui::AlertController::make(base::localized("Open this address?"), url, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel, {}));
    alert->addAction(ui::AlertAction::make(base::localized("Open"), ui::AlertActionStyle::Default,
                                           [open = std::move(open)](ui::AlertAction&) { open(); }));
    presentViewController(alert, true);
}

// Opens a weblink named by an app link, by its ID or else by its address. A result of true means
// that the link was found or the question was put, not that a page has opened; openLink() may
// still decline. Each failure sets error and returns false.
bool WebLinkViewController::openResourceWithQueryDictionary(const std::string& resource, const CRQueryDictionary& query,
                                                            std::optional<base::Error>& error) {
    m_sequence.check();
    auto notFound = [&error] {
        error = CRUtilitiesUI::errorWithTitleText(base::localized("Error"), base::localized("Could not find resource:"));
        return false;
    };
    // The split view accepts any resource that begins with "weblinks"; those other than the viewer
    // end here as not found.
    if (base::asciiLowercase(resource) != "weblinks/viewer") return notFound();
    std::string id = linkQueryValue(query, "linkentryid");
    // linkentryid goes before serverid. Once either is given, an unknown ID is an error and the
    // url value is not tried.
    if (id.empty()) id = linkQueryValue(query, "serverid");
    if (!id.empty()) {
        if (!m_services.mainContext) return notFound();
        store::FetchRequest request(LinkListItem::kEntityName);
        if (!request.setPredicateWithFormat("linkEntryID == %@", {store::Value(id)})) return notFound();
        request.setFetchLimit(1);
        auto found = m_services.mainContext->executeFetchRequest(request);
        if (!found || found->empty()) return notFound();
        auto* link = dynamic_cast<LinkListItem*>(found->front());
        if (!link) return notFound();
        openLink(*link);
        return true;
    }
    const std::string url = linkQueryValue(query, "url");
    if (url.empty()) return notFound();
    // A stored link's address opens as the link; another address only once the crew agree.
    if (m_services.mainContext) {
        store::FetchRequest request(LinkListItem::kEntityName);
        // Reads every link, whatever folder is chosen, because the comparison needs the address as
        // prepareURL builds it and a predicate cannot ask for that. The first match is opened by
        // its own rules, without a question.
        if (auto all = m_services.mainContext->executeFetchRequest(request))
            for (auto* object : *all)
                if (auto* link = dynamic_cast<LinkListItem*>(object); link && m_services.prepareURL(*link) == url) {
                    openLink(*link);
                    return true;
                }
    }
    const std::string scheme = linkSchemeOf(url);
    // An address that belongs to no stored link must be http or https. Unlike in openLink(), other
    // schemes are turned down here without a question.
    if (scheme != "http" && scheme != "https") return notFound();
    std::weak_ptr<WebLinkViewController> weak = std::static_pointer_cast<WebLinkViewController>(shared_from_this());
    confirmThenOpen(url, [weak, url] {
        if (auto self = weak.lock()) self->openURLAsPopup(url);
    });
    return true;
}

} // namespace corvane
