/*
 * Counts library documents and turns the counts into rows for a home widget. Change callbacks from
 * the sources and from sign-in or sign-out lead to reloadWidgetFromAnyThread, which hops to the
 * main queue and asks the widget to reload. The rows are then recounted from scratch in
 * calculateRows, so callbacks carry no data that must be kept. Two token lists hold the
 * registrations, and both are filled in viewDidLoad.
 */
#include "documents/screens/CRDocumentWidgetViewController.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "documents/model/DocumentQueries.h"
#include "server/CRSessionNotifications.h"
#include "store/ManagedObjectContext.h"
#include "ui/Image.h"
#include "ui/ImageView.h"

namespace corvane {

namespace {

// The indexer is busy.
constexpr std::int64_t kDocumentIndexing = 1;

// A failed count shows as 0, so it cannot be told from a true zero in the widget.
std::size_t documentCount(const base::Result<std::size_t>& result) { return result ? *result : 0; }

CRWidgetRow widgetRow(std::size_t number, const char* key) { return CRWidgetRow(std::to_string(number), base::localized(key)); }

} // namespace

void reloadWidgetFromAnyThread(const std::weak_ptr<CRWidgetTableViewController>& widget) {
    // The weak pointer is locked inside the block, so a widget that goes away before the block
    // runs is skipped.
    base::DispatchQueue::main().async([widget] {
        if (auto self = widget.lock()) self->reloadTableData();
    });
}

std::vector<base::ObserverToken> observeSignInChanges(const std::weak_ptr<CRWidgetTableViewController>& widget,
                                                      base::NotificationCenter& center) {
    std::vector<base::ObserverToken> tokens;
    tokens.push_back(center.addObserver(kUserDidLoginNotification, nullptr, nullptr,
                                        [widget] { reloadWidgetFromAnyThread(widget); }));
    tokens.push_back(center.addObserver(kUserDidLogoutNotification, nullptr, nullptr,
                                        [widget] { reloadWidgetFromAnyThread(widget); }));
    return tokens;
}

// The base class reads sources.themeManager before m_sources takes the rest by move; bases are
// initialised before members. The notification centre is kept by reference and must outlive the
// widget.
CRDocumentWidgetViewController::CRDocumentWidgetViewController(CRLibraryWidgetSources sources,
                                                               base::NotificationCenter& center,
                                                               base::Duration reloadRetry)
    : CRWidgetTableViewController(sources.themeManager, reloadRetry), m_sources(std::move(sources)), m_center(center) {
    setSortID(kSortID);
}

CRDocumentWidgetViewController::~CRDocumentWidgetViewController() = default;

void CRDocumentWidgetViewController::viewDidLoad() {
    CRWidgetTableViewController::viewDidLoad();
    moduleIconImageView().setImage(
        ui::Image::named("documentation.png").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    // Needs shared ownership, which does not exist yet in the constructor; that is why observing
    // starts here. The callbacks hold the widget weakly because the widget owns their tokens.
    std::weak_ptr<CRWidgetTableViewController> weak =
        std::static_pointer_cast<CRWidgetTableViewController>(shared_from_this());
    auto reload = [weak] { reloadWidgetFromAnyThread(weak); };
    // Drops earlier registrations, so a second call does not leave two reloads for one change.
    m_observers.clear();
    if (m_sources.observeDocumentsSyncState)
        m_observers.push_back(m_sources.observeDocumentsSyncState([reload](std::int64_t, std::int64_t) { reload(); }));
    if (m_sources.observeDocumentsSyncProgress) m_observers.push_back(m_sources.observeDocumentsSyncProgress(reload));
    if (m_sources.observeIndexer) m_observers.push_back(m_sources.observeIndexer(reload));
    configureNotifications();
}

void CRDocumentWidgetViewController::configureNotifications() {
    m_notifications = observeSignInChanges(
        std::static_pointer_cast<CRWidgetTableViewController>(shared_from_this()), m_center);
}

// Ends the sign-in and sign-out reloads alone; the synchroniser and indexer tokens stay, and
// isObserving() looks at those.
void CRDocumentWidgetViewController::removeNotifications() { m_notifications.clear(); }

// Computes on the calling thread and runs the completion before returning.
void CRDocumentWidgetViewController::calculateWidgetRowsWithCompletion(Completion completion) {
    auto rows = calculateRows();
    if (completion) completion(std::move(rows));
}

std::vector<CRWidgetRow> CRDocumentWidgetViewController::calculateRows() const {
    std::size_t released = 0, downloaded = 0, missing = 0, indexed = 0, wifiOnly = 0;
    auto context = m_sources.makeChildContext ? m_sources.makeChildContext() : nullptr;
    if (context) {
        // Waits for the block to finish, which is what allows it to write to these locals by
        // reference. Without a context the five store counts stay 0 and the basic rows still
        // appear.
        context->performAndWait([&] {
            released = documentCount(coredata::DocumentQueries::countDocumentsReleased(*context));
            downloaded = documentCount(coredata::DocumentQueries::countDocumentsDownloaded(*context));
            missing = documentCount(coredata::DocumentQueries::countDocumentsMissing(*context));
            indexed = documentCount(coredata::DocumentQueries::countDocumentsIndexedInContext(true, *context));
            wifiOnly = documentCount(coredata::DocumentQueries::countMissingDocumentsWiFiOnly(*context));
        });
    }
    // These two come from the sources and not from the store, so they are filled in even without a
    // context.
    std::size_t finished = m_sources.documentsFinished ? m_sources.documentsFinished() : 0;
    std::size_t errors = m_sources.downloadErrorCount ? m_sources.downloadErrorCount() : 0;

    std::vector<CRWidgetRow> rows{widgetRow(released, "Documents released"), widgetRow(downloaded, "Documents in Library"),
                                  widgetRow(missing, "Documents missing"), widgetRow(finished, "Updated Documents")};
    if (wifiOnly > 0) rows.push_back(widgetRow(wifiOnly, "WIFI only Documents"));
    if (errors > 0) {
        auto errorRow = widgetRow(errors, "Download Errors");
        if (m_sources.themeColor) errorRow.textColor = m_sources.themeColor("errorColor");
        rows.push_back(std::move(errorRow));
    }
    if (m_sources.showIndexedDocumentsInfo && m_sources.showIndexedDocumentsInfo()) {
        auto indexedRow = widgetRow(indexed, "Indexed Documents");
        // Busy wins over a mismatch: with 120 downloaded and 118 indexed, a running indexer shows
        // the activity indicator, an idle one shows 118 in orange. At 120 of 120 and idle the row
        // stays plain. A missing indexState counts as 0, not busy.
        if ((m_sources.indexState ? m_sources.indexState() : 0) == kDocumentIndexing)
            indexedRow.activityIndicatorVisible = true;
        else if (indexed != downloaded)
            indexedRow.textColor = ui::Color::rgb(1.0, 0.5, 0.0);
        rows.push_back(std::move(indexedRow));
    }
    return rows;
}

} // namespace corvane
