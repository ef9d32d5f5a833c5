/*
 * Feeds JSON messages to a PageSession, as a page would, and checks whether they are taken or
 * refused, what they change in the views and which window becomes key. The menu fixture shows a
 * screen with a plain view and a table and keeps what the session sends, so a test can read a
 * menu's token from the latest message and quote it back. The split view tests change the window's
 * size class instead and send no events. The last two tests set up their own scenes and windows on
 * the shared Application and reset it before and after.
 */
#include "UiTestSupport.h"

#include <nlohmann/json.hpp>

#include "ui/Action.h"
#include "ui/BarButtonItem.h"
#include "ui/ColumnsView.h"
#include "ui/ContextMenuConfiguration.h"
#include "ui/ContextMenuInteraction.h"
#include "ui/LongPressGestureRecognizer.h"
#include "ui/Menu.h"
#include "ui/NavigationController.h"
#include "ui/PageControl.h"
#include "ui/PopoverPresentationController.h"
#include "ui/SearchBar.h"
#include "ui/SplitViewController.h"
#include "ui/TableView.h"
#include "ui/TreeSerializer.h"
#include "ui/frontend/PageSession.h"

using namespace ui;
using json = nlohmann::json;

namespace {

// A list of names that can be deleted and reordered in edit mode.
class Names : public TableViewDataSource {
public:
    std::vector<std::string> names{"Alpha", "Bravo", "Charlie"};
    int tableViewNumberOfRowsInSection(TableView&, int) override { return int(names.size()); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath ip) override {
        auto cell = t.dequeueReusableCell("Name", ip);
        cell->textLabel().setText(names[size_t(ip.row)]);
        return cell;
    }
    // Row 0 alone refuses editing, which gives the tests one fixed row beside deletable ones.
    // Moving is a separate permission, granted to every row.
    bool tableViewCanEditRowAtIndexPath(TableView&, IndexPath ip) override { return ip.row != 0; }
    bool tableViewCanMoveRowAtIndexPath(TableView&, IndexPath) override { return true; }
    // The list shrinks before the table is told, so that a row count asked for during the deletion
    // already matches: three names less one leaves two. The style is not looked at; whatever is
    // committed deletes.
    void tableViewCommitEditingStyle(TableView& t, TableViewCellEditingStyle, IndexPath ip) override {
        names.erase(names.begin() + ip.row);
        (void)t.deleteRowsAtIndexPaths({ip});
    }
    // The target row counts positions after the moved name was taken out, so the erase comes
    // before the insert. Moving row 1 to 0 in {Alpha, Charlie} leaves {Alpha}, then {Charlie,
    // Alpha}.
    void tableViewMoveRowAtIndexPath(TableView&, IndexPath from, IndexPath to) override {
        auto n = names[size_t(from.row)];
        names.erase(names.begin() + from.row);
        names.insert(names.begin() + to.row, n);
    }
};

class FrontEndMenusTest : public uitest::UiTest {
protected:
    // The tree is sent last so that it holds the whole screen. Whatever a test adds later comes
    // after that first tree, hence the flush calls before events are sent.
    void SetUp() override {
        UiTest::SetUp();
        screen = std::make_shared<ViewController>();
        screen->view()->addSubview(target);
        table->setDataSource(names);
        screen->view()->addSubview(table);
        show(std::make_shared<NavigationController>(screen));
        page.sendFullTree();
    }
    // The type and view id are written after the extra fields, so they win over fields of the same
    // name. The id comes from the session that will read the message.
    std::string event(const std::string& type, View& view, json extra = json::object()) {
        extra["type"] = type;
        extra["vid"] = page.viewId(view);
        return extra.dump();
    }
    // Needs at least one sent message, since back() on an empty vector is undefined. It reads only
    // the newest, so call it straight after the step whose answer is wanted.
    json lastSent() const { return json::parse(sent.back()); }
    std::shared_ptr<TableViewCell> row(int r) { return table->cellForRowAtIndexPath({0, r}); }

