/*
 * Drives a UI front end the way a browser page would, first through a session object in memory and
 * then through a real server on loopback. In the in-memory tests a small screen is shown, its
 * first tree is sent, and a test then changes views and flushes, or hands in page events as JSON,
 * looking at the messages collected in one vector. The server tests add a temporary asset folder
 * and a running server. Their blocking client runs on a second thread while the main run loop
 * turns on the test's own thread, and atomics carry the outcome back. The last tests put the
 * server under connection and descriptor limits, with a forked child holding idle sockets.
 */
#include "UiTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <map>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/RunLoop.h"
#include "ui/AlertController.h"
#include "ui/DocumentPublisher.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/PDFDocumentView.h"
#include "ui/WebFrameView.h"
#include "ui/Switch.h"
#include "ui/TableView.h"
#include "ui/TableViewDataSource.h"
#include "ui/TextField.h"
#include "ui/TextView.h"
#include "ui/TextViewDelegate.h"
#include "ui/TreeSerializer.h"
#include "ui/frontend/DocumentRegistry.h"
#include "ui/frontend/FrontEnd.h"
#include "ui/frontend/PageSession.h"

using namespace ui;
using json = nlohmann::json;

namespace {

// A screen with a title label, a switch and a text field, and a page that
// records what it is sent.
class PageSessionTest : public uitest::UiTest {
protected:
    // Builds the screen before it is shown and sends the full tree last, so each test begins with
    // one message in `sent` that already describes the finished window. Tests count messages from
    // that point: a flush without changes must leave the size at 1.
    void SetUp() override {
        UiTest::SetUp();
        screen = std::make_shared<ViewController>();
        screen->setTitle("Settings");
        title->setText("Before");
        screen->view()->addSubview(title);
        screen->view()->addSubview(toggle);
        field->setPlaceholder("User");
        screen->view()->addSubview(field);
        nav = std::make_shared<NavigationController>(screen);
        show(nav);
        page.sendFullTree();
        ASSERT_EQ(sent.size(), 1u);
    }
    // Parses the newest message. It needs at least one message in `sent`, which SetUp provides,
    // and throws when the text is not JSON.
    json last() const { return json::parse(sent.back()); }
    // Builds the JSON text of an event aimed at `view`. `extra` is taken by value and carries the
    // fields particular to the event; type and vid are written last, so they win over fields of
    // the same name.
    std::string event(const std::string& type, View& view, json extra = json::object()) {
        extra["type"] = type;
        extra["vid"] = page.viewId(view);
        return extra.dump();
    }

    // Declared ahead of `page`, whose callback appends here. Members are destroyed in reverse
    // order, so the vector outlives the session that writes to it.
    std::vector<std::string> sent;
    frontend::PageSession page{[this](std::string m) { sent.push_back(std::move(m)); }};
    std::shared_ptr<ViewController> screen;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<Label> title = std::make_shared<Label>();
    std::shared_ptr<Switch> toggle = std::make_shared<Switch>();
    std::shared_ptr<TextField> field = std::make_shared<TextField>();
};

TEST_F(PageSessionTest, FirstTheWholeTreeOfFlatNodesThenOnlyWhatChanged) {
    json tree = last();
    EXPECT_EQ(tree["type"], "tree");
    // The tree arrives as a flat list, so it is indexed by vid to look nodes up.
    std::map<std::uint64_t, json> nodes;
    for (auto& n : tree["nodes"]) nodes[n["vid"].get<std::uint64_t>()] = n;
    // Asserted rather than expected, because operator[] on the map below would quietly insert a
    // null node for a missing root.
    ASSERT_TRUE(nodes.count(tree["root"].get<std::uint64_t>()));
    EXPECT_EQ(nodes[tree["root"].get<std::uint64_t>()]["type"], "Window");
    // Nested views are given by id, never inline.
    for (auto& [id, n] : nodes)
        for (auto& child : n.value("children", json::array())) EXPECT_TRUE(child.is_number_unsigned()) << n.dump();
    EXPECT_EQ(nodes[page.viewId(*title)]["text"], "Before");

    page.flush();
    EXPECT_EQ(sent.size(), 1u) << "nothing changed, nothing is sent";

    title->setText("After");
    page.flush();
    json update = last();
    EXPECT_EQ(update["type"], "update");
    // Only the label's text changed, so its parent must not be sent along with it.
    ASSERT_EQ(update["nodes"].size(), 1u);
    EXPECT_EQ(update["nodes"][0]["vid"], page.viewId(*title));
    EXPECT_EQ(update["nodes"][0]["text"], "After");
    EXPECT_TRUE(update["removed"].empty());

    // A view that goes away is named once; its id stays known to no one.
    std::uint64_t gone = page.viewId(*title);
    // The id was read before the removal, so the update is compared with the id the page already
    // holds for this view.
    title->removeFromSuperview();
    page.flush();
    update = last();
    EXPECT_EQ(update["removed"], json::array({gone}));
    ASSERT_EQ(update["nodes"].size(), 1u) << "only the parent's child list changed";
    // The two updates are the text change and the removal. Neither the full tree nor the flush
    // that found nothing to send is counted.
    EXPECT_EQ(page.updatesSent(), 2);
}

// The page reads each message as the JSON text of its nodes; whatever
// puts a message together, it is the text a JSON writer gives that message
// (keys in their order, no spaces, texts escaped, broken UTF-8 replaced),
// whose nodes are the views as they are now.
TEST_F(PageSessionTest, EveryMessageIsTheCanonicalTextOfItsNodes) {
    using ordered = nlohmann::ordered_json;
    // Parses and writes the text again: ordered_json keeps the keys in the order they were read,
    // -1 leaves out line breaks and spaces, false keeps characters beyond ASCII as UTF-8, and
    // replace turns broken bytes into U+FFFD instead of throwing. A message that is already in
    // this form comes back byte for byte.
    auto canonical = [](const std::string& text) {
        return ordered::parse(text).dump(-1, ' ', false, ordered::error_handler_t::replace);
    };
    struct Case {
        const char* what;
        std::string text;
        const char* read; // what the page reads, where it differs from `text`
    };
    // The NUL is added as a one-character std::string because a literal converted from const char*
    // would end at it. In the broken case, C3 must be followed by a continuation byte but meets
    // 28, which is an opening bracket: C3 becomes one U+FFFD and the bracket stays. The final E2
    // 9C lacks its third byte and becomes a single U+FFFD.
    const std::vector<Case> cases{
        {"plain", "Operations Manual", nullptr},
        {"quotes and backslashes", "say \"hi\" \\ there", nullptr},
        {"control characters", std::string("tab\tline\nbell\x07nul") + std::string(1, '\0') + "end", nullptr},
        {"characters beyond ASCII", "Pr\xC3\xA9vol \xE2\x9C\x88 \xF0\x9F\x93\x84", nullptr},
        {"broken UTF-8", "bad \xC3\x28 cut \xE2\x9C", "bad \xEF\xBF\xBD( cut \xEF\xBF\xBD"},
        {"empty", "", nullptr},
    };
    // Values whose text form is easy to get wrong: very small and very large ones that call for an
    // exponent, a fraction with no exact decimal form, a negative, and plain zeros.
    const std::vector<Rect> frames{Rect(0.5, 1e-7, 123456789.25, 3), Rect(-0.1, 0, 1.0 / 3, 1e21), Rect(0, 0, 0, 0)};
    auto label = std::make_shared<Label>();
    screen->view()->addSubview(label); // a change of shape: the whole window is compared
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        label->setText(c.text);
        label->setFrame(frames[i % frames.size()]);
        field->setPlaceholder(c.text);
        // Text, frame and placeholder all change before the flush, yet they must reach the page in
        // one message.
        const size_t before = sent.size();
        // With six cases and three frames, each frame is written under both flush arguments: the
        // first frame goes with case 0 as true and with case 3 as false, the second with case 1 as
        // false and with case 4 as true.
        page.flush(i % 2 == 0); // by the notices, and by a look over the whole window
        ASSERT_EQ(sent.size(), before + 1) << c.what;
        const std::string& message = sent.back();
        EXPECT_EQ(canonical(message), message) << c.what;
        ordered update = ordered::parse(message);
        // The order of the keys can be checked only because the message was parsed as
        // ordered_json; the plain json type sorts keys and would give nodes, removed, root, type.
        std::vector<std::string> keys;
        for (auto& [key, value] : update.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"type", "root", "nodes", "removed"})) << c.what;
        std::map<std::uint64_t, ordered> nodes;
        for (auto& n : update["nodes"]) nodes[n["vid"].get<std::uint64_t>()] = n;
        // The label's text differs in each case, so it has to be in each update. The assertion
        // also keeps the lookup below from adding an empty node.
        ASSERT_TRUE(nodes.count(page.viewId(*label))) << c.what;
        const ordered& node = nodes[page.viewId(*label)];
        EXPECT_EQ(node["text"], c.read ? c.read : c.text) << c.what;
        const Rect f = frames[i % frames.size()];
        // The numbers are compared after parsing, so each coordinate must survive the way to text
        // and back without losing a bit.
        EXPECT_EQ(node["frame"], ordered::array({f.x(), f.y(), f.width(), f.height()})) << c.what;
        if (nodes.count(page.viewId(*field))) {
            EXPECT_EQ(nodes[page.viewId(*field)]["placeholder"], c.read ? c.read : c.text) << c.what;
        }
    }
    // The first tree, and one sent again when asked, are written alike.
    page.sendFullTree();
    // The last message is the tree just asked for, while front() further down is still the one
    // SetUp sent.
    EXPECT_EQ(canonical(sent.back()), sent.back());
    EXPECT_EQ(ordered::parse(sent.back()).begin().key(), "type");
    // A full tree replaces what the page had, so it has no list of removed views, not even an
    // empty one.
    EXPECT_FALSE(ordered::parse(sent.back()).contains("removed"));
    EXPECT_EQ(canonical(sent.front()), sent.front());
}

