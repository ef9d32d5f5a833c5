/*
 * Checks that what is set on controls and views decides what is drawn, both through their own
 * getters and through the JSON the tree serializer writes for the page. Many of the tests walk a
 * table of settings and expected results, and in the JSON a default is mostly shown by a missing
 * key rather than a written value. The last test covers repeated serialization, where the caller
 * remembers what was written and a later pass leaves out views that still match it.
 */
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/CollectionViewCell.h"
#include "ui/Label.h"
#include "ui/Menu.h"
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
    // Nothing is set for Normal either, so the fallback has nothing to give and the result is
    // empty.
    EXPECT_FALSE(item.titleTextAttributesForState(ControlState::Selected));
    TextAttributes normal{ui::Font("Serif", 12), ui::Color::black(), std::nullopt};
    TextAttributes selected{ui::Font("Serif", 12), ui::Color::systemBlue(), ui::TextAlignment::Center};
    item.setTitleTextAttributesForState(normal, ControlState::Normal);
    item.setTitleTextAttributesForState(selected, ControlState::Selected);
    EXPECT_EQ(item.titleTextAttributesForState(ControlState::Selected), selected);
    // Disabled was never set, so it gets Normal's attributes whole, not a mix with those of
    // Selected.
    EXPECT_EQ(item.titleTextAttributesForState(ControlState::Disabled), normal);
    // Passing nullopt removes the state's own entry; it does not store an empty one, or the next
    // lookup would come back empty instead of Normal's.
    item.setTitleTextAttributesForState(std::nullopt, ControlState::Selected);
    EXPECT_EQ(item.titleTextAttributesForState(ControlState::Selected), normal);
}

// Each segment resolves to one state: disabled wins over selected, and selected over normal. The
// three colours differ so that the result tells which state was used.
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
    // The segments are 0 to 2; an index on either side of that range gives no attributes rather
    // than Normal's.
    EXPECT_FALSE(control.titleTextAttributesForSegment(3));
    EXPECT_FALSE(control.titleTextAttributesForSegment(-1));
    // Switching off the whole control outranks the selection: segment 0 is still selected and
    // enabled by itself, yet it now draws as disabled.
    control.setEnabled(false);
    EXPECT_EQ(control.titleTextAttributesForSegment(0), disabled);
}

// A button's styled title follows its state, wins over the plain title, and
// reaches the page with its ground, corners and underline.
TEST(ButtonStyledTitle, FollowsTheStateAndReachesThePage) {
    ui::Button button;
    button.setTitleForState(std::string("Plain"));
    // A plain title is not turned into a styled one, so the page gets no titleRuns for it.
    EXPECT_FALSE(button.currentAttributedTitle());
    EXPECT_FALSE(ui::TreeSerializer::subtreeJson(button).contains("titleRuns"));

    // The two runs share their text but no styling, so the keys in the JSON show which state's
    // title was written.
    ui::AttributedString::Run ground;
    ground.text = "Style";
    ground.foregroundColor = ui::Color::rgb(1, 1, 1);
    ground.backgroundColor = ui::Color::rgb(0, 0, 1);
    ground.backgroundCornerRadius = 3;
    ui::AttributedString::Run dotted;
    dotted.text = "Style";
    dotted.underline = true;
    dotted.underlinePattern = ui::UnderlinePattern::Dot;
    dotted.underlineColor = ui::Color::rgb(1, 0, 0);
    button.setAttributedTitleForState(ui::AttributedString().append(ground), ControlState::Normal);
    button.setAttributedTitleForState(ui::AttributedString().append(dotted), ControlState::Selected);

    auto json = ui::TreeSerializer::subtreeJson(button);
    ASSERT_EQ(json["titleRuns"].size(), 1u);
    // The title key also takes the styled text, not the "Plain" that is still set underneath.
    EXPECT_EQ(json["title"], "Style");
    // Colour parts run from 0 to 1 and are written as two hex digits each, so (0, 0, 1) becomes
    // #0000FF.
    EXPECT_EQ(json["titleRuns"][0]["background"], "#0000FF");
    EXPECT_EQ(json["titleRuns"][0]["cornerRadius"], 3);
    // Styling a run does not have is left out of its node, not written as false or null.
    EXPECT_FALSE(json["titleRuns"][0].contains("underline"));

    button.setSelected(true);
    json = ui::TreeSerializer::subtreeJson(button);
    EXPECT_EQ(json["titleRuns"][0]["underline"], "dotted");
    EXPECT_EQ(json["titleRuns"][0]["underlineColor"], "#FF0000");
    EXPECT_FALSE(json["titleRuns"][0].contains("background"));

    // The button is still selected here, so clearing Selected's title exercises the fallback to
    // Normal's.
    button.setAttributedTitleForState(std::nullopt, ControlState::Selected);
    EXPECT_EQ(button.currentAttributedTitle(), button.attributedTitleForState(ControlState::Normal))
        << "a state without its own falls back to Normal's";
    button.setAttributedTitleForState(std::nullopt, ControlState::Normal);
    // With no styled title left for any state, the plain one set at the start shows again; styling
    // had covered it, not replaced it.
    EXPECT_EQ(button.currentTitle(), "Plain");
    EXPECT_FALSE(ui::TreeSerializer::subtreeJson(button).contains("titleRuns"));
}

