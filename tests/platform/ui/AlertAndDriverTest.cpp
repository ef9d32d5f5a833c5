/*
 * Drives screens the way a user would and checks what happens: ScreenDriver finds controls, texts
 * and alert actions and taps them, and TreeSerializer writes the key window as JSON. Each test
 * starts from the same screen, which SetUp builds in a navigation controller with a switch, a
 * secure field and a grouped table fed by List. Many expected texts, index paths and JSON values
 * follow from that screen, so a change in SetUp or List reaches several tests.
 */
#include "UiTestSupport.h"

#include <nlohmann/json.hpp>

#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/ScreenDriver.h"
#include "ui/Switch.h"
#include "ui/TableView.h"
#include "ui/TextField.h"
#include "ui/TreeSerializer.h"

using namespace ui;

namespace {

class List : public TableViewDataSource {
public:
    int numberOfSectionsInTableView(TableView&) override { return 2; }
    int tableViewNumberOfRowsInSection(TableView&, int s) override { return s == 0 ? 2 : 1; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath ip) override {
        auto cell = t.dequeueReusableCell("cell", ip);
        // The tests find rows by this text: "Row 1.0" is row 0 of section 1.
        cell->textLabel().setText("Row " + std::to_string(ip.section) + "." + std::to_string(ip.row));
        if (ip.row == 0) cell->setAccessoryType(TableViewCellAccessoryType::Checkmark);
        return cell;
    }
    std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, int s) override {
        return s == 0 ? "Flights" : "Crew";
    }
};

class AlertAndDriverTest : public uitest::UiTest {
protected:
    // A navigation screen with a switch, a password field and a table.
    void SetUp() override {
        UiTest::SetUp();
        screen = std::make_shared<ViewController>();
        screen->setTitle("Briefing");
        auto view = screen->view();
        auto toggle = std::make_shared<Switch>();
        toggle->setAccessibilityIdentifier("sync");
        toggle->setOn(true);
        view->addSubview(toggle);
        auto password = std::make_shared<TextField>();
        password->setSecureTextEntry(true);
        // Six characters, which the tests expect to see as six bullets and never in clear.
        password->setText("secret");
        view->addSubview(password);
        table->setDataSource(list);
        view->addSubview(table);
        screen->navigationItem().setRightBarButtonItem(BarButtonItem::withTitle("Close"));
        nav = std::make_shared<NavigationController>(screen);
        show(nav);
    }
    // The handlers keep the bare pointer, so the vector must outlive the alert. Cancel comes first
    // and Delete second, an order the serialiser test relies on when it reads actions[1].
    std::shared_ptr<AlertController> makeAlert(std::vector<std::string>* ran) {
        auto alert = AlertController::make("Error", "Configuration parameters cannot be read.", AlertControllerStyle::Alert);
        alert->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel, [ran](AlertAction&) { ran->push_back("Cancel"); }));
        alert->addAction(AlertAction::make("Delete", AlertActionStyle::Destructive, [ran](AlertAction&) { ran->push_back("Delete"); }));
        return alert;
    }

    std::shared_ptr<ViewController> screen;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<TableView> table = std::make_shared<TableView>(TableViewStyle::Grouped);
    std::shared_ptr<List> list = std::make_shared<List>();
    ScreenDriver driver;
};

TEST_F(AlertAndDriverTest, PickedAlertActionDismissesThenRunsHandler) {
    std::vector<std::string> ran;
    auto alert = makeAlert(&ran);
    // Starts as true so that false proves two things: the handler ran, and the alert was already
    // gone from the screen by then.
    bool presentedWhenHandlerRan = true;
    alert->addAction(AlertAction::make("Retry", AlertActionStyle::Default, [&](AlertAction&) {
        presentedWhenHandlerRan = screen->presentedViewController() != nullptr;
    }));
    screen->presentViewController(alert, true);
    ASSERT_EQ(driver.currentAlert(), alert.get());
    EXPECT_EQ(driver.topViewController(), alert.get());

    ASSERT_TRUE(driver.pickAlertAction("Retry").ok());
    EXPECT_FALSE(presentedWhenHandlerRan) << "the handler may present the next screen";
    EXPECT_EQ(driver.currentAlert(), nullptr);
    EXPECT_EQ(driver.topViewController(), screen.get());

    // The first alert was dismissed by the pick, so a new one is needed. A title that matches
    // nothing leaves it up, which is why Delete can still be tapped afterwards.
    screen->presentViewController(makeAlert(&ran), true);
    auto missing = driver.pickAlertAction("Nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ScreenDriver::NotFound);
    ASSERT_TRUE(driver.tapText("Delete").ok()) << "the alert's buttons are taps too";
    // Retry writes to its own flag and the failed pick ran nothing, so Delete is the only entry.
    EXPECT_EQ(ran, (std::vector<std::string>{"Delete"}));
}

TEST_F(AlertAndDriverTest, AlertTextFieldsAndDisabledActions) {
    auto alert = AlertController::make("Login", "", AlertControllerStyle::Alert);
    alert->addTextFieldWithConfigurationHandler([](TextField& f) { f.setPlaceholder("User"); });
    // Kept in a variable so the same action can be enabled later, while the alert is showing.
    auto ok = AlertAction::make("OK", AlertActionStyle::Default);
    ok->setEnabled(false);
    alert->addAction(ok);
    alert->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
    alert->addAction(AlertAction::make("Also cancel", AlertActionStyle::Cancel));
    EXPECT_EQ(alert->actions().size(), 2u) << "a second cancel action is refused";
    screen->presentViewController(alert, false);
    ASSERT_EQ(alert->textFields().size(), 1u);
    ASSERT_TRUE(driver.typeText(*alert->textFields()[0], "pilot").ok());
    // A disabled action is found but not run, so the code differs from that of a missing title,
    // and the alert stays up for the second pick.
    EXPECT_EQ(driver.pickAlertAction("OK").error().code(), ScreenDriver::NotInteractive);
    ok->setEnabled(true);
    EXPECT_TRUE(driver.pickAlertAction("OK").ok());
}

TEST_F(AlertAndDriverTest, DriverFindsTapsAndReadsTheScreen) {
    // The cast gives null both when nothing has the identifier and when it belongs to another kind
    // of view.
    auto toggle = std::dynamic_pointer_cast<Switch>(driver.findByIdentifier("sync"));
    ASSERT_TRUE(toggle);
    ASSERT_TRUE(driver.tap(*toggle).ok());
    EXPECT_FALSE(toggle->isOn());

    ASSERT_TRUE(driver.tapText("Row 1.0").ok());
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{1, 0}));

    // Order matters: bar title and bar item first, then the content in subview order, with each
    // section header before its rows. The switch adds no text.
    EXPECT_EQ(driver.visibleTexts(), (std::vector<std::string>{"Briefing", "Close", "\u2022\u2022\u2022\u2022\u2022\u2022",
                                                               "Flights", "Row 0.0", "Row 0.1", "Crew", "Row 1.0"}));
    EXPECT_EQ(driver.tapText("Nowhere").error().code(), ScreenDriver::NotFound);

    auto detail = std::make_shared<ViewController>();
    detail->setTitle("Detail");
    nav->pushViewController(detail, false);
    EXPECT_EQ(driver.topViewController(), detail.get());
    ASSERT_TRUE(driver.tapBack().ok());
    EXPECT_EQ(driver.topViewController(), screen.get());
}

