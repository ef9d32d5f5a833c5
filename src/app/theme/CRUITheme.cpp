/*
 * Turns a dictionary of named entries into colours and applies them to controls, to the web forms'
 * style sheet and to the app-wide appearance record. A colour name leads through colorForName to a
 * format key of its entry, and colorForKeyWithObject picks the parser for that key. The customize
 * methods for controls set values once, at the moment of the call, so a control has to be styled
 * again after a theme switch. customizeAppAppearance writes to CRAppearance instead, from which
 * customizeSearchBar and customizeRoundedView later read. The constructor saves that record's
 * values for resetNavigationBarColors to put back.
 */
#include "app/theme/CRUITheme.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

#include "app/theme/CRAppearance.h"
#include "base/AsciiCase.h"
#include "base/Localization.h"
#include "core/services/CRContainerPaths.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AttributedString.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/CSSColor.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/PageControl.h"
#include "ui/ProgressView.h"
#include "ui/RefreshControl.h"
#include "ui/SearchBar.h"
#include "ui/SegmentedControl.h"
#include "ui/Slider.h"
#include "ui/TabBar.h"
#include "ui/TabBarItem.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/TextField.h"
#include "ui/TextView.h"
#include "ui/Toolbar.h"
#include "ui/ViewController.h"

namespace corvane {

namespace {

// inNameArray accepts exactly these; colorWithSelector accepts them and its own further names. A
// name added here has to end in "Color", because colorWithSelector cuts that suffix by length
// without looking at it.
constexpr std::array<const char*, 15> kBasicColorNames = {
    "blackColor", "darkGrayColor", "lightGrayColor", "whiteColor",  "grayColor",
    "redColor",   "greenColor",    "blueColor",      "cyanColor",   "yellowColor",
    "magentaColor", "orangeColor", "purpleColor",    "brownColor",  "clearColor"};

// The web-form colours that the style sheet template names, in this order.
constexpr std::array<const char*, 12> kStyleSheetColorNames = {
    "formDefaultTextColor", "formDefaultBackgroundColor", "formInputTextColor", "formInputTextBackgroundColor",
    "formPopupTextColor",   "formPopupBorderColor",       "formPopupBackgroundColor", "formHeadLineTextColor",
    "formTextColor",        "formDisabledItemTextColor",  "linkTextColor",      "linkVisitedTextColor"};

// Has to match the branches of colorForKeyWithObject. A key listed here without a branch would
// make colorForName stop at it and return none; a branch without its key here would be skipped by
// colorForName, yet still found by colorFromDictionaryWithName.
constexpr std::array<const char*, 5> kFormatKeys = {"rgb", "hsb", "grey", "sel", "css"};

bool isFormatKey(std::string_view key) {
    return std::find(kFormatKeys.begin(), kFormatKeys.end(), key) != kFormatKeys.end();
}

// The numbers of an array entry; none when it is no array of one of `counts` elements.
std::optional<std::vector<double>> numbers(const base::Value& value, size_t minCount, size_t maxCount) {
    // Both bounds are inclusive. Only the number of elements is checked; each element's
    // doubleValue is taken as it comes, with no range check.
    const base::ValueArray* array = value.asArray();
    if (!array || array->size() < minCount || array->size() > maxCount) return std::nullopt;
    std::vector<double> out;
    for (const auto& element : *array) out.push_back(element.doubleValue());
    return out;
}

// Replaces every occurrence of `placeholder` in `text`, letter case ignored.
void replaceAllIgnoringCase(std::string& text, std::string_view placeholder, const std::string& replacement) {
    // An empty needle would be found at every position without moving `pos`, and the loop would
    // never end.
    if (placeholder.empty()) return;
    std::string needle = base::asciiLowercase(placeholder);
    // Hits are found in the lowercased copy but cut out of `text`, so both have to keep the same
    // length and byte positions.
    std::string lower = base::asciiLowercase(text);
    // The result grows in a separate buffer, so a replacement that contains the placeholder is not
    // searched again. For "a @X b @x" and the placeholder "@x", the hits are at 2 and 7: "a " and
    // the replacement are written, then " b " and the replacement, and the rest from 9 is empty.
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = lower.find(needle, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out += replacement;
        pos = hit + needle.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// The theme's regular face at a given size. The segment titles, which use the bold face, are built
// without it.
ui::Font helvetica(double size) { return ui::Font(CRUITheme::kFontName, size); }

} // namespace

// Saves the shared appearance as it stands at this moment. A theme therefore has to be made before
// any theme is applied, or it would keep the applied colours as its defaults.
CRUITheme::CRUITheme(base::ValueDictionary colors) : m_dictionary(std::move(colors)) { saveDefaultColors(); }

// ---- colours

std::optional<ui::Color> CRUITheme::colorForName(std::string_view name) const {
    const auto it = m_dictionary.find(name);
    if (it == m_dictionary.end()) return std::nullopt;
    const base::ValueDictionary* entry = it->second.asDictionary();
    if (!entry) return std::nullopt;
    // The first format key met decides, even when its value can't be parsed: the result is then
    // none and later keys are not tried. Keys that are no format are passed over.
    for (const auto& [key, value] : *entry)
        if (isFormatKey(key)) return colorForKeyWithObject(key, value);
    return std::nullopt;
}

std::optional<ui::Color> CRUITheme::colorForKeyWithObject(std::string_view key, const base::Value& value) {
    if (key == "rgb") return colorWithRGB(value);
    if (key == "hsb") return colorWithHSB(value);
    if (key == "grey") return colorWithWhite(value);
    if (key == "sel") return value.asString() ? colorWithSelector(*value.asString()) : std::nullopt;
    if (key == "css") return value.asString() ? colorWithCSS(*value.asString()) : std::nullopt;
    return std::nullopt;
}

std::optional<ui::Color> CRUITheme::colorFromDictionaryWithName(const base::ValueDictionary& dictionary,
                                                                std::string_view name) {
    const auto it = dictionary.find(name);
    if (it == dictionary.end() || !it->second.asDictionary()) return std::nullopt;
    // Unlike colorForName, goes on after a key that gives no colour, so a malformed "rgb" beside a
    // valid "css" still yields a colour.
    for (const auto& [key, value] : *it->second.asDictionary())
        if (auto color = colorForKeyWithObject(key, value)) return color;
    return std::nullopt;
}

// Three components and an optional alpha, which is 1 when left out: [0.5, 0, 0.5] is opaque, [0.5,
// 0, 0.5, 0.2] has alpha 0.2, and two or five elements give none.
std::optional<ui::Color> CRUITheme::colorWithRGB(const base::Value& array) {
    auto v = numbers(array, 3, 4);
    if (!v) return std::nullopt;
    return ui::Color::rgb((*v)[0], (*v)[1], (*v)[2], v->size() == 4 ? (*v)[3] : 1.0);
}

std::optional<ui::Color> CRUITheme::colorWithHSB(const base::Value& array) {
    auto v = numbers(array, 3, 4);
    if (!v) return std::nullopt;
    return ui::Color::hsb((*v)[0], (*v)[1], (*v)[2], v->size() == 4 ? (*v)[3] : 1.0);
}

// One grey level and an optional alpha: [0.5] is opaque, [0.5, 0.2] has alpha 0.2, and three
// elements give none.
std::optional<ui::Color> CRUITheme::colorWithWhite(const base::Value& array) {
    auto v = numbers(array, 1, 2);
    if (!v) return std::nullopt;
    return ui::Color::white((*v)[0], v->size() == 2 ? (*v)[1] : 1.0);
}

std::optional<ui::Color> CRUITheme::colorWithSelector(std::string_view name) {
    // Class colours are named "<colour>Color"; the screen layer names them "<colour>".
    static const std::array<std::pair<const char*, ui::Color>, 4> kOwnComponents = {{
        {"cyanColor", ui::Color::rgb(0, 1, 1)},
        {"magentaColor", ui::Color::rgb(1, 0, 1)},
        {"purpleColor", ui::Color::rgb(0.5, 0, 0.5)},
        {"brownColor", ui::Color::rgb(0.6, 0.4, 0.2)},
    }};
    // Accepted in addition to the basic names, but unknown to inNameArray. These too have to end
    // in "Color".
    static const std::array<const char*, 12> kFurtherNames = {
        "systemBlueColor", "systemRedColor",  "systemGreenColor", "systemOrangeColor",
        "systemYellowColor", "systemGrayColor", "labelColor",     "secondaryLabelColor",
        "systemBackgroundColor", "secondarySystemBackgroundColor", "lightTextColor", "darkTextColor"};
    constexpr std::string_view kSuffix = "Color";
    bool known = inNameArray(name) ||
                 std::find(kFurtherNames.begin(), kFurtherNames.end(), name) != kFurtherNames.end();
    if (!known) return std::nullopt;
    // The subtraction can't wrap, since each name that gets this far ends in the suffix:
    // "systemBlueColor" has 15 characters, of which the first 10, "systemBlue", remain.
    std::string base(name.substr(0, name.size() - kSuffix.size()));
    // These colours carry their components along with the name; a name not handled here or just
    // below is passed on as a name alone.
    for (const auto& [full, color] : kOwnComponents)
        if (name == full) return ui::Color::named(base, color);
    if (name == "lightTextColor") return ui::Color::named(base, ui::Color::white(1, 0.6));
    if (name == "darkTextColor") return ui::Color::named(base, ui::Color::white(0, 1));
    return ui::Color::named(base);
}

std::optional<ui::Color> CRUITheme::colorWithCSS(std::string_view css) { return ui::colorFromCSS(css); }

bool CRUITheme::inNameArray(std::string_view name) {
    return std::find(kBasicColorNames.begin(), kBasicColorNames.end(), name) != kBasicColorNames.end();
}

// ---- entries and resources

std::optional<base::Value> CRUITheme::stringForName(std::string_view name) const {
    // Despite the name, returns the entry whatever its kind, so callers have to check asString
    // before they use it as text.
    const auto it = m_dictionary.find(name);
    if (it == m_dictionary.end()) return std::nullopt;
    return it->second;
}

std::int64_t CRUITheme::intForName(std::string_view name) const {
    // A missing entry reads as 0 and can't be told from a stored 0.
    const auto it = m_dictionary.find(name);
    return it == m_dictionary.end() ? 0 : it->second.integerValue();
}

std::optional<std::string> CRUITheme::stringFromResourceWithExtension(const std::string& bundleResourcesPath,
                                                                      const std::string& name,
                                                                      const std::string& extension) {
    auto path = CRContainerPaths(std::string(), bundleResourcesPath).pathForResource(name, extension);
    if (!path) return std::nullopt;
    // Binary mode keeps the bytes as they are in the file, line ends included.
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file gives an empty string, not none: inserting nothing sets the fail bit of
    // `text`, which str() does not look at.
    text << in.rdbuf();
    return text.str();
}

std::string CRUITheme::cssThemeString(const std::string& bundleResourcesPath) const {
    auto templateText = stringFromResourceWithExtension(bundleResourcesPath, "CRTheme", "css");
    // Without a template the sheet is empty, and cssThemesString then adds only its two line
    // breaks for this theme.
    if (!templateText) return {};
    std::string css = std::move(*templateText);
    replaceAllIgnoringCase(css, "@CRThemeName", m_name);
    for (const char* colorName : kStyleSheetColorNames) {
        // A colour the theme lacks leaves its placeholder, so the gap shows in the sheet.
        auto color = colorForName(colorName);
        if (!color) continue;
        // The names can be replaced one after another because none of them begins with another. A
        // new name that did, such as "linkTextColorHover" beside "linkTextColor", would have its
        // start replaced first, leaving "Hover" behind the colour.
        replaceAllIgnoringCase(css, std::string("@") + colorName, ui::cssTextForColor(*color));
    }
    return css;
}

CRStatusBarStyle CRUITheme::preferredStatusBarStyle() const {
    auto value = stringForName("preferredStatusBarStyle");
    // Only this exact text selects light content; a missing entry, another kind of value or other
    // text falls back to dark content.
    bool light = value && value->asString() && *value->asString() == "UIStatusBarStyleLightContent";
    return light ? CRStatusBarStyle::LightContent : CRStatusBarStyle::DarkContent;
}

CRStatusBarStyle CRUITheme::preferredStatusBarStyleForHomeTab() const {
    auto value = stringForName("preferredStatusBarStyleForHomeTab");
    // Tests for the same text as preferredStatusBarStyle, but falls back to Default instead of
    // DarkContent.
    bool light = value && value->asString() && *value->asString() == "UIStatusBarStyleLightContent";
    return light ? CRStatusBarStyle::LightContent : CRStatusBarStyle::Default;
}

// ---- app-wide appearance

void CRUITheme::saveDefaultColors() {
    // Values that are not set are saved as none, so a later reset clears them again instead of
    // leaving a theme's colour.
    const auto& a = CRAppearance::shared();
    m_defaultNavigationBarTintColor = a.navigationBar.tintColor;
    m_defaultNavigationBarBarTintColor = a.navigationBar.barTintColor;
    m_defaultNavigationBarTitleTextColor = a.navigationBar.titleTextColor;
    m_defaultSearchBarTintColor = a.searchBar.tintColor;
    m_defaultSearchBarBarTintColor = a.searchBar.barTintColor;
    m_defaultSearchBarBackgroundColor = a.searchBar.backgroundColor;
    m_defaultSearchBarBarButtonItemTintColor = a.searchBar.barButtonItemTintColor;
    m_defaultSearchBarTextFieldTintColor = a.searchBar.textFieldTintColor;
}

// Restores the search bar's saved values along with the navigation bar's. Controls already styled
// keep their colours, as only the shared record changes.
void CRUITheme::resetNavigationBarColors() const {
    auto& a = CRAppearance::shared();
    a.navigationBar.tintColor = m_defaultNavigationBarTintColor;
    a.navigationBar.barTintColor = m_defaultNavigationBarBarTintColor;
    a.navigationBar.titleTextColor = m_defaultNavigationBarTitleTextColor;
    a.searchBar.tintColor = m_defaultSearchBarTintColor;
    a.searchBar.barTintColor = m_defaultSearchBarBarTintColor;
    a.searchBar.backgroundColor = m_defaultSearchBarBackgroundColor;
    a.searchBar.barButtonItemTintColor = m_defaultSearchBarBarButtonItemTintColor;
    a.searchBar.textFieldTintColor = m_defaultSearchBarTextFieldTintColor;
}

// Touches the shared record alone, not the controls on screen. It has to run before the switch is
// announced, because observers that restyle search bars or rounded views in response read these
// values.
void CRUITheme::customizeAppAppearance() const {
    auto& a = CRAppearance::shared();
    withColor("textColor", [&](const ui::Color& c) {
        a.searchBar.tintColor = c;
        a.searchBar.barButtonItemTintColor = c;
    });
    withColor("searchBarBackgroundColor", [&](const ui::Color& c) {
        a.searchBar.barTintColor = c;
        a.searchBar.backgroundColor = c;
    });
    // Fixed for both themes, not looked up by name.
    a.searchBar.textFieldTintColor = ui::Color::black();
    withColor("borderColor", [&](const ui::Color& c) {
        a.roundedView.borderColor = c;
        a.roundedView.backgroundColor = c;
    });
}

// ---- controls

void CRUITheme::customizeView(ui::View& view) const {
    // The base for plain views; customizeTextView starts from it as well.
    withColor("backgroundColor", [&](const ui::Color& c) { view.setBackgroundColor(c); });
    withColor("textColor", [&](const ui::Color& c) { view.setTintColor(c); });
}

void CRUITheme::customizeTabBar(ui::TabBar& tabBar) const {
    // Only template images take on the bar's tints; an image in its original colours would ignore
    // them. Items without an image are left alone.
    for (auto& item : tabBar.items())
        if (item->image()) item->setImage(item->image()->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    withColor("tabBarItemColor", [&](const ui::Color& c) { tabBar.setUnselectedItemTintColor(c); });
    withColor("tabBarSelectedItemColor", [&](const ui::Color& c) { tabBar.setTintColor(c); });
    // Item titles: the theme face at the system size, centred; the selected title in the selected colour.
    ui::TextAttributes normal{helvetica(kSystemFontSize), std::nullopt, ui::TextAlignment::Center};
    // Copied before the colour is set, so both states share font and alignment and differ only in
    // the foreground, which is none when the theme lacks the colour.
    ui::TextAttributes selected = normal;
    selected.foregroundColor = colorForName("tabBarSelectedItemColor");
    for (auto& item : tabBar.items()) {
        item->setTitleTextAttributesForState(normal, ui::ControlState::Normal);
        item->setTitleTextAttributesForState(selected, ui::ControlState::Selected);
    }
    withColor("tabBarColor", [&](const ui::Color& c) {
        tabBar.setBarTintColor(c);
        tabBar.setBackgroundColor(c);
    });
}

void CRUITheme::customizeTableViewWithStyle(ui::TableView& table, unsigned style) const {
    // The defaults serve every style except 2 and 3. Style 2 replaces all three names and uses the
    // separator colour as tint too; style 3 replaces only the background. The spelling "Seperator"
    // is part of the key, so it has to change in the theme file and here together or not at all.
    const char* tint = "textColor";
    const char* background = "tableDocumentBackgroundColor";
    const char* separator = "tableDocumentSeperatorColor";
    if (style == 2) {
        tint = "tableFolderSeperatorColor";
        background = "tableFolderBackgroundColor";
        separator = "tableFolderSeperatorColor";
    } else if (style == 3) {
        background = "tableFolderItemColor";
    }
    withColor(tint, [&](const ui::Color& c) { table.setTintColor(c); });
    withColor(background, [&](const ui::Color& c) { table.setBackgroundColor(c); });
    withColor(separator, [&](const ui::Color& c) { table.setSeparatorColor(c); });
}

void CRUITheme::customizeFavoritesTableView(ui::TableView& table) const {
    withColor("textColor", [&](const ui::Color& c) { table.setTintColor(c); });
    withColor("newsTickerBackgroundColor", [&](const ui::Color& c) { table.setBackgroundColor(c); });
    withColor("backgroundColor", [&](const ui::Color& c) { table.setSeparatorColor(c); });
}

void CRUITheme::customizeTableHeaderView(ui::View& view) const {
    withColor("tableHeaderColor", [&](const ui::Color& c) { view.setBackgroundColor(c); });
}

ui::TableViewCell& CRUITheme::customizeTableViewCell(ui::TableViewCell& cell) const {
    // Looks for the cell's edit control by its type name, since it is reached only as a plain
    // subview. The child test comes before front(), which needs a non-empty list.
    for (auto& sub : cell.subviews()) {
        if (std::string_view(sub->typeName()).find("Edit") == std::string_view::npos || sub->subviews().empty())
            continue;
        auto* image = dynamic_cast<ui::ImageView*>(sub->subviews().front().get());
        if (image && image->image()) {
            image->setImage(image->image()->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
            image->setTintColor(ui::Color::systemBlue());
        }
    }
    // The selected background: the light text colour, each component 0.1 darker (not below 0), alpha kept.
    ui::Color light = ui::Color::lightText();
    // A fresh view for each call, as the cell takes it over. A component of 1.0 becomes 0.9, while
    // 0.05 stops at 0 instead of turning negative.
    auto selectedBackground = std::make_shared<ui::View>();
    selectedBackground->setBackgroundColor(ui::Color::rgb(std::max(0.0, light.red() - 0.1), std::max(0.0, light.green() - 0.1),
                                                          std::max(0.0, light.blue() - 0.1), light.alpha()));
    cell.setSelectedBackgroundView(std::move(selectedBackground));
    cell.setTintColor(ui::Color::systemBlue());
    customizeLabel(cell.textLabel());
    return cell;
}

void CRUITheme::customizeCellAccessoryCheckmarkColor(ui::View& view) const {
    withColor("cellAccessoryCheckmarkColor", [&](const ui::Color& c) { view.setTintColor(c); });
}

void CRUITheme::customizeActivityIndicator(ui::ActivityIndicatorView& indicator) const {
    withColor("textColor", [&](const ui::Color& c) { indicator.setColor(c); });
    withColor("newsTickerBackgroundColor", [&](const ui::Color& c) { indicator.setBackgroundColor(c); });
}

void CRUITheme::customizeRefreshControl(ui::RefreshControl& control) const {
    withColor("backgroundColor", [&](const ui::Color& c) { control.setTintColor(c); });
}

void CRUITheme::customizeRoundedView(ui::View& roundedView) const {
    // The width is 0, so the border colour set below shows only if the caller widens the border
    // afterwards.
    roundedView.setBorderWidth(0);
    withColor("newsTickerBackgroundColor", [&](const ui::Color& c) { roundedView.setBackgroundColor(c); });
    // Comes from the shared record, not from this theme's own entries, so it is the colour of the
    // theme whose customizeAppAppearance last set it.
    if (auto border = CRAppearance::shared().roundedView.borderColor) roundedView.setBorderColor(border);
}

void CRUITheme::customizeSlider(ui::Slider& slider) const {
    // The slider's minimum track is drawn in its tint.
    withColor("progressViewTrackColor", [&](const ui::Color& c) { slider.setTintColor(c); });
}

void CRUITheme::customizeUIImageView(ui::ImageView& imageView) const {
    // The image has to become a template first, or the tint set below would not show in it.
    if (imageView.image())
        imageView.setImage(imageView.image()->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    withColor("textColor", [&](const ui::Color& c) { imageView.setTintColor(c); });
}

void CRUITheme::customizeSegmentedControl(ui::SegmentedControl& control) const {
    withColor("segmentedControlSelectedColor", [&](const ui::Color& c) { control.setSelectedSegmentTintColor(c); });
    withColor("tableDocumentBackgroundColor", [&](const ui::Color& c) { control.setBackgroundColor(c); });
    const ui::Font bold(kBoldFontName, kSystemFontSize);
    // Used for both pressed and chosen segments, so a segment does not change its look between
    // touch and selection.
    ui::TextAttributes chosen{bold, colorForName("segmentedControlSelectedTextColor"), std::nullopt};
    control.setTitleTextAttributesForState(chosen, ui::ControlState::Highlighted);
    control.setTitleTextAttributesForState(chosen, ui::ControlState::Selected);
    control.setTitleTextAttributesForState(
        ui::TextAttributes{bold, colorForName("segmentedControlUnselectedTextColor"), std::nullopt},
        ui::ControlState::Normal);
}

void CRUITheme::customizeSearchBar(ui::SearchBar& searchBar) const {
    const auto& a = CRAppearance::shared();
    // A first value only: the last step of this method sets the tint again from "textColor".
    if (a.searchBar.tintColor) searchBar.setTintColor(a.searchBar.tintColor);
    withColor("navigationbarColor", [&](const ui::Color& c) { searchBar.setBackgroundColor(c); });
    auto& field = searchBar.searchTextField();
    ui::AttributedString::Run placeholder;
    placeholder.text = base::localized("Search");
    // The placeholder has its own grey, so the text colour set on the field next does not carry
    // over to it.
    placeholder.foregroundColor = ui::Color::gray();
    field.setAttributedPlaceholder(ui::AttributedString().append(std::move(placeholder)));
    withColor("textColor", [&](const ui::Color& c) {
        field.setTextColor(c);
        field.setTintColor(c);
    });
    withColor("navigationbarColor", [&](const ui::Color& c) { field.setBackgroundColor(c); });
    // Has to be known when changing the order: this sets the font, and its "backgroundColor" takes
    // the place of the field background set just above.
    customizeTextField(field);
    // The first subview is rounded and clipped, so that its content does not stick out at the
    // corners. A field without subviews skips this, as front() needs one.
    if (!field.subviews().empty()) {
        field.subviews().front()->setCornerRadius(10);
        field.subviews().front()->setClipsToBounds(true);
    }
    withColor("textColor", [&](const ui::Color& c) { field.setClearButtonTintColor(c); });
    // The cast gives null both for a missing left view and for one that is no image view, so
    // either is left alone.
    if (auto* magnifier = dynamic_cast<ui::ImageView*>(field.leftView().get())) {
        if (magnifier->image())
            magnifier->setImage(magnifier->image()->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
        withColor("textColor", [&](const ui::Color& c) { magnifier->setTintColor(c); });
    }
    withColor("textColor", [&](const ui::Color& c) { searchBar.setTintColor(c); });
}

void CRUITheme::customizeNavigationBar(ui::NavigationBar& bar) const {
    // An opaque bar shows the theme's colour as it is, without the content behind it shining
    // through.
    bar.setTranslucent(false);
    withColor("navigationBarTextColor", [&](const ui::Color& c) {
        bar.setTitleTextColor(c);
        bar.setTintColor(c);
    });
    withColor("navigationbarColor", [&](const ui::Color& c) { bar.setBarTintColor(c); });
}

// Uses the same two entries as customizeNavigationBar, so the bars at both ends of a screen match.
void CRUITheme::customizeToolBar(ui::Toolbar& toolbar) const {
    withColor("navigationBarTextColor", [&](const ui::Color& c) { toolbar.setTintColor(c); });
    withColor("navigationbarColor", [&](const ui::Color& c) { toolbar.setBarTintColor(c); });
}

void CRUITheme::customizeButton(ui::Button& button) const {
    withColor("textColor", [&](const ui::Color& c) { button.setTintColor(c); });
    // Keeps the size the button already has and changes only the face, so styling it again does
    // not alter the size. A button without a title font gets the system size.
    double size = button.titleFont() ? button.titleFont()->pointSize() : kSystemFontSize;
    button.setTitleFont(helvetica(size));
    // Read back from the button, so it has to come after the tint is set above.
    button.setBorderColor(button.tintColor());
    // Only the image of the normal state is turned into a template; images set for other states
    // stay as they are.
    if (auto image = button.imageForState(ui::ControlState::Normal))
        button.setImageForState(image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate),
                                ui::ControlState::Normal);
}

void CRUITheme::customizeFullColoredButton(ui::Button& button) const {
    withColor("textColor", [&](const ui::Color& c) { button.setTitleColorForState(c, ui::ControlState::Normal); });
    withColor("synchronizeButtonColor", [&](const ui::Color& c) { button.setBackgroundColor(c); });
    double size = button.titleFont() ? button.titleFont()->pointSize() : kSystemFontSize;
    button.setTitleFont(helvetica(size));
    button.setCornerRadius(7);
    button.setBorderWidth(0);
}

// Styles both variants completely enough to switch between them on the same button: the background
// is cleared when there is no warning, which removes the error colour of an earlier call.
void CRUITheme::customizeConfirmButtonWithWarning(ui::Button& button, bool warning) const {
    std::optional<ui::Color> foreground;
    if (warning) {
        withColor("errorColor", [&](const ui::Color& c) { button.setBackgroundColor(c); });
        // Fixed white, so the text of a warning does not depend on the theme.
        foreground = ui::Color::whiteColor();
    } else {
        foreground = colorForName("confirmButtonTintColor");
        button.setBackgroundColor(ui::Color::clear());
    }
    // Without "confirmButtonTintColor" in the theme, the tint, titles and border colour stay as
    // they were; font, border width and corners are still set.
    if (foreground) {
        button.setTintColor(foreground);
        for (auto state : {ui::ControlState::Highlighted, ui::ControlState::Normal, ui::ControlState::Disabled,
                           ui::ControlState::Selected})
            button.setTitleColorForState(foreground, state);
        button.setBorderColor(foreground);
    }
    button.setTitleFont(helvetica(12));
    button.setBorderWidth(1);
    button.setCornerRadius(10);
    // The enabled state is read only now, so the method has to be called again whenever the button
    // is enabled or disabled.
    button.setAlpha(button.isEnabled() ? 1.0 : 0.3);
    button.setNeedsLayout();
}

void CRUITheme::customizeConfirmBarButtonItem(ui::BarButtonItem& item) const {
    // Starts from the item's present attributes, so that its font and alignment survive a change
    // of colour.
    auto attributes = item.titleTextAttributesForState(ui::ControlState::Normal).value_or(ui::TextAttributes{});
    attributes.foregroundColor = colorForName("confirmButtonTintColor");
    // When the theme lacks the colour nothing is written back, and the item keeps the colour it
    // had.
    if (attributes.foregroundColor) item.setTitleTextAttributesForState(attributes, ui::ControlState::Normal);
}

void CRUITheme::customizeLabel(ui::Label& label) const {
    withColor("textColor", [&](const ui::Color& c) { label.setTextColor(c); });
    // The label's own size is kept, so headings and small print stay distinct; only the face
    // changes.
    label.setFont(helvetica(label.font().pointSize()));
}

void CRUITheme::customizeTextField(ui::TextField& field) const {
    withColor("textColor", [&](const ui::Color& c) { field.setTextColor(c); });
    withColor("backgroundColor", [&](const ui::Color& c) { field.setBackgroundColor(c); });
    field.setFont(helvetica(field.font().pointSize()));
    field.setNeedsLayout();
}

void CRUITheme::customizeEditableTextField(ui::TextField& field) const {
    // Has to come first, because it also sets the field's background, which the last step then
    // replaces with the editable one.
    customizeTextField(field);
    field.setAlpha(field.isEnabled() ? 1.0 : 0.5);
    withColor("editableTextFieldBackgroundColor", [&](const ui::Color& c) { field.setBackgroundColor(c); });
}

void CRUITheme::customizeTextView(ui::TextView& textView) const {
    // Gives the background and tint; the text colour and the font are added here.
    customizeView(textView);
    withColor("textColor", [&](const ui::Color& c) { textView.setTextColor(c); });
    textView.setFont(helvetica(textView.font().pointSize()));
}

// The script callback and the scroll view are both optional, and each part runs only when its
// target is given. The script passes the theme's name to the page's setTheme function.
void CRUITheme::customizeWebFormView(const std::function<void(const std::string&)>& evaluateScript,
                                     ui::View* scrollView) const {
    // The name is "day" or "night", never outside text.
    if (evaluateScript) evaluateScript("setTheme('" + m_name + "');");
    if (scrollView)
        withColor("newsTickerBackgroundColor", [&](const ui::Color& c) { scrollView->setBackgroundColor(c); });
}

void CRUITheme::customizeProgressView(ui::ProgressView& progress) const {
    withColor("progressViewProgressColor", [&](const ui::Color& c) { progress.setProgressTintColor(c); });
    withColor("progressViewTrackColor", [&](const ui::Color& c) { progress.setTrackTintColor(c); });
}

// The current page takes "progressViewTrackColor" and the other pages "progressViewProgressColor",
// so changing either entry for progress views changes the page dots too.
void CRUITheme::customizePageControl(ui::PageControl& control) const {
    control.setBackgroundColor(ui::Color::clear());
    withColor("progressViewTrackColor", [&](const ui::Color& c) { control.setCurrentPageIndicatorTintColor(c); });
    withColor("progressViewProgressColor", [&](const ui::Color& c) { control.setPageIndicatorTintColor(c); });
}

void CRUITheme::customizeMenuView(ui::View& view) const {
    withColor("popoverMenuColor", [&](const ui::Color& c) {
        view.setBackgroundColor(c);
        view.setTintColor(c);
    });
}

void CRUITheme::customizeUTCTimeView(ui::View& view, ui::Label& timeLabel) const {
    customizeLabel(timeLabel);
    // Both backgrounds are cleared so that whatever lies behind the clock shows through.
    view.setBackgroundColor(ui::Color::clear());
    timeLabel.setBackgroundColor(ui::Color::clear());
}

// Differs from customizeUTCTimeView in the text colour: the clock sits in a bar here and has to
// match the bar's other text, so customizeLabel, which sets "textColor", is not used.
void CRUITheme::customizeUTCTimeViewAsBarButtonItem(ui::View& view, ui::Label& timeLabel) const {
    withColor("navigationBarTextColor", [&](const ui::Color& c) { timeLabel.setTextColor(c); });
    view.setBackgroundColor(ui::Color::clear());
    timeLabel.setBackgroundColor(ui::Color::clear());
    timeLabel.setFont(helvetica(timeLabel.font().pointSize()));
}

void CRUITheme::customizeBarButtonItem(ui::BarButtonItem& item) const {
    withColor("navigationBarTextColor", [&](const ui::Color& c) { item.setTintColor(c); });
    // An item that shows only an image gets no title attributes. For a titled one, the present
    // attributes are kept apart from the font.
    if (!item.title().empty()) {
        auto attributes = item.titleTextAttributesForState(ui::ControlState::Normal).value_or(ui::TextAttributes{});
        attributes.font = helvetica(kSystemFontSize);
        item.setTitleTextAttributesForState(attributes, ui::ControlState::Normal);
    }
}

void CRUITheme::customizeCustomSplitView(ui::View& view, ui::View& contentsPane, ui::View* detailsPane) const {
    // The contents pane is a fixed grey in both themes; the details pane may be null and is then
    // skipped.
    contentsPane.setBackgroundColor(ui::Color::gray());
    withColor("backgroundColor", [&](const ui::Color& c) { view.setBackgroundColor(c); });
    if (detailsPane)
        withColor("newsTickerBackgroundColor", [&](const ui::Color& c) { detailsPane->setBackgroundColor(c); });
}

// Colours only the title and the buttons. Unlike customizeNavigationBar, it leaves the bar's own
// colour and translucency alone.
void CRUITheme::customizeMailPicker(ui::NavigationBar& bar) const {
    withColor("navigationBarTextColor", [&](const ui::Color& c) {
        bar.setTintColor(c);
        bar.setTitleTextColor(c);
    });
}

void CRUITheme::customizeDocumentPicker(ui::ViewController& picker) const {
    // A picker shown outside a navigation controller has no bar to style; its view is tinted
    // either way.
    if (auto* navigation = picker.navigationController()) customizeNavigationBar(navigation->navigationBar());
    picker.view()->setTintColor(ui::Color::black());
}

} // namespace corvane
