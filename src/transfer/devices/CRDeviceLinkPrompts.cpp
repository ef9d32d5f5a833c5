/*
 * Queues questions and alerts and puts them on screen one after another over the front-most
 * screen. A request joins the queue and calls showNext, which presents the first entry unless an
 * alert is already up, or looks again later when no screen can present it. Once the alert has
 * disappeared, a question still open is settled as refused and finished makes room for the next
 * entry. Snackbars bypass the queue.
 */
#include "transfer/devices/CRDeviceLinkPrompts.h"

#include "app/theme/CRThemeManager.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "ui/AlertController.h"
#include "ui/MainThread.h"

namespace corvane {

namespace {

// An alert that tells when it has gone, answered or not.
class PromptAlert : public ui::AlertController {
public:
    PromptAlert(std::string title, std::string message, std::function<void()> gone)
        : ui::AlertController(std::move(title), std::move(message), ui::AlertControllerStyle::Alert),
          m_gone(std::move(gone)) {}
    void viewDidDisappear(bool animated) override {
        ui::AlertController::viewDidDisappear(animated);
        // The callback is taken out and cleared before it runs, so a second disappearance of the
        // same alert does not report again.
        if (auto gone = std::move(m_gone)) {
            m_gone = nullptr;
            gone();
        }
    }

private:
    std::function<void()> m_gone;
};

// The front-most screen: the last of the chain of presented ones that is not going away.
ui::ViewController* frontOf(ui::ViewController* root) {
    ui::ViewController* front = root;
    // Stops below a screen that is being dismissed, so the screen returned can still have a
    // presented one; showNext checks for that and waits.
    while (front && front->presentedViewController() && !front->presentedViewController()->isBeingDismissed())
        front = front->presentedViewController();
    return front;
}

} // namespace

CRDeviceLinkPrompts::CRDeviceLinkPrompts(std::function<std::shared_ptr<ui::ViewController>()> root,
                                         std::shared_ptr<CRThemeManager> themeManager)
    : m_root(std::move(root)), m_themeManager(std::move(themeManager)) {}

// Reaches just the waiting prompts: one already on screen has left the queue, and its alert's
// callbacks hold the answer and can deliver it without this object.
CRDeviceLinkPrompts::~CRDeviceLinkPrompts() {
    // Whoever still waits hears that nothing was accepted.
    for (auto& prompt : m_queue)
        if (prompt.answer) prompt.answer(false);
}

void CRDeviceLinkPrompts::askToAcceptConnection(const std::string& title, const std::string& message,
                                                const std::string& acceptTitle, const std::string& refuseTitle,
                                                std::function<void(bool accepted)> answer) {
    ui::checkMainThread("CRDeviceLinkPrompts");
    m_queue.push_back({title, message, acceptTitle, refuseTitle, std::move(answer)});
    showNext();
}

void CRDeviceLinkPrompts::showAlert(const std::string& title, const std::string& message) {
    ui::checkMainThread("CRDeviceLinkPrompts");
    // The null answer marks a plain alert, for which showNext adds a single button and has nobody
    // to tell.
    m_queue.push_back({title, message, {}, {}, nullptr});
    showNext();
}

void CRDeviceLinkPrompts::showSnackbar(const std::string& text, const std::string& systemImage) {
    auto root = m_root ? m_root() : nullptr;
    // Without a root screen the text is dropped, not kept for later as a queued prompt is.
    if (!root) return;
    auto theme = currentThemeOf(m_themeManager);
    CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(frontOf(root.get()), text,
                                                                ui::Image::systemNamed(systemImage), theme.get());
}

void CRDeviceLinkPrompts::stopActivityIndicator() { CRUtilitiesUI::stopActivityIndicator(); }

void CRDeviceLinkPrompts::showNext() {
    if (m_showing || m_queue.empty()) return;
    auto root = m_root ? m_root() : nullptr;
    ui::ViewController* front = root ? frontOf(root.get()) : nullptr;
    std::weak_ptr<CRDeviceLinkPrompts> weak = weak_from_this();
    if (!front || !front->viewIfLoaded() || (front->presentedViewController() != nullptr)) {
        // Nothing to show over yet, or a screen is on its way out: look again shortly.
        if (m_retry && m_retry->isValid()) return;
        // One pending timer serves the whole queue, since showNext takes whatever is first when it
        // fires. The weak pointer keeps the callback from touching prompts that are already
        // destroyed.
        m_retry = base::performAfter(std::chrono::milliseconds(300), [weak] {
            if (auto prompts = weak.lock()) prompts->showNext();
        });
        return;
    }
    Prompt prompt = std::move(m_queue.front());
    m_queue.pop_front();
    m_showing = true;
    // The answer runs once: the button's, or "refused" when the alert went without one.
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(prompt.answer));
    // Copies of this lambda share one handler. When the accept button is tapped, reply(true)
    // empties it and runs the handler; the reply(false) that follows the disappearance then finds
    // nothing left to call.
    auto reply = [answer](bool accepted) {
        if (auto handler = std::move(*answer)) {
            *answer = nullptr;
            handler(accepted);
        }
    };
    const bool question = static_cast<bool>(*answer);
    auto alert = std::make_shared<PromptAlert>(prompt.title, prompt.message, [weak, reply] {
        // After the button's own handler, which runs once the alert has gone.
        base::DispatchQueue::main().async([weak, reply] {
            reply(false);
            if (auto prompts = weak.lock()) prompts->finished();
        });
    });
    if (question) {
        alert->addAction(ui::AlertAction::make(prompt.refuseTitle, ui::AlertActionStyle::Cancel,
                                               [reply](ui::AlertAction&) { reply(false); }));
        alert->addAction(ui::AlertAction::make(prompt.acceptTitle, ui::AlertActionStyle::Default,
                                               [reply](ui::AlertAction&) { reply(true); }));
    } else {
        alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Default));
    }
    front->presentViewController(alert, true);
}

void CRDeviceLinkPrompts::finished() {
    // The flag drops first, so a prompt requested before the queued call runs can be shown at
    // once; that call then finds m_showing set and returns.
    m_showing = false;
    std::weak_ptr<CRDeviceLinkPrompts> weak = weak_from_this();
    base::DispatchQueue::main().async([weak] {
        if (auto prompts = weak.lock()) prompts->showNext();
    });
}

} // namespace corvane
