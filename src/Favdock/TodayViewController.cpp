/*
 * Shows favourites in a widget, either as a row of buttons or as a table, and opens the tapped one
 * through a URL. fetchFavorites() replaces m_favorites, and refreshButtons() then brings the form
 * chosen by m_mode in line with it; callers run them in that order. Buttons and table rows both
 * use their position as the index into that one list, and both end in openFavoriteAtIndex().
 * Fetching has to happen on the main thread.
 */
#include "Favdock/TodayViewController.h"

#include "base/AsciiCase.h"
#include "base/Localization.h"
#include "base/URLCharacterSet.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/IndexPath.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/StackView.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

namespace {

constexpr const char* kFavoritesURL = "corvane://favorites/";

std::optional<ui::Image> iconForType(const std::optional<std::string>& type) {
    auto name = TodayViewController::iconNameForType(type);
    if (!name) return std::nullopt;
    // A template, so that it takes the text colour of light and dark appearance.
    return ui::Image::named(*name).withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
}

} // namespace

TodayViewController::TodayViewController(Services services) : m_services(std::move(services)) {
    setTitle(base::localized("Favorites"));
}

// Empty when there is no UUID. configureButton() then disables the button and
// openFavoriteAtIndex() does nothing, so both follow one rule.
std::optional<std::string> TodayViewController::favoriteURL(const WidgetFavorite& favorite) {
    if (!favorite.crUUID || favorite.crUUID->empty()) return std::nullopt;
    // A UUID needs no encoding; anything else the store might hold stays one query value.
    std::string url = kFavoritesURL;
    url.append("?crUUID=");
    url.append(base::percentEncode(*favorite.crUUID, base::URLCharacterSet::queryItemAllowed()));
    return url;
}

// Compares in lower case, so "EReport" and "ereport" get the same icon. A missing type matches
// none of the names and gives no icon.
std::optional<std::string> TodayViewController::iconNameForType(const std::optional<std::string>& type) {
    const std::string lower = base::asciiLowercase(type.value_or(""));
    if (lower == "document") return "corvane_widget_icon_unknown_document_48px_09pt";
    if (lower == "ereport") return "corvane_widget_icon_eforms_48px_09pt";
    if (lower == "linklistitem") return "corvane_widget_icon_weblinks_48px_09pt";
    return std::nullopt;
}

// Builds both forms once; afterwards only their contents and visibility change. The controls must
// exist before refreshButtons() runs, since it fills them.
void TodayViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("widget");
    auto root = std::make_shared<ui::StackView>();
    root->setAxis(ui::LayoutAxis::Vertical);
    root->setSpacing(8);
    root->setFrame(view()->bounds());
    root->setAccessibilityIdentifier("widget.root");

    m_modeButton = std::make_shared<ui::Button>();
    m_modeButton->setAccessibilityIdentifier("widget.mode");
    // The controller owns the buttons and they keep their actions, so a strong pointer in an
    // action would form a cycle and keep the controller alive. Each action locks the weak pointer
    // when it fires and does nothing once the controller is gone.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<TodayViewController>(weak.lock()); };
    m_modeButton->addAction(ui::ControlEvent::TouchUpInside, [self](ui::Control&) {
        if (auto widget = self())
            widget->widgetActiveDisplayModeDidChange(widget->m_mode == DisplayMode::Compact ? DisplayMode::Expanded
                                                                                            : DisplayMode::Compact);
    });
    root->addArrangedSubview(m_modeButton);

    m_compact = std::make_shared<ui::StackView>();
    m_compact->setAxis(ui::LayoutAxis::Horizontal);
    m_compact->setDistribution(ui::StackDistribution::FillEqually);
    m_compact->setSpacing(8);
    m_compact->setAccessibilityIdentifier("widget.compact");
    for (std::size_t i = 0; i < kSlots; ++i) {
        auto slot = std::make_shared<ui::StackView>();
        slot->setAxis(ui::LayoutAxis::Vertical);
        slot->setAlignment(ui::StackAlignment::Center);
        slot->setSpacing(4);
        m_buttons[i] = std::make_shared<ui::Button>();
        m_buttons[i]->setAccessibilityIdentifier("widget.slot." + std::to_string(i));
        m_buttons[i]->addAction(ui::ControlEvent::TouchUpInside, [self, i](ui::Control&) {
            if (auto widget = self()) widget->openFavoriteAtIndex(i);
        });
        m_labels[i] = std::make_shared<ui::Label>();
        m_labels[i]->setFont(ui::Font::systemFont(12));
        m_labels[i]->setTextAlignment(ui::TextAlignment::Center);
        m_labels[i]->setNumberOfLines(2);
        slot->addArrangedSubview(m_buttons[i]);
        slot->addArrangedSubview(m_labels[i]);
        m_slots[i] = slot;
        m_compact->addArrangedSubview(slot);
    }
    root->addArrangedSubview(m_compact);

    m_tableView = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain, view()->bounds());
    m_tableView->setAccessibilityIdentifier("widget.table");
    m_tableView->setAccessibilityLabel(base::localized("Favorites"));
    // A plain table then draws no separators below its last row.
    m_tableView->setTableFooterView(std::make_shared<ui::View>());
    // shared_from_this() needs the controller to be owned by a shared_ptr already; it throws
    // std::bad_weak_ptr otherwise.
    auto me = std::static_pointer_cast<TodayViewController>(shared_from_this());
    m_tableView->setDataSource(me);
    m_tableView->setDelegate(me);
    m_tableView->setHidden(true);
    root->addArrangedSubview(m_tableView);
    view()->addSubview(root);

    fetchFavorites();
    updateModeButton();
    refreshButtons();
}

