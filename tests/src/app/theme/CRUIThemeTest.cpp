/*
 * Checks how a theme, built from a dictionary of named entries, turns those entries into colours,
 * status bar styles, integers and a style sheet, and how it paints them onto controls held in
 * memory. The parsing tests come first; the styling tests then read most expected colours back
 * through colorForName, so they rest on that parsing being right. The styling tests share a
 * fixture whose theme gives a different colour to each of its names, so a control painted from the
 * wrong entry fails its comparison. One test changes the process-wide CRAppearance and puts it
 * back, and the last one reads the shipped theme list from disk.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/theme/CRAppearance.h"
#include "app/theme/CRUITheme.h"
#include "base/PropertyList.h"
#include "ThemeTestSupport.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/SearchBar.h"
#include "ui/SegmentedControl.h"
#include "ui/TabBar.h"
#include "ui/TabBarController.h"
#include "ui/TabBarItem.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/TextField.h"

namespace corvane {
namespace {

using base::Value;
using base::ValueArray;
using base::ValueDictionary;

// Each element converts to Value by itself, so a call can hold numbers, as in arr({1, 0.5, 0}), or
// strings, as in arr({"0.5", "1", "0"}).
ValueArray arr(std::initializer_list<Value> values) { return ValueArray(values); }

// One row of the parsing table: the format name and the raw value are handed to the parser exactly
// as they would stand inside a theme entry.
struct ColorCase {
    const char* label;
    const char* key;
    Value value;
    // An empty optional means the parser has to refuse the input; a fallback colour such as black
    // would fail the row.
    std::optional<ui::Color> expected;
};

// Malformed input has to give no colour at all, neither a partly filled one nor an exception. The
// rows pair each accepted shape with near misses: rgb takes three or four numbers but not two or
// five, grey takes one or two but not three, and css takes three or six hex digits but not four.
TEST(CRUIThemeColors, FormatsParseOrGiveNothing) {
    const ui::Color white = ui::Color::rgb(1, 1, 1);
    // Channels run from 0 to 1 here, while css writes them as 0 to 255 or as percentages, so
    // rgba(255, 0, 0, 0.5) becomes 1, 0, 0 with alpha 0.5. For hsl(120, 100%, 25%) the strongest
    // channel is 0.25 + 0.25 × 1 = 0.5 and the weakest is 0.25 - 0.25 × 1 = 0; hue 120 puts the
    // strongest on green, which gives 0, 0.5, 0.
    const std::vector<ColorCase> cases = {
        {"rgb of three", "rgb", arr({1, 0.5, 0}), ui::Color::rgb(1, 0.5, 0)},
        {"rgb of four takes alpha", "rgb", arr({1, 0.5, 0, 0.25}), ui::Color::rgb(1, 0.5, 0, 0.25)},
        {"rgb of numeric strings", "rgb", arr({"0.5", "1", "0"}), ui::Color::rgb(0.5, 1, 0)},
        {"rgb of two", "rgb", arr({1, 0.5}), std::nullopt},
        {"rgb of five", "rgb", arr({1, 1, 1, 1, 1}), std::nullopt},
        {"rgb not an array", "rgb", Value("1,1,1"), std::nullopt},
        {"hsb of three", "hsb", arr({0, 1, 1}), ui::Color::hsb(0, 1, 1)},
        {"grey of one", "grey", arr({0.5}), ui::Color::white(0.5)},
        {"grey of two", "grey", arr({0.5, 0.2}), ui::Color::white(0.5, 0.2)},
        {"grey of three", "grey", arr({0.5, 0.2, 0.1}), std::nullopt},
        {"css #fff", "css", Value("#fff"), white},
        {"css #FFFFFF", "css", Value("#FFFFFF"), white},
        {"css with a semicolon", "css", Value("#ffffff;"), std::nullopt},
        {"css keyword", "css", Value("White"), white},
        {"css rgba", "css", Value("rgba(255, 0, 0, 0.5)"), ui::Color::rgb(1, 0, 0, 0.5)},
        {"css rgb percentages", "css", Value("rgb(100%, 50%, 0%)"), ui::Color::rgb(1, 0.5, 0)},
        {"css rgb mixed units", "css", Value("rgb(100%, 128, 0)"), std::nullopt},
        {"css hsl green", "css", Value("hsl(120, 100%, 25%)"), ui::Color::rgb(0, 0.5, 0)},
        {"css hsla", "css", Value("HSLA(0, 100%, 50%, 0.25)"), ui::Color::rgb(1, 0, 0, 0.25)},
        {"css transparent", "css", Value("transparent"), ui::Color::rgb(0, 0, 0, 0)},
        {"css two colours", "css", Value("red blue"), std::nullopt},
        {"css four hex digits", "css", Value("#ffff"), std::nullopt},
        {"css rgb missing argument", "css", Value("rgb(1, 2)"), std::nullopt},
        {"sel basic name", "sel", Value("redColor"), ui::Color::named("red")},
        {"sel not a class colour", "sel", Value("description"), std::nullopt},
        {"unknown format", "cmyk", arr({0, 0, 0, 1}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto got = CRUITheme::colorForKeyWithObject(c.key, c.value);
        // Comparing presence first keeps the reads below from dereferencing an empty optional on
        // either side. As a fatal check it ends the whole test, so rows after a mismatch are not
        // run.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        // Both sides are empty at this point, which is the expected outcome for a refused value.
        if (!got) continue;
        // The tolerance absorbs the rounding of division by 255 and of the hue conversions, where
        // exact equality could fail on a correct result.
        EXPECT_NEAR(got->red(), c.expected->red(), 1e-6);
        EXPECT_NEAR(got->green(), c.expected->green(), 1e-6);
        EXPECT_NEAR(got->blue(), c.expected->blue(), 1e-6);
        EXPECT_NEAR(got->alpha(), c.expected->alpha(), 1e-6);
    }
}

// Pins two lookups that differ when a format key is present but its value does not parse. Swapping
// one for the other changes the answer for linkColor from no colour to pure green. The "comment"
// key in textColor is no format, so it does not end the search and the rgb after it is still
// found.
TEST(CRUIThemeColors, LookupSkipsOtherKeysButStopsAtTheFirstFormat) {
    CRUITheme theme(ValueDictionary{
        {"textColor", Value(ValueDictionary{{"comment", Value("x")}, {"rgb", Value(arr({0, 0, 1}))}})},
        // "css" sorts first and fails: colorForName gives nothing, the dictionary variant tries on.
        {"linkColor", Value(ValueDictionary{{"css", Value("nonsense")}, {"rgb", Value(arr({0, 1, 0}))}})},
        {"plain", Value("not a colour entry")},
    });
    ASSERT_TRUE(theme.colorForName("textColor"));
    EXPECT_EQ(theme.colorForName("textColor")->blue(), 1);
    EXPECT_FALSE(theme.colorForName("linkColor"));
    auto tried = CRUITheme::colorFromDictionaryWithName(theme.themeParametersDictionary(), "linkColor");
    ASSERT_TRUE(tried);
    EXPECT_EQ(tried->green(), 1);
    // An entry that is a plain string instead of a dictionary is treated like an absent name: the
    // result is empty and nothing is thrown.
    EXPECT_FALSE(theme.colorForName("plain"));
    EXPECT_FALSE(theme.colorForName("missingColor"));
}

// The two status bar lookups have different fallbacks: with no entry the general one gives
// DarkContent, but the home tab one gives Default. They cannot share one default value without
// breaking this.
TEST(CRUIThemeEntries, StatusBarStylesAndIntegers) {
    CRUITheme light(ValueDictionary{{"preferredStatusBarStyle", Value("UIStatusBarStyleLightContent")},
                                    {"preferredStatusBarStyleForHomeTab", Value("UIStatusBarStyleLightContent")},
                                    {"rows", Value(3)}});
    CRUITheme empty(ValueDictionary{});
    EXPECT_EQ(light.preferredStatusBarStyle(), CRStatusBarStyle::LightContent);
    EXPECT_EQ(light.preferredStatusBarStyleForHomeTab(), CRStatusBarStyle::LightContent);
    EXPECT_EQ(empty.preferredStatusBarStyle(), CRStatusBarStyle::DarkContent);
    EXPECT_EQ(empty.preferredStatusBarStyleForHomeTab(), CRStatusBarStyle::Default);
    EXPECT_EQ(light.intForName("rows"), 3);
    // A missing integer reads as 0, so a caller cannot tell it from an entry that stores 0.
    EXPECT_EQ(light.intForName("absent"), 0);
}

// Placeholders match entry names without regard to case, so @LINKVISITEDTEXTCOLOR finds
// linkVisitedTextColor. A channel is scaled by 255 and rounded: 0.5 × 255 = 127.5 becomes 128. A
// fully opaque colour is written as rgb(), one with alpha 0.5 as rgba(). A placeholder with no
// matching entry, here @formTextColor, stays in the text as it was.
TEST(CRUIThemeStyleSheet, FillsNameAndColoursIgnoringCase) {
    testing::ThemeEnvironment env;
    env.writeTemplate("html.theme-@CRTHEMENAME a { color: @linkTextColor; }\n"
                      "b { color: @LINKVISITEDTEXTCOLOR; } c { color: @formTextColor; }");
    CRUITheme theme(ValueDictionary{
        {"linkTextColor", Value(ValueDictionary{{"rgb", Value(arr({1, 0.5, 0}))}})},
        {"linkVisitedTextColor", Value(ValueDictionary{{"rgb", Value(arr({0, 0, 1, 0.5}))}})},
    });
    // The name fills @CRTHEMENAME, so it has to be set before the sheet is produced.
    theme.setName("night");
    EXPECT_EQ(theme.cssThemeString(env.bundle().string()),
              "html.theme-night a { color: rgb(255, 128, 0); }\n"
              "b { color: rgba(0, 0, 255, 0.5); } c { color: @formTextColor; }");
}

// The environment creates the bundle folder but no template in it, so this covers the absent file
// and not an absent folder. The result is an empty string, with no exception.
TEST(CRUIThemeStyleSheet, MissingTemplateGivesAnEmptySheet) {
    testing::ThemeEnvironment env;
    CRUITheme theme(ValueDictionary{});
    EXPECT_EQ(theme.cssThemeString(env.bundle().string()), "");
}

// The leading :: is required: inside corvane, the plain name testing finds corvane::testing from
// the support header, which has no Test class.
class CRUIThemeStyling : public ::testing::Test {
protected:
    // Static and separate from m_theme so that a test can build a second theme from the same
    // entries at a moment of its choosing. The values are all different, which lets a comparison
    // tell one entry from another; keep that when adding a colour.
    static ValueDictionary colors() {
        return {
            {"textColor", testing::rgb(0.1, 0.1, 0.1)},
            {"tableDocumentBackgroundColor", testing::rgb(1, 1, 1)},
            {"tableDocumentSeperatorColor", testing::rgb(0.8, 0.8, 0.8)},
            {"tableFolderSeperatorColor", testing::rgb(0.3, 0.3, 0.3)},
            {"tableFolderBackgroundColor", testing::rgb(0.9, 0.9, 0.9)},
            {"tableFolderItemColor", testing::rgb(0.7, 0.7, 0.7)},
            {"backgroundColor", testing::rgb(0.2, 0.2, 0.2)},
            {"confirmButtonTintColor", testing::rgb(0, 0.5, 1)},
            {"errorColor", testing::rgb(1, 0, 0)},
            {"navigationbarColor", testing::rgb(0, 0, 0.4)},
            {"navigationBarTextColor", testing::rgb(0.95, 0.95, 0.95)},
            {"segmentedControlSelectedTextColor", testing::rgb(1, 1, 0)},
            {"segmentedControlUnselectedTextColor", testing::rgb(0.4, 0.4, 0.4)},
            {"tabBarItemColor", testing::rgb(0.5, 0.5, 0.5)},
            {"tabBarSelectedItemColor", testing::rgb(0, 1, 0)},
        };
    }
    // GoogleTest creates a new fixture object for each test, so this theme is built before the
    // test body runs and is not shared between tests.
    CRUITheme m_theme{colors()};
};

// Styles 0 and 1 give the document look, and so does 7, a number with no look of its own. Style 2
// uses the folder separator colour for the tint as well as the separator, and style 3 changes only
// the background, keeping the document tint and separator.
TEST_F(CRUIThemeStyling, TableStylesPickTheirColours) {
    struct Case {
        unsigned style;
        const char* tint;
        const char* background;
        const char* separator;
    };
    // The names must match the keys in colors() letter by letter, including the spelling
    // "Seperator". A name missing there would yield an empty optional, and the row would then
    // expect the table to have no colour.
    const Case cases[] = {
        {0, "textColor", "tableDocumentBackgroundColor", "tableDocumentSeperatorColor"},
        {1, "textColor", "tableDocumentBackgroundColor", "tableDocumentSeperatorColor"},
        {2, "tableFolderSeperatorColor", "tableFolderBackgroundColor", "tableFolderSeperatorColor"},
        {3, "textColor", "tableFolderItemColor", "tableDocumentSeperatorColor"},
        {7, "textColor", "tableDocumentBackgroundColor", "tableDocumentSeperatorColor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        ui::TableView table;
        m_theme.customizeTableViewWithStyle(table, c.style);
        EXPECT_EQ(table.ownTintColor(), m_theme.colorForName(c.tint));
        EXPECT_EQ(table.backgroundColor(), m_theme.colorForName(c.background));
        EXPECT_EQ(table.separatorColor(), m_theme.colorForName(c.separator));
    }
}

// Each colour is applied on its own: an absent entry must neither clear what the control already
// has nor stop the entries that do exist from being applied.
TEST_F(CRUIThemeStyling, MissingColourKeepsThePlatformColourAndSetsTheRest) {
    CRUITheme partial(ValueDictionary{{"textColor", testing::rgb(0.1, 0.1, 0.1)}});
    ui::TableView table;
    // Set beforehand as a marker, so that a background left alone can be told from one that was
    // cleared.
    table.setBackgroundColor(ui::Color::named("systemBackground"));
    partial.customizeDocumentTableView(table);
    EXPECT_EQ(table.backgroundColor(), ui::Color::named("systemBackground"));
    EXPECT_FALSE(table.separatorColor());
    EXPECT_EQ(table.ownTintColor(), partial.colorForName("textColor"));
}

// Styling must not give an image to a button that had none, while an existing image is kept and
// turned into a template. The tint, border and font are set even without an image.
TEST_F(CRUIThemeStyling, ButtonWithoutImageKeepsItsImages) {
    ui::Button button;
    button.setTitleForState(std::string("Sync"));
    m_theme.customizeButton(button);
    EXPECT_FALSE(button.imageForState(ui::ControlState::Normal));
    EXPECT_EQ(button.ownTintColor(), m_theme.colorForName("textColor"));
    EXPECT_EQ(button.borderColor(), m_theme.colorForName("textColor"));
    ASSERT_TRUE(button.titleFont());
    EXPECT_EQ(button.titleFont()->name(), "HelveticaNeue");

    ui::Button withImage;
    withImage.setImageForState(ui::Image::named("syncIcon"));
    m_theme.customizeButton(withImage);
    ASSERT_TRUE(withImage.imageForState(ui::ControlState::Normal));
    EXPECT_TRUE(withImage.imageForState(ui::ControlState::Normal)->isTemplate());
}

// Dimming differs by control: a disabled text field goes to alpha 0.5, a disabled confirm button
// to 0.3, and an enabled button stays at 1. Each control is disabled before the styling call, so
// that the styling finds it in that state.
TEST_F(CRUIThemeStyling, DisabledControlsAreDimmed) {
    ui::TextField field;
    field.setEnabled(false);
    m_theme.customizeEditableTextField(field);
    EXPECT_DOUBLE_EQ(field.alpha(), 0.5);

    // Without the warning flag the button has a clear background and carries the confirm colour in
    // its title, also in the Disabled state.
    ui::Button confirm;
    confirm.setEnabled(false);
    m_theme.customizeConfirmButtonWithWarning(confirm, false);
    EXPECT_DOUBLE_EQ(confirm.alpha(), 0.3);
    EXPECT_EQ(confirm.backgroundColor(), ui::Color::clear());
    EXPECT_EQ(confirm.titleColorForState(ui::ControlState::Disabled), m_theme.colorForName("confirmButtonTintColor"));

    // With the warning flag the scheme is reversed: the error colour fills the button and the
    // title turns white, whatever the theme's text colour is.
    ui::Button warning;
    m_theme.customizeConfirmButtonWithWarning(warning, true);
    EXPECT_DOUBLE_EQ(warning.alpha(), 1.0);
    EXPECT_EQ(warning.backgroundColor(), m_theme.colorForName("errorColor"));
    EXPECT_EQ(warning.titleColorForState(ui::ControlState::Normal), ui::Color::whiteColor());
    EXPECT_EQ(warning.borderWidth(), 1);
    EXPECT_EQ(warning.cornerRadius(), 10);
}

// Follows one cycle: the theme records the appearance when it is constructed, overwrites it in
// customizeAppAppearance, and puts the recorded values back in resetNavigationBarColors. The order
// matters, because a theme built after the overwrite would record themed values as the defaults.
TEST_F(CRUIThemeStyling, AppearanceIsSavedAppliedAndRestored) {
    auto& appearance = CRAppearance::shared();
    // The shared object outlives a single test, so the test starts from default values instead of
    // whatever ran before it.
    appearance = CRAppearance{};
    // A recognisable value that differs from the default, which makes the later restore visible.
    // The fixture's m_theme was built before this line, so it cannot serve here and a new theme is
    // made below.
    appearance.searchBar.tintColor = ui::Color::named("systemBlue");
    CRUITheme theme(colors()); // captures the defaults now
    theme.customizeAppAppearance();
    EXPECT_EQ(appearance.searchBar.tintColor, theme.colorForName("textColor"));
    EXPECT_EQ(appearance.searchBar.textFieldTintColor, ui::Color::black());

    ui::SearchBar bar;
    theme.customizeSearchBar(bar);
    EXPECT_EQ(bar.ownTintColor(), theme.colorForName("textColor"));
    EXPECT_EQ(bar.backgroundColor(), theme.colorForName("navigationbarColor"));
    // The field ends with the text field styling's background.
    EXPECT_EQ(bar.searchTextField().backgroundColor(), theme.colorForName("backgroundColor"));
    ASSERT_TRUE(bar.searchTextField().attributedPlaceholder());

    theme.resetNavigationBarColors();
    EXPECT_EQ(appearance.searchBar.tintColor, ui::Color::named("systemBlue"));
    // A value that was unset when recorded has to return to unset; leaving the black from the
    // styled state would be wrong.
    EXPECT_FALSE(appearance.searchBar.textFieldTintColor);
    // Put back so that later tests in the same process do not see values left by this one.
    appearance = CRAppearance{};
}

// Highlighted and Selected share one colour, so a segment under the finger already looks chosen;
// only Normal uses the unselected colour. The font is the same bold face in all three states.
TEST_F(CRUIThemeStyling, SegmentTitlesAreBoldInTheStateColours) {
    ui::SegmentedControl control({"All", "New"});
    // Segment 1 is the selected one, so the per-segment checks further down expect the selected
    // colour for index 1 and the unselected colour for index 0.
    control.setSelectedSegmentIndex(1);
    m_theme.customizeSegmentedControl(control);
    const ui::Font bold("HelveticaNeue-Bold", CRUITheme::kSystemFontSize);
    struct Case {
        ui::ControlState state;
        const char* colour;
    };
    for (const Case& c : {Case{ui::ControlState::Normal, "segmentedControlUnselectedTextColor"},
                          Case{ui::ControlState::Highlighted, "segmentedControlSelectedTextColor"},
                          Case{ui::ControlState::Selected, "segmentedControlSelectedTextColor"}}) {
        SCOPED_TRACE(int(c.state));
        auto attributes = control.titleTextAttributesForState(c.state);
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->font, bold);
        EXPECT_EQ(attributes->foregroundColor, m_theme.colorForName(c.colour));
    }
    // What each segment is drawn with follows the selection.
    EXPECT_EQ(control.titleTextAttributesForSegment(1)->foregroundColor,
              m_theme.colorForName("segmentedControlSelectedTextColor"));
    EXPECT_EQ(control.titleTextAttributesForSegment(0)->foregroundColor,
              m_theme.colorForName("segmentedControlUnselectedTextColor"));

    // A theme without the text colours still sets the bold face, with no colour.
    ui::SegmentedControl bare({"One"});
    // The font does not depend on any theme entry, so an empty theme still creates attributes.
    // That differs from the confirm bar item, which gets no attributes at all when its colour is
    // missing.
    CRUITheme(ValueDictionary{}).customizeSegmentedControl(bare);
    ASSERT_TRUE(bare.titleTextAttributesForState(ui::ControlState::Selected));
    EXPECT_EQ(bare.titleTextAttributesForState(ui::ControlState::Selected)->font, bold);
    EXPECT_FALSE(bare.titleTextAttributesForState(ui::ControlState::Selected)->foregroundColor);
}

// The first item has an image and the second has none, so styling has to cope with both.
TEST_F(CRUIThemeStyling, TabItemTitlesAreCentredWithTheSelectedColour) {
    auto tabs = std::make_shared<ui::TabBarController>();
    auto library = std::make_shared<ui::ViewController>();
    library->tabBarItem()->setTitle("Library");
    library->tabBarItem()->setImage(ui::Image::named("libraryIcon"));
    auto news = std::make_shared<ui::ViewController>();
    news->tabBarItem()->setTitle("News");
    tabs->setViewControllers({library, news});
    ui::TabBar& bar = tabs->tabBar();
    // Fatal on purpose: with no items the loop below would pass without checking anything, and
    // front() on an empty list is undefined.
    ASSERT_EQ(bar.items().size(), 2u);
    m_theme.customizeTabBar(bar);
    for (auto& item : bar.items()) {
        SCOPED_TRACE(item->title());
        auto normal = item->titleTextAttributesForState(ui::ControlState::Normal);
        auto selected = item->titleTextAttributesForState(ui::ControlState::Selected);
        ASSERT_TRUE(normal && selected);
        EXPECT_EQ(normal->font, ui::Font("HelveticaNeue", CRUITheme::kSystemFontSize));
        EXPECT_EQ(normal->alignment, ui::TextAlignment::Center);
        // The normal title carries no colour of its own; the colour for unselected items is set on
        // the bar as a whole, as the last check of this test shows.
        EXPECT_FALSE(normal->foregroundColor);
        EXPECT_EQ(selected->font, normal->font);
        EXPECT_EQ(selected->alignment, ui::TextAlignment::Center);
        EXPECT_EQ(selected->foregroundColor, m_theme.colorForName("tabBarSelectedItemColor"));
    }
    // The items follow the order of the view controllers, so the front one is the library item,
    // the only one given an image.
    EXPECT_TRUE(bar.items().front()->image()->isTemplate());
    EXPECT_EQ(bar.unselectedItemTintColor(), m_theme.colorForName("tabBarItemColor"));
}

// Runs the plain styling and then the confirm styling on the same item, to show what each leaves
// alone: the first replaces the font and keeps the title colour, the second replaces the colour
// and keeps the font.
TEST_F(CRUIThemeStyling, BarItemTitleAttributes) {
    auto titled = ui::BarButtonItem::withTitle("Done");
    // Only the colour is given in advance, so that the check after styling can tell whether it
    // survived.
    titled->setTitleTextAttributesForState(ui::TextAttributes{std::nullopt, ui::Color::systemRed(), std::nullopt},
                                           ui::ControlState::Normal);
    m_theme.customizeBarButtonItem(*titled);
    EXPECT_EQ(titled->tintColor(), m_theme.colorForName("navigationBarTextColor"));
    auto attributes = titled->titleTextAttributesForState(ui::ControlState::Normal);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->font, ui::Font("HelveticaNeue", CRUITheme::kSystemFontSize));
    EXPECT_EQ(attributes->foregroundColor, ui::Color::systemRed()); // only the font changes

    // An image-only item keeps its title attributes untouched.
    auto imageOnly = ui::BarButtonItem::withImage(ui::Image::named("helpIcon"));
    m_theme.customizeBarButtonItem(*imageOnly);
    EXPECT_EQ(imageOnly->tintColor(), m_theme.colorForName("navigationBarTextColor"));
    EXPECT_TRUE(imageOnly->titleTextAttributes().empty());

    // The confirm item's title is drawn in the confirm colour, its font kept.
    m_theme.customizeConfirmBarButtonItem(*titled);
    attributes = titled->titleTextAttributesForState(ui::ControlState::Normal);
    EXPECT_EQ(attributes->foregroundColor, m_theme.colorForName("confirmButtonTintColor"));
    EXPECT_EQ(attributes->font, ui::Font("HelveticaNeue", CRUITheme::kSystemFontSize));
    auto plain = ui::BarButtonItem::withTitle("Send");
    // Without a confirm colour there is nothing to apply, and the item must not end up with an
    // empty set of attributes either.
    CRUITheme(ValueDictionary{}).customizeConfirmBarButtonItem(*plain);
    EXPECT_TRUE(plain->titleTextAttributes().empty());
}

// The selected background is the light text colour with its channels brought down to 0.9 and its
// alpha unchanged. The cell's tint is the system blue and not a theme colour, while the label does
// take the theme's text colour.
TEST_F(CRUIThemeStyling, CellGetsADarkenedLightSelectedBackground) {
    ui::TableViewCell cell(ui::TableViewCellStyle::Default, "row");
    // Comparing addresses shows that the call returns a reference to the same cell, so it can be
    // used in a chain or a return statement.
    EXPECT_EQ(&m_theme.customizeTableViewCell(cell), &cell);
    ASSERT_TRUE(cell.selectedBackgroundView());
    auto background = cell.selectedBackgroundView()->backgroundColor();
    ASSERT_TRUE(background);
    EXPECT_NEAR(background->red(), 0.9, 1e-9);
    EXPECT_NEAR(background->green(), 0.9, 1e-9);
    EXPECT_NEAR(background->blue(), 0.9, 1e-9);
    EXPECT_NEAR(background->alpha(), ui::Color::lightText().alpha(), 1e-9);
    EXPECT_EQ(cell.ownTintColor(), ui::Color::systemBlue());
    EXPECT_EQ(cell.textLabel().textColor(), m_theme.colorForName("textColor"));
    // Shown only while the cell is selected.
    EXPECT_NE(cell.currentBackgroundView(), cell.selectedBackgroundView());
    cell.setSelected(true);
    EXPECT_EQ(cell.currentBackgroundView(), cell.selectedBackgroundView());
}

// Styling the bar has to reach the text field inside it: the clear button is set through the
// search bar call alone, without a separate call for the field.
TEST_F(CRUIThemeStyling, SearchFieldClearButtonTakesTheTextColour) {
    ui::SearchBar bar;
    m_theme.customizeSearchBar(bar);
    EXPECT_EQ(bar.searchTextField().clearButtonTintColor(), m_theme.colorForName("textColor"));
    EXPECT_EQ(bar.searchTextField().clearButtonMode(), ui::TextFieldViewMode::WhileEditing);
}

// Guards the data and not the code: a name that is missing from either theme, or whose first
// format does not parse, comes back empty from colorForName and is reported.
TEST(CRUIThemeShipped, BothShippedThemesDefineEveryColour) {
    // This list is written by hand and not derived from the file, so a colour that the application
    // starts to use is covered only once its name is added here.
    const char* names[] = {
        "textColor", "backgroundColor", "borderColor", "errorColor", "warningColor", "activeColor", "readyColor",
        "newsTickerBackgroundColor", "navigationbarColor", "navigationBarTextColor", "connectedNavigationBarColor",
        "tabBarColor", "tabBarItemColor", "tabBarSelectedItemColor", "tableFolderItemColor",
        "tableFolderSelectedItemColor", "tableFolderSectionTopColor", "tableFolderSectionBottomColor",
        "tableFolderSeperatorColor", "tableFolderBackgroundColor", "tableDocumentItemColor",
        "tableDocumentSelectedItemColor", "tableDocumentBackgroundColor", "tableDocumentTextColor",
        "tableDocumentSeperatorColor", "tableDocumentCellColor", "tableHeaderColor", "cellAccessoryCheckmarkColor",
        "cellFavoriteIconColor", "segmentedControlSelectedColor", "segmentedControlSelectedTextColor",
        "segmentedControlUnselectedTextColor", "progressViewTrackColor", "progressViewProgressColor",
        "confirmButtonTintColor", "synchronizeButtonColor", "editableTextFieldBackgroundColor",
        "searchBarBackgroundColor", "popoverMenuColor", "popoverMenuTextColor", "pdfPopoverColor",
        "libraryLowPriorityColor", "libraryMediumPriorityColor", "libraryHighPriorityColor", "helpButtonColor",
        "helpButtonBackgroundColor", "formDefaultTextColor", "formDefaultBackgroundColor", "formInputTextColor",
        "formInputTextBackgroundColor", "formPopupTextColor", "formPopupBorderColor", "formPopupBackgroundColor",
        "formHeadLineTextColor", "formTextColor", "formDisabledItemTextColor", "linkTextColor",
        "linkVisitedTextColor"};
    auto plist = base::PropertyList::readDictionaryFile(std::string(CORVANE_RESOURCES_DIR) + "/CRThemes.plist");
    ASSERT_TRUE(plist);
    const auto* themes = plist->at("themes").asDictionary();
    ASSERT_TRUE(themes);
    for (const char* themeName : {"day", "night"}) {
        SCOPED_TRACE(themeName);
        // Fatal, because at() on the next line needs the key to exist.
        ASSERT_TRUE(themes->count(themeName));
        CRUITheme theme(*themes->at(themeName).asDictionary());
        // A non-fatal check with the name attached, so one run reports all missing colours of a
        // theme and not just the first.
        for (const char* name : names) EXPECT_TRUE(theme.colorForName(name)) << name;
        EXPECT_TRUE(theme.stringForName("preferredStatusBarStyle"));
        EXPECT_TRUE(theme.stringForName("preferredStatusBarStyleForHomeTab"));
    }
}

} // namespace
} // namespace corvane