    // Declared ahead of the session because its callback appends here: members are destroyed in
    // reverse order, so the list outlives the session that writes to it.
    std::vector<std::string> sent;
    frontend::PageSession page{[this](std::string m) { sent.push_back(std::move(m)); }};
    std::shared_ptr<ViewController> screen;
    std::shared_ptr<View> target = std::make_shared<View>();
    std::shared_ptr<TableView> table = std::make_shared<TableView>();
    std::shared_ptr<Names> names = std::make_shared<Names>();
};

TEST_F(FrontEndMenusTest, AContextMenuIsSentWhenAskedAndPickedByItsToken) {
    std::vector<std::string> ran;
    target->addGestureRecognizer(std::make_shared<ContextMenuInteraction>([&](Point) {
        return std::make_shared<ContextMenuConfiguration>("menu", [&](const auto&) {
            auto hidden = Action::make("Secret", std::nullopt, [&](Action&) { ran.push_back("Secret"); },
                                       MenuElementAttributes::Hidden);
            // Children are numbered with the hidden entry counted, so Secret is {0}, Open {1} and
            // Share {2}. A pick inside the submenu adds one more step: Mail is {2, 0}.
            auto share = Menu::make("Share", {Action::make("Mail", std::nullopt, [&](Action&) { ran.push_back("Mail"); })});
            return Menu::make("", {hidden, Action::make("Open", std::nullopt, [&](Action&) { ran.push_back("Open"); }), share});
        });
    }));
    page.flush();
    ASSERT_TRUE(page.handleMessage(event("contextMenu", *target)));
    json menu = lastSent();
    ASSERT_EQ(menu["type"], "menu");
    EXPECT_TRUE(menu["menu"]["children"][0].is_null()) << "hidden entries keep their place but show nothing";
    EXPECT_EQ(menu["menu"]["children"][2]["children"][0]["title"], "Mail");
    auto token = menu["token"].get<long long>();

    // A hidden entry cannot be picked by its position.
    EXPECT_FALSE(page.handleMessage(json{{"type", "menuPick"}, {"token", token}, {"path", {0}}}.dump()));
    EXPECT_TRUE(ran.empty());
    // A pick closes the menu; the same pick again is stale.
    ASSERT_TRUE(page.handleMessage(event("contextMenu", *target)));
    token = lastSent()["token"].get<long long>();
    ASSERT_TRUE(page.handleMessage(json{{"type", "menuPick"}, {"token", token}, {"path", {2, 0}}}.dump()));
    EXPECT_EQ(ran, std::vector<std::string>{"Mail"});
    // Path {1} names Open, an entry that could be picked while the menu stood, so the refusal
    // comes from the spent token and not from the path.
    auto stale = page.handleMessage(json{{"type", "menuPick"}, {"token", token}, {"path", {1}}}.dump());
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code(), frontend::PageSession::UnknownView);
    EXPECT_EQ(ran.size(), 1u);

    for (auto bad : {R"({"type":"menuPick","token":"x","path":[1]})", R"({"type":"menuPick","path":[1]})"})
        EXPECT_FALSE(page.handleMessage(bad)) << bad;
    ASSERT_TRUE(page.handleMessage(event("contextMenu", *target)));
    token = lastSent()["token"].get<long long>();
    // The token is fresh when the loop starts, and each path is wrong in its own way: 7 is past
    // the three children, -1 is below the first, {1, 0} steps into Open, which has no children,
    // the empty list picks nothing, and "1" is text instead of a list.
    for (json path : {json::array({7}), json::array({-1}), json::array({1, 0}), json::array(), json("1")})
        EXPECT_FALSE(page.handleMessage(json{{"type", "menuPick"}, {"token", token}, {"path", path}}.dump())) << path;
    EXPECT_EQ(ran.size(), 1u);
}

// The pressed view has no recogniser of its own. The screen's view above it wants three fingers
// and the window above that wants two, so the finger count decides how far up the press travels.
TEST_F(FrontEndMenusTest, AMultiFingerPressReachesTheNearestRecogniserThatWantsThatManyFingers) {
    std::vector<std::string> heard;
    auto recogniser = [&](const char* name, int fingers) {
        // Only the Began state is recorded, so a press that goes through further states still
        // counts once.
        auto press = std::make_shared<LongPressGestureRecognizer>([&heard, name](GestureRecognizer& g) {
            if (g.state() == GestureState::Began) heard.push_back(name);
        });
        press->setNumberOfTouchesRequired(fingers);
        return press;
    };
    window->addGestureRecognizer(recogniser("window two", 2));
    screen->view()->addGestureRecognizer(recogniser("screen three", 3));
    page.flush();
    struct Case {
        int touches;
        bool taken;
        std::vector<std::string> heard;
    };
    // Two fingers pass over the screen's recogniser and reach the window; three stop at the
    // screen. The other counts, 0 among them, match neither and must be refused with nothing
    // heard.
    for (const auto& c : std::vector<Case>{{2, true, {"window two"}},
                                           {3, true, {"screen three"}},
                                           {4, false, {}},
                                           {1, false, {}},
                                           {6, false, {}},
                                           {0, false, {}}}) {
        heard.clear();
        auto result = page.handleMessage(event("longPress", *target, {{"touches", c.touches}}));
        EXPECT_EQ(result.ok(), c.taken) << c.touches;
        EXPECT_EQ(heard, c.heard) << c.touches;
    }
}

