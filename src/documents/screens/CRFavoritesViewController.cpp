/*
 * Shows a popover with two tabs over the same Favorite records: those marked as favourites,
 * grouped by type, and those opened before, newest first. A fetched results controller is built on
 * demand for the selected tab and dropped when the tab changes; the table methods read from it,
 * and its change callbacks redraw the table. Module handlers, found through the services, supply
 * cell contents and section titles and open an entry. Edits change the records, save the main
 * context and let the list follow. Callbacks hold the popover weakly, so it must be owned by a
 * shared_ptr before its view loads.
 */
#include "documents/screens/CRFavoritesViewController.h"

#include <algorithm>

#include "app/modules/CRModuleBase.h"
#include "app/modules/CRModuleProtocols.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRSharedViews.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/UserDefaults.h"
#include "documents/model/BaseItem.h"
#include "documents/model/Favorite.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/SegmentedControl.h"
#include "ui/StackView.h"
#include "ui/Window.h"

namespace corvane {

namespace {

std::shared_ptr<ui::Label> favoritesLabel(const char* identifier, double size) {
    auto label = std::make_shared<ui::Label>();
    label->setFont(ui::Font::systemFont(size));
    label->setAccessibilityIdentifier(identifier);
    return label;
}

std::shared_ptr<ui::ImageView> favoritesIcon(const char* identifier) {
    auto view = std::make_shared<ui::ImageView>();
    view->setAccessibilityIdentifier(identifier);
    return view;
}

std::shared_ptr<ui::Button> favoritesButton(const char* identifier) {
    auto button = std::make_shared<ui::Button>();
    button->setAccessibilityIdentifier(identifier);
    return button;
}

// Centres the views across a horizontal stack and aligns them to the leading edge in a vertical
// one; loadView overrides this where a stack has to fill the width.
std::shared_ptr<ui::StackView> favoritesStack(std::vector<std::shared_ptr<ui::View>> views, ui::LayoutAxis axis,
                                              double spacing) {
    auto stack = std::make_shared<ui::StackView>(std::move(views));
    stack->setAxis(axis);
    stack->setSpacing(spacing);
    stack->setAlignment(axis == ui::LayoutAxis::Horizontal ? ui::StackAlignment::Center : ui::StackAlignment::Leading);
    return stack;
}

// The pointer is borrowed, so a caller has to keep the module alive while it uses the handler.
// Null covers both no module and a module without a handler.
CRModuleFavoritesHandlerProtocol* favoritesHandlerOf(const std::shared_ptr<CRModuleBase>& module) {
    return module ? module->moduleFavoritesHandler().get() : nullptr;
}

} // namespace

// ---- cell

CRFavoritesCell::CRFavoritesCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier) {
    // The cell draws with its own labels and icons, so the two built-in views are hidden to keep
    // them from showing beside these.
    textLabel().setHidden(true);
    imageView().setHidden(true);
    m_title = favoritesLabel("favorites.cell.title", 15);
    m_lastOpened = favoritesLabel("favorites.cell.lastOpened", 11);
    m_revision = favoritesLabel("favorites.cell.revision", 11);
    m_icon = favoritesIcon("favorites.cell.icon");
    m_lastOpenedImage = favoritesIcon("favorites.cell.lastOpenedImage");
    m_revisionImage = favoritesIcon("favorites.cell.revisionImage");
    auto details =
        favoritesStack({m_lastOpenedImage, m_lastOpened, m_revisionImage, m_revision}, ui::LayoutAxis::Horizontal, 6);
    auto texts = favoritesStack({m_title, details}, ui::LayoutAxis::Vertical, 2);
    contentView().addSubview(favoritesStack({m_icon, texts}, ui::LayoutAxis::Horizontal, 10));
    // The height of 56 matches the row height that viewDidLoad gives the table.
    setFrame(ui::Rect(0, 0, 380, 56));
}

// Turns the enabled flag into dimming: 1.0 when enabled, 0.5 when not. It has to run after
// setEnabled, which is why the table's cell method configures the cell first.
void CRFavoritesCell::updateCell() {
    setSelectionStyle(ui::TableViewCellSelectionStyle::Default);
    double alpha = m_enabled ? 1.0 : 0.5;
    for (auto view : std::initializer_list<std::shared_ptr<ui::View>>{m_title, m_icon, m_lastOpened, m_lastOpenedImage,
                                                                      m_revision, m_revisionImage})
        view->setAlpha(alpha);
}

