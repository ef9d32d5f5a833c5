/*
 * Fills the widget with four counted rows and keeps them fresh. Loading the view sets the icon and
 * registers one shared reload callback with the sync and store sources that were supplied and with
 * the login and logout notifications. Each signal ends in a table reload queued on the main
 * thread, while the counting itself runs inside a child context requested anew for each
 * calculation.
 */
#include "briefings/screens/CRBriefingWidgetViewController.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "briefings/model/BriefingQueries.h"
#include "core/services/CRPreferences.h"
#include "server/CRSessionNotifications.h"
#include "store/ManagedObjectContext.h"
#include "ui/Image.h"
#include "ui/ImageView.h"

namespace corvane {

namespace {

std::size_t countOf(const coredata::BriefingQueries::Count& count) { return count ? *count : 0; }

// Holds the widget weakly because the queued block can run after the widget is gone; the lock then
// fails and nothing is reloaded.
void reloadFromAnyThread(const std::weak_ptr<CRWidgetTableViewController>& widget) {
    base::DispatchQueue::main().async([widget] {
        if (auto self = widget.lock()) self->reloadTableData();
    });
}

} // namespace

// The base class is initialised before the members, so themeManager is read from sources before
// the move into m_sources empties it.
CRBriefingWidgetViewController::CRBriefingWidgetViewController(CRPreferences& preferences, Sources sources,
                                                               base::NotificationCenter& center,
                                                               base::Duration reloadRetry)
    : CRWidgetTableViewController(sources.themeManager, reloadRetry), m_preferences(preferences),
      m_sources(std::move(sources)), m_center(center) {
    setSortID(kSortID);
}

void CRBriefingWidgetViewController::viewDidLoad() {
    CRWidgetTableViewController::viewDidLoad();
    moduleIconImageView().setImage(
        ui::Image::named("briefing.png").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    std::weak_ptr<CRWidgetTableViewController> weak =
        std::static_pointer_cast<CRWidgetTableViewController>(shared_from_this());
    auto reload = [weak] { reloadFromAnyThread(weak); };
    // Dropping the old tokens first keeps a second run of this method from leaving two sets of
    // registrations that would each trigger a reload.
    m_observers.clear();
    if (m_sources.observeBriefingsSync) m_observers.push_back(m_sources.observeBriefingsSync(reload));
    if (m_sources.observeStoreChanges) m_observers.push_back(m_sources.observeStoreChanges(reload));
    m_observers.push_back(m_center.addObserver(kUserDidLoginNotification, nullptr, nullptr, [reload] { reload(); }));
    m_observers.push_back(m_center.addObserver(kUserDidLogoutNotification, nullptr, nullptr, [reload] { reload(); }));
}

void CRBriefingWidgetViewController::calculateWidgetRowsWithCompletion(Completion completion) {
    auto rows = calculateRows();
    if (completion) completion(std::move(rows));
}

std::vector<CRWidgetRow> CRBriefingWidgetViewController::calculateRows() const {
    std::size_t active = 0, recent = 0, finalized = 0, archived = 0;
    auto context = m_sources.makeChildContext ? m_sources.makeChildContext() : nullptr;
    if (context) {
        // The counters are captured by reference, which works only because this call waits for the
        // block to finish. A count that yields no value shows as 0, and without a context the four
        // rows still appear, each with 0.
        context->performAndWait([&] {
            active = countOf(coredata::BriefingQueries::countBriefingsActive(*context));
            recent = countOf(coredata::BriefingQueries::countBriefingsRecent(*context));
            finalized = countOf(coredata::BriefingQueries::countBriefingsFinalized(*context));
            archived = countOf(coredata::BriefingQueries::countBriefingsArchived(*context));
        });
    }
    const auto recentTitle = m_preferences.stringForKey("recentBriefingTitle").value_or("");
    return {CRWidgetRow(std::to_string(active), base::localized("Active briefing")),
            CRWidgetRow(std::to_string(recent), recentTitle.empty() ? base::localized("Recent Briefings") : recentTitle),
            CRWidgetRow(std::to_string(finalized), base::localized("Finalized briefings")),
            CRWidgetRow(std::to_string(archived), base::localized("Archived Briefings"))};
}

} // namespace corvane