// The page's nodes are written straight from the views, each on its own with
// the views it holds given by id; they are the nodes of the whole window as
// one JSON value, taken apart, with every view node in place of its id.
TEST_F(PageSessionTest, EachNodeIsItsPartOfTheWholeWindowsValue) {
    using ordered = nlohmann::ordered_json;
    // Gives the table three rows in a section with a header title. The row texts hold quotation
    // marks, as in Row "0", so the nodes built from cells have something to escape.
    struct Rows : TableViewDataSource {
        int tableViewNumberOfRowsInSection(TableView&, int) override { return 3; }
        std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath ip) override {
            auto cell = t.dequeueReusableCell("row", ip);
            cell->textLabel().setText("Row \"" + std::to_string(ip.row) + "\"");
            return cell;
        }
        std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, int) override { return "Manuals"; }
    };
    auto rows = std::make_shared<Rows>();
    auto table = std::make_shared<TableView>();
    table->setDataSource(rows);
    auto header = std::make_shared<Label>();
    header->setText("Header \xC3\xA9");
    // Neither this header nor the title view below is added with addSubview. They reach the tree
    // through the table and the navigation item, which is the kind of nesting that must also be
    // flattened to ids.
    table->setTableHeaderView(header);
    table->setFrame(Rect(0, 100, 320.5, 400));
    table->setEditing(true);
    screen->view()->addSubview(table);
    auto titleView = std::make_shared<Label>();
    titleView->setText("Title");
    screen->navigationItem().setTitleView(titleView);
    // Lets pending main loop work finish first, so that the message and the value built from the
    // window afterwards describe the same state.
    runMainLoopUntilIdle();
    page.sendFullTree();

    // The window as one value, taken apart into its nodes as the page gets them.
    std::function<std::uint64_t(View&)> idOf = [this](View& v) { return page.viewId(v); };
    // The serializer asks the session for its ids, so nodes from both sources carry the same vid
    // and can be matched.
    ordered whole = TreeSerializer::windowJson(*window, &idOf);
    std::map<std::uint64_t, std::string> expected;
    std::map<std::uint64_t, std::uint64_t> parents;
    // Works from the inside out: members are taken apart first, then the node is dumped and
    // replaced by its id, so the text of a parent holds numbers where its views were. For example
    // {"vid":5,"children":[{"vid":6}]} stores {"vid":6} under 6, then {"vid":5,"children":[6]}
    // under 5. An object without a numeric vid is not a node; it stays inline and passes the
    // enclosing node's id down.
    std::function<void(ordered&, std::uint64_t)> takeApart = [&](ordered& value, std::uint64_t parent) {
        if (value.is_object()) {
            auto vid = value.find("vid");
            const bool isNode = vid != value.end() && vid->is_number_unsigned();
            // Copied out before the members are visited, since the value itself is overwritten
            // with the id at the end.
            const std::uint64_t id = isNode ? vid->get<std::uint64_t>() : parent;
            for (auto& [key, member] : value.items()) takeApart(member, id);
            if (isNode) {
                expected[id] = value.dump(-1, ' ', false, ordered::error_handler_t::replace);
                parents[id] = parent;
                value = id;
            }
        } else if (value.is_array()) {
            for (auto& element : value) takeApart(element, parent);
        }
    };
    // The window has no enclosing node, so its parent is recorded as 0.
    takeApart(whole, 0);

    ordered tree = ordered::parse(sent.back());
    ASSERT_EQ(tree["type"], "tree");
    EXPECT_EQ(tree["root"], page.viewId(*window));
    std::map<std::uint64_t, std::string> got;
    const std::string& text = sent.back();
    for (auto& n : tree["nodes"]) got[n["vid"].get<std::uint64_t>()] = n.dump(-1, ' ', false, ordered::error_handler_t::replace);
    // Comparing whole maps catches a node that is missing, one too many, or written differently.
    EXPECT_EQ(got, expected);
    // Byte for byte: every node's text stands as it is in the message.
    for (auto& [id, node] : expected) EXPECT_NE(text.find(node), std::string::npos) << node;
    EXPECT_EQ(got.size(), expected.size());
    // Checked first because `parents` would answer 0 for an id it does not hold.
    ASSERT_TRUE(got.count(page.viewId(*header)) && got.count(page.viewId(*titleView)));
    EXPECT_EQ(parents[page.viewId(*header)], page.viewId(*table));
    // One node for each of the three rows. Counting nodes works because a cell's text does not
    // appear again inside its ancestors, which name it by id only.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](auto& n) { return n.second.find("\"edit\":{\"style\"") != std::string::npos; }),
              3)
        << "the rows in edit mode say so";
}

TEST_F(PageSessionTest, EventsReachTheViewsTheyName) {
    ASSERT_TRUE(page.handleMessage(event("value", *toggle, {{"value", true}})));
    EXPECT_TRUE(toggle->isOn());
    // A text event carries the whole content of the field, not a difference, and also starts
    // editing. The shorter "cr" that follows must therefore replace "crew" rather than be added to
    // it.
    ASSERT_TRUE(page.handleMessage(event("text", *field, {{"text", "crew"}})));
    EXPECT_EQ(field->text(), "crew");
    EXPECT_TRUE(field->isEditing());
    ASSERT_TRUE(page.handleMessage(event("text", *field, {{"text", "cr"}})));
    EXPECT_EQ(field->text(), "cr");
    // The escape key ends editing; the text entered so far was checked just before.
    ASSERT_TRUE(page.handleMessage(event("key", *field, {{"key", "escape"}})));
    EXPECT_FALSE(field->isEditing());

    std::vector<std::string> ran;
    auto alert = AlertController::make("Sign Out", "Really?", AlertControllerStyle::Alert);
    alert->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel, [&](AlertAction&) { ran.push_back("Cancel"); }));
    alert->addAction(AlertAction::make("OK", AlertActionStyle::Default, [&](AlertAction&) { ran.push_back("OK"); }));
    screen->presentViewController(alert, false);
    // The presentation is allowed to settle and is flushed to the page before an event names the
    // alert's view.
    runMainLoopUntilIdle();
    page.flush();
    // The index counts actions in the order they were added: 0 is Cancel, 1 is OK.
    ASSERT_TRUE(page.handleMessage(event("alertAction", *alert->view(), {{"index", 1}})));
    // The result of the action is looked at only after the main loop has turned. By then just the
    // chosen handler has run and the alert is gone from its presenter.
    runMainLoopUntilIdle();
    EXPECT_EQ(ran, std::vector<std::string>{"OK"});
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