void CRFavoritesCell::updateColorScheme(const CRUITheme* theme) {
    // Without a theme the cell keeps the colours it has.
    if (!theme) return;
    theme->customizeLabel(*m_title);
    theme->customizeUIImageView(*m_icon);
    theme->customizeLabel(*m_lastOpened);
    theme->customizeUIImageView(*m_lastOpenedImage);
    theme->customizeLabel(*m_revision);
    theme->customizeUIImageView(*m_revisionImage);
    theme->customizeTableViewCell(*this);
}

// ---- popover

std::shared_ptr<CRFavoritesViewController> CRFavoritesViewController::createFavoritesViewController(
    Services services, bool hideDismissButton) {
    // Created through make_shared because self() depends on shared ownership.
    auto popover = std::make_shared<CRFavoritesViewController>(std::move(services));
    popover->setHideDismissButton(hideDismissButton);
    return popover;
}

// The base class takes the theme manager before the services are moved into the member. Only the
// controls are built here; data source, delegate and actions wait for viewDidLoad, since self()
// cannot be used during construction.
CRFavoritesViewController::CRFavoritesViewController(Services services)
    : CRPopoverContentViewController(services.themeManager), m_services(std::move(services)) {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("favorites.table");
    m_tabs = std::make_shared<ui::SegmentedControl>();
    m_tabs->setAccessibilityIdentifier("favorites.tabs");
    m_addFavorite = favoritesButton("favorites.add");
    m_edit = favoritesButton("favorites.edit");
    m_delete = favoritesButton("favorites.delete");
    m_dismiss = favoritesButton("favorites.dismiss");
    m_top = std::make_shared<ui::View>();
    m_emptyImage = favoritesIcon("favorites.emptyImage");
    m_emptyLabel = favoritesLabel("favorites.emptyLabel", 15);
    m_emptyLabel->setTextAlignment(ui::TextAlignment::Center);
    setTitleText(base::localized("Favorites"));
    // What a screen reader announces of the sheet or popover.
    setTitle(base::localized("Favorites"));
}

CRFavoritesViewController::~CRFavoritesViewController() {
    // The results controller holds this object as its delegate and is handed out as a shared_ptr,
    // so it could outlive the popover. Clearing the delegate stops it from calling into a
    // destroyed object.
    if (m_fetchedResultsController) m_fetchedResultsController->setDelegate(nullptr);
}

std::shared_ptr<CRFavoritesViewController> CRFavoritesViewController::self() {
    return std::static_pointer_cast<CRFavoritesViewController>(shared_from_this());
}

// Looks the item up again by its id on each call instead of keeping a pointer. An item that has
// been deleted, is not found or is no BaseItem gives null, and so does a missing context; callers
// treat null as having nothing to mark.
BaseItem* CRFavoritesViewController::activeItem() const {
    if (!m_activeItem || !m_services.mainContext) return nullptr;
    auto found = m_services.mainContext->existingObjectWithID(*m_activeItem);
    auto* item = found ? dynamic_cast<BaseItem*>(*found) : nullptr;
    return item && !item->isDeleted() ? item : nullptr;
}

void CRFavoritesViewController::setActiveItem(BaseItem* item) {
    m_activeItem.reset();
    // Keeps the id alone; passing null clears the active item.
    if (item) m_activeItem.emplace(item->objectID());
}

void CRFavoritesViewController::setTableViewBottomSpacing(double spacing) { m_bottomSpacing = spacing; }