// Two things must hold for the button to show: the mode allows it in the current editing state,
// and the field has text. The row with Always, editing and no text shows that even Always gives
// way to an empty field.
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
            // Focus is what puts the field into editing. If it were refused, the row would
            // silently test the state without editing, so the test stops here.
            ASSERT_TRUE(field.becomeFirstResponder());
        }
        EXPECT_EQ(field.isClearButtonShown(), c.shown);
    }
    ui::SearchBar bar;
    // A search bar's own field starts with WhileEditing, without any call to set it.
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
    // The cell stays selected; only the style changes. With None the selected background is not
    // used even though one is set.
    cell.setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    EXPECT_EQ(cell.currentBackgroundView(), plain);
}

} // namespace

// What the page is told of a view it draws: whether a click on it means a
// tap (one tap of one finger, while the recogniser is on), and whether it
// covers the window (a reader's full screen).
TEST(ViewAttributesForThePage, TappableAndCoveringTheWindow) {
    // Each failing row departs from the single tap in one setting, so a wrong result points at the
    // condition that was missed.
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
        // Reading with a default of false lets a missing key and a written false pass alike; the
        // check on the plain view below pins down that the key is missing.
        EXPECT_EQ(json.value("tappable", false), c.tappable) << c.name;
    }
    auto plain = std::make_shared<ui::View>();
    EXPECT_FALSE(ui::TreeSerializer::subtreeJson(*plain).contains("tappable"));
    EXPECT_FALSE(ui::TreeSerializer::subtreeJson(*plain).contains("coversWindow"));
    plain->setCoversWindow(true);
    EXPECT_EQ(ui::TreeSerializer::subtreeJson(*plain).value("coversWindow", false), true);
    // Setting the flag back must remove the key, not leave it written as false.
    plain->setCoversWindow(false);
    EXPECT_FALSE(ui::TreeSerializer::subtreeJson(*plain).contains("coversWindow"));
}

TEST(StackAlignment, ReachesThePageExceptFill) {
    // Leading and Top share one word, as do Trailing and Bottom, so the page gets the same value
    // whichever name was used. A null in the written column means that no key is expected.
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
            // The empty default makes a missing key fail the comparison instead of throwing and
            // ending the test.
            EXPECT_EQ(json.value("alignment", ""), c.written);
        } else {
            EXPECT_FALSE(json.contains("alignment"));
        }
    }
}