TEST_F(FrontEndMenusTest, EditModeDeletesAndMovesRowsOnlyWhereTheDataSourceAllows) {
    page.flush();
    auto second = row(1);
    EXPECT_FALSE(page.handleMessage(event("editRow", *second, {{"style", "delete"}}))) << "not in edit mode";
    table->setEditing(true);
    page.flush();
    json nodes = lastSent()["nodes"];
    bool sawEdit = false;
    for (auto& n : nodes)
        if (n.contains("edit")) sawEdit = true;
    EXPECT_TRUE(sawEdit) << "rows carry what may be done to them in edit mode";
    EXPECT_FALSE(page.handleMessage(event("editRow", *row(0), {{"style", "delete"}}))) << "the first row is fixed";
    // The same row and style were refused before edit mode began; now the message reaches the data
    // source's commit method, which drops Bravo.
    ASSERT_TRUE(page.handleMessage(event("editRow", *second, {{"style", "delete"}})));
    EXPECT_EQ(names->names, (std::vector<std::string>{"Alpha", "Charlie"}));
    page.flush();
    ASSERT_TRUE(page.handleMessage(event("moveRow", *row(1), {{"to", 0}})));
    EXPECT_EQ(names->names, (std::vector<std::string>{"Charlie", "Alpha"}));
    EXPECT_EQ(row(0)->textLabel().text(), "Charlie");
    page.flush();
    // Two rows are left, so the places are 0 and 1; 5 lies past the end and "up" is no number.
    EXPECT_FALSE(page.handleMessage(event("moveRow", *row(0), {{"to", 5}})));
    EXPECT_FALSE(page.handleMessage(event("moveRow", *row(0), {{"to", "up"}})));
}

TEST_F(FrontEndMenusTest, PopoversNameTheirAnchorAndCloseOnAClickOutside) {
    auto item = BarButtonItem::withTitle("Sort");
    item->setAccessibilityLabel("Sort");
    screen->navigationItem().setRightBarButtonItem(item);
    auto popover = std::make_shared<ViewController>();
    popover->setModalPresentationStyle(ModalPresentationStyle::Popover);
    popover->popoverPresentationController()->setBarButtonItem(item);
    popover->setPreferredContentSize({310, 232});
    screen->presentViewController(popover, false);
    runMainLoopUntilIdle();
    json tree = TreeSerializer::windowJson(*window);
    // A std::function rather than an auto lambda, because the search calls itself by name. It goes
    // depth first and answers null for a subtree without a popover; a node without children counts
    // as having an empty list, which ends the descent.
    std::function<json(const json&)> findPopover = [&](const json& n) -> json {
        if (n.contains("controller") && n["controller"].contains("popover")) return n["controller"]["popover"];
        for (auto& c : n.value("children", json::array()))
            if (auto found = findPopover(c); !found.is_null()) return found;
        return nullptr;
    };
    json anchor = findPopover(tree);
    ASSERT_FALSE(anchor.is_null());
    EXPECT_EQ(anchor["barItem"]["label"], "Sort");
    EXPECT_EQ(anchor["size"], json::array({310, 232}));

    page.flush();
    EXPECT_FALSE(page.handleMessage(event("dismiss", *target))) << "not a popover";
    // The same message on the same view is taken below once this mark is lifted, so the mark alone
    // causes the refusal.
    popover->setModalInPresentation(true);
    EXPECT_FALSE(page.handleMessage(event("dismiss", *popover->view())));
    popover->setModalInPresentation(false);
    ASSERT_TRUE(page.handleMessage(event("dismiss", *popover->view())));
    runMainLoopUntilIdle();
    EXPECT_FALSE(screen->presentedViewController());
}

