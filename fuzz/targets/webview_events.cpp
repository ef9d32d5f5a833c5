// fuzz-deps: platform_web
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/RunLoop.h"
#include "web/WebView.h"
#include "web/internal/DevToolsConnection.h"
#include "web/internal/HeadlessWebView.h"
#include "web/internal/PageHost.h"

// What the browser sends a web view (replies to its commands and events) is
// outside input. The input is the pipe's bytes: messages ended by NUL. A
// message with a method is an event, delivered in order once the view is
// set up; any other answers the view's next command after the set-up, in
// the order the view sends them (the first answers the first go-back). The
// view then goes back, forward, loads, evaluates, finds, snapshots, prints
// and reads cookies; commands beyond the answers fail as a browser that went
// away fails them.
namespace {

using web::internal::BrowserMessage;
using web::internal::Json;

class ScriptedBrowser : public web::internal::PageHost {
public:
    const web::HeadlessBrowser::Options& options() const override { return m_options; }
    base::RunLoop& loop() override { return base::RunLoop::main(); }

    void send(const std::string&, Json, const std::string&, web::internal::DevToolsConnection::Reply reply) override {
        if (!reply) return;
        base::Result<Json> answer = Json::object();
        if (m_scripted) {
            if (m_answers.empty()) {
                answer = base::Error("fuzz", 1, "the browser went away");
            } else {
                BrowserMessage message = std::move(m_answers.front());
                m_answers.pop_front();
                if (message.error) answer = base::Error("fuzz", 2, *message.error);
                else answer = std::move(message.result);
            }
        }
        loop().post([reply = std::move(reply), answer = std::move(answer)]() mutable {
            guarded([&] { reply(std::move(answer)); });
        });
    }
    void createTarget(std::function<void(base::Result<std::pair<std::string, std::string>>)> completion) override {
        loop().post([completion = std::move(completion)] { completion(std::pair<std::string, std::string>("T1", "S1")); });
    }
    void listen(const std::string&, const std::string&, std::weak_ptr<web::internal::TargetListener> l) override {
        m_listener = std::move(l);
    }
    void closeTarget(const std::string&) override {}

    void deliver(const BrowserMessage& event) {
        auto listener = m_listener.lock();
        if (!listener) return;
        guarded([&] {
            if (event.method == "Target.targetInfoChanged")
                listener->onTargetInfo(web::internal::member(event.params, "targetInfo"));
            else if (event.method == "Target.targetCreated")
                listener->onWindowOpened(web::internal::member(event.params, "targetInfo"));
            else
                listener->onEvent(event.method, event.params);
        });
    }

    std::deque<BrowserMessage> m_answers;
    bool m_scripted = false;

private:
    // As the connection does: a message of an unexpected shape is dropped
    // (the reader's exceptions from nlohmann-json), anything else is a fault.
    template <class F> static void guarded(F&& f) {
        try {
            f();
        } catch (const nlohmann::json::exception&) {
        }
    }

    web::HeadlessBrowser::Options m_options;
    std::weak_ptr<web::internal::TargetListener> m_listener;
};

void configure(web::WebView& view) {
    (void)view.setURLSchemeHandler("corvane-fuzz", [](const web::URLSchemeRequest& request)
                                                        -> base::Result<web::URLSchemeResponse> {
        if (request.url.find("missing") != std::string::npos) return base::Error("fuzz", 404, "no such page");
        return web::URLSchemeResponse{base::dataFromString("<p>page</p>"), "text/html", 200};
    });
    view.addScriptMessageHandler("form", [](const web::ScriptMessage&) {});
    view.setNavigationPolicy([](const web::NavigationAction& action) {
        if (action.url.rfind("mailto:", 0) == 0) return web::NavigationActionPolicy::HandOff;
        if (action.url.find("blocked") != std::string::npos) return web::NavigationActionPolicy::Cancel;
        return web::NavigationActionPolicy::Allow;
    }, [](const web::NavigationAction&) {});
    view.setNavigationResponsePolicy(
        [](const web::NavigationResponse& response) {
            if (response.mimeType == "application/pdf") return web::NavigationResponsePolicy::Download;
            if (response.statusCode >= 500) return web::NavigationResponsePolicy::Cancel;
            return web::NavigationResponsePolicy::Allow;
        },
        [](base::Result<web::DownloadedResponse>) {});
    view.setAuthenticationChallengeHandler(
        [](const web::AuthenticationChallenge& challenge, web::AuthenticationChallengeCompletion completion) {
            if (challenge.previousFailureCount > 0)
                completion(web::AuthenticationChallengeDisposition::RejectProtectionSpace, std::nullopt);
            else
                completion(web::AuthenticationChallengeDisposition::UseCredential, web::URLCredential{"crew", "pw"});
        });
    view.setStateObserver([](const web::WebView::State&) {});
    view.setScrollObserver([](const web::WebView::ScrollState&) {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::deque<BrowserMessage> events;
    auto browser = std::make_shared<ScriptedBrowser>();
    web::internal::PipeFrames frames(1u << 20);
    // An input that does not end with a NUL ends with a message still open,
    // which the pipe keeps waiting for: it is not read.
    (void)frames.append(std::string_view(reinterpret_cast<const char*>(data), size), [&](std::string_view text) {
        BrowserMessage message = web::internal::readBrowserMessage(text);
        if (message.kind == BrowserMessage::Kind::Event) events.push_back(std::move(message));
        else if (message.kind != BrowserMessage::Kind::Malformed) browser->m_answers.push_back(std::move(message));
    });
    {
        auto view = web::internal::HeadlessWebView::make(browser);
        configure(*view);
        base::RunLoop::main().runUntilIdle();
        browser->m_scripted = true;
        for (const auto& event : events) {
            browser->deliver(event);
            base::RunLoop::main().runUntilIdle();
        }
        view->goBack();
        base::RunLoop::main().runUntilIdle();
        view->goForward();
        base::RunLoop::main().runUntilIdle();
        view->loadURL("corvane-fuzz://docs/index.html", [](base::Result<void>) {});
        base::RunLoop::main().runUntilIdle();
        view->evaluateJavaScript("document.title", [](base::Result<base::Value>) {});
        view->findString("crew", [](base::Result<int>) {});
        view->takeSnapshot([](base::Result<base::Data>) {});
        view->createPDF(web::PDFConfiguration{}, [](base::Result<base::Data>) {});
        view->allCookies([](base::Result<std::vector<web::HTTPCookie>>) {});
        view->loadHTMLString("<p>x</p>", "https://example.invalid/", [](base::Result<void>) {});
        base::RunLoop::main().runUntilIdle();
    }
    base::RunLoop::main().runUntilIdle();
    return 0;
}
