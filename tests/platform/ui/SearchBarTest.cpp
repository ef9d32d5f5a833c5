/*
 * Checks what a search bar tells its delegate, and a search controller its updater, when the text
 * is edited through the field, through the bar or in code. The delegate records its callbacks as
 * strings in order of arrival, so a test compares whole sequences and notices a missing, doubled
 * or misplaced call. The fixture puts the bar into a shown window, and a screen driver types into
 * the field as the front end would. Refused editing and a field that survives its bar are covered
 * as well.
 */
#include <memory>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "ui/ScreenDriver.h"
#include "ui/SearchBar.h"
#include "ui/SearchController.h"
#include "ui/TextField.h"

using namespace ui;

namespace {

// Notes each callback as a short text, with the bar's text added for changes and searches, so that
// one list shows both order and content.
class RecordingSearchDelegate : public SearchBarDelegate {
public:
    std::vector<std::string> calls;
    // The answer given when editing is about to begin; false makes the delegate refuse.
    bool allowBegin = true;
    bool searchBarShouldBeginEditing(SearchBar&) override {
        calls.push_back("shouldBegin");
        return allowBegin;
    }
    void searchBarTextDidBeginEditing(SearchBar&) override { calls.push_back("didBegin"); }
    void searchBarTextDidChange(SearchBar& bar, const std::string& text) override {
        // The bar's text is already the new one when it reports it.
        calls.push_back("change " + text + (bar.text() == text ? "" : " (stale)"));
    }
    void searchBarSearchButtonClicked(SearchBar& bar) override { calls.push_back("search " + bar.text()); }
    void searchBarCancelButtonClicked(SearchBar&) override { calls.push_back("cancel"); }
    void searchBarTextDidEndEditing(SearchBar&) override { calls.push_back("didEnd"); }
};

// The members are public because the case functions below reach them through a SearchBarTest
// reference, which protected access from a derived test class would not allow.
class SearchBarTest : public uitest::UiTest {
public:
    using uitest::UiTest::window;
    void SetUp() override {
        UiTest::SetUp();
        show(std::make_shared<ViewController>());
        bar->setDelegate(delegate);
        window->rootViewController()->view()->addSubview(bar);
    }
    using Calls = std::vector<std::string>;
    std::shared_ptr<SearchBar> bar = std::make_shared<SearchBar>();
    std::shared_ptr<RecordingSearchDelegate> delegate = std::make_shared<RecordingSearchDelegate>();
    ScreenDriver driver;
};

// The front end types into the field itself, not through the bar; the
// delegate hears the same either way, each call once.
TEST_F(SearchBarTest, DelegateHearsEditingOfTheFieldWhoeverEditsIt) {
    struct Case {
        const char* name;
        std::function<void(SearchBarTest&)> act;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"typed into the field, then return",
         [](SearchBarTest& t) {
             // A failed ASSERT leaves only this function, not the whole test, so the remaining
             // cases still run. Typing two characters is expected to report two changes, one for
             // each.
             ASSERT_TRUE(t.driver.typeText(t.bar->searchTextField(), "ab").ok());
             ASSERT_TRUE(t.driver.pressReturn(t.bar->searchTextField()).ok());
         },
         {"shouldBegin", "didBegin", "change a", "change ab", "search ab"}},
        {"typed through the bar",
         [](SearchBarTest& t) { t.bar->typeText("ab"); },
         {"shouldBegin", "didBegin", "change a", "change ab"}},
        {"field's clear button and a deleted character",
         [](SearchBarTest& t) {
             t.bar->typeText("xy");
             // From "xy" the deletion leaves "x" and clearing leaves nothing, so the last recorded
             // change has no text after its space.
             t.bar->searchTextField().deleteBackward();
             t.bar->searchTextField().clear();
         },
         {"shouldBegin", "didBegin", "change x", "change xy", "change x", "change "}},
        {"cancel ends editing",
         [](SearchBarTest& t) {
             t.bar->typeText("q");
             t.bar->clickCancelButton();
         },
         {"shouldBegin", "didBegin", "change q", "cancel", "didEnd"}},
        {"the field left for another one",
         [](SearchBarTest& t) {
             t.bar->typeText("q");
             auto other = std::make_shared<TextField>();
             t.window->rootViewController()->view()->addSubview(other);
             // Another field taking over ends the editing, which is reported without a cancel.
             ASSERT_TRUE(other->becomeFirstResponder());
         },
         {"shouldBegin", "didBegin", "change q", "didEnd"}},
        {"text set in code", [](SearchBarTest& t) { t.bar->setText("quiet"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one bar, and some leave it editing, as the first does after return.
        // Resigning and emptying the text come before the list is cleared, so that a late "didEnd"
        // is not counted for the next case.
        bar->searchTextField().resignFirstResponder();
        bar->setText({});
        delegate->calls.clear();
        c.act(*this);
        EXPECT_EQ(delegate->calls, c.calls);
    }
}

TEST_F(SearchBarTest, RefusingToBeginKeepsTheFieldUntouched) {
    delegate->allowBegin = false;
    // Both ways of typing must ask the delegate: the driver reports the refusal as a failed
    // result, while for the bar it shows in the unchanged text.
    EXPECT_FALSE(driver.typeText(bar->searchTextField(), "a").ok());
    bar->typeText("b");
    EXPECT_EQ(bar->text(), "");
    EXPECT_FALSE(bar->searchTextField().isEditing());
    // One question for each attempt, and no "didBegin" after either.
    EXPECT_EQ(delegate->calls, (Calls{"shouldBegin", "shouldBegin"}));
}

TEST_F(SearchBarTest, SearchControllerFollowsKeysTypedIntoTheField) {
    struct Updater : SearchResultsUpdating {
        std::vector<std::string> texts;
        void updateSearchResultsForSearchController(SearchController& c) override {
            // Reads the text back through the controller, so a report sent before the text was
            // updated would record the old one.
            texts.push_back(c.searchBar().text());
        }
    };
    auto controller = std::make_shared<SearchController>();
    auto updater = std::make_shared<Updater>();
    controller->setSearchResultsUpdater(updater);
    window->rootViewController()->view()->addSubview(controller->searchBarView());
    ASSERT_TRUE(driver.typeText(controller->searchBar().searchTextField(), "fo").ok());
    EXPECT_TRUE(controller->isActive());
    // Two keys give two updates, the first with the partial text "f".
    EXPECT_EQ(updater->texts, (Calls{"f", "fo"}));
}

TEST_F(SearchBarTest, FieldThatOutlivesItsBarTalksToNobody) {
    // Relies on the field being the first child of the bar's first subview. The cast is not
    // checked at run time, so a change to that structure must be followed here.
    auto keptField = std::static_pointer_cast<TextField>(bar->subviews().at(0)->subviews().at(0));
    std::weak_ptr<SearchBar> weakBar = bar;
    bar->removeFromSuperview();
    // The view tree has let go of the bar by now, so dropping the fixture's pointer should destroy
    // it; the next line makes sure before the field is used alone.
    bar.reset();
    ASSERT_TRUE(weakBar.expired());
    // The field needs a place in the window again to be typed into.
    window->rootViewController()->view()->addSubview(keptField);
    ASSERT_TRUE(driver.typeText(*keptField, "z").ok());
    ASSERT_TRUE(driver.pressReturn(*keptField).ok());
    EXPECT_EQ(keptField->text(), "z");
    // The field still edits its own text, but neither the keys nor return reach the old bar's
    // delegate.
    EXPECT_TRUE(delegate->calls.empty());
}

} // namespace