TEST_F(FrontEndMenusTest, PageDotsAndSearchScopesTakeOnlyWhatExists) {
    auto dots = std::make_shared<PageControl>();
    // Three pages are numbered 0 to 2, so 2 is taken and 3 refused. With two scope titles,
    // likewise, index 1 is taken and 2 refused.
    dots->setNumberOfPages(3);
    auto search = std::make_shared<SearchBar>();
    search->setScopeButtonTitles({"All", "Titles"});
    search->setShowsScopeBar(true);
    screen->view()->addSubview(dots);
    screen->view()->addSubview(search);
    page.flush();
    ASSERT_TRUE(page.handleMessage(event("value", *dots, {{"value", 2}})));
    EXPECT_EQ(dots->currentPage(), 2);
    EXPECT_FALSE(page.handleMessage(event("value", *dots, {{"value", 3}})));
    ASSERT_TRUE(page.handleMessage(event("searchScope", *search, {{"index", 1}})));
    EXPECT_EQ(search->selectedScopeButtonIndex(), 1);
    EXPECT_FALSE(page.handleMessage(event("searchScope", *search, {{"index", 2}})));
    EXPECT_FALSE(page.handleMessage(event("searchCancel", *search))) << "no cancel button is shown";
}

TEST_F(FrontEndMenusTest, ASplitViewCollapsesInACompactWindowAndExpandsAgain) {
    auto primary = std::make_shared<ViewController>(), secondary = std::make_shared<ViewController>();
    auto split = std::make_shared<SplitViewController>();
    split->setViewControllers(primary, secondary);
    show(split);
    EXPECT_EQ(split->view()->typeName(), std::string("ColumnsView"));
    EXPECT_FALSE(split->isCollapsed());
    EXPECT_TRUE(secondary->isVisible());
    // A copy, so changing a field does nothing until the traits are set on the window. The main
    // loop then runs until idle, so that the split view has reacted before it is asked.
    auto traits = window->traitCollection();
    traits.horizontalSizeClass = SizeClass::Compact;
    window->setTraitCollection(traits);
    runMainLoopUntilIdle();
    EXPECT_TRUE(split->isCollapsed());
    EXPECT_FALSE(secondary->isVisible());
    EXPECT_TRUE(primary->isVisible());
    traits.horizontalSizeClass = SizeClass::Regular;
    window->setTraitCollection(traits);
    runMainLoopUntilIdle();
    EXPECT_FALSE(split->isCollapsed());
    EXPECT_TRUE(secondary->isVisible());
}

// The mode stays SecondaryOnly through the compact stretch, so the primary screen showing there
// comes from the collapse and not from a change of mode.
TEST_F(FrontEndMenusTest, ASplitViewHidesItsPrimaryColumnOnlyBesideTheSecondary) {
    auto primary = std::make_shared<ViewController>(), secondary = std::make_shared<ViewController>();
    auto split = std::make_shared<SplitViewController>();
    split->setViewControllers(primary, secondary);
    show(split);
    split->setPreferredDisplayMode(SplitDisplayMode::SecondaryOnly);
    EXPECT_FALSE(primary->isVisible());
    EXPECT_TRUE(secondary->isVisible());
    // Taking the full width tells a column that was removed from one that merely stopped showing
    // its content.
    EXPECT_EQ(secondary->view()->frame().size.width, split->view()->bounds().size.width);
    // One column shows the primary screen whatever the mode.
    auto traits = window->traitCollection();
    traits.horizontalSizeClass = SizeClass::Compact;
    window->setTraitCollection(traits);
    runMainLoopUntilIdle();
    EXPECT_TRUE(primary->isVisible());
    traits.horizontalSizeClass = SizeClass::Regular;
    window->setTraitCollection(traits);
    runMainLoopUntilIdle();
    split->setPreferredDisplayMode(SplitDisplayMode::Automatic);
    EXPECT_TRUE(primary->isVisible());
    EXPECT_TRUE(secondary->isVisible());
    EXPECT_LT(secondary->view()->frame().size.width, split->view()->bounds().size.width);
}

} // namespace

