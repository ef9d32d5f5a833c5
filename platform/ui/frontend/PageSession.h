#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/Result.h"
#include "ui/TreeSerializer.h"

namespace ui {

class Menu;
class View;
class Window;

namespace frontend {

class PageUploads;

// One attached page, on the main thread: the views it knows by id, what it
// last saw of the key window, and the events it sends back.
//
// The first message is the whole tree; later ones carry only the nodes that
// changed, were added or went away. The window's change notices say what to
// send: a view whose own look changed is serialised again on its own; a
// change of the tree's shape (views added or removed, rows, bars) has the
// whole window compared node by node against what the page last saw. Each
// node is flat: its nested views (children, table rows, header and title
// views) are given as their ids. Tables send only the window of rows the
// page asks for ("rows").
//
// Context menus are built when the page asks (a right click or long press):
// the session answers a "menu" message with its entries and keeps the menu
// until the page picks from it or closes it.
//
// Nothing from the page is trusted: a message that is not well-formed, names
// an unknown or stale view, or asks for what the view cannot do is refused
// with a warning and changes nothing. An event in a table's row or a
// collection's item also says where the row was and what it showed, and
// reaches the row now at that place while it is still that row (viewInRow).
class PageSession {
public:
    static constexpr const char* kErrorDomain = "ui.frontend";
    enum Code { Malformed = 1, UnknownView = 2, Refused = 3 };
    // Messages longer than this are refused unread.
    static constexpr size_t kMaxMessageBytes = 256 * 1024;
    // The longest link a page may hand the app ("openURL").
    static constexpr size_t kMaxURLBytes = 8 * 1024;

    using Sender = std::function<void(std::string message)>;
    // The window the page draws: its own scene's, or (when none is given) the key window.
    using WindowSource = std::function<std::shared_ptr<Window>()>;
    // Called (at once, from inside the change) when the window tells of a
    // change, so that the owner flushes on a later turn.
    using FlushRequest = std::function<void()>;
    explicit PageSession(Sender send, WindowSource window = {}, FlushRequest wantsFlush = {});
    ~PageSession();
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    // Sends the whole tree of the key window (on connect, or when asked again).
    void sendFullTree();
    // Sends what the change notices since the last message name; nothing
    // when there were none. With `compareAll`, the whole window is compared
    // (changes made without a notice). A `periodic` look (the timer's) is
    // put off while the page moves windows of rows, for at most
    // kMaxComparesDeferred ticks in a row: a change without a notice shows
    // within two seconds of steady scrolling, and each look over a grid's
    // window of tiles costs its main thread as much as a few screens of
    // scrolling do.
    static constexpr int kMaxComparesDeferred = 7;
    void flush(bool compareAll = false, bool periodic = false);

    // Handles a message from the page. A refused one answers the reason.
    base::Result<void> handleMessage(std::string_view text);

    // Has the page open a web address in a new tab of the person's browser
    // ("openTab"), as a device hands a link to its browser: http and https
    // addresses of at most kMaxURLBytes only, never one that could run in
    // the page. False when the address is not one of those.
    static bool canOpenInNewTab(const std::string& url);
    bool openInNewTab(const std::string& url);

    // The person closed a notice the page showed ("notificationDismissed").
    void setNotificationDismissHandler(std::function<void(const std::string& identifier)> handler) {
        m_notificationDismissed = std::move(handler);
    }
    // Where the files the page sends over HTTP are ("fileUploaded"); none: such events are refused.
    void setUploads(std::shared_ptr<PageUploads> uploads) { m_uploads = std::move(uploads); }

    // The id the page knows `view` by (tests and benchmarks).
    std::uint64_t viewId(View& view);
    // How many update messages were sent (tests).
    int updatesSent() const { return m_updates; }

private:
    struct Known {
        std::weak_ptr<View> view;
        std::uint64_t id;
    };
    std::shared_ptr<Window> window() const;
    // The topmost shown window of the page's own scene above the page's
    // window (an alert's): drawn over the page's window, its views take
    // their events. None when there is none, or the page has no scene.
    std::shared_ptr<Window> overlayWindow() const;
    void observe(const std::shared_ptr<Window>& window);
    void send(bool full);
    // Sends the nodes of the views whose own look changed; false when the
    // change reaches further and the whole window must be compared.
    bool sendChangedViews();
    // Moves the window of rows or items of a long table or collection as the
    // page asks: what the move changes is that view's alone, and the rows it
    // keeps in place are not sent again.
    void moveWindow(View& view, const std::function<void()>& move);
    void sendFrames();
    // Whether the page has the node of `view`, known to it as `id`, as the
    // view would write it now (see TreeSerializer::subtreeNodes).
    bool pageHasNodeOf(View& view, std::uint64_t id) const;
    std::shared_ptr<View> viewForId(std::uint64_t id) const;
    // The view an event from inside a table's row or a collection's item
    // means, found by where the page drew it ("row": the table, the row's
    // place, the path down to the view and what the person saw there): the
    // view at that place in the row shown there now. A redraw that rebuilt
    // the row leaves the tap its target; a row that is not the one the
    // person saw (its kind, identifier or title differ) or a table that is
    // gone refuses it.
    base::Result<std::shared_ptr<View>> viewInRow(const nlohmann::ordered_json& row, Window& window);
    // A handler for each type of message the page sends, and the table
    // that finds them (PageSession.cpp).
    struct Handlers;

