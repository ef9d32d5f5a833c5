/*
 * Turns the sources' answers into the rows of the home widget and refreshes them when the server
 * status or the login state changes. Both ways to an instance check the sources first, because the
 * later code calls them without testing. calculateRows builds one row per fact, and the table
 * methods show those rows only after shownRows has joined neighbouring text rows. The notification
 * observers hold the widget weakly.
 */
#include "TabBar/CRHomeWidgetViewController.h"

#include "app/modules/CRModuleHome.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "server/CRServerNotifications.h"
#include "server/CRServerStatusManager.h"
#include "server/CRSessionNotifications.h"
#include "ui/Image.h"
#include "ui/ImageView.h"

namespace corvane {

// The theme manager is not checked, because a null one is allowed.
base::Result<void> CRHomeWidgetSources::verify() const {
    return base::RequiredMembers("CRHomeWidgetViewController", "The home widget was made without")
        .require(checkServerStatusEnabled, "checkServerStatusEnabled")
        .require(latestServerStatus, "latestServerStatus")
        .require(isNewContentAvailable, "isNewContentAvailable")
        .require(isCorvane20, "isCorvane20")
        .require(hasSuccessfulSync, "hasSuccessfulSync")
        .require(hasCredentials, "hasCredentials")
        .require(memoTabTitle, "memoTabTitle")
        .require(isAppUpdateAvailable, "isAppUpdateAvailable")
        .result();
}

base::Result<std::shared_ptr<CRHomeWidgetViewController>> CRHomeWidgetViewController::create(
    CRHomeWidgetSources sources, base::NotificationCenter& center) {
    // Calling an empty std::function throws, so incomplete sources are turned away before an
    // object exists.
    if (auto complete = sources.verify(); !complete) return complete.error();
    return std::shared_ptr<CRHomeWidgetViewController>(new CRHomeWidgetViewController(std::move(sources), center));
}

// The base class is initialised before the members, so the theme manager is read from the sources
// before they are moved into m_sources.
CRHomeWidgetViewController::CRHomeWidgetViewController(CRHomeWidgetSources sources, base::NotificationCenter& center)
    : CRWidgetTableViewController(sources.themeManager), m_sources(std::move(sources)), m_center(center) {}

CRHomeWidgetViewController::~CRHomeWidgetViewController() = default;

base::Result<void> CRHomeWidgetViewController::registerClass(CRHomeWidgetSources sources,
                                                             base::NotificationCenter& center) {
    if (auto complete = sources.verify(); !complete) return complete.error();
    // The factory copies the sources into each widget, as it may run more than once. It holds the
    // center by reference, so the center must outlive the registration.
    CRHomeWidgetRegistry::registerFactory(CRModuleHome::kWidgetClassName, [sources, &center] {
        return std::shared_ptr<CRHomeWidgetViewController>(new CRHomeWidgetViewController(sources, center));
    });
    return {};
}

void CRHomeWidgetViewController::viewDidLoad() {
    CRWidgetTableViewController::viewDidLoad();
    moduleIconImageView().setImage(ui::Image::named("home.png").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    setSortID(0);
    // The setting is read once, at loading; changing it later neither adds nor removes observers
    // on this widget.
    if (m_sources.checkServerStatusEnabled()) addObservers();
}

// The closures look the widget up through a weak pointer, so a notification that arrives after its
// end does nothing. The widget must already be owned by a shared_ptr, or the weak pointer would be
// empty from the start.
void CRHomeWidgetViewController::addObservers() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto widget = [weak] { return std::static_pointer_cast<CRHomeWidgetViewController>(weak.lock()); };
    m_observers.push_back(m_center.addObserver(kServerStatusChangedNotification, nullptr, nullptr,
                                               [widget](const std::optional<CRServerStatus>& status) {
                                                   if (auto self = widget())
                                                       self->receiveServerStatusDidChangeNotificationWithNotification(status);
                                               }));
    auto reloadOn = [&](auto name) {
        m_observers.push_back(m_center.addObserver(name, nullptr, nullptr, [widget] {
            if (auto self = widget()) self->reloadTableData();
        }));
    };
    // Login and logout matter because hasCredentials decides whether the tip says to sign in or to
    // synchronize.
    reloadOn(kUserDidLoginNotification);
    reloadOn(kUserDidLogoutNotification);
}

// The status delivered with the notification is ignored; the sources are asked again, so this
// decision rests on the same answers as calculateRows. The reload comes before the early return,
// so that counts which no longer apply are refreshed too.
void CRHomeWidgetViewController::receiveServerStatusDidChangeNotificationWithNotification(
    const std::optional<CRServerStatus>&) {
    reloadTableData();
    auto status = m_sources.latestServerStatus();
    if (!status || !m_sources.isNewContentAvailable(*status)) return;
    // Scrolling the pager is screen work: it happens on the main queue,
    // whichever thread announced the status.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    base::DispatchQueue::main().async([weak] {
        auto self = std::static_pointer_cast<CRHomeWidgetViewController>(weak.lock());
        if (!self) return;
        if (auto pager = self->delegate()) pager->bringToFront(*self);
    });
}

// Works synchronously: the completion runs on the calling thread before this returns.
void CRHomeWidgetViewController::calculateWidgetRowsWithCompletion(Completion completion) {
    auto rows = calculateRows();
    if (completion) completion(std::move(rows));
}