namespace {

// Two pages, each drawing the window of a scene of its own.
TEST(PageWindowsTest, WhatAPersonDoesInAPageMakesThatPagesWindowKey) {
    // The Application is one shared object, so state left in it by one test could reach the next;
    // it is reset at both ends.
    ui::Application::shared().resetForTests();
    auto firstScene = ui::Application::shared().connectScene();
    auto secondScene = ui::Application::shared().connectScene();
    auto first = ui::Window::create(firstScene.get());
    auto second = ui::Window::create(secondScene.get());
    auto alert = ui::Window::create(secondScene.get());
    for (auto& w : {first, second}) w->setRootViewController(std::make_shared<ViewController>());
    first->makeKeyAndVisible();
    // Made key last, so the second window is key when the messages start and the first can win
    // that only through one.
    second->makeKeyAndVisible();
    std::vector<std::string> sent;
    auto send = [&](std::string m) { sent.push_back(std::move(m)); };
    frontend::PageSession firstPage(send, [&] { return first; });
    frontend::PageSession secondPage(send, [&] { return second; });
    firstPage.sendFullTree();
    secondPage.sendFullTree();

    ASSERT_TRUE(firstPage.handleMessage(R"({"type":"hello"})"));
    EXPECT_TRUE(second->isKeyWindow()) << "the page's greeting is no action of a person";
    auto tapFirst = json{{"type", "tap"}, {"vid", firstPage.viewId(*first->rootViewController()->view())}}.dump();
    (void)firstPage.handleMessage(tapFirst);
    EXPECT_TRUE(first->isKeyWindow());

    // An alert's window in the second page's scene stays key over its page.
    alert->makeKeyAndVisible();
    auto tapSecond = json{{"type", "tap"}, {"vid", secondPage.viewId(*second->rootViewController()->view())}}.dump();
    (void)secondPage.handleMessage(tapSecond);
    // The scene makes the difference: the alert shares the second page's scene and stays key
    // there, but a tap in the first page, whose scene is another, takes the key status away from
    // it.
    EXPECT_TRUE(alert->isKeyWindow());
    (void)firstPage.handleMessage(tapFirst);
    EXPECT_TRUE(first->isKeyWindow());
    ui::Application::shared().resetForTests();
}

// The page's greeting and size are its own business; everything else is the
// person's doing and makes the page's window key before it is taken or
// refused. Menus, notices and links need no view; every other message, of a
// known type or not, must name one that is shown.
TEST(PageWindowsTest, EachKindOfMessageIsTakenAtItsOwnStep) {
    ui::Application::shared().resetForTests();
    auto firstScene = ui::Application::shared().connectScene();
    auto secondScene = ui::Application::shared().connectScene();
    auto first = ui::Window::create(firstScene.get());
    auto second = ui::Window::create(secondScene.get());
    for (auto& w : {first, second}) w->setRootViewController(std::make_shared<ViewController>());
    first->makeKeyAndVisible();
    std::vector<std::string> dismissed;
    frontend::PageSession page([](std::string) {}, [&] { return first; });
    page.setNotificationDismissHandler([&](const std::string& id) { dismissed.push_back(id); });
    page.sendFullTree();
    const auto root = page.viewId(*first->rootViewController()->view());
    auto on = [](json message, std::uint64_t vid) {
        message["vid"] = vid;
        return message.dump();
    };

    // Stands for success among the codes, so that one number per case covers both outcomes. This
    // needs every error code to be other than 0.
    constexpr int taken = 0;
    struct Case {
        std::string message;
        bool makesKey;
        int code;
    };
    // The rows for an unknown type show the order of the checks. Without a view id "explode" is
    // Malformed, with id 999999 it is UnknownView, and with the root view's id it is Malformed
    // again, so the view is looked up before the type is judged. "Tap" with a capital counts as
    // unknown too.
    const std::vector<Case> cases{
        {R"({"type":"hello"})", false, taken},
        {R"({"type":"environment","width":800,"height":600})", false, taken},
        {R"({"type":"environment"})", false, frontend::PageSession::Malformed},
        {R"({"type":"notificationDismissed","id":"n1"})", true, taken},
        {R"({"type":"menuClose","token":1})", true, frontend::PageSession::UnknownView},
        {R"({"type":"menuPick","token":1,"path":[0]})", true, frontend::PageSession::UnknownView},
        {R"({"type":"openURL","url":"https://example.com/"})", true, frontend::PageSession::Refused},
        {R"({"type":"text","text":"x"})", true, frontend::PageSession::Malformed},
        {on({{"type", "text"}, {"text", "x"}}, root), true, frontend::PageSession::Refused},
        {R"({"type":"explode"})", true, frontend::PageSession::Malformed},
        {on({{"type", "explode"}}, 999999), true, frontend::PageSession::UnknownView},
        {on({{"type", "explode"}}, root), true, frontend::PageSession::Malformed},
        {on({{"type", "Tap"}}, root), true, frontend::PageSession::Malformed},
    };
    for (auto& c : cases) {
        // The key status goes back to the second window for each case; otherwise the first case to
        // move it would make the later ones look as if they had.
        second->makeKeyAndVisible();
        auto result = page.handleMessage(c.message);
        EXPECT_EQ(result ? taken : result.error().code(), c.code) << c.message;
        EXPECT_EQ(first->isKeyWindow(), c.makesKey) << c.message;
    }
    EXPECT_EQ(dismissed, std::vector<std::string>{"n1"});
    ui::Application::shared().resetForTests();
}

} // namespace