// A look that writes again only the views whose node may differ from what
// the page has: a view, label, button or tile whose changes were all
// counted since it was written stands by its id, and what no setter counts
// (a control's highlighting, a recogniser switched off) makes it written.
TEST(UnchangedViews, WrittenAgainOnlyWhenWhatTheyShowMayDiffer) {
    auto holder = std::make_shared<ui::View>();
    auto label = std::make_shared<ui::Label>("Title");
    auto button = std::make_shared<ui::Button>();
    button->setTitleForState(std::string("Info"));
    button->setTitleForState(std::string("Pressed"), ControlState::Highlighted);
    // The button with a menu is expected in every look below, even when nothing has changed, so it
    // stands in each case's list.
    auto withMenu = std::make_shared<ui::Button>();
    withMenu->setMenu(std::make_shared<ui::Menu>());
    auto tile = std::make_shared<ui::CollectionViewCell>("tile");
    auto tap = std::make_shared<ui::TapGestureRecognizer>([](ui::GestureRecognizer&) {});
    tile->addGestureRecognizer(tap);
    for (auto v : std::initializer_list<std::shared_ptr<ui::View>>{label, button, withMenu, tile})
        holder->addSubview(v);

    std::map<ui::View*, std::uint64_t> ids;
    // Ids must stay the same from look to look, since the record of what was written is kept by
    // id. The first view met gets 1, the next 2, and try_emplace leaves a known view's id as it
    // was.
    const ui::TreeSerializer::ViewIdFn idOf = [&](ui::View& v) {
        return ids.try_emplace(&v, ids.size() + 1).first->second;
    };
    // What the page has: each node's counts as last written.
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint32_t>> seen;
    // A view may be skipped only if both its change count and its uncounted state equal those last
    // written. Comparing the count alone would miss highlighting or a recogniser switched off. An
    // id not seen before counts as changed.
    const ui::TreeSerializer::UnchangedFn unchanged = [&](ui::View& v, std::uint64_t id) {
        auto it = seen.find(id);
        return it != seen.end() && it->second == std::pair{v.changeCount(), ui::TreeSerializer::uncountedState(v)};
    };
    // The views written by a look, which the page then has.
    auto look = [&] {
        ui::TreeSerializer::FlatTree tree;
        ui::TreeSerializer::subtreeNodes(*holder, idOf, tree, 0, nullptr, &unchanged);
        std::map<ui::View*, std::string> written;
        for (auto& node : tree.nodes) {
            // Recorded for written nodes only; a skipped view matched its record, so that record
            // is still right. The values come from the node itself and so belong to the text that
            // was written.
            seen[node.id] = {node.changeCount, node.uncounted};
            // Nodes carry ids and not pointers, so the id table is searched backwards to name the
            // view.
            for (auto& [view, id] : ids)
                if (id == node.id) written[view] = std::string(tree.textOf(node));
        }
        return written;
    };
    // No counts are recorded yet, so nothing can be skipped.
    auto first = look();
    for (ui::View* v :
         std::initializer_list<ui::View*>{holder.get(), label.get(), button.get(), withMenu.get(), tile.get()})
        EXPECT_TRUE(first.count(v)) << "the first look writes every view: " << v->typeName();

    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<ui::View*> written; // besides the holder, which always is
    };
    // The cases build on each other and their order matters: every look updates the record, so
    // each case reports only its own change. In "the same again" the button is still highlighted,
    // but the page already has it that way, so it is not written.
    const std::vector<Case> cases{
        {"nothing changed", [] {}, {withMenu.get()}},
        {"a label's text", [&] { label->setText("Other"); }, {label.get(), withMenu.get()}},
        {"a button highlighted", [&] { button->setHighlighted(true); }, {button.get(), withMenu.get()}},
        {"the same again", [] {}, {withMenu.get()}},
        {"a tile's recogniser switched off", [&] { tap->setEnabled(false); }, {tile.get(), withMenu.get()}},
        {"a tile selected", [&] { tile->setSelected(true); }, {tile.get(), withMenu.get()}},
    };
    for (const auto& c : cases) {
        c.change();
        auto written = look();
        std::vector<ui::View*> expected = c.written;
        expected.push_back(holder.get());
        // Equal sizes together with every expected view being present mean that the two sets are
        // the same, so a view written needlessly fails too.
        EXPECT_EQ(written.size(), expected.size()) << c.what;
        for (auto* v : expected) EXPECT_TRUE(written.count(v)) << c.what << ": " << v->typeName();
    }
    // What a look wrote shows the uncounted state as it is now.
    button->setHighlighted(false);
    auto written = look();
    // This must hold before the lookup below, because operator[] would add an empty entry for a
    // missing view.
    ASSERT_TRUE(written.count(button.get()));
    // Without highlighting the button shows Normal's title, so "Info" must be there and not the
    // "Pressed" of the Highlighted state.
    EXPECT_NE(written[button.get()].find("\"Info\""), std::string::npos);
    // Switched off in the cases above, the recogniser now makes the tile tappable again, and the
    // key must return with it.
    tap->setEnabled(true);
    written = look();
    ASSERT_TRUE(written.count(tile.get()));
    EXPECT_NE(written[tile.get()].find("tappable"), std::string::npos);
}
