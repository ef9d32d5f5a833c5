#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Favdock/CoreDataStack.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class Button;
class Label;
class StackView;
class TableView;
} // namespace ui

namespace corvane {

// The favourites widget: the crew's favourites from the app's store, the
// four most recently opened on four buttons (compact), or all of them in a
// table (expanded). A tap opens the favourite in the app by its link
// "corvane://favorites/?crUUID=<uuid>"; the widget writes nothing. It reads
// the store again when it loads, each time it appears and whenever its host
// asks for an update; the buttons and the table always show the list of the
// last read. Main thread.
class TodayViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    enum class DisplayMode { Compact, Expanded };
    enum class UpdateResult { NewData, NoData, Failed };
    static constexpr std::size_t kSlots = 4;
    static constexpr double kExpandedHeight = 400;

    struct Services {
        // The favourites to show (none: an empty list).
        std::function<std::vector<WidgetFavorite>()> fetchFavorites;
        // Hands a link of the app's scheme to the app (none: taps do nothing).
        std::function<void(const std::string& url)> openURL;
    };

    explicit TodayViewController(Services services);
    const char* typeName() const override { return "TodayViewController"; }
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // The host's update: reads the store again; always reports new data.
    UpdateResult widgetPerformUpdate();
    void widgetActiveDisplayModeDidChange(DisplayMode mode);
    DisplayMode displayMode() const { return m_mode; }

    // "corvane://favorites/?crUUID=<uuid>"; none without a UUID.
    static std::optional<std::string> favoriteURL(const WidgetFavorite& favorite);
    // The artwork of a favourite's type, by name; none for other types.
    static std::optional<std::string> iconNameForType(const std::optional<std::string>& type);
    void openFavoriteAtIndex(std::size_t index);

    const std::vector<WidgetFavorite>& favorites() const { return m_favorites; }
    const std::shared_ptr<ui::Button>& slotButton(std::size_t slot) const { return m_buttons.at(slot); }
    const std::shared_ptr<ui::Label>& slotLabel(std::size_t slot) const { return m_labels.at(slot); }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_tableView; }

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;

private:
    void fetchFavorites();
    void refreshButtons();
    void configureButton(std::size_t slot);
    void hideButton(std::size_t slot);
    void prepareTableView();
    void updateModeButton();

    Services m_services;
    std::vector<WidgetFavorite> m_favorites;
    std::array<std::shared_ptr<ui::Button>, kSlots> m_buttons;
    std::array<std::shared_ptr<ui::Label>, kSlots> m_labels;
    std::array<std::shared_ptr<ui::StackView>, kSlots> m_slots;
    std::shared_ptr<ui::StackView> m_compact;
    std::shared_ptr<ui::Button> m_modeButton;
    std::shared_ptr<ui::TableView> m_tableView;
    DisplayMode m_mode = DisplayMode::Compact;
};

} // namespace corvane
