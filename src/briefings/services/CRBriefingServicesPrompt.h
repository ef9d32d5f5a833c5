#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"

namespace corvane {

// A mail the briefing services want sent: what the app's composer (or the
// device's, where there is one) is handed.
struct CRBriefingMail {
    struct Attachment {
        std::string fileName;
        std::string mimeType;
        base::Data data;
    };
    std::vector<std::string> recipients;
    std::string subject;
    std::string body;
    std::vector<Attachment> attachments;
};

// What the headless briefing services ask of the screen that starts them:
// a question to the crew member and a mail composer. The screen layer
// implements it (the briefing actions' prompt); tests answer it at once.
// Both calls are made on the main thread and answer there, exactly once.
class CRBriefingServicesPrompt {
public:
    struct Question {
        std::string title;
        std::string message;
        std::string confirmTitle; // the destructive or confirming choice
        std::string cancelTitle;
    };
    virtual ~CRBriefingServicesPrompt() = default;

    // `answer(true)` when the person confirmed, `answer(false)` when they cancelled.
    virtual void ask(const Question& question, std::function<void(bool confirmed)> answer) = 0;
    // Shows the mail in a composer. `done` receives an error when no composer
    // could take it (none at all: the app's own saves the message under
    // "BugReports" when the device has no mail account); success once the
    // composer holds the mail's data, so that its files may go.
    virtual void composeMail(CRBriefingMail mail, std::function<void(base::Result<void>)> done) = 0;
};

} // namespace corvane
