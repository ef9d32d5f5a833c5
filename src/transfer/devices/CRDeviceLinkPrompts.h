#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/Timer.h"
#include "transfer/nearby/CRMultiPeerPrompts.h"

namespace ui {
class ViewController;
} // namespace ui

namespace corvane {

class CRThemeManager;

// The questions and alerts of the device links (a device asks to connect, a
// transfer failed), shown one at a time over whatever is in front. A new one
// waits until the one before has been answered; none ever dismisses a screen
// it did not present. A question that goes without an answer (the screen
// under it was closed) counts as refused, so the asker always hears once.
// Main thread only.
class CRDeviceLinkPrompts : public CRMultiPeerPrompts, public std::enable_shared_from_this<CRDeviceLinkPrompts> {
public:
    // `root` gives the screen to show over (the key window's root).
    CRDeviceLinkPrompts(std::function<std::shared_ptr<ui::ViewController>()> root,
                        std::shared_ptr<CRThemeManager> themeManager);
    ~CRDeviceLinkPrompts() override;

    void askToAcceptConnection(const std::string& title, const std::string& message, const std::string& acceptTitle,
                               const std::string& refuseTitle, std::function<void(bool accepted)> answer) override;
    void showAlert(const std::string& title, const std::string& message) override;
    void showSnackbar(const std::string& text, const std::string& systemImage) override;
    void stopActivityIndicator() override;

    // Prompts waiting behind the one shown (tests).
    std::size_t waiting() const { return m_queue.size(); }
    bool isShowing() const { return m_showing; }

private:
    struct Prompt {
        std::string title, message, acceptTitle, refuseTitle;
        std::function<void(bool)> answer; // none: a plain alert with "OK"
    };
    void showNext();
    void finished();

    std::function<std::shared_ptr<ui::ViewController>()> m_root;
    std::shared_ptr<CRThemeManager> m_themeManager;
    std::deque<Prompt> m_queue;
    bool m_showing = false;
    std::unique_ptr<base::Timer> m_retry;
};

} // namespace corvane