TEST_F(AlertAndDriverTest, BarItemsAndButtonsRunTheirActions) {
    int closes = 0, taps = 0;
    // SetUp made the item with a title only; the action is attached here, to the item already in
    // the bar.
    screen->navigationItem().rightBarButtonItem()->setAction([&](BarButtonItem&) { ++closes; });
    auto button = std::make_shared<Button>();
    button->setTitleForState("Login");
    button->addAction(ControlEvent::TouchUpInside, [&](Control&) { ++taps; });
    screen->view()->addSubview(button);
    ASSERT_TRUE(driver.tapBarItem("Close").ok());
    ASSERT_TRUE(driver.tapText("Login").ok());
    button->setEnabled(false);
    // The refused tap must not reach the action either, which the count of one below confirms.
    EXPECT_EQ(driver.tap(*button).error().code(), ScreenDriver::NotInteractive);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(taps, 1);
}

TEST_F(AlertAndDriverTest, SerialisedTreeIsStableAndShowsStateTablesAndAlert) {
    std::vector<std::string> ran;
    screen->presentViewController(makeAlert(&ran), false);
    std::string first = TreeSerializer::serializeKeyWindow();
    EXPECT_EQ(first, TreeSerializer::serializeKeyWindow());

    auto j = nlohmann::json::parse(first);
    EXPECT_EQ(j["type"], "Window");
    EXPECT_TRUE(j["key"].get<bool>());
    const auto& layers = j["children"];
    ASSERT_EQ(layers.size(), 2u) << "the navigation screen and the alert above it";
    EXPECT_EQ(layers[0]["controller"]["type"], "NavigationController");
    const auto& alert = layers[1]["controller"]["alert"];
    EXPECT_EQ(alert["title"], "Error");
    EXPECT_EQ(alert["actions"][1]["style"], "destructive");

    // Find nodes by type anywhere in the tree.
    std::vector<nlohmann::json> found;
    // A std::function rather than auto, as the lambda calls itself. Table rows hang under
    // sections, not children, so both branches are needed to reach the cells.
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& n) {
        found.push_back(n);
        if (n.contains("children"))
            for (auto& c : n["children"]) walk(c);
        if (n.contains("sections"))
            for (auto& s : n["sections"])
                for (auto& r : s["rows"]) walk(r);
    };
    walk(j);
    // Gives the first match in walk order, parents before children. With no match it gives a null
    // value, on which a key lookup yields null, so the expectation fails instead of throwing.
    auto byType = [&](const std::string& type) {
        for (auto& n : found)
            if (n["type"] == type) return n;
        return nlohmann::json();
    };
    EXPECT_EQ(byType("NavigationBar")["title"], "Briefing");
    EXPECT_EQ(byType("NavigationBar")["right"][0]["title"], "Close");
    EXPECT_EQ(byType("Switch")["on"], true);
    EXPECT_EQ(byType("TextField")["text"], "\u2022\u2022\u2022\u2022\u2022\u2022");
    auto tableNode = byType("TableView");
    ASSERT_EQ(tableNode["sections"].size(), 2u);
    EXPECT_EQ(tableNode["sections"][0]["header"], "Flights");
    EXPECT_EQ(tableNode["sections"][0]["rows"].size(), 2u);
    EXPECT_EQ(tableNode["sections"][0]["rows"][0]["accessory"], "checkmark");
    EXPECT_NE(first.find("\"Row 1.0\""), std::string::npos);
    // Searches the whole output, so the password may not turn up under some other key either.
    EXPECT_EQ(first.find("secret"), std::string::npos) << "secure text never leaves as text";
}

} // namespace