void CRFavoritesViewController::loadView() {
    CRPopoverContentViewController::loadView();
    view()->setFrame(ui::Rect(ui::Point{}, contentSizeForPopover()));
    // The strip: the buttons in a row above the tabs; below it the list, or
    // the empty picture and text in its place.
    // The strip, the tabs, the list and the empty text take the popover's
    // (or the sheet's) whole width, not just what their contents need.
    auto buttons = favoritesStack({m_edit, m_addFavorite, m_delete, m_dismiss}, ui::LayoutAxis::Horizontal, 8);
    // Edit at the strip's leading edge, Close at its trailing edge, the
    // others between them: the bar spans the popover or the sheet.
    buttons->setDistribution(ui::StackDistribution::EqualSpacing);
    auto strip = favoritesStack({buttons, m_tabs}, ui::LayoutAxis::Vertical, 8);
    strip->setAlignment(ui::StackAlignment::Fill);
    m_top->addSubview(strip);
    auto empty = favoritesStack({m_emptyImage, m_emptyLabel}, ui::LayoutAxis::Vertical, 8);
    empty->setAlignment(ui::StackAlignment::Center);
    auto content = favoritesStack({m_top, m_table, empty}, ui::LayoutAxis::Vertical, 0);
    content->setAlignment(ui::StackAlignment::Fill);
    // Named so that the page lays the strip edge to edge, as a bar.
    content->setAccessibilityIdentifier("favorites.content");
    m_top->setAccessibilityIdentifier("favorites.bar");
    view()->addSubview(content);
}

void CRFavoritesViewController::viewDidLoad() {
    CRPopoverContentViewController::viewDidLoad();
    auto me = self();
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    m_table->setRowHeight(56);
    // Clears any existing segments first, so that the two inserted below sit at kFavoritesTab and
    // kHistoryTab. The same constants are later compared with the selected index.
    m_tabs->removeAllSegments();
    m_tabs->insertSegmentWithTitle(base::localized("Favorites"), kFavoritesTab);
    m_tabs->insertSegmentWithTitle(base::localized("History"), kHistoryTab);
    std::weak_ptr<CRFavoritesViewController> weak = me;
    // Wraps a member function as a control action. The popover owns the controls and they own the
    // actions, so a strong pointer here would form a cycle and keep the popover alive.
    auto on = [weak](void (CRFavoritesViewController::*action)()) {
        return [weak, action](ui::Control&) {
            if (auto popover = weak.lock()) ((*popover).*action)();
        };
    };
    m_tabs->addAction(ui::ControlEvent::ValueChanged, on(&CRFavoritesViewController::segmentedControlChangedValue));
    m_edit->addAction(ui::ControlEvent::TouchUpInside, on(&CRFavoritesViewController::editAction));
    m_delete->addAction(ui::ControlEvent::TouchUpInside, on(&CRFavoritesViewController::deleteAction));
    m_addFavorite->addAction(ui::ControlEvent::TouchUpInside, on(&CRFavoritesViewController::addFavoriteButtonAction));
    m_dismiss->addAction(ui::ControlEvent::TouchUpInside, on(&CRFavoritesViewController::dismissAction));
    m_dismiss->setImageForState(ui::Image::systemNamed("xmark.circle"));
    m_dismiss->setTitleForState(base::localized("Close"));

    // A stored tab out of range (hand-edited settings) falls back to the first.
    auto stored = m_services.defaults ? m_services.defaults->objectForKey(kTabIndexKey) : base::Value();
    // Tells a stored number apart from no stored value. A stored 7 selects the favourites tab, and
    // segmentedControlChangedValue then writes the corrected index back to the settings. With
    // nothing stored, the other branch selects the same tab and writes nothing.
    if (stored.isInteger() || stored.isReal()) {
        auto index = m_services.defaults->integerForKey(kTabIndexKey);
        m_tabs->setSelectedSegmentIndex(index == kHistoryTab ? kHistoryTab : kFavoritesTab);
        segmentedControlChangedValue();
    } else {
        m_tabs->setSelectedSegmentIndex(kFavoritesTab);
        switchGUIToEditMode(false);
    }
}

void CRFavoritesViewController::viewWillAppear(bool animated) {
    CRPopoverContentViewController::viewWillAppear(animated);
    // Repeated at each appearance, because the entries or the active item may have changed since
    // the view was loaded.
    updateViews();
    updateColorScheme();
}

void CRFavoritesViewController::traitCollectionDidChange(const ui::TraitCollection& previous) {
    CRPopoverContentViewController::traitCollectionDidChange(previous);
    updateTraitCollectionWithPreviousTraitCollection(previous);
}

