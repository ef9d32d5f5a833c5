/*
 * Gathers environment, logs and crash reports into a Mail and offers it by the first route that
 * works: a composer screen, an Outlook or mailto link, or else an alert. displayEmailBugReportFrom
 * starts the composing and present chooses the route. With a background runner the crash reports
 * are read there and join the mail back on the main thread. The links carry recipients, subject
 * and body, but no attachments. The composer screen at the end lets the person edit the mail and
 * saves it as an .eml file; it sends nothing.
 */
#include "TabBar/CRBugReporter.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/Base64.h"
#include "base/Error.h"
#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/URL.h"
#include "core/services/CREmailBugReport.h"
#include "core/services/CRPreferences.h"
#include "core/screens/CRUtilitiesUI.h"
#include "log/Log.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/NavigationItem.h"
#include "ui/StackView.h"
#include "ui/TextField.h"
#include "ui/TextView.h"

namespace corvane {

namespace {

// Leaves what a URL allows unencoded in a mail link's part; the rest as %XX.
std::string encodeMailPart(const std::string& text, bool keepAt) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes. The bytes
    // must be unsigned: a negative char would be no valid argument for isalnum and no valid index
    // into hex.
    for (unsigned char c : text) {
        bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keepAt && c == '@');
        if (plain) out += char(c);
        else {
            out += '%';
            // The high half of the byte comes first: a space is 0x20, giving 2 and 0, so "%20". An
            // ampersand becomes "%26" and cannot start a new part of the link.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    // The separator is written only when there is text before it, so a single part comes back
    // unchanged.
    for (const auto& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

// Values that go into a mail header line: no line breaks of their own.
std::string headerValue(std::string text) {
    // Each break becomes one space. Left in, it would end the header line and turn the rest of the
    // value into a header of its own.
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

} // namespace

// These four are called without a check while a mail is composed, so create refuses to make a
// reporter that lacks one. The other services are optional and are tested where they are used.
base::Result<void> CRBugReporter::Services::verify() const {
    return base::RequiredMembers("CRBugReporter", "The bug report was made without")
        .require(appEnvironmentText, "appEnvironmentText")
        .require(logsText, "logsText")
        .require(crashReportsText, "crashReportsText")
        .require(environmentVarsJSON, "environmentVarsJSON")
        .result();
}

base::Result<std::shared_ptr<CRBugReporter>> CRBugReporter::create(CRPreferences& preferences, Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    // Owned by a shared_ptr from the start, which weak_from_this in displayEmailBugReportFrom
    // depends on.
    return std::shared_ptr<CRBugReporter>(new CRBugReporter(preferences, std::move(services)));
}

CRBugReporter::CRBugReporter(CRPreferences& preferences, Services services)
    : m_preferences(preferences), m_services(std::move(services)) {}

// Fourteen digits in UTC, whatever the device's time zone, cut to whole seconds: time 0 gives
// "19700101000000". The text serves the subject, the file name and the MIME boundary.
std::string CRBugReporter::timestamp(base::Date date) {
    std::time_t seconds = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

// Fills a small set of placeholders by hand: "%@" takes the next value, "%1$@" and "%2$@" take one
// by number, and "%%" is a percent sign. The format is never passed to a printf function, so an
// odd one cannot read arguments that are not there.
std::string CRBugReporter::formatSubject(const std::string& format, const std::string& first, const std::string& second) {
    std::string out;
    int next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A percent sign in the last place has nothing after it and is copied as it is.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (format[i + 1] == '@') {
            // next counts the unnumbered placeholders. The first sees 0 and takes first; the
            // second raises next from 1 to 2 and takes second; from the third on nothing is put
            // in.
            out += next++ == 0 ? first : (next == 2 ? second : std::string());
            ++i;
        } else if (i + 3 < format.size() && (format[i + 1] == '1' || format[i + 1] == '2') && format[i + 2] == '$' &&
                   format[i + 3] == '@') {
            out += format[i + 1] == '1' ? first : second;
            // The placeholder has four characters: three are skipped here and the fourth by the
            // loop. Numbered placeholders do not move next.
            i += 3;
        } else {
            // An unknown placeholder stays in the text: for "%d" the sign is copied now and the
            // "d" on the next turn.
            out += format[i];
        }
    }
    return out;
}

// Without mail settings the recipients, subject and body stay empty, but the attachments are still
// added. The environment variables get a file only when the service returns some.
CRBugReporter::Mail CRBugReporter::composeMailWithoutCrashReports(base::Date now) const {
    Mail mail;
    if (auto settings = m_preferences.eMailBugReport()) {
        mail.recipients = settings->toRecipients().value_or(std::vector<std::string>{});
        // The time is the format's first value, the device id its second.
        if (settings->subject()) mail.subject = formatSubject(*settings->subject(), timestamp(now), m_preferences.deviceId());
        mail.body = settings->messageBody();
    }
    auto add = [&](const char* name, std::string text) { mail.attachments.push_back({name, "text/plain", std::move(text)}); };
    add("appEnvironment.txt", m_services.appEnvironmentText());
    add("logs.txt", m_services.logsText());
    if (auto variables = m_services.environmentVarsJSON()) add("EnvironmentVars.txt", *variables);
    return mail;
}

void CRBugReporter::addCrashReports(Mail& mail, std::optional<std::string> text) {
    // No text means no attachment. Otherwise the place is the smaller of 2 and the count: with
    // environment, logs and variables present, min(2, 3) = 2, so the variables move to fourth
    // place. The order is thus the same whether the reports were read at once or in the
    // background.
    if (!text) return;
    // Third, after the environment and the logs.
    auto at = mail.attachments.begin() + std::min<std::ptrdiff_t>(2, std::ssize(mail.attachments));
    mail.attachments.insert(at, {"crashReports.txt", "text/plain", std::move(*text)});
}

CRBugReporter::Mail CRBugReporter::composeMail(base::Date now) const {
    Mail mail = composeMailWithoutCrashReports(now);
    addCrashReports(mail, m_services.crashReportsText());
    return mail;
}

bool CRBugReporter::canOpen(const std::string& url) const {
    // A service given by the caller decides alone. Otherwise the text must parse as a URL before
    // the application is asked.
    if (m_services.canOpenURL) return m_services.canOpenURL(url);
    auto parsed = base::URL::fromString(url);
    return parsed && ui::Application::shared().canOpenURL(*parsed);
}

// Prefers Outlook when it can be opened. The mailto link is returned without asking whether
// anything opens it, so present checks that itself; none comes back only when the link does not
// parse.
std::optional<std::string> CRBugReporter::externalMailComposeURL(const std::string& subject, const std::string& body,
                                                                 const std::vector<std::string>& recipients) const {
    std::vector<std::string> encoded;
    // Encoded one by one and joined afterwards, so that the commas between recipients stay plain
    // while a comma inside one is escaped.
    for (const auto& recipient : recipients) encoded.push_back(encodeMailPart(recipient, true));
    const std::string to = joined(encoded, ",");
    std::string outlook = "ms-outlook://compose?to=" + to + "&subject=" + encodeMailPart(subject, false) +
                          "&body=" + encodeMailPart(fallbackBodyText(body), false);
    if (canOpen(outlook)) return outlook;
    std::string mailto = "mailto:" + to + "?subject=" + encodeMailPart(subject, false) + "&body=" +
                         encodeMailPart(body, false);
    if (!base::URL::fromString(mailto)) return std::nullopt;
    return mailto;
}

std::string CRBugReporter::fallbackBodyText(const std::string& text) const {
    // Only the Outlook link gets these 35 trailing spaces; the mailto link takes the body
    // unchanged.
    const std::string separator(35, ' ');
    return text + separator;
}

void CRBugReporter::displayEmailBugReportFrom(ui::ViewController& presenter) {
    // Without a runner everything, crash reports included, is read on the calling thread before
    // the screen appears.
    if (!m_services.runInBackground) {
        present(presenter, composeMail());
        return;
    }
    // The environment reads the store's main context: here, on the main
    // thread. Only the crash reports, which may wait, are read away from it.
    auto mail = std::make_shared<Mail>(composeMailWithoutCrashReports(base::Date::now()));
    // Reading may take a while, and neither the reporter nor the screen is kept alive for it. If
    // either is gone by then, the report is dropped without a message.
    std::weak_ptr<CRBugReporter> weakSelf = weak_from_this();
    std::weak_ptr<ui::ViewController> weakPresenter = presenter.weak_from_this();
    // The crash report function is copied into the block, so the background part needs no access
    // to the reporter.
    m_services.runInBackground([weakSelf, weakPresenter, mail, crashReports = m_services.crashReportsText] {
        auto text = crashReports();
        // Views may be touched on the main thread only, so adding the text and presenting happen
        // there. The block is mutable because it moves the text and the mail out.
        ui::postToMainLoop([weakSelf, weakPresenter, mail, text = std::move(text)]() mutable {
            auto self = weakSelf.lock();
            auto shownFrom = weakPresenter.lock();
            if (!self || !shownFrom) return;
            addCrashReports(*mail, std::move(text));
            self->present(*shownFrom, std::move(*mail));
        });
    });
}

void CRBugReporter::present(ui::ViewController& presenter, Mail mail) {
    if (m_services.makeMailComposer) {
        // A factory that returns nothing is no failure: the mail goes on to the links below.
        if (auto composer = m_services.makeMailComposer(mail)) {
            m_composer = composer;
            presenter.presentViewController(composer, true);
            return;
        }
    }
    // The second check is for the mailto link, which externalMailComposeURL returns untested.
    if (auto url = externalMailComposeURL(mail.subject, mail.body, mail.recipients); url && canOpen(*url)) {
        if (m_services.openURL) m_services.openURL(*url);
        else if (auto parsed = base::URL::fromString(*url)) ui::Application::shared().openURL(*parsed);
        return;
    }
    // Reached only when there is no composer and no link that opens.
    auto alert = ui::AlertController::make(
        base::localized("Mail could not be sent"),
        base::localized("Mail or Outlook Apps are not available, either they are not installed or no account is configured."),
        ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel));
    presenter.presentViewController(alert, true);
}

// ---- the app's composer

CRBugReportComposeViewController::CRBugReportComposeViewController(CRBugReporter::Mail mail, std::string folder)
    : m_mail(std::move(mail)), m_folder(std::move(folder)) {}

void CRBugReportComposeViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    setTitle(base::localized("Report a Bug"));
    navigationItem().setTitle(base::localized("Report a Bug"));
    // The bar buttons belong to this screen, so their blocks hold it weakly and do nothing once it
    // is gone.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<CRBugReportComposeViewController>(weak.lock()); };
    navigationItem().setLeftBarButtonItem(
        ui::BarButtonItem::withTitle(base::localized("Cancel"), ui::BarButtonItemStyle::Plain, [self](ui::BarButtonItem&) {
            if (auto s = self()) s->dismissViewController(true);
        }));
    navigationItem().setRightBarButtonItem(
        ui::BarButtonItem::withTitle(base::localized("Save"), ui::BarButtonItemStyle::Done, [self](ui::BarButtonItem&) {
            // The strong pointer keeps the screen alive until saving is done and the status is
            // set. m_status is made further down, before a tap can arrive.
            auto s = self();
            if (!s) return;
            auto saved = s->save();
            if (saved) {
                // The name alone: where the app keeps its files is no business of the page.
                s->m_status->setText(base::localized("Saved as") + " " +
                                     std::filesystem::path(*saved).filename().string());
                LOG_INFO("CRBugReportComposeViewController: bug report saved as %@", *saved);
            } else {
                s->m_status->setText(saved.error().localizedDescription());
            }
        }));

    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setSpacing(8);
    auto bounds = view()->bounds();
    // A view narrower or lower than the two margins of 16 would give a negative size: a width of
    // 20 gives 20 - 32 = -12, which becomes 0.
    stack->setFrame(ui::Rect(16, 16, std::max(0.0, bounds.width() - 32), std::max(0.0, bounds.height() - 32)));
    auto line = [&](const std::string& caption, const std::string& value, const char* identifier) {
        auto label = std::make_shared<ui::Label>();
        label->setText(base::localized(caption) + " " + value);
        label->setNumberOfLines(0);
        label->setAccessibilityIdentifier(identifier);
        stack->addArrangedSubview(label);
    };
    // Recipients and subject come filled from the operator's settings; the
    // person may change or complete both before saving.
    auto field = [&](const std::string& caption, const std::string& value, const char* identifier) {
        auto label = std::make_shared<ui::Label>();
        label->setText(base::localized(caption));
        label->setAccessibilityIdentifier("bugReportCaption");
        auto text = std::make_shared<ui::TextField>();
        text->setText(value);
        // The caption is compared before it is translated, so the test holds in each language. A
        // caption other than "To:" gets the subject's wording.
        text->setPlaceholder(base::localized(caption == "To:" ? "Recipients" : "Subject"));
        text->setAutocapitalizationType(ui::AutocapitalizationType::None);
        text->setAccessibilityLabel(base::localized(caption == "To:" ? "To" : "Subject"));
        text->setAccessibilityIdentifier(identifier);
        auto row = std::make_shared<ui::StackView>();
        row->setAxis(ui::LayoutAxis::Horizontal);
        row->setSpacing(8);
        row->addArrangedSubview(label);
        row->addArrangedSubview(text);
        stack->addArrangedSubview(row);
        return text;
    };
    // Joined with commas, which recipientsFromText splits on again when the report is saved.
    m_to = field("To:", joined(m_mail.recipients, ", "), "bugReport.to");
    m_subject = field("Subject:", m_mail.subject, "bugReport.subject");
    m_body = std::make_shared<ui::TextView>();
    m_body->setEditable(true);
    m_body->setText(m_mail.body);
    m_body->setAccessibilityLabel(base::localized("Description"));
    m_body->setAccessibilityIdentifier("bugReport.body");
    stack->addArrangedSubview(m_body);
    std::vector<std::string> names;
    for (const auto& a : m_mail.attachments) names.push_back(a.fileName);
    line("Attachments:", joined(names, ", "), "bugReport.attachments");
    m_status = std::make_shared<ui::Label>();
    m_status->setAccessibilityIdentifier("bugReport.status");
    m_status->setNumberOfLines(0);
    stack->addArrangedSubview(m_status);
    view()->addSubview(stack);
}

// Splits at commas, semicolons and line breaks, trims spaces and tabs, and drops empty pieces:
// "one; two,,three" gives one, two and three.
std::vector<std::string> CRBugReportComposeViewController::recipientsFromText(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        auto first = current.find_first_not_of(" \t");
        auto last = current.find_last_not_of(" \t");
        // The length counts both ends: in " one " first is 1 and last is 3, so three characters
        // are taken. A blank piece has no first and adds nothing.
        if (first != std::string::npos) out.push_back(current.substr(first, last - first + 1));
        current.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';' || c == '\r' || c == '\n') flush();
        else current += c;
    }
    // The last piece has no separator after it, so it is taken here.
    flush();
    return out;
}

