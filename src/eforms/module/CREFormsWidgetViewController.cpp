/*
 * Fills the eForms home widget with rows of counts and keeps them current. Once the view has
 * loaded, each observed change, whether from the synchroniser, the store or a sign-in or sign-out,
 * goes through one reload callback that moves to the main queue. The rows are then worked out from
 * scratch in a child context, so no counts are kept between reloads. The observer tokens are
 * members and last as long as the widget or until the next load.
 */
#include "eforms/module/CREFormsWidgetViewController.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "eforms/model/EReportQueries.h"
#include "server/CRSessionNotifications.h"
#include "store/ManagedObjectContext.h"
#include "ui/Image.h"
#include "ui/ImageView.h"

namespace corvane {

namespace {

using Queries = coredata::EReportQueries;

// A count that failed reads as 0, so the widget shows it the same way as an empty list.
std::size_t countOf(const Queries::Count& count) { return count ? *count : 0; }

// May be called on whatever thread a change is reported; the widget is locked only on the main
// queue, and one that has gone by then is skipped.
void reloadFromAnyThread(const std::weak_ptr<CRWidgetTableViewController>& widget) {
    base::DispatchQueue::main().async([widget] {
        if (auto self = widget.lock()) self->reloadTableData();
    });
}

} // namespace

CREFormsWidgetViewController::CREFormsWidgetViewController(Sources sources, base::NotificationCenter& center,
                                                           base::Duration reloadRetry)
    : CRWidgetTableViewController(sources.themeManager, reloadRetry), m_sources(std::move(sources)), m_center(center) {
    setSortID(kSortID);
}

void CREFormsWidgetViewController::viewDidLoad() {
    CRWidgetTableViewController::viewDidLoad();
    moduleIconImageView().setImage(
        ui::Image::named("eReporting.png").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    // The callback holds the widget weakly, because the widget owns the observer tokens and a
    // strong capture would let its own observers keep it alive.
    std::weak_ptr<CRWidgetTableViewController> weak =
        std::static_pointer_cast<CRWidgetTableViewController>(shared_from_this());
    auto reload = [weak] { reloadFromAnyThread(weak); };
    // Drops the tokens of an earlier load, so a repeated viewDidLoad does not collect a second
    // set.
    m_observers.clear();
    if (m_sources.observeEFormsSync) m_observers.push_back(m_sources.observeEFormsSync(reload));
    if (m_sources.observeStoreChanges) m_observers.push_back(m_sources.observeStoreChanges(reload));
    m_observers.push_back(m_center.addObserver(kUserDidLoginNotification, nullptr, nullptr, [reload] { reload(); }));
    m_observers.push_back(m_center.addObserver(kUserDidLogoutNotification, nullptr, nullptr, [reload] { reload(); }));
}

void CREFormsWidgetViewController::calculateWidgetRowsWithCompletion(Completion completion) {
    auto rows = calculateRows();
    if (completion) completion(std::move(rows));
}

std::vector<CRWidgetRow> CREFormsWidgetViewController::calculateRows() const {
    std::size_t templates = 0, outbox = 0, drafts = 0, archive = 0;
    auto context = m_sources.makeChildContext ? m_sources.makeChildContext() : nullptr;
    if (context) {
        // The block fills the local counters by reference, which works because performAndWait
        // returns only after it has run. Without a context they stay 0 and the four rows still
        // appear.
        context->performAndWait([&] {
            templates = countOf(Queries::countEReportsTemplate(*context));
            outbox = countOf(Queries::countEReportsPending(*context));
            drafts = countOf(Queries::countEReportsDrafts(*context));
            archive = countOf(Queries::countEReportsArchive(*context));
        });
    }
    std::vector<CRWidgetRow> rows{CRWidgetRow(std::to_string(templates), base::localized("eForm Templates")),
                                  CRWidgetRow(std::to_string(outbox), base::localized("eForm Outbox")),
                                  CRWidgetRow(std::to_string(drafts), base::localized("eForm Drafts")),
                                  CRWidgetRow(std::to_string(archive), base::localized("eForm Archive"))};
    // The row's figure is a fixed "1" that marks an error; it is not a count of failures.
    if (m_sources.synchronizationError && m_sources.synchronizationError())
        rows.emplace_back("1", base::localized("Synchronization Error"));
    return rows;
}

} // namespace corvane
