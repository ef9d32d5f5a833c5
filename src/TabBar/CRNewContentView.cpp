/*
 * Builds a paged overview of the items available for download, with one page of rows for each
 * enabled module. CRHostingBridge wraps the view in a navigation controller; viewDidLoad then
 * installs the close button, the observers and the builder. Store changes, colour changes and a
 * newly chosen page all end in rebuild. Each run of build fetches the pages afresh, keeps the
 * current page within range and has buildPage turn each page into a header and a table fed by a
 * RowsDataSource.
 */
#include "TabBar/CRNewContentView.h"

#include <algorithm>
#include <cctype>

#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRModuleBase.h"
#include "app/theme/CRThemeColorsObservable.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRUtilities.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/Document.h"
#include "eforms/model/EReport.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/ReadOnlyRows.h"
#include "store/SortDescriptor.h"
#include "ui/BarButtonItem.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/PageControl.h"
#include "ui/ScrollView.h"
#include "ui/StackView.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/TableViewDataSource.h"

namespace corvane {

namespace {

// The rows of a page are only read to be drawn: no object is made for them,
// a tap opens the item by its identifier.
store::ReadOnlyRows fetch(store::ManagedObjectContext& context, const char* entity, const char* format,
                          store::Value argument, const char* sortKey) {
    store::FetchRequest request(entity);
    // A format that cannot be parsed is logged and gives no rows, so its page still appears with a
    // count of 0.
    if (auto parsed = request.setPredicateWithFormat(format, {std::move(argument)}); !parsed) {
        LOG_ERROR("CRNewContentView: the query of %@ cannot be read: %@", entity, parsed.error().localizedDescription());
        return {};
    }
    request.setSortDescriptors({store::SortDescriptor(sortKey, true)});
    auto result = context.executeReadOnlyFetch(request);
    if (!result) {
        // A failed query shows an empty page rather than stale rows.
        LOG_ERROR("CRNewContentView: fetching %@ failed: %@", entity, result.error().localizedDescription());
        return {};
    }
    return std::move(*result);
}

// A missing size is shown as a size of zero bytes rather than leaving the line out.
std::string sizeLine(std::optional<std::int64_t> bytes) {
    return base::localized("size") + ": " + CRUtilities::humanReadableSize(bytes.value_or(0));
}

// The document's icon by the kind of its file.
std::optional<ui::Image> documentIcon(const CRThemeManager* themeManager, std::optional<std::string_view> fileName) {
    // Lowercasing first lets "Manual.PDF" match ".pdf". A missing name becomes empty and ends up
    // with the general document icon.
    std::string name = base::asciiLowercase(fileName.value_or(""));
    auto endsWith = [&](const std::string& suffix) {
        // The length test comes first because the subtraction is unsigned: for the name "a" and a
        // four-character suffix, 1 - 4 would wrap to a huge position and compare would throw.
        return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    const char* icon = endsWith(".pdf") ? "docTypePDF" : endsWith(".zip") ? "docTypeHTMLZip" : "docTypeDocument";
    return CRUtilitiesUI::iconImageWithName(themeManager, icon);
}

// The rows of one page as a plain list.
class RowsDataSource : public ui::TableViewDataSource {
public:
    // Owns its rows and colours, so a table keeps drawing the same content even after the view has
    // fetched new pages. A colour change needs a new source.
    explicit RowsDataSource(std::vector<CRNewContentRow> rows, std::optional<ui::Color> background,
                            std::optional<ui::Color> text)
        : m_rows(std::move(rows)), m_background(std::move(background)), m_text(std::move(text)) {}
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return int(m_rows.size()); }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override {
        auto cell = std::make_shared<ui::TableViewCell>();
        // An index outside the rows gets a blank cell.
        if (ip.row < 0 || size_t(ip.row) >= m_rows.size()) return cell;
        const auto& row = m_rows[size_t(ip.row)];
        cell->setAccessibilityIdentifier("newContent.row." + row.identity);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        cell->setBackgroundColor(m_background);
        // The row draws its own icon and lines.
        cell->textLabel().setHidden(true);
        cell->imageView().setHidden(true);
        auto stack = std::make_shared<ui::StackView>();
        stack->setAxis(ui::LayoutAxis::Horizontal);
        stack->setAlignment(ui::StackAlignment::Center);
        stack->setSpacing(10);
        if (row.icon) {
            auto icon = std::make_shared<ui::ImageView>(row.icon);
            icon->setFrame(ui::Rect(0, 0, row.iconSide, row.iconSide));
            // The tint is the text colour, so icons drawn as templates match the lines beside
            // them.
            icon->setTintColor(m_text);
            stack->addArrangedSubview(icon);
        }
        auto column = std::make_shared<ui::StackView>();
        column->setAxis(ui::LayoutAxis::Vertical);
        column->setAlignment(ui::StackAlignment::Leading);
        column->setSpacing(2);
        for (size_t i = 0; i < row.lines.size(); ++i) {
            auto label = std::make_shared<ui::Label>();
            label->setText(row.lines[i]);
            // The first line is the row's name and is set larger than the details below it.
            label->setFont(ui::Font::systemFont(i == 0 ? 16 : 13));
            label->setTextColor(m_text);
            column->addArrangedSubview(label);
        }
        stack->addArrangedSubview(column);
        cell->contentView().addSubview(stack);
        return cell;
    }

private:
    std::vector<CRNewContentRow> m_rows;
    std::optional<ui::Color> m_background, m_text;
};

} // namespace

// The count is the number of fetched rows: the word "Documents" with three rows gives "Documents:
// 3".
std::string CRNewContentPage::header() const { return word + ": " + std::to_string(rows.size()); }

// The base class starts without a builder; viewDidLoad sets it once the object is complete and can
// hand out weak pointers to itself.
CRNewContentView::CRNewContentView(std::shared_ptr<store::ManagedObjectContext> context, ModuleClassEnabled enabled,
                                   std::function<void()> onDismiss, std::shared_ptr<CRThemeManager> themes)
    : ui::HostingController(nullptr), m_context(std::move(context)), m_enabled(std::move(enabled)),
      m_onDismiss(std::move(onDismiss)), m_themes(std::move(themes)) {
    setTitle(base::localized("New content"));
    // The theme colours live as long as the overview and follow a theme switch.
    if (m_themes) m_themeColors = CRThemeColorsObservable::make(*m_themes);
}

CRNewContentView::~CRNewContentView() = default;

// Pages come in a fixed order: documents, briefings, eForms. A module that is off gets no page and
// later ones move up, so a page's index does not identify its kind. An enabled module with nothing
// to offer still gets an empty page.
std::vector<CRNewContentPage> CRNewContentView::fetchPages(store::ManagedObjectContext& context,
                                                           const ModuleClassEnabled& enabled,
                                                           const CRThemeManager* themeManager) {
    // Without a predicate every module counts as off, and the result is empty.
    auto on = [&](const char* className) { return enabled && enabled(className); };
    std::vector<CRNewContentPage> pages;
    if (on(kDocumentationModuleClass)) {
        CRNewContentPage page{CRNewContentPage::Kind::Documents, base::localized("Documents"), {}};
        // An unset download flag counts as not downloaded, so the query tests for nil as well as
        // false.
        const auto documents = fetch(context, Document::kEntityName,
                                     "(lastVersion.isDownloaded == %@) OR (lastVersion.isDownloaded == nil)", false,
                                     "displayName");
        page.rows.reserve(documents.size());
        for (const auto document : documents) {
            // Missing fields get a substitute instead of dropping the row, so the count in the
            // header covers every fetched document. One without an identifier has an empty
            // identity.
            page.rows.push_back({document.get<std::string>("crUIID").value_or(""),
                                 documentIcon(themeManager, document.textView("fileName")),
                                 kRowIconSide,
                                 {document.get<std::string>("displayName").value_or("Unknown document"),
                                  sizeLine(document.get<std::int64_t>("fileSize"))}});
        }
        pages.push_back(std::move(page));
    }
    if (on(kBriefingModuleClass)) {
        CRNewContentPage page{CRNewContentPage::Kind::Briefings, base::localized("Briefings"), {}};
        auto formatter = CRDateFormatter::utcDateTimeFormatter();
        const auto briefings = fetch(context, Briefing::kEntityName, "(state == %@)", "1", "scheduledTimeOfDeparture");
        page.rows.reserve(briefings.size());
        for (const auto briefing : briefings) {
            // A briefing without a departure time stays in the list and shows "-" on its STD line;
            // the others show the time in UTC.
            auto departure = briefing.get<base::Date>("scheduledTimeOfDeparture");
            // The image is made a template so that the row's tint applies to it, where it would
            // otherwise keep its own colours.
            page.rows.push_back({briefing.get<std::string>("crID").value_or(""),
                                 ui::Image::named("briefing.png").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate),
                                 kBriefingIconSide,
                                 {briefing.get<std::string>("displayName").value_or("-"),
                                  base::localized("Flight ID") + ": " + briefing.get<std::string>("flightID").value_or("-"),
                                  base::localized("STD") + ": " + (departure ? formatter.stringFromDate(*departure) : "-"),
                                  base::localized("OFP Version") + ": " + briefing.get<std::string>("revision").value_or("-")}});
        }
        pages.push_back(std::move(page));
    }
    if (on(kEFormsModuleClass)) {
        CRNewContentPage page{CRNewContentPage::Kind::EForms, base::localized("eForms"), {}};
        // Both conditions must hold: a form with a download time is left out even while its state
        // is still the definition state.
        const auto forms = fetch(context, EReport::kEntityName, "(downloadedAt == nil) AND (state == %@)",
                                 EReport::kStateDefinition, "displayName");
        page.rows.reserve(forms.size());
        for (const auto form : forms) {
            page.rows.push_back({form.get<std::string>("crUIID").value_or(""),
                                 CRUtilitiesUI::iconImageWithName(themeManager, "docTypeEFormTemplate"),
                                 kRowIconSide,
                                 {form.get<std::string>("displayName").value_or("-"),
                                  sizeLine(form.get<std::int64_t>("fileSize"))}});
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

void CRNewContentView::viewDidLoad() {
    navigationItem().setTitle(base::localized("Available for download"));
    navigationItem().setLargeTitleDisplayMode(ui::LargeTitleDisplayMode::Never);
    // The handlers below hold the controller weakly. The close button belongs to the controller's
    // own navigation item, so a strong capture there would be a cycle that keeps both alive.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto closeImage =
        CRUtilitiesUI::iconImageWithName(m_themes.get(), "closeIcon").value_or(ui::Image::systemNamed("xmark"));
    auto close = ui::BarButtonItem::withImage(closeImage, ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
        if (auto self = std::static_pointer_cast<CRNewContentView>(weak.lock())) self->close();
    });
    close->setAccessibilityIdentifier("newContent.close");
    close->setAccessibilityLabel(base::localized("Close"));
    navigationItem().setRightBarButtonItem(close);
    if (m_themeColors) {
        for (auto* published : {&m_themeColors->tableViewBackgroundColor(), &m_themeColors->textTintColor(),
                                &m_themeColors->navigationTintColor(), &m_themeColors->navigationBarColor()}) {
            m_colorObservers.push_back(published->addObserver([weak](const auto&, const auto&) {
                // The rebuild waits for a later turn of the main queue, outside the notification
                // that reports the change. The weak pointer is locked again there, since the view
                // may have gone in the meantime.
                base::DispatchQueue::main().async([weak] {
                    if (auto self = std::static_pointer_cast<CRNewContentView>(weak.lock())) self->rebuild();
                });
            }));
        }
    }
    observeStore();
    // Set last, so that the close button is in place before build can run: build tints it along
    // with the bar.
    setBuilder([this] { return build(); });
}

void CRNewContentView::observeStore() {
    // Without a context there is nothing to observe, and build shows no pages.
    if (!m_context) return;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Several changes in one turn make one rebuild.
    m_storeObserver = m_context->observeObjectsDidChange([weak](const store::ObjectsDidChangeNotification&) {
        auto self = std::static_pointer_cast<CRNewContentView>(weak.lock());
        // While a rebuild is waiting, further changes are dropped: three notifications before the
        // queued block runs lead to one rebuild, which fetches the result of all three.
        if (!self || self->m_rebuildQueued) return;
        self->m_rebuildQueued = true;
        base::DispatchQueue::main().async([weak] {
            auto view = std::static_pointer_cast<CRNewContentView>(weak.lock());
            if (!view) return;
            // Cleared before the rebuild, so a change reported while it runs queues another one
            // instead of being lost.
            view->m_rebuildQueued = false;
            view->rebuild();
        });
    });
}

void CRNewContentView::showPage(int page) {
    // With three pages, only 0 to 2 are accepted. Choosing the page already shown does nothing,
    // which spares a full fetch and rebuild.
    if (page < 0 || page >= int(m_pages.size()) || page == m_currentPage) return;
    m_currentPage = page;
    rebuild();
}

void CRNewContentView::close() {
    // Only reports the wish to close; the owner's callback does the dismissing. Without a
    // callback, nothing happens.
    if (m_onDismiss) m_onDismiss();
}

std::shared_ptr<ui::View> CRNewContentView::build() {
    // Lets go of the previous tables' sources; buildPage adds a new one for each page below.
    m_dataSources.clear();
    m_pages = m_context ? fetchPages(*m_context, m_enabled, m_themes.get()) : std::vector<CRNewContentPage>{};
    // Pages can vanish between builds when a module is switched off. With index 2 and one page
    // left the index becomes 0; with none left, max turns -1 into 0. The cast to int comes before
    // the subtraction, as an unsigned 0 - 1 would wrap.
    if (m_currentPage >= int(m_pages.size())) m_currentPage = std::max(0, int(m_pages.size()) - 1);
    std::optional<ui::Color> background, navigationBar, navigationTint;
    if (m_themeColors) {
        background = m_themeColors->tableViewBackgroundColor().get();
        navigationBar = m_themeColors->navigationBarColor().get();
        navigationTint = m_themeColors->navigationTintColor().get();
    }
    // The colours stay unset without themes, and setting them again on each build is what makes
    // the bar follow a theme switch.
    if (auto* navigation = navigationController()) {
        // The bar is opaque in the theme's colours.
        navigation->navigationBar().setBarTintColor(navigationBar);
        navigation->navigationBar().setTintColor(navigationTint);
    }
    if (const auto& items = navigationItem().rightBarButtonItems(); !items.empty()) items.front()->setTintColor(navigationTint);

    auto root = std::make_shared<ui::StackView>();
    root->setAxis(ui::LayoutAxis::Vertical);
    root->setAccessibilityIdentifier("newContent");
    root->setBackgroundColor(background);
    ui::Rect bounds = view()->bounds();
    root->setFrame(bounds);
    auto pager = std::make_shared<ui::ScrollView>();
    pager->setPagingEnabled(true);
    pager->setAccessibilityIdentifier("newContent.pages");
    // Before layout the bounds may have no width, which would stack all pages at x = 0; 540 is
    // used instead. At that width page 2 starts at 1080, and three pages give a content width of
    // 1620.
    double width = bounds.width() > 0 ? bounds.width() : 540;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        auto page = buildPage(m_pages[i], int(i));
        page->setFrame(ui::Rect(width * double(i), 0, width, bounds.height()));
        pager->addSubview(page);
    }
    pager->setContentSize(ui::Size{width * double(m_pages.size()), bounds.height()});
    // A new scroll view starts at the first page, so the offset brings back the current one,
    // without animation, after each rebuild.
    pager->setContentOffset(ui::Point{width * m_currentPage, 0}, false);
    root->addArrangedSubview(pager);
    if (m_pages.size() > 1) {
        // The page index shows only when there is another page to go to.
        auto dots = std::make_shared<ui::PageControl>();
        dots->setNumberOfPages(int(m_pages.size()));
        dots->setCurrentPage(m_currentPage);
        dots->setAccessibilityIdentifier("newContent.pageControl");
        dots->setAccessibilityLabel(base::localized("Available for download"));
        dots->setBackgroundColor(ui::Color::white(0.5, 0.2));
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        dots->addAction(ui::ControlEvent::ValueChanged, [weak](ui::Control& sender) {
            // The number is read now and captured by value, because the control may already be
            // replaced when the queued block runs.
            int page = static_cast<ui::PageControl&>(sender).currentPage();
            // Rebuilt on the next turn: the control that calls is part of what is replaced.
            base::DispatchQueue::main().async([weak, page] {
                if (auto self = std::static_pointer_cast<CRNewContentView>(weak.lock())) self->showPage(page);
            });
        });
        root->addArrangedSubview(dots);
    }
    return root;
}

// Reads the colours itself, so header, table and rows share one theme state. The index only goes
// into the accessibility identifier; placing the page is left to build.
std::shared_ptr<ui::View> CRNewContentView::buildPage(const CRNewContentPage& page, int index) {
    std::optional<ui::Color> background, text;
    if (m_themeColors) {
        background = m_themeColors->tableViewBackgroundColor().get();
        text = m_themeColors->textTintColor().get();
    }
    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setAlignment(ui::StackAlignment::Center);
    stack->setSpacing(10);
    stack->setBackgroundColor(background);
    stack->setAccessibilityIdentifier("newContent.page." + std::to_string(index));
    auto header = std::make_shared<ui::Label>();
    header->setText(page.header());
    header->setTextColor(text);
    header->setAccessibilityIdentifier("newContent.header");
    stack->addArrangedSubview(header);
    auto table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    table->setAccessibilityLabel(page.word);
    table->setBackgroundColor(background);
    auto source = std::make_shared<RowsDataSource>(page.rows, background, text);
    table->setDataSource(source);
    // The table holds its data source weakly; the page keeps it.
    m_dataSources.push_back(source);
    // Comes after the source is set, so that the table asks the new source for its rows.
    table->reloadData();
    stack->addArrangedSubview(table);
    return stack;
}

std::shared_ptr<ui::NavigationController> CRHostingBridge::makeNewContentViewController(
    std::shared_ptr<store::ManagedObjectContext> context, CRNewContentView::ModuleClassEnabled enabled,
    std::function<void()> dismiss, std::shared_ptr<CRThemeManager> themes) {
    // The theme is read before `themes` is moved into the overview; afterwards the pointer would
    // be null and the toolbar would stay unstyled.
    auto theme = themes ? themes->currentTheme() : nullptr;
    auto overview = std::make_shared<CRNewContentView>(std::move(context), std::move(enabled), std::move(dismiss),
                                                       std::move(themes));
    auto navigation = std::make_shared<ui::NavigationController>(overview);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    // The toolbar is styled only when it is showing and there is a current theme.
    if (theme && !navigation->isToolbarHidden()) theme->customizeView(navigation->toolbar());
    return navigation;
}

std::shared_ptr<ui::NavigationController> CRHostingBridge::createNewContentViewControllerWithDismiss(
    std::shared_ptr<store::ManagedObjectContext> context, std::function<std::shared_ptr<CRAppModuleManager>()> modules,
    std::function<void()> dismiss, std::shared_ptr<CRThemeManager> themes) {
    // The manager is asked for on each check rather than captured once, so a module switched on or
    // off counts from the next build. With no provider, no manager or no such module, the answer
    // is off and the page is left out.
    auto enabled = [modules = std::move(modules)](const std::string& className) {
        auto manager = modules ? modules() : nullptr;
        auto module = manager ? manager->moduleByClassName(className) : nullptr;
        return module && module->isEnabled();
    };
    return makeNewContentViewController(std::move(context), enabled, std::move(dismiss), std::move(themes));
}

} // namespace corvane