std::string CRBugReportComposeViewController::messageText(const CRBugReporter::Mail& mail, base::Date date) {
    // Body and attachments are written as base64, whose standard alphabet has no hyphen, so no
    // line of theirs can be mistaken for a boundary.
    const std::string boundary = "corvane-bug-report-" + CRBugReporter::timestamp(date);
    std::string out;
    out += "To: " + headerValue(joined(mail.recipients, ", ")) + "\r\n";
    out += "Subject: " + headerValue(mail.subject) + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    // The empty line ends the headers; what follows belongs to the parts.
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // The body is the first part. Base64 in lines of 64 columns keeps UTF-8 text and long lines
    // within what mail allows.
    out += base::Base64::encode(mail.body, base::Base64::LineBreaks::Every64ColumnsCRLF) + "\r\n";
    for (const auto& a : mail.attachments) {
        const std::string name = headerValue(a.fileName);
        out += "--" + boundary + "\r\nContent-Type: " + headerValue(a.mimeType) + "; charset=utf-8; name=\"" + name +
               "\"\r\nContent-Disposition: attachment; filename=\"" + name +
               "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        out += base::Base64::encode(a.text, base::Base64::LineBreaks::Every64ColumnsCRLF) + "\r\n";
    }
    // The two hyphens after the boundary mark the end of the last part.
    out += "--" + boundary + "--\r\n";
    return out;
}

