#include "ui/frontend/FrontEnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/RunLoop.h"
#include "base/Timer.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/Screen.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/DocumentRegistry.h"
#include "ui/frontend/FrontEndServer.h"
#include "ui/frontend/PageDownloads.h"
#include "ui/frontend/PageSession.h"
#include "ui/frontend/PageUploads.h"

namespace ui::frontend {

namespace {

// Changes reach the pages by the windows' change notices, at the end of the
// turn that made them. A slow look over the whole window also catches what
// changed without a notice (bar and navigation items, a data source's rows
// given anew without a reload).
constexpr auto kCompareInterval = std::chrono::milliseconds(250);

base::Error serverError(int code, std::string what) { return base::Error(FrontEnd::kErrorDomain, code, std::move(what)); }

// ---- main-thread side

// The pages attached, on the main thread.
class Hub final : public server::PageHub, public std::enable_shared_from_this<Hub> {
public:
    void start() {
        std::weak_ptr<Hub> weak = weak_from_this();
        m_ticker = base::Timer::schedule(std::chrono::duration_cast<base::Duration>(kCompareInterval), true,
                                         [weak](base::Timer&) {
                                             if (auto hub = weak.lock()) hub->flushAll(true, true);
                                         });
    }
    using SceneConnector = std::function<std::shared_ptr<Window>(const std::shared_ptr<WindowScene>&)>;
    using DismissHandler = std::function<void(const std::string&)>;
    Hub(std::uint16_t framePort, SceneConnector connector, DismissHandler dismissed,
        std::shared_ptr<PageUploads> uploads, bool preloadPdfViewer)
        : m_dismissed(std::move(dismissed)), m_framePort(framePort), m_connectScene(std::move(connector)),
          m_uploads(std::move(uploads)), m_preloadPdfViewer(preloadPdfViewer) {}
    void open(std::uint64_t id, PageSession::Sender send) override {
        // Where the page finds its frames, before any tree that holds one.
        send("{\"type\":\"config\",\"framePort\":" + std::to_string(m_framePort) +
             ",\"preloadPdf\":" + (m_preloadPdfViewer ? "true" : "false") + "}");
        send(deviceMessage());
        send(notificationsMessage());
        m_senders[id] = send;
        PageSession::WindowSource source;
        if (m_connectScene) {
            auto scene = Application::shared().connectScene();
            auto window = m_connectScene(scene);
            m_scenes[id] = {scene, window};
            std::weak_ptr<Window> weak = window;
            source = [weak] { return weak.lock(); };
        }
        std::weak_ptr<Hub> hub = weak_from_this();
        m_sessions[id] = std::make_unique<PageSession>(std::move(send), std::move(source), [hub] {
            if (auto h = hub.lock()) h->scheduleFlush(false);
        });
        m_sessions[id]->setNotificationDismissHandler([hub](const std::string& identifier) {
            if (auto h = hub.lock()) h->dismissed(identifier);
        });
        m_sessions[id]->setUploads(m_uploads);
    }
    void message(std::uint64_t id, const std::string& text) override {
        auto it = m_sessions.find(id);
        if (it == m_sessions.end()) return;
        m_lastEventPage = id;
        (void)it->second->handleMessage(text);
        // What the event changed reaches every page at the end of this turn;
        // an event may change what has no notice, so all is compared.
        scheduleFlush(true);
    }
    ~Hub() {
        std::vector<std::uint64_t> ids;
        for (auto& [id, entry] : m_scenes) ids.push_back(id);
        for (auto id : ids) close(id);
    }
    void close(std::uint64_t id) override {
        m_sessions.erase(id);
        m_senders.erase(id);
        // The page's scene ends with it.
        if (auto it = m_scenes.find(id); it != m_scenes.end()) {
            auto [scene, window] = std::move(it->second);
            m_scenes.erase(it);
            window.reset();
            Application::shared().disconnectScene(*scene);
        }
    }
    int count() const { return static_cast<int>(m_sessions.size()); }
    // `periodic`: the timer's look, which a scrolling page may put off.
    void flushAll(bool compareAll, bool periodic = false) {
        periodic = periodic && !m_compareAllPosted;
        compareAll = compareAll || m_compareAllPosted;
        m_flushPosted = false;
        m_compareAllPosted = false;
        // A page's sender never calls back into the hub, so the map is stable here.
        for (auto& [id, session] : m_sessions) session->flush(compareAll, periodic);
        sendDeviceIfChanged();
    }

