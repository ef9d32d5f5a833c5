/*
 * Turns three document counts and an error flag into the rows of a home widget. Loading the view
 * subscribes to the state and progress of two synchronisers and to sign-in changes; those
 * callbacks ask the base class for a reload and compute nothing themselves. The rows come from
 * calculateRows, which counts in a child context and reads the error flag afresh on each call, so
 * no count is kept between reloads.
 */
#include "documents/screens/CRConfirmationWidgetViewController.h"

#include "base/Localization.h"
#include "documents/model/DocumentQueries.h"
#include "documents/screens/CRDocumentWidgetViewController.h"
#include "store/ManagedObjectContext.h"
#include "ui/Image.h"
#include "ui/ImageView.h"

namespace corvane {

namespace {

constexpr std::int64_t kSyncRunning = 2;

// A failed count reads as 0, so one failing query does not take the other rows away.
std::size_t confirmationCount(const base::Result<std::size_t>& result) { return result ? *result : 0; }

} // namespace

// The base class is initialised first, so it reads the theme manager before the sources are moved
// into the member.
CRConfirmationWidgetViewController::CRConfirmationWidgetViewController(CRLibraryWidgetSources sources,
                                                                       base::NotificationCenter& center,
                                                                       base::Duration reloadRetry)
    : CRWidgetTableViewController(sources.themeManager, reloadRetry), m_sources(std::move(sources)), m_center(center) {
    setSortID(kSortID);
}

CRConfirmationWidgetViewController::~CRConfirmationWidgetViewController() = default;

bool CRConfirmationWidgetViewController::isRunningStateChange(std::int64_t oldState, std::int64_t newState) {
    // A change from 0 to 1 is ignored, while 1 to 2 and 2 to 0 both trigger a reload.
    return (oldState != kSyncRunning && newState == kSyncRunning) || (oldState == kSyncRunning && newState != kSyncRunning);
}

void CRConfirmationWidgetViewController::viewDidLoad() {
    CRWidgetTableViewController::viewDidLoad();
    moduleIconImageView().setImage(
        ui::Image::named("confirmation.png").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    // Held weakly so that a subscription does not keep a closed widget alive. shared_from_this
    // needs the widget to be owned by a shared_ptr already.
    std::weak_ptr<CRWidgetTableViewController> weak =
        std::static_pointer_cast<CRWidgetTableViewController>(shared_from_this());
    auto reload = [weak] { reloadWidgetFromAnyThread(weak); };
    auto onState = [reload](std::int64_t oldState, std::int64_t newState) {
        if (isRunningStateChange(oldState, newState)) reload();
    };
    // Starting from an empty list keeps a repeated load from adding a second set of tokens.
    m_observers.clear();
    // Either source may be left unset and is then skipped.
    for (auto* observe : {&m_sources.observeConfirmationsSyncState, &m_sources.observeDocumentsSyncState})
        if (*observe) m_observers.push_back((*observe)(onState));
    for (auto* observe : {&m_sources.observeConfirmationsSyncProgress, &m_sources.observeDocumentsSyncProgress})
        if (*observe) m_observers.push_back((*observe)(reload));
    configureNotifications();
}

void CRConfirmationWidgetViewController::configureNotifications() {
    m_notifications = observeSignInChanges(
        std::static_pointer_cast<CRWidgetTableViewController>(shared_from_this()), m_center);
}

void CRConfirmationWidgetViewController::removeNotifications() { m_notifications.clear(); }

void CRConfirmationWidgetViewController::calculateWidgetRowsWithCompletion(Completion completion) {
    // The rows are computed on the calling thread, and the completion runs before this returns.
    auto rows = calculateRows();
    if (completion) completion(std::move(rows));
}

std::vector<CRWidgetRow> CRConfirmationWidgetViewController::calculateRows() const {
    std::size_t toConfirm = 0, confirmed = 0, pending = 0;
    // Without a child context the three rows still appear, each with 0.
    if (auto context = m_sources.makeChildContext ? m_sources.makeChildContext() : nullptr) {
        // The block writes to locals by reference, which works because the call waits for it to
        // finish.
        context->performAndWait([&] {
            toConfirm = confirmationCount(coredata::DocumentQueries::countDocumentsToConfirmWithNoticesDocuments(*context, true));
            confirmed = confirmationCount(coredata::DocumentQueries::countDocumetsConfirmed(*context));
            pending = confirmationCount(coredata::DocumentQueries::countDocumetsPendingConfirmations(*context));
        });
    }
    std::vector<CRWidgetRow> rows{
        CRWidgetRow(std::to_string(toConfirm), base::localized("confirmation required")),
        CRWidgetRow(std::to_string(confirmed), base::localized("confirmed documents")),
        CRWidgetRow(std::to_string(pending), base::localized("pending confirmations")),
    };
    // However many errors occurred, the row says only that there is one.
    if (m_sources.confirmationsSyncHasError && m_sources.confirmationsSyncHasError())
        rows.emplace_back("1", base::localized("Synchronization Error"));
    return rows;
}

} // namespace corvane