void CRFavoritesViewController::updateTraitCollectionWithPreviousTraitCollection(const ui::TraitCollection& previous) {
    std::weak_ptr<CRFavoritesViewController> weak = self();
    base::DispatchQueue::main().async([weak, previous] {
        auto popover = weak.lock();
        if (!popover) return;
        auto now = popover->traitCollection();
        // Compares the size classes found when the block runs with those before the change. If
        // neither differs the two buttons get size 11; if either does, say the width going from
        // compact to regular, they get 14.
        bool same = now.verticalSizeClass == previous.verticalSizeClass &&
                    now.horizontalSizeClass == previous.horizontalSizeClass;
        auto font = ui::Font::systemFont(same ? 11 : 14);
        popover->m_edit->setTitleFont(font);
        popover->m_delete->setTitleFont(font);
    });
}

void CRFavoritesViewController::updateColorScheme() {
    CRPopoverContentViewController::updateColorScheme();
    if (auto theme = currentThemeOf(themeManager())) {
        theme->customizeCellAccessoryCheckmarkColor(*view());
        theme->customizeFavoritesTableView(*m_table);
        theme->customizeSegmentedControl(*m_tabs);
        theme->customizeButton(*m_dismiss);
        theme->customizeFullColoredButton(*m_addFavorite);
        theme->customizeLabel(*m_emptyLabel);
        if (auto color = theme->colorForName("navigationbarColor")) m_top->setBackgroundColor(color);
    }
    // Comes after customizeFullColoredButton, because it sets the button's title and tint colours
    // again from "textColor".
    updateAddFavoriteButton();
    // Takes the table's colour, so it must follow the theming of the table above.
    view()->setBackgroundColor(m_table->backgroundColor());
    std::weak_ptr<CRFavoritesViewController> weak = self();
    // Cells pick up theme colours while they are configured, so the visible rows need a reload to
    // change colour.
    base::DispatchQueue::main().async([weak] {
        if (auto popover = weak.lock()) popover->m_table->reloadData();
    });
}

// ---- the list

std::shared_ptr<store::FetchedResultsController> CRFavoritesViewController::fetchedResultsController() {
    // Built once and reused until the tab changes. Without a main context the result is null, and
    // the table methods then report an empty list.
    if (m_fetchedResultsController || !m_services.mainContext) return m_fetchedResultsController;
    store::FetchedResultsController::deleteCacheWithName(std::nullopt);
    store::FetchRequest request(Favorite::kEntityName);
    request.setFetchBatchSize(30);
    std::optional<std::string> sections;
    // Decides predicate, order and grouping for the life of this results controller; a later tab
    // change has no effect until segmentedControlChangedValue drops it.
    bool favorites = m_tabs->selectedSegmentIndex() != kHistoryTab;
    if (favorites) {
        (void)request.setPredicateWithFormat("isFavorite == %@", {store::Value(true)});
        // Sorting by type comes first because the sections are cut by the same key; otherwise
        // entries of one type would not lie together. Within a type the order is by display name.
        request.setSortDescriptors({store::SortDescriptor("type", true),
                                    store::SortDescriptor("refEntity.displayName", true,
                                                          store::SortDescriptor::Comparison::Localized)});
        sections = "type";
    } else {
        (void)request.setPredicateWithFormat("lastOpened!=nil");
        // Most recently opened first and without a section key. An entry that is both marked and
        // opened appears on both tabs.
        request.setSortDescriptors({store::SortDescriptor("lastOpened", false)});
    }
    m_fetchedResultsController =
        std::make_shared<store::FetchedResultsController>(request, m_services.mainContext, sections);
    m_fetchedResultsController->setDelegate(this);
    // A failed fetch shows an empty list.
    (void)m_fetchedResultsController->performFetch();
    return m_fetchedResultsController;
}

// May trigger the first fetch for the current tab, since it goes through
// fetchedResultsController().
std::size_t CRFavoritesViewController::numberOfEntries() {
    auto frc = fetchedResultsController();
    return frc ? frc->fetchedObjects().size() : 0;
}

Favorite* CRFavoritesViewController::favoriteAtIndexPath(ui::IndexPath ip) {
    auto frc = fetchedResultsController();
    // Index paths come from the table and may no longer fit the current results. A negative or too
    // large section or row gives null: with one section, section 1 is rejected before its objects
    // are touched.
    if (!frc || ip.section < 0 || ip.row < 0) return nullptr;
    const auto& sections = frc->sections();
    if (std::size_t(ip.section) >= sections.size() || std::size_t(ip.row) >= sections[ip.section].objects.size())
        return nullptr;
    return dynamic_cast<Favorite*>(sections[ip.section].objects[ip.row]);
}