// What the crew type in a text view reaches it as typing its delegate sees,
// and its editing state and text go back to the page to be drawn again.
TEST_F(PageSessionTest, ATextViewTakesThePagesTextAsTyping) {
    // Counts what the text view reports and can veto a change: with `refuse` set, the question
    // before a change is answered with false.
    struct Counting : TextViewDelegate {
        int changes = 0, asks = 0;
        TextRange asked;
        bool refuse = false;
        bool textViewShouldChangeTextInRange(TextView&, TextRange range, const std::string&) override {
            ++asks;
            asked = range;
            return !refuse;
        }
        void textViewDidChange(TextView&) override { ++changes; }
    };
    auto delegate = std::make_shared<Counting>();
    auto note = std::make_shared<TextView>(Rect(0, 0, 200, 100));
    note->setText("Kept");
    note->setDelegate(delegate);
    screen->view()->addSubview(note);
    // Puts the text view into the page's tree first, so the updates in the loop come from typing
    // and not from the view being new.
    page.flush();

    struct Case {
        const char* typed;
        const char* held;
    };
    // Appended, cut back, changed inside, and a cut within a character.
    for (const Case c : {Case{"Kept note", "Kept note"}, Case{"Kept", "Kept"}, Case{"Keep \u00e9t\u00e9", "Keep \u00e9t\u00e9"},
                         Case{"Keep \u00e8", "Keep \u00e8"}, Case{"", ""}}) {
        // Each case starts from the text the one before it left, so the order of the list matters.
        // Going from "Keep été" to "Keep è" is the delicate step: é is C3 A9 and è is C3 A8 in
        // UTF-8, so the common bytes end in the middle of a character, and a range cut there would
        // break the text.
        ASSERT_TRUE(page.handleMessage(event("text", *note, {{"text", c.typed}}))) << c.typed;
        EXPECT_EQ(note->text(), c.held);
        EXPECT_TRUE(note->isFirstResponder());
        // What the page draws next is the view's text, a cut as well as typing.
        page.flush();
        const json update = last();
        // Stays null unless the update holds a node with the view's id, which is what the
        // assertion after the loop detects.
        json drawn;
        for (auto& n : update["nodes"])
            if (n["vid"] == page.viewId(*note)) drawn = n;
        ASSERT_TRUE(drawn.is_object()) << c.typed << " is drawn again: " << update.dump();
        EXPECT_EQ(drawn["text"], c.held);
        EXPECT_EQ(drawn["editing"], true);
    }
    EXPECT_GT(delegate->changes, 0);

    // A long note: each message the page sends is one change, however long
    // the text and wherever the change lies, not one for each character.
    std::string longNote(160 * 1024, 'a');
    // A newline at indexes 80, 161, 242 and so on makes lines of 80 characters, so the long text
    // is also one of many lines.
    for (std::size_t i = 80; i < longNote.size(); i += 81) longNote[i] = '\n';
    note->setText(longNote);
    struct Edit {
        std::string typed;
        const char* what;
    };
    // Replaces the single byte at index 1000, which is an "a", with a two-byte character. The text
    // becomes one byte longer, and everything after the change is shifted.
    const std::string middle = longNote.substr(0, 1000) + "\u00e9" + longNote.substr(1001);
    // Each edit is applied to the result of the one before. The second differs from the first only
    // at index 1000, with a long equal part on both sides; the third drops the 64 KiB tail; the
    // fourth empties the view; the last fills it from nothing.
    const Edit edits[] = {{longNote + std::string(64 * 1024, 'b'), "a long paste at the end"},
                          {middle + std::string(64 * 1024, 'b'), "a character changed in the middle"},
                          {middle, "the paste cut again"},
                          {"", "all of it cut"},
                          {longNote, "pasted whole"}};
    for (const Edit& e : edits) {
        // Reset for each edit, so that the count of exactly one belongs to this message alone.
        delegate->changes = 0;
        ASSERT_TRUE(page.handleMessage(event("text", *note, {{"text", e.typed}}))) << e.what;
        EXPECT_EQ(note->text().size(), e.typed.size()) << e.what;
        // Compared as a bool, since an equality check on the strings would print hundreds of
        // kilobytes when it fails.
        EXPECT_TRUE(note->text() == e.typed) << e.what;
        EXPECT_EQ(delegate->changes, 1) << e.what;
    }

    // A delegate that refuses keeps the text; a view that is not editable takes none.
    note->setText("Kept");
    // The page has sent a well-formed event to an editable view, yet the veto of the delegate
    // makes handleMessage report failure and leaves the text alone.
    delegate->refuse = true;
    EXPECT_FALSE(page.handleMessage(event("text", *note, {{"text", "Kep"}})));
    EXPECT_EQ(note->text(), "Kept");
    // Editing is ended first, so what is tested next is a view that is not editable and not being
    // edited.
    note->resignFirstResponder();
    note->setEditable(false);
    // The result is kept because the error code matters too: Refused means the event was
    // understood but this view does not take it.
    auto refused = page.handleMessage(event("text", *note, {{"text", "x"}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), frontend::PageSession::Refused);
    EXPECT_EQ(note->text(), "Kept");
}

TEST_F(PageSessionTest, TheSizeAndColourSchemeOfThePageBecomeTheWindowsTraits) {
    // A width of 500 counts as compact and 1200, further down, as regular. The size given also
    // becomes the window's frame.
    ASSERT_TRUE(page.handleMessage(R"({"type":"environment","width":500,"height":800,"dark":true})"));
    EXPECT_EQ(window->traitCollection().horizontalSizeClass, SizeClass::Compact);
    EXPECT_EQ(window->traitCollection().userInterfaceStyle, UserInterfaceStyle::Dark);
    EXPECT_EQ(window->frame().width(), 500);
    ASSERT_TRUE(page.handleMessage(R"({"type":"environment","width":1200,"height":800,"dark":false})"));
    EXPECT_EQ(window->traitCollection().horizontalSizeClass, SizeClass::Regular);
    EXPECT_EQ(window->traitCollection().userInterfaceStyle, UserInterfaceStyle::Light);

    // The app's own style wins over the page's until the app lets go of it.
    window->setOverrideUserInterfaceStyle(UserInterfaceStyle::Dark);
    EXPECT_EQ(window->traitCollection().userInterfaceStyle, UserInterfaceStyle::Dark);
    // The page keeps reporting while the app's style is in force. This report says light and the
    // window has to stay dark.
    ASSERT_TRUE(page.handleMessage(R"({"type":"environment","width":1200,"height":800,"dark":false})"));
    EXPECT_EQ(window->traitCollection().userInterfaceStyle, UserInterfaceStyle::Dark);
    // Two more reports arrive under the override, dark and then light, each with a different
    // height from the one before. When the override is lifted the window takes the last reported
    // style, which is light.
    ASSERT_TRUE(page.handleMessage(R"({"type":"environment","width":1200,"height":700,"dark":true})"));
    ASSERT_TRUE(page.handleMessage(R"({"type":"environment","width":1200,"height":800,"dark":false})"));
    window->setOverrideUserInterfaceStyle(UserInterfaceStyle::Unspecified);
    EXPECT_EQ(window->traitCollection().userInterfaceStyle, UserInterfaceStyle::Light);
}

TEST_F(PageSessionTest, FramesAndPdfViewsTakeOnlyTheirOwnWellFormedReports) {
    auto frame = std::make_shared<WebFrameView>();
    auto pdf = std::make_shared<PDFDocumentView>();
    screen->view()->addSubview(frame);
    screen->view()->addSubview(pdf);
    std::vector<std::string> fromFrame;
    frame->setFrameMessageHandler([&](const std::string& m) { fromFrame.push_back(m); });
    frame->setSource("/frame/abc/index.html");
    // Posted before the page knows the frame exists, so the message has to wait in the view until
    // a flush can send it.
    frame->postToFrame(R"({"kind":"eval"})");
    page.flush();
    // The tree that holds the frame comes first, then what waits for it.
    ASSERT_GE(sent.size(), 3u);
    // The message before the last one is the one that brings the frame's source. In the other
    // order the page would receive data for a vid it had not been told of.
    EXPECT_NE(sent[sent.size() - 2].find("/frame/abc/index.html"), std::string::npos);
    auto frames = last();
    EXPECT_EQ(frames["type"], "frames");
    EXPECT_EQ(frames["messages"][0]["vid"], page.viewId(*frame));
    EXPECT_EQ(frames["messages"][0]["data"], R"({"kind":"eval"})");
    // Once sent, the queue is empty, so the next flush does not deliver the message again.
    EXPECT_FALSE(frame->hasOutgoing());

    EXPECT_TRUE(page.handleMessage(event("frameMessage", *frame, {{"data", "hi"}})));
    EXPECT_EQ(fromFrame, std::vector<std::string>{"hi"});
    // Where a page of another site went by itself reaches the web layer as the page told it.
    std::vector<std::string> navigated;
    frame->setFrameNavigationHandler(
        [&](const WebFrameView::FrameNavigation& n) { navigated.push_back(n.origin + " " + n.url + " " + n.title); });
    EXPECT_TRUE(page.handleMessage(
        event("frameNavigated", *frame,
              {{"origin", "http://a.localhost:9"}, {"url", "http://a.localhost:9/next"}, {"title", "Next"}})));
    EXPECT_EQ(navigated, std::vector<std::string>{"http://a.localhost:9 http://a.localhost:9/next Next"});
    // Three pages give the valid indexes 0 to 2, which the page events below rely on.
    EXPECT_TRUE(page.handleMessage(event("pdf", *pdf, {{"event", "loaded"}, {"pageCount", 3}})));
    // Accepting a report and acting on it are two things here: an index beyond the end still
    // returns success but leaves the view where it was, whereas a wrongly typed index is refused
    // in the list below.
    EXPECT_TRUE(page.handleMessage(event("pdf", *pdf, {{"event", "page"}, {"page", 2}})));
    EXPECT_EQ(pdf->pageIndex(), 2);
    EXPECT_TRUE(page.handleMessage(event("pdf", *pdf, {{"event", "page"}, {"page", 7}}))); // beyond the end: ignored
    EXPECT_EQ(pdf->pageIndex(), 2);
    std::vector<int> chosen;
    PDFDocumentView::Delegate chooser;
    // A chosen page is only passed to the delegate. Index 1 arrives there, index 3 is past the
    // last page and does not, and the view's own page index remains 2.
    chooser.pageChosen = [&](int index) { chosen.push_back(index); };
    pdf->setDelegate(chooser);
    EXPECT_TRUE(page.handleMessage(event("pdf", *pdf, {{"event", "chosen"}, {"page", 1}})));
    EXPECT_TRUE(page.handleMessage(event("pdf", *pdf, {{"event", "chosen"}, {"page", 3}}))); // beyond the end: ignored
    EXPECT_EQ(chosen, std::vector<int>{1});
    EXPECT_EQ(pdf->pageIndex(), 2) << "choosing a picture moves nothing by itself";
    // The error text comes from the page and is cut to 2000 characters, so the 5000 sent here do
    // not end up in the view.
    EXPECT_TRUE(page.handleMessage(event("pdf", *pdf, {{"event", "error"}, {"message", std::string(5000, 'x')}})));
    ASSERT_TRUE(pdf->error());
    EXPECT_EQ(pdf->error()->size(), 2000u);
    // The reader's zoom: kept within the view's limits, and the fit asked for.
    std::vector<std::string> zooms;
    PDFDocumentView::Delegate zoomer;
    zoomer.zoomed = [&](double zoom) { zooms.push_back(std::to_string(zoom)); };
    zoomer.fitWanted = [&] { zooms.push_back("fit"); };
    // Takes the place of the delegate set above, so the handler for chosen pages is no longer
    // attached from here on.
    pdf->setDelegate(zoomer);
    EXPECT_TRUE(page.handleMessage(event("pdf", *pdf, {{"event", "zoom"}, {"zoom", 1.5}})));
    EXPECT_TRUE(page.handleMessage(event("pdf", *pdf, {{"event", "zoom"}, {"zoom", 2}})));
    EXPECT_TRUE(page.handleMessage(event("pdf", *pdf, {{"event", "fit"}})));
    // The expected strings are made with std::to_string like the recorded ones, giving 1.500000
    // and 2.000000. The second zoom was sent as an integer and is accepted just as the fraction
    // was.
    EXPECT_EQ(zooms, (std::vector<std::string>{std::to_string(1.5), std::to_string(2.0), "fit"}));
    pdf->setDelegate({});
    // A zoom that is too large is accepted and held at the limit of 8, unlike zero and negative
    // values, which are refused below.
    EXPECT_TRUE(page.handleMessage(event("pdf", *pdf, {{"event", "zoom"}, {"zoom", 100}})));
    EXPECT_EQ(pdf->zoom(), 8) << "without a delegate the view keeps it, within its limits";

    // Events with a missing field, a field of the wrong type, an impossible value, a view of the
    // other kind or an unknown name. The frame message of 200 KiB is over a limit of its own kind:
    // the text view test gets messages with 224 KiB of text accepted.
    const std::vector<std::string> refused{
        event("pdf", *pdf, {{"event", "zoom"}}),
        event("pdf", *pdf, {{"event", "zoom"}, {"zoom", "2"}}),
        event("pdf", *pdf, {{"event", "zoom"}, {"zoom", 0}}),
        event("pdf", *pdf, {{"event", "zoom"}, {"zoom", -3}}),
        event("frameMessage", *pdf, {{"data", "hi"}}),
        event("frameMessage", *frame, {{"data", 5}}),
        event("frameMessage", *frame, {{"data", std::string(200 * 1024, 'x')}}),
        event("frameNavigated", *pdf, {{"origin", "http://a.localhost:9"}, {"url", "http://a.localhost:9/"}}),
        event("frameNavigated", *frame, {{"origin", "http://a.localhost:9"}}),
        event("frameNavigated", *frame, {{"origin", 9}, {"url", "http://a.localhost:9/"}}),
        event("frameNavigated", *frame,
              {{"origin", "http://a.localhost:9"}, {"url", "http://a.localhost:9/" + std::string(9000, 'x')}}),
        event("pdf", *frame, {{"event", "page"}, {"page", 1}}),
        event("pdf", *pdf, {{"event", "loaded"}, {"pageCount", -1}}),
        event("pdf", *pdf, {{"event", "page"}, {"page", "1"}}),
        event("pdf", *pdf, {{"event", "explode"}}),
        event("pdf", *pdf, {{"event", "chosen"}}),
        event("pdf", *pdf),
    };
    for (auto& message : refused) EXPECT_FALSE(page.handleMessage(message)) << message.substr(0, 120);
    // None of the refused messages left a trace: handlers were not called again, and page index
    // and count are as the accepted reports set them.
    EXPECT_EQ(fromFrame.size(), 1u);
    EXPECT_EQ(navigated.size(), 1u);
    EXPECT_EQ(pdf->pageIndex(), 2);
    EXPECT_EQ(pdf->pageCount(), 3);
}

TEST_F(PageSessionTest, RefusesWhatThePageCannotMean) {
    // This id was valid until the flush that reported the removal. It is kept to show that an
    // event naming it afterwards is answered like one for an id that was never given out.
    std::uint64_t staleId = page.viewId(*title);
    title->removeFromSuperview();
    page.flush();
    // A hundred nested arrays are correct JSON, so it is their depth that gets the hello message
    // below refused.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    struct Case {
        std::string message;
        int code;
    };
    // The codes tell three situations apart. Malformed is for what cannot be read or has a field
    // of the wrong kind, such as "yes" for a switch. UnknownView is for a well-formed id that
    // names no view. Refused is for a view that exists but does not take the event, such as text
    // sent to a switch.
    const std::vector<Case> cases{
        {"not json", frontend::PageSession::Malformed},
        {"[1,2]", frontend::PageSession::Malformed},
        {R"({"vid":1})", frontend::PageSession::Malformed},
        {R"({"type":"tap"})", frontend::PageSession::Malformed},
        {R"({"type":"tap","vid":-3})", frontend::PageSession::Malformed},
        {R"({"type":"tap","vid":999999})", frontend::PageSession::UnknownView},
        {R"({"type":"tap","vid":)" + std::to_string(staleId) + "}", frontend::PageSession::UnknownView},
        {R"({"type":"explode","vid":)" + std::to_string(page.viewId(*toggle)) + "}", frontend::PageSession::Malformed},
        {event("value", *toggle, {{"value", "yes"}}), frontend::PageSession::Malformed},
        {event("value", *screen->view(), {{"value", 1}}), frontend::PageSession::Refused},
        {event("text", *toggle, {{"text", "x"}}), frontend::PageSession::Refused},
        {event("key", *field, {{"key", "F13"}}), frontend::PageSession::Malformed},
        {event("alertAction", *toggle, {{"index", 0}}), frontend::PageSession::Refused},
        {event("back", *toggle), frontend::PageSession::Refused},
        {R"({"type":"environment","width":1e300,"height":5})", frontend::PageSession::Malformed},
        {R"({"type":"hello","x":)" + deep + "}", frontend::PageSession::Malformed},
        {std::string(frontend::PageSession::kMaxMessageBytes + 1, ' '), frontend::PageSession::Malformed},
    };
    for (auto& c : cases) {
        // Cleared for each case so that exactly one warning can be charged to this message.
        warnings.clear();
        auto result = page.handleMessage(c.message);
        ASSERT_FALSE(result) << c.message.substr(0, 80);
        EXPECT_EQ(result.error().code(), c.code) << c.message.substr(0, 80);
        EXPECT_EQ(warnings.size(), 1u) << "a refused message leaves a log line: " << c.message.substr(0, 80);
    }
    // A refused event must not be half applied, so switch and field are still as SetUp left them.
    EXPECT_FALSE(toggle->isOn());
    EXPECT_TRUE(field->text().empty());
}

