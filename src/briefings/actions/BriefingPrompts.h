#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvane {

// How the briefing actions speak to the crew: confirmations, alerts, the
// loader overlay and the mail composer. The list screen draws them with its
// alerts and overlay; tests answer them in code, so the actions run without
// a screen. Main thread.
class BriefingPrompts {
public:
    struct Button {
        std::string title;
        bool destructive = false;
        std::function<void()> handler;
    };
    struct Mail {
        std::string subject;
        std::string body;
        std::string attachmentPath;
        // The attachment's file name: one plain path component.
        std::string attachmentName;
    };

    virtual ~BriefingPrompts() = default;
    // A question with a cancel button and one action; exactly one of the two
    // handlers runs, after the alert has gone.
    virtual void confirm(const std::string& title, const std::string& message, const std::string& cancelTitle,
                         std::function<void()> cancelled, Button action) = 0;
    // A message with an "OK" button; `dismissed` (when given) runs after it went.
    virtual void alert(const std::string& title, const std::string& message,
                       std::function<void()> dismissed = {}) = 0;
    virtual void showLoader(const std::string& text, bool withProgress = false) = 0;
    virtual void updateLoader(const std::string& text, std::optional<double> progress = std::nullopt) = 0;
    virtual void hideLoader() = 0;
    // Opens the composer with the message; false when no composer can be shown.
    virtual bool composeMail(const Mail& mail) { return false; }
};

} // namespace corvane