int CRFavoritesViewController::numberOfSectionsInTableView(ui::TableView&) {
    auto frc = fetchedResultsController();
    return frc ? int(frc->sections().size()) : 0;
}

int CRFavoritesViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    auto frc = fetchedResultsController();
    if (!frc || section < 0 || std::size_t(section) >= frc->sections().size()) return 0;
    return int(frc->sections()[section].numberOfObjects());
}

std::shared_ptr<ui::TableViewCell> CRFavoritesViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                             ui::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<CRFavoritesCell>(table.dequeueReusableCell(CRFavoritesCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<CRFavoritesCell>();
    m_cell = cell;
    // Order matters: configuring sets the enabled flag, and updateCell turns it into the dimming.
    configureCellAtIndexPath(*cell, ip);
    cell->updateCell();
    return cell;
}

void CRFavoritesViewController::configureCellAtIndexPath(CRFavoritesCell& cell, ui::IndexPath ip) {
    auto* favorite = favoriteAtIndexPath(ip);
    // Null if there is no entry at this path or no lookup function; the row then stays blank and
    // disabled after the reset below.
    auto module = favorite && m_services.moduleForFavorite ? m_services.moduleForFavorite(*favorite) : nullptr;
    // A reused cell must not show the entry it showed before, whether or
    // not a module answers for this one.
    cell.titleLabel().setText("");
    cell.favoriteIcon().setImage(std::nullopt);
    cell.lastOpenedLabel().setText("");
    cell.lastOpenedImageView().setImage(std::nullopt);
    cell.revisionLabel().setText("");
    cell.revisionImageView().setImage(std::nullopt);
    cell.setEnabled(false);
    if (auto* handler = favoritesHandlerOf(module)) {
        if (auto descriptor = handler->cellDescriptorForFavorite(favorite)) {
            cell.titleLabel().setText(descriptor->title);
            cell.favoriteIcon().setImage(descriptor->icon);
            cell.lastOpenedLabel().setText(descriptor->lastOpenedText);
            cell.lastOpenedImageView().setImage(descriptor->lastOpenedImage);
            cell.revisionLabel().setText(descriptor->revisionText);
            cell.revisionImageView().setImage(descriptor->revisionImage);
            cell.setEnabled(descriptor->enabled);
        }
        cell.setEnabled(handler->canOpenFavorite(*favorite));
    }
    cell.setBackgroundColor(m_table->backgroundColor());
    if (auto theme = currentThemeOf(themeManager())) theme->customizeLabel(cell.textLabel());
    cell.updateColorScheme(currentThemeOf(themeManager()).get());
}

std::optional<std::string> CRFavoritesViewController::titleForSection(int section) {
    // Grouping by type exists on the favourites tab alone, so history has no titles.
    if (m_tabs->selectedSegmentIndex() != kFavoritesTab) return std::nullopt;
    auto frc = fetchedResultsController();
    if (!frc || section < 0 || std::size_t(section) >= frc->sections().size()) return std::nullopt;
    if (frc->sections()[section].objects.empty()) return std::nullopt;
    const std::string& type = frc->sections()[section].name;
    auto module = m_services.moduleForFavoriteType ? m_services.moduleForFavoriteType(type) : nullptr;
    auto* handler = favoritesHandlerOf(module);
    if (!handler) return std::nullopt;
    auto title = handler->titleForFavoriteType(type);
    // A handler that returns an empty title leaves the raw type name as the heading. No handler at
    // all means no title.
    return title.empty() ? type : title;
}

std::shared_ptr<ui::View> CRFavoritesViewController::tableViewViewForHeaderInSection(ui::TableView&, int section) {
    if (m_tabs->selectedSegmentIndex() != kFavoritesTab) return nullptr;
    // A section without a title still gets a header view with empty text; the height method below
    // gives it kNoHeaderHeight.
    auto header = CRTableViewHeaderFooterView::make(titleForSection(section).value_or(""), themeManager());
    header->setAccessibilityIdentifier(kHeaderIdentifier);
    header->updateColorScheme();
    return header;
}

std::optional<double> CRFavoritesViewController::tableViewHeightForHeaderInSection(ui::TableView&, int section) {
    // Uses the same title test as the header view, so height and text agree.
    return titleForSection(section) ? kHeaderHeight : kNoHeaderHeight;
}

void CRFavoritesViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    // While editing, a tap selects rows for deletion and does not open them.
    if (table.isEditing()) {
        updateDeleteButton();
        return;
    }
    auto* favorite = favoriteAtIndexPath(ip);
    auto cell = std::dynamic_pointer_cast<CRFavoritesCell>(table.cellForRowAtIndexPath(ip));
    // Deselected before the enabled check, so a row that cannot be opened does not stay
    // highlighted.
    table.deselectRowAtIndexPath(ip, true);
    if (!favorite || !cell || !cell->enabled()) return;
    openFavorite(favorite);
    std::weak_ptr<CRFavoritesViewController> weak = self();
    // Runs after the current selection handling. The presenting check is made inside the block
    // because the delegate called by openFavorite may already have dismissed the popover.
    base::DispatchQueue::main().async([weak] {
        auto popover = weak.lock();
        if (popover && popover->presentingViewController()) popover->dismissViewController(true);
    });
}