CRWidgetRow CRHomeWidgetViewController::headerRow() {
    CRWidgetRow row(kHeaderSymbol, base::localized("New content available:"));
    return row;
}

// The text goes in the prompt and the number field stays empty: with an untranslated key,
// countRow("News", 3) shows "News: 3".
CRWidgetRow CRHomeWidgetViewController::countRow(const std::string& labelKey, std::int64_t count) {
    CRWidgetRow row("", base::localized(labelKey) + ": " + std::to_string(count));
    row.activityIndicatorVisible = false;
    return row;
}

// The sentence goes in the number field and the prompt stays empty, the reverse of countRow.
// isTextRow recognises a text row by exactly these settings, so change the two together.
CRWidgetRow CRHomeWidgetViewController::textRow(const std::string& key) {
    CRWidgetRow row(base::localized(key), "");
    row.numberTextFieldNotBold = true;
    row.activityIndicatorVisible = false;
    return row;
}

namespace {
bool isTextRow(const CRWidgetRow& row) {
    return row.numberTextFieldNotBold && !row.activityIndicatorVisible && row.prompt.value_or("").empty();
}
} // namespace

// Joins each run of neighbouring text rows into the first of the run. Untranslated, "Tip:", "Tap
// Login-button:" and "to sign in" become one row, "Tip: Tap Login-button: to sign in". Other rows
// pass through unchanged and end a run.
std::vector<CRWidgetRow> CRHomeWidgetViewController::shownRows(const std::vector<CRWidgetRow>& rows) {
    std::vector<CRWidgetRow> shown;
    bool previousWasText = false;
    for (const auto& row : rows) {
        const bool text = isTextRow(row);
        if (text && previousWasText) {
            // The number has a value here, because the first row of a run is given an empty string
            // below if it had none.
            auto& sentence = *shown.back().number;
            const auto& more = row.number.value_or("");
            if (!sentence.empty() && !more.empty()) sentence += ' ';
            sentence += more;
        } else {
            shown.push_back(row);
            if (text && !shown.back().number) shown.back().number = "";
        }
        previousWasText = text;
    }
    return shown;
}

// Row count and cells both come from shownRows, so their indexes agree; using widgetRows directly
// in one of them would shift the rows after a joined run.
int CRHomeWidgetViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return int(shownRows(widgetRows()).size());
}

void CRHomeWidgetViewController::configureCellAtIndexPath(CRWidgetCell& cell, ui::IndexPath ip) {
    auto shown = shownRows(widgetRows());
    // An index past the joined rows leaves the cell as it is.
    if (ip.row < 0 || size_t(ip.row) >= shown.size()) return;
    configureCellWithRow(cell, shown[size_t(ip.row)]);
}

std::vector<CRWidgetRow> CRHomeWidgetViewController::calculateRows() const {
    std::vector<CRWidgetRow> rows;
    auto status = m_sources.latestServerStatus();
    // A missing status counts as nothing new. The branch below returns in that case, so the later
    // uses of status always have a value.
    bool newContent = status && m_sources.isNewContentAvailable(*status);
    if (!newContent) {
        if (m_sources.hasSuccessfulSync()) {
            rows.push_back(textRow("No new content available"));
        } else {
            rows.push_back(textRow("Tip:"));
            if (m_sources.hasCredentials()) {
                rows.push_back(textRow("Tap Synchronize-button:"));
                rows.push_back(textRow("to update content"));
            } else {
                rows.push_back(textRow("Tap Login-button:"));
                rows.push_back(textRow("to sign in"));
            }
        }
        return rows;
    }
    rows.push_back(headerRow());
    // The two kinds of server state count differently: one brings a ready number, the other a list
    // whose length is taken. The cast gives both branches the same type.
    std::int64_t notifications =
        m_sources.isCorvane20() ? status->newContentStatusMessages : std::int64_t(status->statusMessages.size());
    const std::pair<std::int64_t, const char*> counters[] = {
        {status->newContentLibrary, "Documentation"}, {status->newContentEForms, "eForm"},
        {status->newContentNewsTicker, "News"},       {status->newContentWebLinks, "Web-Interface"},
        {status->newContentBriefing, "Briefing"},     {status->newContentAppStore, "Apps"},
        {status->newContentNotices, "Notices"},
    };
    // Zero and negative counts give no row: with 3 for the library and 0 for the news ticker, only
    // "Documentation: 3" is added.
    for (const auto& [count, key] : counters)
        if (count >= 1) rows.push_back(countRow(key, count));
    if (status->newContentCrewMemo >= 1) {
        // Without the memo module the label stays empty; a module without a
        // tab title is labelled by its tab's usual name.
        std::string label;
        if (auto title = m_sources.memoTabTitle()) label = title->empty() ? "Crew Memo" : *title;
        // With no label and a count of 4 the prompt reads ": 4". This row bypasses countRow, so
        // its activity indicator keeps the default.
        rows.push_back(label.empty() ? CRWidgetRow("", ": " + std::to_string(status->newContentCrewMemo))
                                     : countRow(label, status->newContentCrewMemo));
    }
    if (notifications >= 1) rows.push_back(countRow("Notifications", notifications));
    if (m_sources.isAppUpdateAvailable()) rows.push_back(countRow("New CorvaneApp version", 1));
    return rows;
}

} // namespace corvane
