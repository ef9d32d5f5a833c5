// fuzz-deps: platform_ui
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "ui/Application.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/Switch.h"
#include "ui/TableView.h"
#include "ui/TableViewDataSource.h"
#include "ui/TextField.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/PageSession.h"

// What a page sends is outside input: any message, well-formed or not, is
// handled or refused without harm, and the page can be sent what changed
// afterwards. The screen holds a label, a switch, a text field and a table
// of sixteen rows, so that ids 1... name real views; a small table keeps
// the whole-window comparison after each message quick (a table of 1,400
// rows ran four inputs a second), and windows asked past its end still meet
// the clamping of the rows the page may ask for.
namespace {

class ManyRows : public ui::TableViewDataSource {
public:
    int numberOfSectionsInTableView(ui::TableView&) override { return 3; }
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override { return section == 1 ? 0 : 8; }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override {
        auto cell = t.dequeueReusableCell("row", ip);
        cell->textLabel().setText(std::to_string(ip.row));
        return cell;
    }
};

struct Screen {
    Screen() {
        ui::setWarningSink([](const std::string&) {});
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        auto screen = std::make_shared<ui::ViewController>();
        screen->view()->addSubview(std::make_shared<ui::Label>("label"));
        screen->view()->addSubview(std::make_shared<ui::Switch>());
        screen->view()->addSubview(std::make_shared<ui::TextField>());
        table->setDataSource(rows);
        screen->view()->addSubview(table);
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        page.sendFullTree();
    }
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::TableView> table = std::make_shared<ui::TableView>();
    std::shared_ptr<ManyRows> rows = std::make_shared<ManyRows>();
    size_t sent = 0;
    ui::frontend::PageSession page{[this](std::string m) { sent += m.size(); }};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Screen screen;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)screen.page.handleMessage(text);
    ui::runMainLoopUntilIdle();
    screen.page.flush(true);
    int count = screen.table->shownRowCount();
    if (count < 1 || count > ui::TableView::kMaxVisibleRows) std::abort();
    if (screen.table->visibleCells().size() > size_t(count)) std::abort();
    return 0;
}