void CRFavoritesViewController::tableViewDidDeselectRowAtIndexPath(ui::TableView& table, ui::IndexPath) {
    if (table.isEditing()) updateDeleteButton();
    table.reloadData();
}

void CRFavoritesViewController::tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style,
                                                            ui::IndexPath ip) {
    if (style != ui::TableViewCellEditingStyle::Delete) return;
    auto* favorite = favoriteAtIndexPath(ip);
    if (!favorite) return;
    // Each tab clears its own mark: history drops the opening date and leaves the favourite flag,
    // favourites do the reverse. No row is removed here; the redraw comes from the store change
    // callbacks.
    if (m_tabs->selectedSegmentIndex() == kHistoryTab) favorite->setLastOpened(std::nullopt);
    else resetFavorite(*favorite);
    saveContext();
}

// ---- store changes: the list follows the store and is redrawn once the
// changes are in.

void CRFavoritesViewController::controllerWillChangeContent(store::FetchedResultsController&) { m_inUpdates = true; }

void CRFavoritesViewController::controllerDidChangeSection(store::FetchedResultsController&, const store::SectionInfo&,
                                                           std::size_t, store::ResultsChangeType) {}

void CRFavoritesViewController::controllerDidChangeObject(store::FetchedResultsController&, store::ManagedObject*,
                                                          std::optional<store::IndexPath> indexPath,
                                                          store::ResultsChangeType type,
                                                          std::optional<store::IndexPath>) {
    // Between the will-change and did-change calls this does nothing, because the full reload at
    // the end covers each row. A single cell is refreshed only for an update reported outside such
    // a pair.
    if (type != store::ResultsChangeType::Update || !indexPath || m_inUpdates) return;
    ui::IndexPath ip{int(indexPath->section), int(indexPath->row)};
    if (auto cell = std::dynamic_pointer_cast<CRFavoritesCell>(m_table->cellForRowAtIndexPath(ip)))
        configureCellAtIndexPath(*cell, ip);
}

void CRFavoritesViewController::controllerDidChangeContent(store::FetchedResultsController&) {
    // Cleared before the view check, so the flag does not stay set when changes arrive while no
    // view is loaded.
    m_inUpdates = false;
    if (!isViewLoaded()) return;
    updateViews();
    m_table->reloadData();
}

// ---- actions

void CRFavoritesViewController::openFavorite(Favorite* favorite) {
    auto keep = weak_from_this().lock(); // the delegate may drop the popover
    // The delegate is told first, before any module lookup, and even when the entry is null or no
    // module can open it.
    if (auto delegate = m_delegate.lock()) delegate->favoritesViewControllerDidSelectFavorite(*this, favorite);
    if (!favorite || !m_services.moduleForFavorite) return;
    auto module = m_services.moduleForFavorite(*favorite);
    auto* handler = favoritesHandlerOf(module);
    if (!handler) return;
    // Stays null while the view is not in a window; the calls below receive it as it is.
    ui::WindowScene* scene = isViewLoaded() && view()->window() ? view()->window()->windowScene() : nullptr;
    // The tab is switched before the root controller is asked for. The root may be null, and the
    // handler is still called with it.
    if (m_services.switchToModuleTab) m_services.switchToModuleTab(module, scene);
    auto root = m_services.moduleRootController ? m_services.moduleRootController(module, scene) : nullptr;
    handler->openFavoriteInRoot(*favorite, root);
}

