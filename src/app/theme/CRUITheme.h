#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Value.h"
#include "ui/Color.h"

namespace ui {
class ActivityIndicatorView;
class BarButtonItem;
class Button;
class ImageView;
class Label;
class NavigationBar;
class PageControl;
class ProgressView;
class RefreshControl;
class SearchBar;
class SegmentedControl;
class Slider;
class TabBar;
class TableView;
class TableViewCell;
class TextField;
class TextView;
class Toolbar;
class View;
class ViewController;
} // namespace ui

namespace corvane {

enum class CRStatusBarStyle { Default, LightContent, DarkContent };

// One colour theme: named colour entries read from the themes file, the style
// sheet of web content, and the styling of controls. A colour the theme lacks
// gives no colour, and the control keeps the colour it has.
class CRUITheme {
public:
    // Theme dictionary: entry name -> colour entry ({format key: value}) or string entry.
    explicit CRUITheme(base::ValueDictionary colors);

    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }
    const base::ValueDictionary& themeParametersDictionary() const { return m_dictionary; }

    // Colour look-up.
    std::optional<ui::Color> colorForName(std::string_view name) const;
    // One format: "rgb", "hsb", "grey", "sel" or "css"; any other key gives none.
    static std::optional<ui::Color> colorForKeyWithObject(std::string_view key, const base::Value& value);
    // Like colorForName on another dictionary, but tries every key of the entry.
    static std::optional<ui::Color> colorFromDictionaryWithName(const base::ValueDictionary& dictionary,
                                                                std::string_view name);
    static std::optional<ui::Color> colorWithRGB(const base::Value& array);
    static std::optional<ui::Color> colorWithHSB(const base::Value& array);
    static std::optional<ui::Color> colorWithWhite(const base::Value& array);
    static std::optional<ui::Color> colorWithSelector(std::string_view name);
    static std::optional<ui::Color> colorWithCSS(std::string_view css);
    // One of the fifteen basic class-colour names ("blackColor" ... "clearColor").
    static bool inNameArray(std::string_view name);

    std::optional<base::Value> stringForName(std::string_view name) const;
    std::int64_t intForName(std::string_view name) const;
    // The resource `name`.`extension` of the resources folder
    // `bundleResourcesPath` as UTF-8 text.
    static std::optional<std::string> stringFromResourceWithExtension(const std::string& bundleResourcesPath,
                                                                      const std::string& name,
                                                                      const std::string& extension);

    // The style sheet of this theme: the template "CRTheme.css" of the
    // resources folder with the theme's name and its web-form colours filled in.
    std::string cssThemeString(const std::string& bundleResourcesPath) const;

    CRStatusBarStyle preferredStatusBarStyle() const;
    CRStatusBarStyle preferredStatusBarStyleForHomeTab() const;

    // The app-wide appearance when the theme was made, and its restoration.
    void saveDefaultColors();
    void resetNavigationBarColors() const;

    // Styling of controls.
    void customizeAppAppearance() const;
    void customizeView(ui::View& view) const;
    void customizeTabBar(ui::TabBar& tabBar) const;
    void customizeTableViewWithStyle(ui::TableView& table, unsigned style) const;
    void customizeFolderTableView(ui::TableView& table) const { customizeTableViewWithStyle(table, 2); }
    void customizeDocumentTableView(ui::TableView& table) const { customizeTableViewWithStyle(table, 1); }
    void customizeFavoritesTableView(ui::TableView& table) const;
    void customizeTableHeaderView(ui::View& view) const;
    ui::TableViewCell& customizeTableViewCell(ui::TableViewCell& cell) const;
    void customizeCellAccessoryCheckmarkColor(ui::View& view) const;
    void customizeActivityIndicator(ui::ActivityIndicatorView& indicator) const;
    void customizeRefreshControl(ui::RefreshControl& control) const;
    void customizeRoundedView(ui::View& roundedView) const;
    void customizeSlider(ui::Slider& slider) const;
    void customizeUIImageView(ui::ImageView& imageView) const;
    void customizeSegmentedControl(ui::SegmentedControl& control) const;
    void customizeSearchBar(ui::SearchBar& searchBar) const;
    void customizeNavigationBar(ui::NavigationBar& bar) const;
    void customizeToolBar(ui::Toolbar& toolbar) const;
    void customizeButton(ui::Button& button) const;
    void customizeFullColoredButton(ui::Button& button) const;
    void customizeConfirmButtonWithWarning(ui::Button& button, bool warning) const;
    void customizeConfirmBarButtonItem(ui::BarButtonItem& item) const;
    void customizeLabel(ui::Label& label) const;
    void customizeTextField(ui::TextField& field) const;
    void customizeEditableTextField(ui::TextField& field) const;
    void customizeTextView(ui::TextView& textView) const;
    // Web views: the script runner of the page and its scroll view.
    void customizeWebFormView(const std::function<void(const std::string& script)>& evaluateScript,
                              ui::View* scrollView) const;
    void customizeProgressView(ui::ProgressView& progress) const;
    void customizePageControl(ui::PageControl& control) const;
    void customizeMenuView(ui::View& view) const;
    // The UTC clock view and its time label.
    void customizeUTCTimeView(ui::View& view, ui::Label& timeLabel) const;
    void customizeUTCTimeViewAsBarButtonItem(ui::View& view, ui::Label& timeLabel) const;
    void customizeBarButtonItem(ui::BarButtonItem& item) const;
    // The split view: its view, the contents pane and the details pane when there is one.
    void customizeCustomSplitView(ui::View& view, ui::View& contentsPane, ui::View* detailsPane) const;
    void customizeMailPicker(ui::NavigationBar& bar) const;
    void customizeDocumentPicker(ui::ViewController& picker) const;

    static constexpr double kSystemFontSize = 14;
    static constexpr const char* kFontName = "HelveticaNeue";
    static constexpr const char* kBoldFontName = "HelveticaNeue-Bold";

    // The saved appearance defaults.
    const std::optional<ui::Color>& defaultNavigationBarTintColor() const { return m_defaultNavigationBarTintColor; }
    const std::optional<ui::Color>& defaultNavigationBarBarTintColor() const {
        return m_defaultNavigationBarBarTintColor;
    }
    const std::optional<ui::Color>& defaultNavigationBarTitleTextColor() const {
        return m_defaultNavigationBarTitleTextColor;
    }
    const std::optional<ui::Color>& defaultSearchBarTintColor() const { return m_defaultSearchBarTintColor; }

private:
    // Runs `apply` with the named colour when the theme has it.
    template <class Fn>
    void withColor(std::string_view name, Fn&& apply) const {
        if (auto color = colorForName(name)) apply(*color);
    }

    base::ValueDictionary m_dictionary;
    std::string m_name;
    std::optional<ui::Color> m_defaultNavigationBarTintColor;
    std::optional<ui::Color> m_defaultNavigationBarBarTintColor;
    std::optional<ui::Color> m_defaultNavigationBarTitleTextColor;
    std::optional<ui::Color> m_defaultSearchBarTintColor;
    std::optional<ui::Color> m_defaultSearchBarBarTintColor;
    std::optional<ui::Color> m_defaultSearchBarBackgroundColor;
    std::optional<ui::Color> m_defaultSearchBarBarButtonItemTintColor;
    std::optional<ui::Color> m_defaultSearchBarTextFieldTintColor;
};

} // namespace corvane
