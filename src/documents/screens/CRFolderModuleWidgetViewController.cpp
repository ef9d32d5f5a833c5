/*
 * Fills a home widget with two counted rows, for notices or for crew memos. The kind given at
 * construction picks the sort ID, the icon, the queries and the label of the first row. Counting
 * is synchronous: calculateRows runs both queries in a child context and waits for them, and the
 * completion is called with the rows before the calculating method returns.
 */
#include "documents/screens/CRFolderModuleWidgetViewController.h"

#include "base/Localization.h"
#include "documents/model/DocumentQueries.h"
#include "documents/screens/CRDocumentWidgetViewController.h"
#include "store/ManagedObjectContext.h"
#include "ui/Image.h"
#include "ui/ImageView.h"

namespace corvane {

namespace {

// A failed count shows as 0, the same as a count that found nothing.
std::size_t countOf(const base::Result<std::size_t>& result) { return result ? *result : 0; }

} // namespace

// The base class is initialised before the members, so it reads the theme manager from `sources`
// before the move into m_sources empties it.
CRFolderModuleWidgetViewController::CRFolderModuleWidgetViewController(
    Kind kind, CRLibraryWidgetSources sources, std::function<std::optional<std::string>()> memoFolderName,
    base::NotificationCenter& center)
    : CRWidgetTableViewController(sources.themeManager), m_kind(kind), m_sources(std::move(sources)),
      m_memoFolderName(std::move(memoFolderName)), m_center(center) {
    setSortID(kind == Kind::Notices ? kNoticesSortID : kCrewMemoSortID);
}

CRFolderModuleWidgetViewController::~CRFolderModuleWidgetViewController() = default;

void CRFolderModuleWidgetViewController::viewDidLoad() {
    CRWidgetTableViewController::viewDidLoad();
    // As a template the image gives just its shape and is drawn in the view's tint colour.
    moduleIconImageView().setImage(ui::Image::named(m_kind == Kind::Notices ? "noticeIcon" : "memoIcon")
                                       .withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    m_notifications =
        observeSignInChanges(std::static_pointer_cast<CRWidgetTableViewController>(shared_from_this()), m_center);
}

void CRFolderModuleWidgetViewController::calculateWidgetRowsWithCompletion(Completion completion) {
    auto rows = calculateRows();
    if (completion) completion(std::move(rows));
}

std::vector<CRWidgetRow> CRFolderModuleWidgetViewController::calculateRows() const {
    std::size_t released = 0, toConfirm = 0;
    // Read once, before the block, so that both memo counts use the same folder name even if the
    // setting changes in between.
    const auto memo = m_kind == Kind::CrewMemo && m_memoFolderName ? m_memoFolderName() : std::nullopt;
    auto context = m_sources.makeChildContext ? m_sources.makeChildContext() : nullptr;
    // Without a memo folder there are no memos to count.
    if (context && (m_kind == Kind::Notices || (memo && !memo->empty()))) {
        // Capturing the locals by reference works because performAndWait returns after the block
        // has run; an asynchronous call would outlive them.
        context->performAndWait([&] {
            if (m_kind == Kind::Notices) {
                released = countOf(coredata::DocumentQueries::countNoticesInContext(*context));
                toConfirm = countOf(coredata::DocumentQueries::countNoticesToConfirmInContext(*context));
            } else {
                released = countOf(coredata::DocumentQueries::countDocumentsInMemoFolderInContext(*memo, *context));
                toConfirm =
                    countOf(coredata::DocumentQueries::countDocumentToConfirmInMemoFolderInContext(*memo, *context));
            }
        });
    }
    // Both rows are returned in every case, with 0 where there was no context or no memo folder.
    return {
        CRWidgetRow(std::to_string(released),
                    base::localized(m_kind == Kind::Notices ? "Released Notices" : "Released Memos")),
        CRWidgetRow(std::to_string(toConfirm), base::localized("Confirmation required")),
    };
}

} // namespace corvane
