/*
 * Offers media controls on D-Bus and turns the calls that arrive there into commands for the
 * owner. `connect` opens a connection, starts a thread with its own GLib context and loop, and
 * returns once that thread has registered the objects. Method calls are handled on that thread but
 * only queue a command for the main queue, while property reads are answered there from a locked
 * copy of the `Info` last given to `setInfo`. The destructor ends the loop and joins the thread
 * before it closes the connection, since the thread works on a raw pointer to the shared state.
 */
#include "media/NowPlaying.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/DispatchQueue.h"

namespace media {

namespace {

constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
// GDBus checks incoming calls against this description, so a method or property missing here never
// reaches the handlers below. A property added here also needs a branch in `nowPlayingProperty`,
// and one with write access would need a setter in the table.
constexpr const char* kMprisIntrospection =
    "<node>"
    "<interface name='org.mpris.MediaPlayer2'>"
    "<method name='Raise'/><method name='Quit'/>"
    "<property name='CanQuit' type='b' access='read'/><property name='CanRaise' type='b' access='read'/>"
    "<property name='HasTrackList' type='b' access='read'/><property name='Identity' type='s' access='read'/>"
    "<property name='SupportedUriSchemes' type='as' access='read'/>"
    "<property name='SupportedMimeTypes' type='as' access='read'/>"
    "</interface>"
    "<interface name='org.mpris.MediaPlayer2.Player'>"
    "<method name='Next'/><method name='Previous'/><method name='Pause'/><method name='PlayPause'/>"
    "<method name='Stop'/><method name='Play'/>"
    "<property name='PlaybackStatus' type='s' access='read'/><property name='Rate' type='d' access='read'/>"
    "<property name='Metadata' type='a{sv}' access='read'/><property name='Position' type='x' access='read'/>"
    "<property name='CanGoNext' type='b' access='read'/><property name='CanGoPrevious' type='b' access='read'/>"
    "<property name='CanPlay' type='b' access='read'/><property name='CanPause' type='b' access='read'/>"
    "<property name='CanSeek' type='b' access='read'/><property name='CanControl' type='b' access='read'/>"
    "</interface></node>";

} // namespace

// Shared by the owner and the bus thread; the commands are only ever run
// on the main queue, and only while the owner lives.
struct NowPlaying::State {
    // Guards `info` only, which the main thread writes and the bus thread reads. The other fields
    // are set up before the thread starts or are used by the thread itself until it is joined.
    mutable std::mutex mutex;
    Info info;
    Commands commands;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::vector<guint> registrations;
    guint ownerId = 0;
    std::thread thread;
    // Weak, because a shared pointer to itself would keep the state alive for good. It lets
    // `post`, called through a raw pointer, hand the main queue something that expires with the
    // owner.
    std::weak_ptr<State> self;

    // Takes a pointer to the member rather than the function itself, so `commands` is read on the
    // main queue and not on the bus thread. A command still queued when the owner goes finds the
    // weak pointer expired and does nothing.
    void post(std::function<void()> Commands::*which) {
        base::DispatchQueue::main().async([weak = self, which] {
            // The locked pointer and the copy of the command last until the call returns, so a
            // command may destroy the `NowPlaying` it came from. An empty command is skipped.
            auto state = weak.lock();
            if (!state) return;
            const auto command = state->commands.*which;
            if (command) command();
        });
    }
};

namespace {

void nowPlayingMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    // Runs on the bus thread. One handler serves both interfaces, which works because their method
    // names don't overlap.
    auto* state = static_cast<NowPlaying::State*>(data);
    const std::string name = method;
    if (name == "Play") state->post(&NowPlaying::Commands::play);
    else if (name == "Pause" || name == "Stop") state->post(&NowPlaying::Commands::pause);
    else if (name == "PlayPause") state->post(&NowPlaying::Commands::togglePlayPause);
    else if (name == "Next") state->post(&NowPlaying::Commands::next);
    else if (name == "Previous") state->post(&NowPlaying::Commands::previous);
    // Each call is answered at once, before its command has run; the caller would otherwise wait
    // until its timeout. `Raise` and `Quit` match no branch and get the same empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* nowPlayingProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                             GError**, gpointer data) {
    auto* state = static_cast<NowPlaying::State*>(data);
    NowPlaying::Info info;
    {
        // Copied under the lock so that the variants are built without holding up `setInfo` on the
        // main thread.
        std::lock_guard lock(state->mutex);
        info = state->info;
    }
    const std::string name = property;
    if (name == "Identity") return g_variant_new_string("Corvane");
    if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
    // Must stay ahead of the prefix test below, which would answer TRUE for `CanQuit`, `CanRaise`
    // and `CanSeek`.
    if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList" || name == "CanSeek")
        return g_variant_new_boolean(FALSE);
    // A prefix test: `rfind` from position 0 can match only at the start. It covers `CanGoNext`,
    // `CanGoPrevious`, `CanPlay`, `CanPause` and `CanControl`, whether or not the matching command
    // is set.
    if (name.rfind("Can", 0) == 0) return g_variant_new_boolean(TRUE);
    if (name == "PlaybackStatus") return g_variant_new_string(info.playing ? "Playing" : "Paused");
    if (name == "Rate") return g_variant_new_double(info.rate);
    // MPRIS counts in microseconds: 12.5 seconds becomes 12500000. An unknown position is given as
    // 0.
    if (name == "Position") return g_variant_new_int64(static_cast<gint64>(info.elapsed.value_or(0) * 1e6));
    if (name == "Metadata") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                              g_variant_new_object_path("/org/mpris/MediaPlayer2/Track/current"));
        // Texts from the book are passed as values, never as markup or paths.
        auto text = [&](const char* key, const std::optional<std::string>& value) {
            // A D-Bus string must be valid UTF-8, so a text that isn't is left out, just like one
            // that is absent.
            if (value && g_utf8_validate(value->c_str(), -1, nullptr))
                g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value->c_str()));
        };
        text("xesam:title", info.title);
        text("xesam:album", info.album);
        if (info.artist && g_utf8_validate(info.artist->c_str(), -1, nullptr)) {
            // The artist is a list of strings in this format, so the single name goes into an
            // array of one.
            const gchar* artists[] = {info.artist->c_str(), nullptr};
            g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
        }
        if (info.duration)
            g_variant_builder_add(&builder, "{sv}", "mpris:length",
                                  g_variant_new_int64(static_cast<gint64>(*info.duration * 1e6)));
        return g_variant_builder_end(&builder);
    }
    return nullptr;
}