// The opening date is left alone, so an entry that was opened before remains in the history. The
// referenced item, if there is one, gets a new change date.
void CRFavoritesViewController::resetFavorite(Favorite& favorite) {
    favorite.setIsFavorite(false);
    if (auto* item = favorite.refEntity()) item->setLastChange(base::Date::now());
}

void CRFavoritesViewController::saveContext() {
    // A failed save leaves the change in the context, where the next save takes it.
    if (m_services.mainContext && m_services.mainContext->hasChanges()) (void)m_services.mainContext->save();
}

void CRFavoritesViewController::segmentedControlChangedValue() {
    // The old controller may still be held elsewhere, so it is detached first; otherwise its
    // changes would be reported for a tab no longer shown.
    if (m_fetchedResultsController) m_fetchedResultsController->setDelegate(nullptr);
    m_fetchedResultsController.reset();
    switchGUIToEditMode(false);
    // The reload asks for rows again, and that builds a results controller for the newly selected
    // tab. Dropping the old one therefore has to come first.
    m_table->reloadData();
    updateViews();
    if (m_services.defaults) m_services.defaults->setIntegerForKey(m_tabs->selectedSegmentIndex(), kTabIndexKey);
}

void CRFavoritesViewController::editAction() {
    if (m_table->isEditing()) {
        m_table->setEditing(false, true);
        switchGUIToEditMode(false);
        return;
    }
    // Must precede the table calls below: switchGUIToEditMode turns table editing and multiple
    // selection off whichever value it gets. Called last, it would end the edit mode just started.
    switchGUIToEditMode(true);
    m_table->setAllowsMultipleSelectionDuringEditing(true);
    m_table->setEditing(true, true);
    m_table->reloadData();
}

void CRFavoritesViewController::deleteAction() {
    auto selected = m_table->indexPathsForSelectedRows();
    // The records are collected before any is changed. A change can remove a row from the results,
    // after which the remaining index paths would point at other entries.
    std::vector<Favorite*> favorites;
    for (const auto& ip : selected)
        if (auto* favorite = favoriteAtIndexPath(ip)) favorites.push_back(favorite);
    bool history = m_tabs->selectedSegmentIndex() == kHistoryTab;
    for (auto* favorite : favorites) {
        if (history) favorite->setLastOpened(std::nullopt);
        else resetFavorite(*favorite);
    }
    // One save covers the whole selection.
    saveContext();
    if (!selected.empty()) m_table->reloadData();
    // Edit mode ends even when nothing was selected.
    switchGUIToEditMode(false);
}

// Flips the mark in memory and leaves saving to the caller. False means that nothing was toggled,
// so the callers skip the save and refresh.
bool CRFavoritesViewController::toggleFavoriteOfActiveItem() {
    auto* item = activeItem();
    if (!item) return false;
    auto* favorite = item->favorite();
    // An item without a record gets one on its first marking. The flag of a record counts as false
    // while unset, so that first toggle makes it a favourite.
    if (!favorite) favorite = item->insertFavorite();
    if (!favorite) return false;
    favorite->setIsFavorite(!favorite->isFavorite().value_or(false));
    item->setLastChange(base::Date::now());
    return true;
}

void CRFavoritesViewController::addFavoriteButtonAction() {
    if (!toggleFavoriteOfActiveItem()) return;
    saveContext();
    updateViews();
}

void CRFavoritesViewController::favoriteAction() {
    if (!toggleFavoriteOfActiveItem()) return;
    // Refreshes the button's symbol and title before the save; updateViews afterwards brings the
    // rest of the popover in line.
    updateAddFavoriteButton();
    saveContext();
    updateViews();
}

void CRFavoritesViewController::dismissAction() {
    // Does nothing when the popover is not being presented.
    if (presentingViewController()) dismissViewController(true);
}