    Sender m_send;
    WindowSource m_window;
    FlushRequest m_wantsFlush;
    std::function<void(const std::string&)> m_notificationDismissed;
    std::shared_ptr<PageUploads> m_uploads;
    // The window whose change notices come here.
    std::weak_ptr<Window> m_observed;
    // The overlay drawn in the last tree sent.
    std::weak_ptr<Window> m_overlay;
    std::uint64_t m_observer = 0;
    std::vector<std::weak_ptr<View>> m_changed;
    // The same views, to note each once however often it changes in a turn.
    std::unordered_set<const View*> m_changedSet;
    bool m_shapeChanged = true;
    // Notices that the session's own serialising causes (rows built) are not news.
    bool m_serializing = false;
    std::unordered_map<const View*, Known> m_ids;
    // Views in the tree the page last saw.
    std::unordered_map<std::uint64_t, std::weak_ptr<View>> m_shown;
    // The web frames among them, whose queued messages each flush sends: a
    // few at most, where the shown views of a long grid are thousands.
    std::unordered_map<std::uint64_t, std::weak_ptr<View>> m_frames;
    // Node texts the page last saw, by id, each with its view's
    // changeCount() (and uncountedState) as it was written: a view of a
    // moved window that told of no change since need not be written again.
    struct Seen {
        std::string text;
        std::uint64_t changeCount = 0;
        std::uint32_t uncounted = 0; // TreeSerializer::uncountedState
    };
    std::unordered_map<std::uint64_t, Seen> m_seen;
    // The node that holds each node the page last saw (0 for the root).
    std::unordered_map<std::uint64_t, std::uint64_t> m_parents;
    // The nodes each node holds, for those that hold any, as the page last
    // saw them (a node that moved since may still stand in its old holder's
    // list: m_parents says where it is).
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> m_children;
    // The nodes of the last look, kept for their storage: a whole window's,
    // and those of changed views and of moved windows of rows.
    TreeSerializer::FlatTree m_treeNodes, m_changedNodes, m_movedNodes;
    // Storage kept from move to move: the views the moved windows show, and
    // the ids sent and kept of them.
    std::vector<std::pair<std::uint64_t, std::weak_ptr<View>>> m_movedShown;
    std::vector<std::uint64_t> m_sentScratch;
    // The views a look over the whole window walked, and their ids.
    std::vector<std::pair<std::uint64_t, std::weak_ptr<View>>> m_lookShown;
    std::vector<std::uint64_t> m_walkedIds, m_lastWalkedIds;
    // Each node of the last look over the whole window with its holder, in
    // the look's order, and whether the page's maps (m_parents, m_children,
    // m_shown, m_seen's nodes) still stand as that look left them.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_lookShape, m_lastShape;
    bool m_lastShapeHolds = false;
    // Views that the last look over the whole window found, with all below
    // them, as the page has them, by id and sorted, each with its
    // TreeSerializer::subtreeDigest then: the next look passes over those
    // whose digest still stands (a grid's tiles, most of its views).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_steady, m_steadyScratch;
    // What stands below those passed over, each with its holder, from what
    // the page holds; and the nodes that hold a node the look wrote.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_steadyBelow;
    std::unordered_set<std::uint64_t> m_holdersWritten;
    // The views the next look may pass over that this one walked, and those below them.
    std::unordered_set<std::uint64_t> m_passedOver;
    // The nodes looked at, each with the node that held it, while those gone from moved windows are found.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_walkScratch;
    // The views a message has written already.
    std::unordered_set<const View*> m_doneScratch;
    // The subviews of a window of rows before and after it moves.
    std::vector<const View*> m_cellsBefore, m_cellsAfter;
    // Long tables and collections whose window of rows moved since the last
    // message: each is sent again as a whole, less the rows that stayed.
    std::vector<std::weak_ptr<View>> m_windowsMoved;
    std::unordered_set<const View*> m_windowsMovedSet;
    // While a window moves, every notice is that view's.
    View* m_movingWindowOf = nullptr;
    // Rows and items that stayed in place through those moves.
    std::unordered_set<const View*> m_steadyCells;
    // Views changed while the session serialised, with the views that hold them.
    std::unordered_set<const View*> m_touched;
    // Page messages since the last flush, and whether they all moved windows of rows.
    int m_messagesSinceFlush = 0;
    bool m_onlyWindowMessages = true;
    // Whether the page moved a window of rows since the timer's last tick,
    // and how many of its looks over the whole window were put off since the last one made.
    bool m_windowMovedSinceTick = false;
    int m_comparesDeferred = 0;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_root = 0;
    int m_updates = 0;
    bool m_sentOnce = false;
    // The context menu the page shows, if any; a pick names its token, so a
    // pick from a menu that has since closed or been replaced is refused.
    std::shared_ptr<Menu> m_menu;
    long long m_menuToken = 0;
    long long m_menuTokens = 0;
};

} // namespace frontend
} // namespace ui