TEST_F(PageSessionTest, OnlyLinksOfTheAppsOwnSchemeGoToTheApp) {
    // `taken` collects links handed to the app itself, `outward` those that leave it. The test is
    // about which of the two a link lands in.
    std::vector<std::string> taken, outward;
    auto& app = Application::shared();
    // Registered with a capital letter, while the links below use all small and all capital
    // letters, so both sides of the comparison have to ignore case.
    app.setAppURLHandler({"Corvane"}, [&](const base::URL& url) {
        taken.push_back(url.absoluteString());
        return true;
    });
    app.setOpenURLHandler([&](const base::URL& url) {
        outward.push_back(url.absoluteString());
        return true;
    });
    auto open = [](const std::string& url) { return json{{"type", "openURL"}, {"url", url}}.dump(); };

    // Handed over on a later turn, as the system would, whatever the case of the scheme.
    ASSERT_TRUE(page.handleMessage(open("corvane://documentation/viewer?serverID=7&page=3")));
    ASSERT_TRUE(page.handleMessage(open("CORVANE://documentation/folderview/Cabin")));
    // handleMessage only queues the link. The app's handler runs when the main loop turns, so it
    // is never entered from inside the handling of a page's message.
    EXPECT_TRUE(taken.empty());
    runMainLoopUntilIdle();
    EXPECT_EQ(taken, (std::vector<std::string>{"corvane://documentation/viewer?serverID=7&page=3",
                                               "CORVANE://documentation/folderview/Cabin"}));

    // A page cannot send the app's browser anywhere else, nor hand it what is no link.
    const std::vector<std::pair<std::string, int>> refused{
        {open("https://example.com/"), frontend::PageSession::Refused},
        {open("file:///etc/passwd"), frontend::PageSession::Refused},
        {open("corvanex://documentation/view/1"), frontend::PageSession::Refused},
        {open("corvane://documentation/" + std::string(frontend::PageSession::kMaxURLBytes, 'a')),
         frontend::PageSession::Malformed},
        {open("corvane://doc umentation"), frontend::PageSession::Malformed},
        {open(""), frontend::PageSession::Malformed},
        {R"({"type":"openURL","url":42})", frontend::PageSession::Malformed},
    };
    for (auto& [message, code] : refused) {
        auto result = page.handleMessage(message);
        ASSERT_FALSE(result) << message.substr(0, 80);
        EXPECT_EQ(result.error().code(), code) << message.substr(0, 80);
    }
    // A link wrongly queued would show up only now, so the loop has to run before the two lists
    // are checked.
    runMainLoopUntilIdle();
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_TRUE(outward.empty());

    // The app opening a link itself: its own scheme comes back, others go out.
    bool answered = false;
    // The completion receives what the scheme's handler returned, which is true here. The mail
    // link after it goes to the other hook and has no completion.
    app.openURL(*base::URL::fromString("corvane://memos/view/2"), [&](bool opened) { answered = opened; });
    app.openURL(*base::URL::fromString("mailto:crew@example.com"));
    runMainLoopUntilIdle();
    EXPECT_TRUE(answered);
    EXPECT_EQ(taken.back(), "corvane://memos/view/2");
    EXPECT_EQ(outward, (std::vector<std::string>{"mailto:crew@example.com"}));
}