base::Result<std::string> CRBugReportComposeViewController::save() {
    // A copy is changed, so m_mail stays as it was given and saving can be repeated. Before the
    // view is loaded the fields do not exist and the mail's own values are used.
    auto mail = m_mail;
    if (m_body) mail.body = m_body->text();
    if (m_to) mail.recipients = recipientsFromText(m_to->text());
    if (m_subject) mail.subject = m_subject->text();
    // Taken once, so that the file name and the boundary inside the file carry the same time.
    const auto now = base::Date::now();
    // The report holds the device's logs: private to the user, and whole or not at all.
    namespace fs = std::filesystem;
    std::error_code ec;
    // A folder that already exists is no error. A failure here or in setting the permissions stays
    // in ec and skips the write, so nothing is written to a folder that could not be made private.
    fs::create_directories(m_folder, ec);
    if (!ec) fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    const std::string path = m_folder + "/BugReport-" + CRBugReporter::timestamp(now) + ".eml";
    bool saved = false;
    // Made private before its rename: a report put in place and made private
    // after would be readable by others if the app were stopped in between.
    if (!ec) saved = base::FileManager::writeAtomicallyPrivate(path, messageText(mail, now)).ok();
    // Each of these failures ends in the same error; its details name the path, while the page
    // shows the localized description.
    if (!saved)
        return base::Error("CRBugReporter", 1, base::localized("The bug report could not be saved"),
                           "Writing " + path + " failed.");
    return path;
}

} // namespace corvane
