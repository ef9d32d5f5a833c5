#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Result.h"
#include "ui/ViewController.h"

namespace ui {
class Label;
class TextField;
class TextView;
} // namespace ui

namespace corvane {

class CRPreferences;

// A bug report by mail: the operator's recipients and subject (the subject
// a format that gets the time and the device's identifier), the body text,
// and the text files that let support see the device's state
// ("appEnvironment.txt", "logs.txt", "crashReports.txt",
// "EnvironmentVars.txt"). Where the device has a mail composer the mail is
// shown in it; otherwise an external mail link is opened, and when nothing
// can be opened the person is told that the mail could not be sent. The
// reporter must live while its composer is shown. Main thread.
class CRBugReporter : public std::enable_shared_from_this<CRBugReporter> {
public:
    struct Attachment {
        std::string fileName;
        std::string mimeType;
        std::string text;
    };
    struct Mail {
        std::vector<std::string> recipients;
        std::string subject;
        std::string body;
        std::vector<Attachment> attachments;
    };
    // What the reporter reaches outside itself; the attachments' texts are
    // required (`verify` names those missing), the rest say what none means.
    struct Services {
        // Optional: the device's mail composer for a mail (none: the device
        // cannot send mail, and an external mail link is opened).
        std::function<std::shared_ptr<ui::ViewController>(const Mail&)> makeMailComposer;
        // The texts of the attachments ("logs.txt" is there even when empty).
        std::function<std::string()> appEnvironmentText;
        std::function<std::string()> logsText;
        // The crash reports of earlier runs; answers none when there are none
        // (no "crashReports.txt").
        std::function<std::optional<std::string>()> crashReportsText;
        // The tenant's environment variables as JSON; answers none when there
        // are none (no "EnvironmentVars.txt").
        std::function<std::optional<std::string>()> environmentVarsJSON;
        // Optional: whether a link can be opened outside the app, and opens
        // it (none: the application's).
        std::function<bool(const std::string& url)> canOpenURL;
        std::function<void(const std::string& url)> openURL;
        // Optional: runs work away from the main thread. The crash reports'
        // text may wait seconds for each report, so the app reads it there
        // and shows the mail once it has come back (none: it is read in
        // place, as the tests do).
        std::function<void(std::function<void()>)> runInBackground;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // An error when `services` lack a required one.
    static base::Result<std::shared_ptr<CRBugReporter>> create(CRPreferences& preferences, Services services);

    void displayEmailBugReportFrom(ui::ViewController& presenter);
    // The mail as it would be composed now.
    Mail composeMail(base::Date now = base::Date::now()) const;
    // The composer of the last composition, while the reporter lives.
    const std::shared_ptr<ui::ViewController>& mailComposeViewController() const { return m_composer; }

    // "yyyyMMddHHmmss" in UTC.
    static std::string timestamp(base::Date date);
    // The subject format with its two text placeholders ("%@", or "%1$@" and
    // "%2$@") filled; "%%" is a percent sign; other text stays as it is.
    static std::string formatSubject(const std::string& format, const std::string& first, const std::string& second);
    // The external compose link: a mail app's own when it can be opened,
    // else a "mailto:" link; none when neither can be built. Each part is
    // percent-encoded on its own and the recipients are joined with ",", so
    // that an "&" or "#" in a setting cannot cut the link or add a part.
    std::optional<std::string> externalMailComposeURL(const std::string& subject, const std::string& body,
                                                      const std::vector<std::string>& recipients) const;
    // The body of the mail app's link: the text and a blank separator. The
    // device's diagnostics go only as attachments the person can see, never
    // inside a link handed to another app.
    std::string fallbackBodyText(const std::string& text) const;

private:
    CRBugReporter(CRPreferences& preferences, Services services);
    bool canOpen(const std::string& url) const;
    Mail composeMailWithoutCrashReports(base::Date now) const;
    static void addCrashReports(Mail& mail, std::optional<std::string> text);
    void present(ui::ViewController& presenter, Mail mail);

    CRPreferences& m_preferences;
    Services m_services;
    std::shared_ptr<ui::ViewController> m_composer;
};

// The app's mail composer where the device has no mail account of its own:
// it shows the report's recipients, subject, body (which the person
// completes) and attachments, and saves the whole mail as one message file
// ("BugReport-<time>.eml") in `folder`, to be sent from any mail program.
class CRBugReportComposeViewController : public ui::ViewController {
public:
    CRBugReportComposeViewController(CRBugReporter::Mail mail, std::string folder);
    const char* typeName() const override { return "CRBugReportComposeViewController"; }
    void viewDidLoad() override;

    const CRBugReporter::Mail& mail() const { return m_mail; }
    // Writes the message file with the body as now edited; its path.
    base::Result<std::string> save();
    // The mail as one MIME message, its attachments base64-encoded.
    static std::string messageText(const CRBugReporter::Mail& mail, base::Date date = base::Date::now());
    // The addresses of a "To" field: separated by commas or semicolons, blanks around them dropped.
    static std::vector<std::string> recipientsFromText(const std::string& text);

private:
    CRBugReporter::Mail m_mail;
    std::string m_folder;
    std::shared_ptr<ui::TextField> m_to, m_subject;
    std::shared_ptr<ui::TextView> m_body;
    std::shared_ptr<ui::Label> m_status;
};

} // namespace corvane