// Reads the list again, so favourites changed since the view loaded show up.
void TodayViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    fetchFavorites();
    refreshButtons();
}

// Works before the view is loaded too: the list is read, and refreshButtons() returns without
// touching a control. Reports new data whether or not the list changed.
TodayViewController::UpdateResult TodayViewController::widgetPerformUpdate() {
    fetchFavorites();
    refreshButtons();
    return UpdateResult::NewData;
}

// Only replaces the list; the controls keep their old contents until refreshButtons() runs.
// Without a fetch function in the services the list is empty.
void TodayViewController::fetchFavorites() {
    ui::checkMainThread("TodayViewController::fetchFavorites");
    m_favorites = m_services.fetchFavorites ? m_services.fetchFavorites() : std::vector<WidgetFavorite>{};
}

void TodayViewController::refreshButtons() {
    // The buttons, labels and table are made in viewDidLoad(), so before it there is nothing to
    // fill.
    if (!isViewLoaded()) return;
    if (m_mode == DisplayMode::Compact) {
        // Every slot follows the list just read: one hidden before shows again
        // when there is a favourite for it now.
        for (std::size_t i = 0; i < kSlots; ++i) {
            if (i < m_favorites.size()) configureButton(i);
            else hideButton(i);
        }
    } else {
        prepareTableView();
    }
}

// Needs slot to be below both kSlots and m_favorites.size(), as refreshButtons() ensures. Sets
// every property that hideButton() changes, because a slot may go from empty to filled between two
// reads.
void TodayViewController::configureButton(std::size_t slot) {
    const auto& favorite = m_favorites[slot];
    m_labels[slot]->setText(favorite.displayName);
    m_labels[slot]->setHidden(false);
    auto& button = *m_buttons[slot];
    auto icon = iconForType(favorite.type);
    // Set even when icon is empty, so that a slot whose favourite changed does not keep the
    // previous image.
    button.setImageForState(icon);
    // Without artwork the button still says what it opens.
    button.setTitleForState(icon ? std::nullopt : std::optional<std::string>(favorite.displayName));
    button.setAccessibilityLabel(base::localized("Open") + " " + favorite.displayName);
    button.setHidden(false);
    // A mark without a UUID cannot be named to the app.
    button.setEnabled(favoriteURL(favorite).has_value());
    m_slots[slot]->setHidden(false);
}

void TodayViewController::hideButton(std::size_t slot) {
    m_buttons[slot]->setHidden(true);
    m_buttons[slot]->setEnabled(false);
    m_labels[slot]->setHidden(true);
    m_slots[slot]->setHidden(true);
}

void TodayViewController::prepareTableView() {
    // Reloaded after every read, so that it never asks for a row past the list's end.
    m_tableView->reloadData();
}

void TodayViewController::widgetActiveDisplayModeDidChange(DisplayMode mode) {
    // Stored before the early return, so a change that arrives before the view is loaded is
    // remembered, and before refreshButtons(), which picks the form by it.
    m_mode = mode;
    if (!isViewLoaded()) return;
    const bool expanded = mode == DisplayMode::Expanded;
    if (expanded) setPreferredContentSize(ui::Size{view()->bounds().width(), kExpandedHeight});
    m_compact->setHidden(expanded);
    m_tableView->setHidden(!expanded);
    updateModeButton();
    // Needed although the list is unchanged: a read refreshes only the form then in use, so the
    // one now shown may still hold an older list.
    refreshButtons();
}

void TodayViewController::updateModeButton() {
    m_modeButton->setTitleForState(base::localized(m_mode == DisplayMode::Compact ? "Show More" : "Show Less"));
}

// Does nothing for a position without a favourite, or when the services hold no openURL function.
void TodayViewController::openFavoriteAtIndex(std::size_t index) {
    if (index >= m_favorites.size() || !m_services.openURL) return;
    if (auto url = favoriteURL(m_favorites[index])) m_services.openURL(*url);
}

int TodayViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return int(m_favorites.size()); }

std::shared_ptr<ui::TableViewCell> TodayViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                       ui::IndexPath indexPath) {
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, "cell");
    // An index outside the list gets a blank cell rather than a read past its end.
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= m_favorites.size()) return cell;
    const auto& favorite = m_favorites[std::size_t(indexPath.row)];
    cell->setAccessibilityIdentifier("widget.row." + std::to_string(indexPath.row));
    cell->textLabel().setText(favorite.displayName);
    cell->textLabel().setFont(ui::Font::systemFont(14));
    if (auto* detail = cell->detailTextLabel()) {
        detail->setText(favorite.type.value_or(""));
        detail->setFont(ui::Font::systemFont(12));
    }
    if (auto icon = iconForType(favorite.type)) cell->imageView().setImage(*icon);
    return cell;
}

void TodayViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    // The sign is tested before the cast, as -1 would become a huge size_t; the upper bound is
    // left to openFavoriteAtIndex().
    if (indexPath.row >= 0) openFavoriteAtIndex(std::size_t(indexPath.row));
}

} // namespace corvane