// A web address the app opens outside itself becomes a new tab of the
// page's browser; nothing that could run in the page is ever sent, and a
// hook that opens only web addresses leaves other kinds unopenable.
TEST_F(PageSessionTest, WebAddressesTheAppOpensBecomeNewTabsOfThePage) {
    // The message is sent at once, without a flush, and the return value tells whether the address
    // was accepted.
    EXPECT_TRUE(page.openInNewTab("https://crew.example/roster?day=1#top"));
    EXPECT_EQ(last(), (json{{"type", "openTab"}, {"url", "https://crew.example/roster?day=1#top"}}));
    EXPECT_TRUE(page.openInNewTab("HTTP://crew.example/"));
    EXPECT_EQ(last()["type"], "openTab");
    const auto before = sent.size();
    for (const std::string& refused :
         std::vector<std::string>{"javascript:alert(1)", "data:text/html,<script>1</script>", "file:///etc/passwd",
                                  "corvane://weblinks/viewer?url=x", "mailto:crew@example.com", "https://", "not a url",
                                  "", "https://crew.example/" + std::string(9000, 'a')})
        EXPECT_FALSE(page.openInNewTab(refused)) << refused.substr(0, 60);
    EXPECT_EQ(sent.size(), before);

    std::vector<std::string> outward;
    auto& app = Application::shared();
    // The second function answers whether an address can be opened at all; the first opens it.
    // openURL asks the second before calling the first, so the mail link completes with false and
    // never reaches `outward`.
    app.setOpenURLHandler(
        [&](const base::URL& url) {
            outward.push_back(url.absoluteString());
            return true;
        },
        [](const base::URL& url) { return frontend::PageSession::canOpenInNewTab(url.absoluteString()); });
    EXPECT_TRUE(app.canOpenURL(*base::URL::fromString("https://crew.example/")));
    EXPECT_FALSE(app.canOpenURL(*base::URL::fromString("mailto:crew@example.com")));
    std::vector<bool> answers;
    app.openURL(*base::URL::fromString("mailto:crew@example.com"), [&](bool opened) { answers.push_back(opened); });
    app.openURL(*base::URL::fromString("https://crew.example/"), [&](bool opened) { answers.push_back(opened); });
    runMainLoopUntilIdle();
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_EQ(outward, (std::vector<std::string>{"https://crew.example/"}));
    // Without a second function there is no filter, and canOpenURL says yes to the mail link it
    // turned down before.
    app.setOpenURLHandler([](const base::URL&) { return true; });
    EXPECT_TRUE(app.canOpenURL(*base::URL::fromString("mailto:crew@example.com"))) << "the one-argument hook opens all";
}

// Each page is a scene: the app learns which one handed a link over, so
// that the link acts there.
TEST_F(PageSessionTest, ALinkGoesToTheAppWithTheScenesOfItsPage) {
    // Plain pointers are enough, since they are only compared with the scenes at the end.
    std::vector<const WindowScene*> from;
    auto& app = Application::shared();
    app.setSceneAppURLHandler({"corvane"}, [&](const base::URL&, const std::shared_ptr<WindowScene>& handedBy) {
        from.push_back(handedBy.get());
        return true;
    });
    auto secondScene = app.connectScene();
    auto secondWindow = Window::create(secondScene.get());
    // The second argument tells a session which window it shows, and through that window its links
    // are tied to the second scene. What this session would send is dropped.
    frontend::PageSession second{[](std::string) {}, [secondWindow] { return secondWindow; }};
    const auto open = json{{"type", "openURL"}, {"url", "corvane://documentation/folderview/Cabin"}}.dump();
    ASSERT_TRUE(page.handleMessage(open));
    ASSERT_TRUE(second.handleMessage(open));
    // Opened by the app and not by a page, so the handler gets no scene. That is the nullptr at
    // the end of the expected list, which follows the order of the three calls.
    app.openURL(*base::URL::fromString("corvane://documentation/folderview/Cabin"));
    runMainLoopUntilIdle();
    EXPECT_EQ(from, (std::vector<const WindowScene*>{scene.get(), secondScene.get(), nullptr}));
    // Application is shared by the whole process, so the extra scene is taken out again to leave
    // its scene list as it was.
    app.disconnectScene(*secondScene);
}

// ---- the server

// A blocking client of the server's HTTP and WebSocket on loopback, as small
// as the tests need: Beast's client would cost this file four fifths of its
// compile time. Every failure (refused connection, closed socket, a read
// longer than ten seconds) throws.
class LoopbackClient {
public:
    // Opens and connects in one step, so an object that exists is connected. When connect fails
    // the descriptor is closed by hand before throwing, because the destructor does not run for an
    // object whose constructor threw.
    explicit LoopbackClient(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (m_fd < 0) throw std::runtime_error("no socket");
        // Applies to each receive. With it a server that stays silent ends the client thread with
        // an exception instead of leaving the test's join waiting forever.
        timeval timeout{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            throw std::runtime_error("no connection");
        }
    }
    ~LoopbackClient() { ::close(m_fd); }
    // The object owns its descriptor, and a copy would close the same number a second time.
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    void send(std::string_view data) {
        // send may take only part of the data, so the rest is offered again until none is left.
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise
        // SIGPIPE could end the test process.
        while (!data.empty()) {
            auto n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            data.remove_prefix(static_cast<size_t>(n));
        }
    }
    // The status line and headers of an answer, through the blank line.
    std::string readHead() {
        size_t end;
        while ((end = m_in.find("\r\n\r\n")) == std::string::npos) fill();
        // Four characters more than the position found, to include the blank line. What was
        // received beyond it stays in the buffer for the next read; it may be the start of a body
        // or of the first WebSocket frame.
        std::string head = m_in.substr(0, end + 4);
        m_in.erase(0, end + 4);
        return head;
    }
    // Returns exactly `n` bytes, receiving as often as needed. Surplus bytes are kept, and a
    // request for 0 bytes returns at once without touching the socket.
    std::string read(size_t n) {
        while (m_in.size() < n) fill();
        std::string out = m_in.substr(0, n);
        m_in.erase(0, n);
        return out;
    }

private:
    void fill() {
        char chunk[16384];
        auto n = ::recv(m_fd, chunk, sizeof chunk, 0);
        // 0 means the server closed the connection, and a negative value an error or the timeout.
        // Callers treat them alike.
        if (n <= 0) throw std::runtime_error("closed");
        m_in.append(chunk, static_cast<size_t>(n));
    }
    int m_fd;
    // Received but not yet consumed bytes. All reads go through it, since one receive can end in
    // the middle of a header or run past it.
    std::string m_in;
};

int statusOf(const std::string& head) {
    // "HTTP/1.1 200 OK"
    auto space = head.find(' ');
    // atoi stops at the space behind the digits, so "HTTP/1.1 404 Not Found" gives 404. A head
    // without a space gives -1.
    return space == std::string::npos ? -1 : std::atoi(head.c_str() + space + 1);
}

// The value of a header of `head`, its name in any case; empty when missing.
std::string headerOf(const std::string& head, std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    // Points at the end of the status line, which is skipped because it is not a header.
    size_t line = head.find("\r\n");
    while (line != std::string::npos && line + 2 < head.size()) {
        size_t start = line + 2;
        // Moved on to the end of this line before either continue below, which would otherwise
        // repeat the same line endlessly. The blank line at the end gives an empty field without a
        // colon, and then line + 2 equals the size and the loop stops.
        line = head.find("\r\n", start);
        std::string field = head.substr(start, line - start);
        auto colon = field.find(':');
        if (colon == std::string::npos) continue;
        std::string key = field.substr(0, colon);
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        if (key != name) continue;
        auto value = field.substr(colon + 1);
        // When the value holds nothing but spaces the search gives npos, and the erase then clears
        // it.
        value.erase(0, value.find_first_not_of(' '));
        return value;
    }
    return {};
}