    // The page that draws `window`: the page whose window shares its scene
    // (the window itself, or one over it such as an alert's), which need not
    // be the page's own scene (the first page draws the app's main window).
    // Without scenes every page draws the key window, and the one the person
    // used last is meant.
    bool sendToPageOf(const Window& window, const std::string& message) {
        std::uint64_t chosen = 0;
        if (!m_scenes.empty()) {
            for (auto& [id, entry] : m_scenes) {
                const auto& drawn = entry.second;
                if (drawn &&
                    (drawn.get() == &window || (window.windowScene() && drawn->windowScene() == window.windowScene())))
                    chosen = id;
            }
        } else if (m_senders.count(m_lastEventPage)) {
            chosen = m_lastEventPage;
        } else if (!m_senders.empty()) {
            chosen = m_senders.begin()->first;
        }
        auto sender = m_senders.find(chosen);
        if (sender == m_senders.end()) return false;
        sender->second(message);
        return true;
    }

    // ---- the device's services that the pages stand in for

    // A web address the app hands to the browser goes to the page the person
    // used last (the tap that asked for it came from there), else to the
    // first page; false when no page is attached or the address is refused.
    bool openInNewTab(const std::string& url) {
        auto session = m_sessions.find(m_lastEventPage);
        if (session == m_sessions.end()) session = m_sessions.begin();
        return session != m_sessions.end() && session->second->openInNewTab(url);
    }

    void showNotification(PageNotification notification) {
        std::erase_if(m_notifications, [&](const PageNotification& n) { return n.identifier == notification.identifier; });
        m_notifications.push_back(std::move(notification));
        if (m_notifications.size() > FrontEnd::kMaxNotifications)
            m_notifications.erase(m_notifications.begin(),
                                  m_notifications.end() - long(FrontEnd::kMaxNotifications));
        broadcast(notificationsMessage());
    }
    void removeNotification(const std::string& identifier) {
        if (std::erase_if(m_notifications, [&](const PageNotification& n) { return n.identifier == identifier; }))
            broadcast(notificationsMessage());
    }
    void dismissed(const std::string& identifier) {
        // Every other page stops showing it too.
        removeNotification(identifier);
        if (m_dismissed) m_dismissed(identifier);
    }
    // Once per turn of the main loop, however many changes it made.
    void scheduleFlush(bool compareAll) {
        m_compareAllPosted = m_compareAllPosted || compareAll;
        if (m_flushPosted) return;
        m_flushPosted = true;
        std::weak_ptr<Hub> weak = weak_from_this();
        postToMainLoop([weak] {
            if (auto hub = weak.lock()) hub->flushAll(false);
        });
    }

private:
    // How much the pages darken what they draw: 0 without software dimming.
    static double dimming() {
        auto& screen = Screen::main();
        return screen.wantsSoftwareDimming() ? std::round((1.0 - screen.brightness()) * 100.0) / 100.0 : 0.0;
    }
    std::string deviceMessage() {
        auto& app = Application::shared();
        m_sentBadge = app.applicationIconBadgeNumber();
        m_sentKeepAwake = app.isIdleTimerDisabled();
        m_sentDimming = dimming();
        return nlohmann::json{{"type", "device"}, {"badge", m_sentBadge}, {"keepAwake", m_sentKeepAwake},
                              {"dimming", m_sentDimming}}
            .dump();
    }
    void sendDeviceIfChanged() {
        auto& app = Application::shared();
        if (app.applicationIconBadgeNumber() != m_sentBadge || app.isIdleTimerDisabled() != m_sentKeepAwake ||
            dimming() != m_sentDimming)
            broadcast(deviceMessage());
    }
    std::string notificationsMessage() const {
        nlohmann::json shown = nlohmann::json::array();
        for (auto& n : m_notifications)
            shown.push_back({{"id", n.identifier}, {"title", n.title}, {"body", n.body}});
        return nlohmann::json{{"type", "notifications"}, {"shown", std::move(shown)}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    void broadcast(const std::string& message) {
        for (auto& [id, send] : m_senders) send(message);
    }

    std::map<std::uint64_t, std::unique_ptr<PageSession>> m_sessions;
    std::map<std::uint64_t, PageSession::Sender> m_senders;
    std::uint64_t m_lastEventPage = 0;
    std::vector<PageNotification> m_notifications;
    long m_sentBadge = 0;
    bool m_sentKeepAwake = false;
    double m_sentDimming = 0;
    DismissHandler m_dismissed;
    std::unique_ptr<base::Timer> m_ticker;
    bool m_flushPosted = false;
    bool m_compareAllPosted = false;
    std::uint16_t m_framePort = 0;
    SceneConnector m_connectScene;
    std::shared_ptr<PageUploads> m_uploads;
    bool m_preloadPdfViewer = true;
    std::map<std::uint64_t, std::pair<std::shared_ptr<WindowScene>, std::shared_ptr<Window>>> m_scenes;
};

} // namespace

struct FrontEnd::Impl {
    std::shared_ptr<server::Config> config = std::make_shared<server::Config>();
    std::unique_ptr<server::Server> server;
    std::shared_ptr<Hub> hub;