// The empty third entry is the property setter, not needed while the properties are all read-only.
const GDBusInterfaceVTable kNowPlayingVTable = {nowPlayingMethod, nowPlayingProperty, nullptr, {}};

} // namespace

std::unique_ptr<NowPlaying> NowPlaying::connect(std::optional<std::string> busAddress, const std::string& instanceName,
                                                Commands commands) {
    GError* error = nullptr;
    GDBusConnection* connection = nullptr;
    if (busAddress) {
        connection = g_dbus_connection_new_for_address_sync(
            busAddress->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    } else {
        // Only the address of the session bus is asked for, and a private connection is opened to
        // it. GLib's own session connection is shared within the process, and the destructor could
        // not close that without affecting other users.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address) {
            connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
    }
    // At most one step has set `error`, since a failed address lookup skips the connection. The
    // details are dropped; the caller just gets null.
    if (error) g_error_free(error);
    if (!connection) return nullptr;

    auto state = std::make_shared<State>();
    state->self = state;
    state->commands = std::move(commands);
    state->connection = connection;
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    state->node = g_dbus_node_info_new_for_xml(kMprisIntrospection, nullptr);
    const std::string busName = "org.mpris.MediaPlayer2." + instanceName;

    // The objects are registered from the bus thread, whose context the
    // calls then arrive on.
    std::mutex readyMutex;
    std::condition_variable readyCondition;
    bool ready = false;
    State* raw = state.get();
    state->thread = std::thread([raw, &readyMutex, &readyCondition, &ready, busName] {
        // GDBus delivers callbacks to the context that is the thread's default at the time of
        // registration, so this has to come before the objects and the name are registered.
        g_main_context_push_thread_default(raw->context);
        if (raw->node) {
            for (GDBusInterfaceInfo** iface = raw->node->interfaces; iface && *iface; ++iface) {
                const guint id = g_dbus_connection_register_object(raw->connection, kMprisPath, *iface,
                                                                   &kNowPlayingVTable, raw, nullptr, nullptr);
                if (id) raw->registrations.push_back(id);
            }
        }
        // The name is requested after the objects are in place, so a client that sees it appear
        // finds them there. The request completes asynchronously: `connect` may return before the
        // name is held.
        raw->ownerId = g_bus_own_name_on_connection(raw->connection, busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                    nullptr, nullptr, nullptr, nullptr);
        {
            std::lock_guard lock(readyMutex);
            ready = true;
        }
        readyCondition.notify_one();
        g_main_loop_run(raw->loop);
        // Taken off the bus on the thread that put them there.
        for (guint id : raw->registrations) g_dbus_connection_unregister_object(raw->connection, id);
        raw->registrations.clear();
        if (raw->ownerId) g_bus_unown_name(raw->ownerId);
        // Pushes out messages still waiting to be sent, before the destructor closes the
        // connection.
        g_dbus_connection_flush_sync(raw->connection, nullptr, nullptr);
        // Runs the callbacks that are already due while their context still exists; FALSE makes it
        // return instead of waiting for more.
        while (g_main_context_iteration(raw->context, FALSE)) {
        }
        g_main_context_pop_thread_default(raw->context);
    });
    std::unique_lock lock(readyMutex);
    // The predicate covers a thread that was ready before the wait began, whose notification
    // nobody would have heard.
    readyCondition.wait(lock, [&] { return ready; });
    return std::unique_ptr<NowPlaying>(new NowPlaying(std::move(state), busName));
}

NowPlaying::~NowPlaying() {
    // The order matters: the loop is ended, the thread joined, and only then are the connection,
    // node, loop and context released, as the thread uses them to the last. The join blocks the
    // main thread but can't deadlock on a command, because the bus thread queues those without
    // waiting for them.
    g_main_loop_quit(m_state->loop);
    if (m_state->thread.joinable()) m_state->thread.join();
    g_dbus_connection_close_sync(m_state->connection, nullptr, nullptr);
    g_object_unref(m_state->connection);
    if (m_state->node) g_dbus_node_info_unref(m_state->node);
    g_main_loop_unref(m_state->loop);
    g_main_context_unref(m_state->context);
}

void NowPlaying::setInfo(const Info& info) {
    // Replaces the whole `Info`, so a field left empty clears its old value. The next property
    // read from the bus sees the change.
    std::lock_guard lock(m_state->mutex);
    m_state->info = info;
}

NowPlaying::Info NowPlaying::info() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->info;
}

} // namespace media
