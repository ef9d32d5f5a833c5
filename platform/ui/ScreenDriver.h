#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Result.h"
#include "ui/IndexPath.h"

namespace ui {

class AlertController;
class CollectionView;
class Menu;
enum class SwipeDirection;
class SegmentedControl;
class TableView;
class TextField;
class View;
class ViewController;
class Window;

// Drives the screens as a person would: finds views by accessibility
// identifier or visible text, taps, types, picks alert actions, and reads what
// the key window shows. Searches start at the top-most presented screen.
// Every action answers an error (domain kErrorDomain) when it cannot be done.
// The front end applies what a person does in its page through it, so a tap
// from the page and a tap from a test take the same path.
class ScreenDriver {
public:
    static constexpr const char* kErrorDomain = "ui.ScreenDriver";
    enum Code { NoWindow = 1, NotFound = 2, NotInteractive = 3, Refused = 4 };

    // Drives `window`, or whichever window is key at each call.
    explicit ScreenDriver(std::shared_ptr<Window> window = nullptr) : m_window(std::move(window)) {}

    std::shared_ptr<Window> window() const;

    std::shared_ptr<View> findByIdentifier(const std::string& identifier) const;
    // A label, button, text field or cell showing exactly `text` (or with that accessibility label).
    std::shared_ptr<View> findByText(const std::string& text) const;

    base::Result<void> tap(View& view);
    base::Result<void> tapText(const std::string& text);
    base::Result<void> tapIdentifier(const std::string& identifier);
    // A bar button item of a navigation bar or toolbar, by title or identifier.
    base::Result<void> tapBarItem(const std::string& titleOrIdentifier);
    base::Result<void> tapBack();
    base::Result<void> tapTab(const std::string& title);
    base::Result<void> tapSegment(SegmentedControl& control, int index);
    base::Result<void> doubleTap(View& view);
    // A press of `touches` fingers: only recognisers that want that many answer.
    base::Result<void> longPress(View& view, int touches = 1);
    // Taps into the field (should-begin, did-begin) and types each character.
    base::Result<void> typeText(TextField& field, const std::string& text);
    base::Result<void> pressReturn(TextField& field);
    base::Result<void> selectRow(TableView& table, IndexPath indexPath);
    // Performs a row's swipe action by title.
    base::Result<void> swipeRowAction(TableView& table, IndexPath indexPath, const std::string& title);

    // Collection views: a tap on an item, and the texts of the items' cells in order.
    base::Result<void> selectItem(CollectionView& collection, IndexPath indexPath);
    std::vector<std::string> visibleItemTexts(CollectionView& collection) const;

    // Menus: runs the action titled `title` (searched through submenus).
    base::Result<void> pickMenuAction(const Menu& menu, const std::string& title);
    // A long press on the view's context-menu interaction, then the action by title.
    base::Result<void> pickContextMenuAction(View& view, const std::string& title);
    base::Result<void> pickContextMenuAction(TableView& table, IndexPath indexPath, const std::string& title);
    base::Result<void> pickContextMenuAction(CollectionView& collection, IndexPath indexPath, const std::string& title);

    // Gestures: a pan from the view's centre by `dx`, `dy` (began, changed, ended),
    // and a swipe, each through the view's own recogniser.
    base::Result<void> pan(View& view, double dx, double dy);
    base::Result<void> swipe(View& view, SwipeDirection direction);

    // The alert or action sheet on top, if any.
    AlertController* currentAlert() const;
    base::Result<void> pickAlertAction(const std::string& title);

    // Every text shown, in reading order from the bottom screen to the top one.
    std::vector<std::string> visibleTexts() const;
    // The screen a person is looking at: the top presented screen, through
    // navigation tops and selected tabs.
    ViewController* topViewController() const;

private:
    std::vector<std::shared_ptr<View>> layersTopDown() const;
    std::shared_ptr<Window> m_window;
};

} // namespace ui