// Prepares the buttons for the given mode but does not start editing in the table; it ends it in
// both cases, and editAction switches it on afterwards.
void CRFavoritesViewController::switchGUIToEditMode(bool editing) {
    m_edit->setTitleForState(base::localized(editing ? "Done" : "Edit"));
    m_delete->setHidden(!editing);
    // Edit mode is about to start or end: the flag says which, not the table.
    m_addFavorite->setHidden(!activeItem() || editing || m_tabs->selectedSegmentIndex() != kFavoritesTab);
    updateDeleteButton();
    m_table->setAllowsMultipleSelectionDuringEditing(false);
    m_table->setEditing(false, true);
}

void CRFavoritesViewController::updateDeleteButton() {
    // Removal needs at least one selected row. The selection methods call this again while
    // editing, so the button follows each tap.
    m_delete->setEnabled(!m_table->indexPathsForSelectedRows().empty());
}

void CRFavoritesViewController::updateViews() {
    // Treats anything but the history tab as favourites, the same test the fetch uses, so the
    // empty text matches the list.
    bool favorites = m_tabs->selectedSegmentIndex() != kHistoryTab;
    m_emptyLabel->setText(base::localized(favorites ? "No favourites entries" : "No history entries"));
    auto image = m_services.iconImageWithName
                     ? m_services.iconImageWithName(favorites ? "favoriteEmptyFolder" : "historyEmptyFolder")
                     : std::nullopt;
    if (image) image = image->withRenderingMode(ui::ImageRenderingMode::AlwaysOriginal);
    m_emptyImage->setImage(image);
    // Fetches if no results controller exists yet. With no entries the picture and text show and
    // Edit is disabled; one entry is enough to reverse this.
    bool hasEntries = numberOfEntries() > 0;
    m_emptyImage->setHidden(hasEntries);
    m_emptyLabel->setHidden(hasEntries);
    m_emptyLabel->setAlpha(0.8);
    // 60 while the Close button is shown, 16 when it is hidden.
    m_deleteTrailing = m_hideDismissButton ? 16 : 60;
    m_dismiss->setHidden(m_hideDismissButton);
    m_edit->setTitleForState(base::localized("Edit"));
    auto deleteIcon = m_services.iconImageWithName ? m_services.iconImageWithName("deleteIconAlt") : std::nullopt;
    // The button carries either the icon or the word, not both: an available icon clears the
    // title, and without one the text is set.
    if (deleteIcon) {
        m_delete->setImageForState(deleteIcon);
        m_delete->setTitleForState(std::nullopt);
    } else {
        m_delete->setTitleForState(base::localized("Remove"));
    }
    m_edit->setEnabled(hasEntries);
    updateAddFavoriteButton();
}

void CRFavoritesViewController::updateAddFavoriteButton() {
    std::weak_ptr<CRFavoritesViewController> weak = self();
    // Visibility is settled in a later main queue block, so it sees the table's editing state
    // after the current call has changed it. Symbol, title and colours below are set at once.
    base::DispatchQueue::main().async([weak] {
        auto popover = weak.lock();
        if (!popover) return;
        popover->m_addFavorite->setHidden(!popover->activeItem() || popover->m_table->isEditing() ||
                                          popover->m_tabs->selectedSegmentIndex() != kFavoritesTab);
    });
    auto* item = activeItem();
    auto* favorite = item ? item->favorite() : nullptr;
    // No active item, no record and an unset flag all count as not marked, which gives the plus
    // symbol and "Add favorite".
    bool marked = favorite && favorite->isFavorite().value_or(false);
    auto symbol = ui::Image::systemNamed(marked ? "minus.circle.fill" : "plus.circle.fill")
                      .withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
    m_addFavorite->setImageForState(symbol);
    // The spaces on both sides pad the title within the coloured button.
    m_addFavorite->setTitleForState("  " + base::localized(marked ? "Remove favorite" : "Add favorite") + "  ");
    // Without a theme or a "textColor" the button keeps its present colours.
    if (auto theme = currentThemeOf(themeManager()))
        if (auto color = theme->colorForName("textColor")) {
            m_addFavorite->setTitleColorForState(color);
            m_addFavorite->setTintColor(color);
        }
}

} // namespace corvane
