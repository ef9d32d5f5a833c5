// The app's share of getting a change of the tree to an attached page: the
// time from a change to the update message being handed to the socket
// (the views the change notices name serialised again, or the key window
// compared per view against what the page saw when its shape changed; the
// message written), and the message's size. Two cases: one label's text,
// and a table of 1,000 rows being filled.
//
//   bench_frontend_update [rounds, default 200]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ui/Application.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TableViewDataSource.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/PageSession.h"

namespace {

using Clock = std::chrono::steady_clock;

class Rows : public ui::TableViewDataSource {
public:
    int count = 0;
    int numberOfSectionsInTableView(ui::TableView&) override { return 1; }
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return count; }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override {
        auto cell = t.dequeueReusableCell("row", ip);
        cell->textLabel().setText("Flight " + std::to_string(ip.row));
        return cell;
    }
};

template <class Change>
void measure(const char* name, int rounds, ui::frontend::PageSession& page, size_t& lastSize, Change change) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        change(i);
        auto start = Clock::now();
        page.flush();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s median %8.3f ms   p95 %8.3f ms   message %zu bytes\n", name, ms[ms.size() / 2],
                ms[ms.size() * 95 / 100], lastSize);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    if (rounds < 1) rounds = 1;
    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    auto screen = std::make_shared<ui::ViewController>();
    auto label = std::make_shared<ui::Label>("0");
    auto table = std::make_shared<ui::TableView>();
    auto rows = std::make_shared<Rows>();
    table->setDataSource(rows);
    screen->view()->addSubview(label);
    screen->view()->addSubview(table);
    window->setRootViewController(screen);
    window->makeKeyAndVisible();

    size_t lastSize = 0;
    ui::frontend::PageSession page([&](std::string message) { lastSize = message.size(); });
    page.sendFullTree();
    // What a page asks for a table it shows: a screenful of rows and some to spare.
    table->setShownRows(0, 60);
    page.flush();
    measure("label change", rounds, page, lastSize, [&](int i) { label->setText(std::to_string(i + 1)); });
    measure("table of 1,000 rows filled", std::max(1, rounds / 10), page, lastSize, [&](int i) {
        rows->count = i % 2 ? 0 : 1000;
        table->reloadData();
    });
    std::printf("(a window of %d rows of the table is serialised)\n", table->shownRowCount());
    std::printf("(aim: none stated)\n");
    return 0;
}