// A page's socket: the upgrade, text messages each way and the closing
// handshake. What the client sends is masked, as a browser's is.
class PageSocket {
public:
    // Sends the upgrade request and goes by the status alone: anything other than 101 throws,
    // which is how the tests notice that a page was turned away. Frames that arrive together with
    // the answer stay in the client's buffer for read().
    PageSocket(std::uint16_t port, const std::string& host, const std::string& target, const std::string& origin)
        : m_client(port) {
        m_client.send("GET " + target + " HTTP/1.1\r\nHost: " + host +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\nOrigin: " +
                      origin + "\r\n\r\n");
        if (statusOf(m_client.readHead()) != 101) throw std::runtime_error("refused");
    }
    void write(const std::string& text) { sendFrame(0x1, text); }
    // One message, its fragments joined; pings are skipped.
    std::string read() {
        std::string message;
        for (;;) {
            // The first byte holds the final-fragment bit and the opcode, the second the mask bit
            // and a 7-bit length.
            auto header = m_client.read(2);
            const bool fin = header[0] & 0x80;
            const int opcode = header[0] & 0x0f;
            const bool masked = header[1] & 0x80;
            std::uint64_t length = header[1] & 0x7f;
            // Lengths up to 125 stand in the header itself; 126 announces two more bytes and 127
            // eight, highest byte first. The bytes 01 2C give 300. They are read as unsigned char
            // because a negative char would spoil the higher bits.
            if (length >= 126) {
                auto extended = m_client.read(length == 126 ? 2 : 8);
                length = 0;
                for (unsigned char c : extended) length = (length << 8) | c;
            }
            std::string key = masked ? m_client.read(4) : std::string();
            // Taken from the stream before the opcode is judged, so that a skipped ping still
            // leaves the reader at the start of the next frame.
            std::string payload = m_client.read(static_cast<size_t>(length));
            for (size_t i = 0; masked && i < payload.size(); ++i) payload[i] = char(payload[i] ^ key[i % 4]);
            if (opcode == 0x8) throw std::runtime_error("closed by the server");
            // Ping and pong may come between the fragments of a message, so they are passed over
            // without disturbing what has been joined so far.
            if (opcode == 0x9 || opcode == 0xa) continue;
            message += payload;
            if (fin) return message;
        }
    }
    // Sends a normal closure and waits for the server's answer to it.
    void close() {
        // The payload is the status code 1000 as two bytes, highest first: 03 E8. The length is
        // given explicitly so the bytes are taken as they are.
        sendFrame(0x8, std::string("\x03\xe8", 2));
        // Messages still on their way are read and dropped. The loop can end only by an exception,
        // whether from the server's closing frame, the end of the connection or the timeout, and
        // each of these counts as closed.
        try {
            for (;;) read();
        } catch (const std::runtime_error&) {
        }
    }

private:
    void sendFrame(int opcode, const std::string& payload) {
        // The top bit marks the frame as final: messages are sent whole, never in fragments.
        std::string frame(1, char(0x80 | opcode));
        // Picks the shortest of the three length forms; 0x80 in the length byte says a mask
        // follows. A payload of 300 bytes gives FE 01 2C, one of 65535 still fits two bytes, and
        // 65536 needs the eight-byte form.
        if (payload.size() < 126) {
            frame += char(0x80 | payload.size());
        } else if (payload.size() <= 0xffff) {
            frame += char(0x80 | 126);
            frame += char(payload.size() >> 8);
            frame += char(payload.size() & 0xff);
        } else {
            frame += char(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8) frame += char((std::uint64_t(payload.size()) >> shift) & 0xff);
        }
        // The protocol requires a mask from clients but the tests do not depend on its value, so a
        // constant keeps the bytes the same from run to run. Applying the same XOR twice restores
        // the text, as read() does.
        const char key[4] = {0x1d, 0x2c, 0x3b, 0x4a};
        frame.append(key, 4);
        for (size_t i = 0; i < payload.size(); ++i) frame += char(payload[i] ^ key[i % 4]);
        m_client.send(frame);
    }
    LoopbackClient m_client;
};

