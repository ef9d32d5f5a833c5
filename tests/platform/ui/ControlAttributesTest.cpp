#include <gtest/gtest.h>

#include "ui/BarButtonItem.h"
#include "ui/SearchBar.h"
#include "ui/SegmentedControl.h"
#include "ui/StackView.h"
#include "ui/TableViewCell.h"
#include "ui/TapGestureRecognizer.h"
#include "ui/TextField.h"
#include "ui/TreeSerializer.h"

namespace {

using ui::ControlState;
using ui::TextAttributes;

TEST(TitleTextAttributes, UnsetStatesFallBackToNormalAndCanBeCleared) {
    ui::BarButtonItem item;
    EXPECT_FALSE(item.titleTextAttributesForState(ControlState::Selected));
    TextAttributes normal{ui::Font("Serif", 12), ui::Color::black(), std::nullopt};
    TextAttributes selected{ui::Font("Serif", 12), ui::Color::systemBlue(), ui::TextAlignment::Center};
    item.setTitleTextAttributesForState(normal, ControlState::Normal);
    item.setTitleTextAttributesForState(selected, ControlState::Selected);
    EXPECT_EQ(item.titleTextAttributesForState(ControlState::Selected), selected);
    EXPECT_EQ(item.titleTextAttributesForState(ControlState::Disabled), normal);
    item.setTitleTextAttributesForState(std::nullopt, ControlState::Selected);
    EXPECT_EQ(item.titleTextAttributesForState(ControlState::Selected), normal);
}

TEST(TitleTextAttributes, SegmentDrawsWithTheStateItIsIn) {
    ui::SegmentedControl control({"A", "B", "C"});
    TextAttributes normal{std::nullopt, ui::Color::gray(), std::nullopt};
    TextAttributes selected{std::nullopt, ui::Color::whiteColor(), std::nullopt};
    TextAttributes disabled{std::nullopt, ui::Color::named("lightGray"), std::nullopt};
    control.setTitleTextAttributesForState(normal, ControlState::Normal);
    control.setTitleTextAttributesForState(selected, ControlState::Selected);
    control.setTitleTextAttributesForState(disabled, ControlState::Disabled);
    control.setSelectedSegmentIndex(0);
    control.setEnabledForSegment(false, 2);
    EXPECT_EQ(control.titleTextAttributesForSegment(0), selected);
    EXPECT_EQ(control.titleTextAttributesForSegment(1), normal);
    EXPECT_EQ(control.titleTextAttributesForSegment(2), disabled);
    EXPECT_FALSE(control.titleTextAttributesForSegment(3));
    EXPECT_FALSE(control.titleTextAttributesForSegment(-1));
    control.setEnabled(false);
    EXPECT_EQ(control.titleTextAttributesForSegment(0), disabled);
}

TEST(ClearButton, ShowsByModeEditingAndText) {
    struct Case {
        ui::TextFieldViewMode mode;
        bool editing;
        bool hasText;
        bool shown;
    };
    const Case cases[] = {
        {ui::TextFieldViewMode::Never, true, true, false},
        {ui::TextFieldViewMode::Always, false, true, true},
        {ui::TextFieldViewMode::Always, true, false, false},
        {ui::TextFieldViewMode::WhileEditing, true, true, true},
        {ui::TextFieldViewMode::WhileEditing, false, true, false},
        {ui::TextFieldViewMode::UnlessEditing, false, true, true},
        {ui::TextFieldViewMode::UnlessEditing, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + (c.editing ? " editing" : "") + (c.hasText ? " text" : ""));
        auto owned = std::make_shared<ui::TextField>();
        ui::TextField& field = *owned;
        field.setClearButtonMode(c.mode);
        if (c.hasText) field.setText("abc");
        if (c.editing) {
            ASSERT_TRUE(field.becomeFirstResponder());
        }
        EXPECT_EQ(field.isClearButtonShown(), c.shown);
    }
    ui::SearchBar bar;
    EXPECT_EQ(bar.searchTextField().clearButtonMode(), ui::TextFieldViewMode::WhileEditing);
}

TEST(SelectedBackground, ShownOnlyWhileSelectedAndSelectable) {
    ui::TableViewCell cell;
    auto plain = std::make_shared<ui::View>();
    auto chosen = std::make_shared<ui::View>();
    cell.setBackgroundView(plain);
    cell.setSelectedBackgroundView(chosen);
    EXPECT_EQ(cell.currentBackgroundView(), plain);
    cell.setSelected(true);
    EXPECT_EQ(cell.currentBackgroundView(), chosen);
    cell.setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    EXPECT_EQ(cell.currentBackgroundView(), plain);
}

} // namespace

// What the page is told of a view it draws: whether a click on it means a
// tap (one tap of one finger, while the recogniser is on), and whether it
// covers the window (a reader's full screen).
TEST(ViewAttributesForThePage, TappableAndCoveringTheWindow) {
    struct Case {
        const char* name;
        int taps;
        int touches;
        bool enabled;
        bool tappable;
    } cases[] = {
        {"a single tap", 1, 1, true, true},
        {"a double tap", 2, 1, true, false},
        {"two fingers", 1, 2, true, false},
        {"switched off", 1, 1, false, false},
    };
    for (const auto& c : cases) {
        auto view = std::make_shared<ui::View>();
        auto tap = std::make_shared<ui::TapGestureRecognizer>([](ui::GestureRecognizer&) {});
        tap->setNumberOfTapsRequired(c.taps);
        tap->setNumberOfTouchesRequired(c.touches);
        tap->setEnabled(c.enabled);
        view->addGestureRecognizer(tap);
        auto json = ui::TreeSerializer::subtreeJson(*view);
        EXPECT_EQ(json.value("tappable", false), c.tappable) << c.name;
    }
    auto plain = std::make_shared<ui::View>();
    EXPECT_FALSE(ui::TreeSerializer::subtreeJson(*plain).contains("tappable"));
    EXPECT_FALSE(ui::TreeSerializer::subtreeJson(*plain).contains("coversWindow"));
    plain->setCoversWindow(true);
    EXPECT_EQ(ui::TreeSerializer::subtreeJson(*plain).value("coversWindow", false), true);
    plain->setCoversWindow(false);
    EXPECT_FALSE(ui::TreeSerializer::subtreeJson(*plain).contains("coversWindow"));
}

TEST(StackAlignment, ReachesThePageExceptFill) {
    const struct {
        ui::StackAlignment alignment;
        const char* written;
    } cases[] = {
        {ui::StackAlignment::Fill, nullptr},
        {ui::StackAlignment::Leading, "leading"},
        {ui::StackAlignment::Top, "leading"},
        {ui::StackAlignment::FirstBaseline, "firstBaseline"},
        {ui::StackAlignment::Center, "center"},
        {ui::StackAlignment::Trailing, "trailing"},
        {ui::StackAlignment::Bottom, "trailing"},
        {ui::StackAlignment::LastBaseline, "lastBaseline"},
    };
    for (const auto& c : cases) {
        auto stack = std::make_shared<ui::StackView>();
        stack->setAlignment(c.alignment);
        auto json = ui::TreeSerializer::subtreeJson(*stack);
        if (c.written) {
            EXPECT_EQ(json.value("alignment", ""), c.written);
        } else {
            EXPECT_FALSE(json.contains("alignment"));
        }
    }
}
