/*
 * Shows the system files in the store as a scrolling list with name, dates and size, and offers to
 * reset them. Store changes reach rebuildSoon, which folds a burst of them into one rebuild, while
 * a colour change goes through applyTheme, which installs the builder again. build() then fetches
 * fresh rows into m_rows and lays them out with the colours in m_colors. The context, theme
 * manager, sync state and reset block come from m_services, and the code copes with the absence of
 * any of them.
 */
#include "TabBar/CRSystemFileInformationView.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRUtilities.h"
#include "documents/model/SystemFile.h"
#include "documents/model/SystemFileVersion.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/ScrollView.h"
#include "ui/StackView.h"

namespace corvane {

namespace {

// Height of a row without the extra room that buildRow adds above the first one. build() computes
// the height of the list from the same two constants, so a change to the row layout must be made
// in both places.
constexpr double kRowHeight = 56;
constexpr double kPadding = 16;

// "%@" of a localised format, replaced once.
std::string withArgument(const char* key, const std::string& value) {
    std::string format = base::localized(key);
    // Only the first "%@" is replaced, and the inserted value is not searched again. In "Size: %@"
    // it is found at 6 and its two characters give way to the value. A translation without "%@"
    // comes back unchanged, without the value.
    if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
    return format;
}

} // namespace

// Starts with no builder; applyTheme sets one once the view is loaded.
CRSystemFileInformationView::CRSystemFileInformationView(Services services)
    : ui::HostingController(nullptr), m_services(std::move(services)) {
    setTitle(base::localized("SystemFiles Information"));
}

CRSystemFileInformationView::~CRSystemFileInformationView() = default;

// Reads the system files in ascending order of name into plain rows. The rows take the values the
// list needs and not the SystemFile pointers, so drawing does not touch managed objects.
std::vector<CRSystemFileInformationView::Row> CRSystemFileInformationView::fetchRows(store::ManagedObjectContext& context) {
    store::FetchRequest request(SystemFile::kEntityName);
    request.setSortDescriptors({store::SortDescriptor("name", true)});
    auto result = context.executeFetchRequest(request);
    if (!result) {
        // A failed query shows the empty list rather than stale rows.
        LOG_ERROR("CRSystemFileInformationView: fetching the system files failed: %@",
                  result.error().localizedDescription());
        return {};
    }
    std::vector<Row> rows;
    rows.reserve(result->size());
    for (auto* object : *result) {
        // The cast is unchecked and relies on the request above asking for the SystemFile entity
        // alone.
        auto* file = static_cast<SystemFile*>(object);
        Row row{file->name(), file->downloadedAt(), std::nullopt, std::nullopt};
        // A file without a last version keeps both fields empty, and detailItems then leaves out
        // the modified date and the size.
        if (auto* version = file->lastVersion()) {
            row.modifiedAt = version->fileModifiedAt();
            row.size = version->fileSize();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Builds the detail texts from left to right. A downloaded file with a version gives Modified,
// Downloaded, Size; one not downloaded gives Not Downloaded, Modified, Size. With neither a
// download date nor a version, "Not Downloaded" is the only item.
std::vector<CRSystemFileInformationView::DetailItem> CRSystemFileInformationView::detailItems(const Row& row) {
    auto formatter = CRDateFormatter::utcDateTimeFormatter();
    std::vector<DetailItem> items;
    auto modified = [&] {
        if (row.modifiedAt) items.push_back({withArgument("Modified: %@", formatter.stringFromDate(*row.modifiedAt))});
    };
    auto size = [&] {
        if (row.size) items.push_back({withArgument("Size: %@", CRUtilities::humanReadableSize(*row.size))});
    };
    if (row.downloadedAt) {
        modified();
        items.push_back({withArgument("Downloaded: %@", formatter.stringFromDate(*row.downloadedAt))});
        size();
    } else {
        // The true marks the item as an error, which buildRow draws in the error colour.
        items.push_back({base::localized("Not Downloaded"), true});
        modified();
        size();
    }
    return items;
}

// Sets up the bar buttons and the observers, then calls applyTheme last, because the build it
// leads to tints the buttons made here.
void CRSystemFileInformationView::viewDidLoad() {
    navigationItem().setTitle(base::localized("SystemFiles Information"));
    navigationItem().setLargeTitleDisplayMode(ui::LargeTitleDisplayMode::Never);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Turns the weak pointer into the view for the handlers below. They may run after the view is
    // gone, so each tests the result before using it.
    auto self = [weak] { return std::static_pointer_cast<CRSystemFileInformationView>(weak.lock()); };

    ui::NavigationItem::Items items;
    // Without a reset block there is no Reset button, and m_resetButton stays null.
    if (m_services.resetSystemFiles) {
        m_resetButton = ui::BarButtonItem::withTitle(base::localized("Reset"), ui::BarButtonItemStyle::Plain,
                                                     [self](ui::BarButtonItem&) {
                                                         if (auto view = self()) view->resetAction();
                                                     });
        m_resetButton->setAccessibilityIdentifier("systemFiles.reset");
        items.push_back(m_resetButton);
    }
    // The text button first, then the close button.
    m_closeButton = ui::BarButtonItem::withImage(
        CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "closeIcon").value_or(ui::Image::systemNamed("xmark")),
        ui::BarButtonItemStyle::Plain, [self](ui::BarButtonItem&) {
            if (auto view = self()) view->closeAction();
        });
    m_closeButton->setAccessibilityIdentifier("systemFiles.close");
    m_closeButton->setAccessibilityLabel(base::localized("Close"));
    items.push_back(m_closeButton);
    navigationItem().setRightBarButtonItems(items);

    if (m_services.context) {
        // Several changes in one turn make one rebuild.
        m_storeObserver = m_services.context->observeObjectsDidChange(
            [self](const store::ObjectsDidChangeNotification&) {
                if (auto view = self()) view->rebuildSoon();
            });
    }
    // The token is kept in m_observations so that the observation lasts as long as this view does.
    m_observations.push_back(base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr, [self] {
            if (auto view = self()) view->applyTheme();
        }));
    applyTheme();
}

// Reads the colours of the current theme and sets the builder again so that the list is drawn with
// them. With no theme, m_colors keeps what it held before.
void CRSystemFileInformationView::applyTheme() {
    auto theme = m_services.themeManager ? m_services.themeManager->currentTheme() : nullptr;
    if (theme) {
        // The values are matched by position: list background, navigation bar, bar tint, text,
        // error. Reordering the names here or the fields of m_colors would swap colours without a
        // compile error.
        m_colors = {theme->colorForName("tableDocumentBackgroundColor"), theme->colorForName("navigationbarColor"),
                    theme->colorForName("navigationBarTextColor"), theme->colorForName("textColor"),
                    theme->colorForName("errorColor")};
    }
    // Before the view is loaded only the colours are stored; viewDidLoad calls this method again
    // and sets the builder then.
    if (!isViewLoaded()) return;
    setBuilder([this] { return build(); });
}

// Queues one rebuild on the main queue however many changes arrive before it runs. With five
// notifications in one turn, the first sets m_rebuildQueued and the other four return at once.
void CRSystemFileInformationView::rebuildSoon() {
    if (m_rebuildQueued) return;
    m_rebuildQueued = true;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    base::DispatchQueue::main().async([weak] {
        auto view = std::static_pointer_cast<CRSystemFileInformationView>(weak.lock());
        if (!view) return;
        // Cleared before the rebuild, so a change that arrives during it can queue another one
        // instead of being lost.
        view->m_rebuildQueued = false;
        view->rebuild();
    });
}

// Makes the whole view tree afresh, fetching the rows each time, so a colour change also picks up
// the current records. Without a context the list is empty. It works on views and must run on the
// main thread.
std::shared_ptr<ui::View> CRSystemFileInformationView::build() {
    ui::checkMainThread("CRSystemFileInformationView::build");
    m_rows = m_services.context ? fetchRows(*m_services.context) : std::vector<Row>{};
    if (auto* navigation = navigationController()) {
        navigation->navigationBar().setBarTintColor(m_colors.navigationBar);
        navigation->navigationBar().setTintColor(m_colors.navigationTint);
    }
    // Either button can be null, Reset when there is no reset block, hence the test.
    for (const auto& item : {m_closeButton, m_resetButton})
        if (item) item->setTintColor(m_colors.navigationTint);

    ui::Rect bounds = view()->bounds();
    view()->setBackgroundColor(m_colors.tableViewBackground);
    auto root = std::make_shared<ui::StackView>();
    root->setAxis(ui::LayoutAxis::Vertical);
    // The empty message keeps its own width at the leading edge, while the list is stretched
    // across the screen.
    root->setAlignment(m_rows.empty() ? ui::StackAlignment::Leading : ui::StackAlignment::Fill);
    root->setAccessibilityIdentifier("systemFiles");
    root->setBackgroundColor(m_colors.tableViewBackground);
    root->setFrame(bounds);
    if (m_rows.empty()) {
        auto empty = std::make_shared<ui::Label>(base::localized("No system files found."));
        empty->setFont(ui::Font::systemFont(15));
        empty->setTextColor(m_colors.text);
        empty->setNumberOfLines(0);
        empty->setAccessibilityIdentifier("systemFiles.empty");
        // Clamped because a narrow view would give a negative width: 20 - 2 * 16 is -12, which
        // becomes 0.
        empty->setFrame(ui::Rect(kPadding, kPadding, std::max(0.0, bounds.width() - 2 * kPadding), 20));
        root->addArrangedSubview(empty);
        return root;
    }
    auto scroll = std::make_shared<ui::ScrollView>();
    scroll->setShowsVerticalScrollIndicator(true);
    scroll->setAccessibilityIdentifier("systemFiles.list");
    scroll->setFrame(bounds);
    auto list = std::make_shared<ui::StackView>();
    list->setAxis(ui::LayoutAxis::Vertical);
    list->setAlignment(ui::StackAlignment::Fill);
    for (std::size_t i = 0; i < m_rows.size(); ++i) list->addArrangedSubview(buildRow(m_rows[i], i));
    // One padding for the first row plus a fixed height for each row. Three rows give 16 + 3 * 56
    // = 184, the same as the frames from buildRow, 72 + 56 + 56. The scroll view's content size
    // uses it too, so too small a value would put the last rows out of reach.
    double height = kPadding + kRowHeight * double(m_rows.size());
    list->setFrame(ui::Rect(0, 0, bounds.width(), height));
    scroll->setContentSize(ui::Size{bounds.width(), height});
    scroll->addSubview(list);
    root->addArrangedSubview(scroll);
    return root;
}

// Stacks the name, a line of details and a divider. The index goes into the accessibility
// identifier and decides the height, so it must be the row's position in m_rows.
std::shared_ptr<ui::View> CRSystemFileInformationView::buildRow(const Row& row, std::size_t index) {
    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setAlignment(ui::StackAlignment::Leading);
    stack->setAccessibilityIdentifier("systemFiles.row." + std::to_string(index));
    // Only the first row keeps room above its name.
    double top = index == 0 ? kPadding : 0;
    stack->setFrame(ui::Rect(0, 0, view()->bounds().width(), kRowHeight + top));

    // A record without a name still gets a label, with empty text.
    auto name = std::make_shared<ui::Label>(row.name.value_or(""));
    name->setFont(ui::Font::systemFont(15));
    name->setTextColor(m_colors.text);
    stack->addArrangedSubview(name);

    auto detail = std::make_shared<ui::StackView>();
    detail->setAxis(ui::LayoutAxis::Horizontal);
    detail->setAlignment(ui::StackAlignment::Center);
    detail->setSpacing(kPadding);
    for (const auto& item : detailItems(row)) {
        auto label = std::make_shared<ui::Label>(item.text);
        label->setFont(ui::Font::systemFont(13));
        label->setTextColor(item.error ? m_colors.error : m_colors.text);
        detail->addArrangedSubview(label);
    }
    stack->addArrangedSubview(detail);

    auto divider = std::make_shared<ui::View>(ui::Rect(0, 0, view()->bounds().width(), 1));
    // The divider is the text colour at a quarter of full opacity. The test is needed because the
    // colour is optional and must not be dereferenced when there is none; the divider then has no
    // background colour.
    divider->setBackgroundColor(m_colors.text ? std::optional<ui::Color>(m_colors.text->withAlphaComponent(0.25))
                                              : std::nullopt);
    stack->addArrangedSubview(divider);
    return stack;
}

// Asks before resetting. It tests the reset block first, since calling an empty std::function
// throws.
void CRSystemFileInformationView::resetAction() {
    if (!m_services.resetSystemFiles) return;
    // State 2 refuses the reset with an explanation and never gets to the question. Without a
    // syncState block the check is skipped and the question is shown.
    if (m_services.syncState && m_services.syncState() == 2) {
        auto alert = ui::AlertController::make(
            base::localized("Error"),
            base::localized("Action is not possible during running synchronization. Please, try again after "
                            "synchronization is completed."),
            ui::AlertControllerStyle::Alert);
        alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel));
        presentViewController(alert, true);
        return;
    }
    auto alert = ui::AlertController::make(base::localized("Reset System Files"),
                                           base::localized("Are you sure you want to reset all system files? They will "
                                                           "be downloaded again during the next synchronization."),
                                           ui::AlertControllerStyle::Alert);
    // The alert can outlive this view, so its action holds the view weakly and does nothing, not
    // even the reset, once the view is gone.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    alert->addAction(ui::AlertAction::make(base::localized("Reset"), ui::AlertActionStyle::Destructive,
                                           [weak](ui::AlertAction&) {
                                               auto view = std::static_pointer_cast<CRSystemFileInformationView>(weak.lock());
                                               if (!view) return;
                                               view->m_services.resetSystemFiles();
                                               // The records went in another context: read them again now.
                                               view->rebuild();
                                           }));
    alert->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel));
    presentViewController(alert, true);
}

void CRSystemFileInformationView::closeAction() { dismissViewController(true); }

} // namespace corvane