// Adds a running server and its asset folder to the screen of the base fixture. The blocking
// helpers put the client on a thread of its own and turn the main loop meanwhile, so a request the
// server passes to the main thread can be answered.
class FrontEndServerTest : public PageSessionTest {
protected:
    void SetUp() override {
        PageSessionTest::SetUp();
        // The process id keeps test processes running at the same time out of each other's folder.
        assets = std::filesystem::temp_directory_path() / ("frontend-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(assets / "app");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk before the server starts.
        std::ofstream(assets / "index.html") << "<!doctype html><p>page</p>";
        std::ofstream(assets / "app" / "app.js") << "// app";
        // Port 0 lets the system choose a free port, which tests then ask the server for. The
        // token is fixed so that they can write it into addresses.
        auto started = frontend::FrontEnd::start({0, assets.string(), "0123456789abcdef0123456789abcdef"});
        ASSERT_TRUE(started) << started.error().localizedDescription();
        server = std::move(*started);
    }
    // The server is stopped first, while its files and the window it shows still exist.
    void TearDown() override {
        server.reset();
        std::filesystem::remove_all(assets);
        PageSessionTest::TearDown();
    }
    std::string own() const { return "127.0.0.1:" + std::to_string(server->port()); }

    // Runs a request on another thread while the main loop turns; answers the status.
    int get(const std::string& target, const std::string& host, const std::string& origin = {},
            std::uint16_t port = 0) {
        // 0 stands for the server's page port; tests of the frame origin pass the other one.
        if (!port) port = server->port();
        // 0 means not finished yet, which the main loop waits on. A status or -1 ends the wait.
        std::atomic<int> status = 0;
        std::thread client([&] {
            // An exception leaving a thread's function would end the process, so failures become a
            // status of -1.
            try {
                LoopbackClient http(port);
                // `host` goes into the request as it is, so a test can smuggle in a second Host
                // line by putting a line break into it.
                http.send("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" +
                          (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n");
                status = statusOf(http.readHead());
            } catch (...) {
                status = -1;
            }
        });
        base::RunLoop::main().runUntil([&] { return status != 0; }, base::Duration(10));
        // The thread works on references to locals of this function, so it has to be finished
        // before returning.
        client.join();
        return status;
    }

    // A GET with a Range header: the status, the Content-Range and the body.
    struct Answer {
        int status = 0;
        std::string contentRange, acceptRanges, body;
    };
    Answer getRange(const std::string& target, const std::string& range) {
        Answer answer;
        std::atomic<bool> done = false;
        std::thread client([&] {
            try {
                LoopbackClient http(server->port());
                http.send("GET " + target + " HTTP/1.1\r\nHost: " + own() + "\r\n" +
                          (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n");
                auto head = http.readHead();
                answer.status = statusOf(head);
                answer.contentRange = headerOf(head, "Content-Range");
                answer.acceptRanges = headerOf(head, "Accept-Ranges");
                // Reads as many bytes as Content-Length announces, since the connection may stay
                // open after the answer. A missing header gives "", which atoll turns into 0 and
                // thus an empty body.
                answer.body = http.read(static_cast<size_t>(std::atoll(headerOf(head, "Content-Length").c_str())));
            } catch (...) {
                answer.status = -1;
            }
            // Set last, after success and failure alike. The main thread reads the answer only
            // once it has seen this and joined.
            done = true;
        });
        base::RunLoop::main().runUntil([&] { return done.load(); }, base::Duration(10));
        client.join();
        return answer;
    }

    std::filesystem::path assets;
    std::unique_ptr<frontend::FrontEnd> server;
};

TEST_F(FrontEndServerTest, DocumentsAreReadByPartsWhenAsked) {
    using Scope = frontend::DocumentRegistry::Scope;
    const std::string token = "0123456789abcdef0123456789abcdef";
    server->documents()->publish(Scope::Page, "/doc/d1/a.pdf", {"0123456789", "application/pdf"});
    const std::string target = "/doc/d1/a.pdf?token=" + token;
    struct Case {
        std::string range;
        int status;
        std::string contentRange, body;
    };
    // Ranges count from 0 and include their end, so 2-4 of the ten digits is "234". A suffix of 3
    // starts at 10 - 3 = 7, an end of 99 is cut to 9, and a suffix longer than the document gives
    // all of it, still as 206. Index 10 is one past the end, hence 416 with the size alone. A
    // start above the end, or a number too large for 64 bits, counts as no range at all.
    const std::vector<Case> cases{
        {"", 200, "", "0123456789"},
        {"bytes=2-4", 206, "bytes 2-4/10", "234"},
        {"bytes=7-", 206, "bytes 7-9/10", "789"},
        {"bytes=-3", 206, "bytes 7-9/10", "789"},
        {"bytes=8-99", 206, "bytes 8-9/10", "89"},
        {"bytes=-99", 206, "bytes 0-9/10", "0123456789"},
        {"bytes=10-", 416, "bytes */10", ""},
        {"bytes=-0", 416, "bytes */10", ""},
        // What the server does not take is answered whole.
        {"bytes=0-1,4-5", 200, "", "0123456789"},
        {"lines=1-2", 200, "", "0123456789"},
        {"bytes=5-2", 200, "", "0123456789"},
        {"bytes=x-2", 200, "", "0123456789"},
        {"bytes=99999999999999999999-", 200, "", "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto answer = getRange(target, c.range);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.contentRange, c.contentRange);
        EXPECT_EQ(answer.body, c.body);
        // Successful answers, whole or partial, advertise that ranges are understood; the header
        // is not looked at for 416.
        if (c.status != 416) {
            EXPECT_EQ(answer.acceptRanges, "bytes");
        }
    }
    EXPECT_EQ(getRange("/doc/d1/a.pdf", "bytes=0-1").status, 403) << "parts need the token as the whole does";
}

TEST_F(FrontEndServerTest, ThePageNeedsTheTokenAndItsOwnHostAndOrigin) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    const std::string host = own();
    struct Case {
        std::string target, host, origin;
        int status;
    };
    // The script is served without a token, while the page itself is not, even with a token that
    // lacks just one character. The wrong hosts keep the correct port, so it is the name that is
    // refused. Paths that climb out of a folder are answered like files that do not exist.
    const std::vector<Case> cases{
        {"/?token=" + token, host, "", 200},
        {"/?token=" + token, "localhost:" + std::to_string(server->port()), "", 200},
        {"/app/app.js", host, "http://" + host, 200},
        {"/", host, "", 403},
        {"/?token=" + token.substr(1), host, "", 403},
        {"/?token=" + token, "evil.example:" + std::to_string(server->port()), "", 403},
        {"/?token=" + token, host, "http://evil.example", 403},
        {"/app/../index.html", host, "", 404},
        {"/icons/../../index.html", host, "", 404},
        {"/etc/passwd", host, "", 404},
        // Which host a request means is unclear when it names two.
        {"/?token=" + token, host + "\r\nHost: " + host, "", 400},
        {"/?token=" + token, host + "\r\nHost: evil.example", "", 400},
        {"/?token=" + token, "evil.example\r\nHost: " + host, "", 400},
    };
    for (auto& c : cases) EXPECT_EQ(get(c.target, c.host, c.origin), c.status) << c.target << " " << c.host << " " << c.origin;
    // The address the server hands out is the one the first case used, token included.
    EXPECT_EQ(server->url(), "http://" + host + "/?token=" + token);
}

TEST_F(FrontEndServerTest, FramesAndDocumentsAreServedOnlyFromTheirOwnOrigin) {
    using Scope = frontend::DocumentRegistry::Scope;
    const std::string token = "0123456789abcdef0123456789abcdef";
    auto& documents = *server->documents();
    documents.publish(Scope::Frame, "/frame/f1/index.html", {"<p>frame</p>"});
    documents.publish(Scope::Page, "/doc/d1/a.pdf", {"%PDF-1.4", "application/pdf"});
    // The published folder gets a neighbour outside it. Because outside.txt really exists, the 404
    // for a climbing path shows that the path was turned down and not that the file was absent.
    std::filesystem::create_directories(assets / "files" / "inner");
    std::ofstream(assets / "files" / "inner" / "page.html") << "<p>file</p>";
    std::ofstream(assets / "files" / "outside.txt") << "outside";
    documents.publishFolder(Scope::Frame, "/frame/f2/",
                            std::filesystem::canonical(assets / "files" / "inner").string());
    // Here `page` is the host and port of the page origin and hides the fixture's session of the
    // same name.
    const std::string page = own();
    const std::string frames = "127.0.0.1:" + std::to_string(server->framePort());
    const std::uint16_t framePort = server->framePort();
    struct Case {
        std::string target, host;
        std::uint16_t port;
        int status;
    };
    // The port column says where the connection goes and the host column what the request claims,
    // so the two can disagree. A port of 0 means the page port. Near misses of a view's host are
    // included: a shorter name, one with a label in front, one with a longer domain behind and one
    // with a neighbouring port.
    const std::vector<Case> cases{
        {"/frame/f1/index.html", frames, framePort, 200},
        {"/frame/f1/index.html", "localhost:" + std::to_string(framePort), framePort, 200},
        {"/frame/f2/page.html", frames, framePort, 200},
        {"/frame/f2/../outside.txt", frames, framePort, 404},
        {"/frame/f2/%2e%2e/outside.txt", frames, framePort, 404},
        {"/frame/f1/other.html", frames, framePort, 404},
        // A web view's own origin serves its documents and no other view's.
        {"/frame/f1/index.html", "f1.localhost:" + std::to_string(framePort), framePort, 200},
        {"/frame/f2/page.html", "f2.localhost:" + std::to_string(framePort), framePort, 200},
        {"/frame/f2/page.html", "f1.localhost:" + std::to_string(framePort), framePort, 403},
        {"/frame/f1/index.html", "f.localhost:" + std::to_string(framePort), framePort, 403},
        {"/frame/f1/index.html", "x.f1.localhost:" + std::to_string(framePort), framePort, 403},
        {"/frame/f1/index.html", "f1.localhost:" + std::to_string(framePort + 1), framePort, 403},
        {"/frame/f1/index.html", "f1.localhost.example.org:" + std::to_string(framePort), framePort, 403},
        // Each origin serves its own kind only, under its own name.
        {"/frame/f1/index.html", page, framePort, 403},
        {"/frame/f1/index.html", page, 0, 404},
        {"/?token=" + token, frames, framePort, 404},
        {"/doc/d1/a.pdf?token=" + token, frames, framePort, 404},
        {"/doc/d1/a.pdf?token=" + token, page, 0, 200},
        {"/doc/d1/a.pdf", page, 0, 403},
        {"/frame/f1/index.html", frames + "\r\nHost: " + frames, framePort, 400},
    };
    for (auto& c : cases)
        EXPECT_EQ(get(c.target, c.host, {}, c.port ? c.port : server->port()), c.status) << c.target << " " << c.host;
    // Removes by prefix, so the document published as index.html below it is gone with the next
    // request.
    documents.removeAll(Scope::Frame, "/frame/f1/");
    EXPECT_EQ(get("/frame/f1/index.html", frames, {}, framePort), 404);
}

// What screens publish reaches the page's origin alone, under a path of its
// own; publishing again at that path replaces the body without moving it.
TEST(DocumentPublisherTest, ScreensPublishToThePagesOriginUnderPathsOfTheirOwn) {
    using Scope = frontend::DocumentRegistry::Scope;
    // One object under two types: the test publishes through the interface that screens use and
    // looks at the result through the registry.
    auto registry = std::make_shared<frontend::DocumentRegistry>();
    std::shared_ptr<DocumentPublisher> publisher = registry;
    // The empty last argument asks for a new path. Both calls give the same file name, so the
    // paths can differ only in the part between.
    auto first = publisher->publishToPage("%PDF-1", "application/pdf", "document.pdf", "");
    auto second = publisher->publishToPage("%PDF-2", "application/pdf", "document.pdf", "");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->starts_with("/doc/") && first->ends_with("/document.pdf")) << *first;
    // The subtracted text is the path with nothing in the middle, so more than 16 characters must
    // have been generated there.
    EXPECT_GT(first->size(), std::string("/doc//document.pdf").size() + 16) << "a part no other page can guess";
    EXPECT_FALSE(registry->find(Scope::Frame, *first)) << "never on the frame origin";

    // Passing an existing path keeps the address stable: a view already showing it can load the
    // new body from the same place.
    auto again = publisher->publishToPage("%PDF-1 annotated", "application/pdf", "document.pdf", *first);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    auto served = registry->find(Scope::Page, *first);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, "%PDF-1 annotated");
    EXPECT_EQ(served->mimeType, "application/pdf");

    publisher->withdrawFromPage(*first);
    EXPECT_FALSE(registry->find(Scope::Page, *first));
    EXPECT_TRUE(registry->find(Scope::Page, *second)) << "only what was withdrawn";
}

TEST_F(FrontEndServerTest, TheSocketNeedsTheTokenAndOwnOriginThenCarriesTheTree) {
    // Opens a page socket with the given origin and token, collects its messages up to the tree
    // and returns 1, or -1 when anything throws. A refused upgrade throws in the socket's
    // constructor, before `messages` is touched.
    auto open = [&](const std::string& origin, const std::string& token, std::vector<std::string>& messages) {
        std::atomic<int> state = 0; // 1 opened, -1 refused
        std::thread client([&] {
            try {
                PageSocket ws(server->port(), own(), "/ws?token=" + token, origin);
                ws.write(R"({"type":"hello"})");
                // The page first hears where its frames are and what it shows for
                // the device (badge, wake lock, notices), then gets the tree. The
                // session's own timer may send its first changes before the hello
                // is read, so messages are read until the tree.
                messages.clear();
                // The limit of ten keeps the client from reading on without end if no tree ever
                // comes; the checks on the last message then fail instead.
                while (messages.size() < 10) {
                    messages.push_back(ws.read());
                    if (json::parse(messages.back())["type"] == "tree") break;
                }
                ws.close();
                state = 1;
            } catch (...) {
                state = -1;
            }
        });
        base::RunLoop::main().runUntil([&] { return state != 0; }, base::Duration(10));
        client.join();
        return state.load();
    };
    std::vector<std::string> message;
    // Each of the two refused attempts has one thing wrong and the other right, so both checks are
    // proven separately.
    EXPECT_EQ(open("http://evil.example", server->token(), message), -1);
    EXPECT_EQ(open("http://" + own(), "wrong", message), -1);
    ASSERT_EQ(open("http://" + own(), server->token(), message), 1);
    // The three opening messages and the tree make four; further updates may lie between them.
    ASSERT_GE(message.size(), 4u);
    auto config = json::parse(message[0]);
    EXPECT_EQ(config["type"], "config");
    EXPECT_EQ(config["framePort"], server->framePort());
    auto device = json::parse(message[1]);
    EXPECT_EQ(device["type"], "device");
    EXPECT_EQ(device["badge"], 0);
    EXPECT_EQ(device["keepAwake"], false);
    EXPECT_EQ(json::parse(message[2])["type"], "notifications");
    // Covers just what lies between the third message and the last, and does nothing when there
    // are exactly four.
    for (size_t i = 3; i + 1 < message.size(); ++i) EXPECT_EQ(json::parse(message[i])["type"], "update");
    auto tree = json::parse(message.back());
    EXPECT_EQ(tree["type"], "tree");
    EXPECT_FALSE(tree["nodes"].empty());
}

TEST_F(FrontEndServerTest, EachPageIsASceneOfItsOwnThatEndsWithThePage) {
    int made = 0;
    frontend::FrontEndOptions options{0, assets.string(), "0123456789abcdef0123456789abcdef"};
    // Called by the server for each page that connects. It builds a window in the scene it is
    // given and returns it as the one that page shows; the growing number in the label tells the
    // pages' trees apart.
    options.connectScene = [&](const std::shared_ptr<WindowScene>& scene) {
        auto window = Window::create(scene.get());
        auto screen = std::make_shared<ViewController>();
        auto label = std::make_shared<Label>();
        label->setText("Scene " + std::to_string(++made));
        screen->view()->addSubview(label);
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        return window;
    };
    // The fixture's server was started without a scene hook, so it is replaced by one that has it.
    server.reset();
    auto started = frontend::FrontEnd::start(options);
    ASSERT_TRUE(started);
    server = std::move(*started);
    // The fixture may have scenes of its own, so the test checks the difference and not an
    // absolute count.
    const size_t scenesBefore = Application::shared().connectedScenes().size();

    // Two pages at once, each reading its first tree; the second page then
    // reports a narrow, dark window and closes.
    std::atomic<int> state = 0;
    std::string trees[2];
    // Keeps both sockets open until the main thread has counted pages and scenes; otherwise they
    // could already be closing by then.
    std::atomic<bool> firstMayClose = false;
    std::thread client([&] {
        try {
            auto connect = [&] {
                auto ws = std::make_unique<PageSocket>(server->port(), own(), "/ws?token=" + server->token(),
                                                       "http://" + own());
                ws->write(R"({"type":"hello"})");
                return ws;
            };
            // Passes over whatever comes before the tree and returns the tree's text.
            auto readTree = [](PageSocket& ws) {
                for (;;) {
                    auto text = ws.read();
                    if (json::parse(text)["type"] == "tree") return text;
                }
            };
            // The first tree is read before the second page connects, which fixes that the first
            // page is the one labelled Scene 1.
            auto first = connect();
            trees[0] = readTree(*first);
            auto second = connect();
            trees[1] = readTree(*second);
            // Set after both trees are stored, so the main thread can read them once it sees the
            // new state.
            state = 1;
            while (!firstMayClose) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            second->close();
            state = 2;
            first->close();
        } catch (...) {
            state = -1;
        }
    });
    base::RunLoop::main().runUntil([&] { return state != 0; }, base::Duration(10));
    EXPECT_EQ(state, 1);
    EXPECT_NE(trees[0].find("Scene 1"), std::string::npos);
    EXPECT_NE(trees[1].find("Scene 2"), std::string::npos);
    EXPECT_EQ(trees[1].find("Scene 1"), std::string::npos);
    EXPECT_EQ(Application::shared().connectedScenes().size(), scenesBefore + 2);
    EXPECT_EQ(server->connectedPages(), 2);
    firstMayClose = true;
    // The server learns of the closed sockets while the loop turns, so the counts are awaited
    // here. A failed client ends the wait early.
    base::RunLoop::main().runUntil([&] { return server->connectedPages() == 0 || state < 0; }, base::Duration(10));
    client.join();
    EXPECT_EQ(server->connectedPages(), 0);
    // A scene lives as long as its page: after both have closed, the application has as many as
    // before.
    EXPECT_EQ(Application::shared().connectedScenes().size(), scenesBefore);
}

} // namespace

namespace {

// CPU time this process has used, user and system.
double cpuSeconds() {
    // RUSAGE_SELF adds up the threads of this process and leaves out children, so the work of the
    // child that opens connections is not counted. Seconds and microseconds are summed separately
    // and then joined.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A child process that holds `count` idle connections to `port` until it
// is ended. Forked from a process with threads, it makes system calls only.
class IdleConnections {
public:
    // The child reports through a pipe once it has tried to open its connections, and the
    // constructor waits for that. ready() stays false when pipe or fork fails, when no socket
    // could be made or when ten seconds pass.
    IdleConnections(std::uint16_t port, int count) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_child = ::fork();
        // The child stays in this branch until it is killed and never returns into the test. After
        // a fork from a process with threads, locks may be held by threads that do not exist here,
        // so allocation and library code are avoided. The death signal ends the child should its
        // parent go away first.
        if (m_child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            // The child inherits the lowered limit of the test process and could not hold more
            // sockets than the server can. Raising the soft limit to the hard one needs no
            // privilege.
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            char made = 0;
            for (int i = 0; i < count; ++i) {
                // Being nonblocking, the connect call returns at once, so the child does not wait
                // for a server that has stopped accepting.
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (fd < 0) break;
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
                made = 1;
            }
            (void)!::write(ready[1], &made, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        // The parent has closed its own copy of the writing end, so if the child dies early the
        // read returns 0 instead of blocking.
        pollfd p{ready[0], POLLIN, 0};
        char made = 0;
        if (m_child > 0 && ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &made, 1) == 1) m_ready = made == 1;
        ::close(ready[0]);
    }
    ~IdleConnections() {
        // The check matters because kill with -1 addresses every process the user may signal.
        // Waiting afterwards removes the dead child from the process table; the kernel has closed
        // its sockets.
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
    }
    bool ready() const { return m_ready; }

private:
    pid_t m_child = -1;
    bool m_ready = false;
};

// Sets this process's descriptor limit while it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        // Only the soft limit is changed, and it is capped at the hard one, since setrlimit
        // rejects a soft limit above it. With the hard limit untouched, the destructor can put the
        // old value back without special rights.
        rlimit limit = m_saved;
        limit.rlim_cur = std::min(soft, m_saved.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

} // namespace

TEST_F(FrontEndServerTest, IdleConnectionsPastTheDescriptorLimitNeitherStopThePageNorSpin) {
    // Comes before the child is started and is therefore undone after the child has been killed.
    DescriptorLimit limit(1024);
    // 1100 connections against 1024 descriptors: the server runs out while some are still queued,
    // whatever else the process has open.
    IdleConnections idle(server->port(), 1100);
    ASSERT_TRUE(idle.ready());
    const std::string token = "0123456789abcdef0123456789abcdef";
    // The server works through what is queued; the page is answered promptly
    // all the same, then the server rests.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpuBefore = cpuSeconds();
    // The request has to get its answer within a second even though the idle connections are still
    // being held.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/?token=" + token, own()), 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    // The main thread sleeps and turns no loop in these two seconds, so processor time used
    // meanwhile comes from other threads of the process.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Near idle: a spinning accept burns a whole core, two seconds here.
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.5);
    // And a page's socket still gets in.
    std::atomic<int> state = 0;
    // An upgrade is tried as well, since it keeps its connection where a plain request soon gives
    // it back.
    std::thread client([&] {
        try {
            PageSocket ws(server->port(), own(), "/ws?token=" + token, "http://" + own());
            state = 1;
            ws.close();
        } catch (...) {
            state = -1;
        }
    });
    base::RunLoop::main().runUntil([&] { return state != 0; }, base::Duration(10));
    client.join();
    EXPECT_EQ(state, 1);
}

TEST_F(FrontEndServerTest, PagesAndConnectionsAreCapped) {
    frontend::FrontEndOptions options{0, assets.string(), "0123456789abcdef0123456789abcdef"};
    // Set low enough that one client thread can go past both: a second page exceeds the first
    // limit, eight idle connections the second.
    options.maxPages = 1;
    options.maxConnections = 4;
    server.reset();
    auto started = frontend::FrontEnd::start(options);
    ASSERT_TRUE(started);
    server = std::move(*started);
    const std::string target = "/ws?token=" + server->token();

    std::atomic<int> state = 0;
    std::string secondRefused;
    std::thread client([&] {
        try {
            // Remains open through everything below, so the second page meets a server that
            // already has the one it allows.
            PageSocket first(server->port(), own(), target, "http://" + own());
            try {
                // A refusal shows as an exception from the constructor and is caught here, so that
                // the client can go on to the limit on connections.
                PageSocket second(server->port(), own(), target, "http://" + own());
                secondRefused = "no";
            } catch (const std::runtime_error&) {
                secondRefused = "yes";
            }
            // Idle connections that never showed the token make room for
            // new ones; the page's own socket is not one of them.
            std::vector<std::unique_ptr<LoopbackClient>> idle;
            // Twice the number allowed, with the page's socket on top. They are kept in the vector
            // so that none is closed from this side before the request is answered.
            for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<LoopbackClient>(server->port()));
            LoopbackClient http(server->port());
            http.send("GET /app/app.js HTTP/1.1\r\nHost: " + own() + "\r\n\r\n");
            if (statusOf(http.readHead()) != 200) throw std::runtime_error("not answered");
            // Writing and closing after the crowd has come and gone uses the socket of the page,
            // which was opened first and is thus the oldest of them all.
            first.write(R"({"type":"hello"})");
            first.close();
            state = 1;
        } catch (...) {
            state = -1;
        }
    });
    // Longer than in the other tests, as the client goes through several connections in turn
    // before it reports.
    base::RunLoop::main().runUntil([&] { return state != 0; }, base::Duration(20));
    client.join();
    EXPECT_EQ(state, 1);
    EXPECT_EQ(secondRefused, "yes");
}