    ~Impl() {
        // Nothing is offered to pages that are gone.
        if (hub && config->downloads) config->downloads->setAnnouncer({});
        hub.reset();
        server.reset();
    }
};

FrontEnd::FrontEnd(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
FrontEnd::~FrontEnd() { checkMainThread("FrontEnd::~FrontEnd"); }

base::Result<std::unique_ptr<FrontEnd>> FrontEnd::start(FrontEndOptions options) {
    checkMainThread("FrontEnd::start");
    auto impl = std::make_shared<Impl>();
    impl->config->token = options.token.empty() ? makeToken() : options.token;
    if (impl->config->token.empty()) return serverError(1, "no random token could be made");
    impl->config->assets = options.assetsDirectory;
    if (!server::readFile(options.assetsDirectory + "/index.html"))
        return serverError(2, "the page is not in " + options.assetsDirectory);
    impl->config->documents = options.documents ? options.documents : std::make_shared<DocumentRegistry>();
    impl->config->downloads = options.downloads ? options.downloads : std::make_shared<PageDownloads>();
    auto listening = server::Server::listen(impl->config, options.port, options.framePort);
    if (!listening) return listening.error();
    impl->server = std::move(*listening);
    impl->config->uploads = options.uploads;
    impl->hub = std::make_shared<Hub>(impl->config->framePort, std::move(options.connectScene),
                                      std::move(options.notificationDismissed), options.uploads,
                                      options.preloadPdfViewer);
    impl->hub->start();
    impl->config->downloads->setAnnouncer(
        [hub = std::weak_ptr<Hub>(impl->hub)](const Window& window, const std::string& message) {
            auto h = hub.lock();
            return h && h->sendToPageOf(window, message);
        });
    impl->server->start(impl->hub, options.maxConnections, options.maxPages);
    return std::unique_ptr<FrontEnd>(new FrontEnd(std::move(impl)));
}

std::uint16_t FrontEnd::port() const { return m_impl->config->port; }
std::uint16_t FrontEnd::framePort() const { return m_impl->config->framePort; }
std::string FrontEnd::frameOrigin() const { return "http://127.0.0.1:" + std::to_string(m_impl->config->framePort); }
std::vector<std::string> FrontEnd::pageOrigins() const {
    return {"http://" + m_impl->config->hostIP(), "http://" + m_impl->config->hostName()};
}
const std::shared_ptr<DocumentRegistry>& FrontEnd::documents() const { return m_impl->config->documents; }
const std::shared_ptr<PageDownloads>& FrontEnd::downloads() const { return m_impl->config->downloads; }
const std::string& FrontEnd::token() const { return m_impl->config->token; }
std::string FrontEnd::url() const {
    return "http://" + m_impl->config->hostIP() + "/?token=" + m_impl->config->token;
}
int FrontEnd::connectedPages() const { return m_impl->hub ? m_impl->hub->count() : 0; }
void FrontEnd::flush() {
    if (m_impl->hub) m_impl->hub->flushAll(true);
}

bool FrontEnd::openInNewTab(const std::string& url) {
    checkMainThread("FrontEnd::openInNewTab");
    return m_impl->hub && m_impl->hub->openInNewTab(url);
}

void FrontEnd::showNotification(PageNotification notification) {
    checkMainThread("FrontEnd::showNotification");
    if (m_impl->hub) m_impl->hub->showNotification(std::move(notification));
}

void FrontEnd::removeNotification(const std::string& identifier) {
    checkMainThread("FrontEnd::removeNotification");
    if (m_impl->hub) m_impl->hub->removeNotification(identifier);
}

std::string makeToken() {
    unsigned char bytes[16];
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (!f) return {};
    size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    if (n != sizeof bytes) return {};
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(hex[b >> 4]);
        token.push_back(hex[b & 15]);
    }
    return token;
}

bool constantTimeEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace ui::frontend
