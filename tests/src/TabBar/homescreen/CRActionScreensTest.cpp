/*
 * Tests the screens behind the app's actions: brightness, system information and the bug report
 * with its mail, links and saved message file, and the list of actions that opens them. Most tests
 * take a complete set of services from the fixture, replace what they look at and make the object
 * through its create(). Screens are presented over the root screen of the test window, and the
 * main loop has to run until idle before presented() shows them. Bug report settings go through
 * the preferences, files through a temporary folder, and calls to favourites and links are
 * recorded in asked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "HomeScreenTestSupport.h"
#include "TabBar/CRBrightnessPopUpViewController.h"
#include "TabBar/CRBugReporter.h"
#include "TabBar/CRTabGroupActions.h"
#include "TabBar/InformationViewController.h"
#include "base/Base64.h"
#include "core/services/CREmailBugReport.h"
#include "platform/ui/ScreenLifetime.h"
#include "server/CRCurrentServer.h"
#include "support/MissingMembers.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/Screen.h"
#include "ui/SegmentedControl.h"
#include "ui/TextField.h"
#include "ui/Slider.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Adds the reporter's and the actions' services to the home screen fixture, which supplies the
// window, the preferences, the themes and the folder.
class CRActionScreensTest : public hometest::HomeScreenTest {
protected:
    void SetUp() override {
        HomeScreenTest::SetUp();
        // Needs the preferences, so it can only be made after the base class has set them up.
        currentServer = std::make_shared<CRCurrentServer>(*preferences);
        // Brightness and software dimming belong to the one main screen of the process. They are
        // set before each test for a known start and again after it, so a dimmed page does not
        // leak into other tests.
        ui::Screen::main().setBrightness(1.0);
        ui::Screen::main().setWantsSoftwareDimming(false);
    }
    void TearDown() override {
        ui::Screen::main().setBrightness(1.0);
        ui::Screen::main().setWantsSoftwareDimming(false);
        HomeScreenTest::TearDown();
    }
    // The bug report's required texts: empty, and no crash reports or variables.
    static CRBugReporter::Services reporterServices() {
        // An empty text and no text are different here: empty environment and log texts still
        // become attachments, while an absent crash report or variables text leaves its file out.
        // The composer, the link callbacks and the background runner stay unset, because create()
        // does not demand them.
        CRBugReporter::Services services;
        services.appEnvironmentText = [] { return std::string(); };
        services.logsText = [] { return std::string(); };
        services.crashReportsText = [] { return std::optional<std::string>(); };
        services.environmentVarsJSON = [] { return std::optional<std::string>(); };
        return services;
    }
    // Takes the services by value, so a test can go on changing its own set and make another
    // reporter from it without touching the first.
    std::shared_ptr<CRBugReporter> reporter(CRBugReporter::Services services) {
        return testing::madeOrFailure(CRBugReporter::create(*preferences, std::move(services)));
    }
    // The actions' required services, recording what they are asked.
    CRTabGroupActions::Services actionServices() {
        // Everything create() insists on is present. The index numbers are fixed at zero because
        // only the information test looks at them, and it brings its own. The server name is read
        // from currentServer at each call, so an endpoint set later still shows.
        CRTabGroupActions::Services services;
        services.presentFavorites = [this] { asked.push_back("favorites"); };
        services.openURL = [this](const std::string& url) { asked.push_back("open " + url); };
        services.informationSources.indexFileSize = [] { return std::int64_t(0); };
        services.informationSources.indexEntriesCount = [] { return std::int64_t(0); };
        services.informationSources.serverName = [this] { return currentServer->serverName(); };
        services.informationSources.paths = paths();
        services.informationSources.themeManager = themes;
        services.bugReporterServices = reporterServices();
        services.themeManager = themes;
        return services;
    }
    std::vector<std::string> asked;
    // The server the information screen names.
    std::shared_ptr<CRCurrentServer> currentServer;
    // Gives null when nothing is presented. The pointer owns nothing, so it is good only while the
    // screen stays up.
    ui::ViewController* presented() { return window->rootViewController()->presentedViewController(); }
    template <class T>
    T* presentedInNavigation() {
        // Null covers three cases: nothing presented, a screen without a navigation controller,
        // and a navigation controller whose top screen is of another type.
        auto* navigation = dynamic_cast<ui::NavigationController*>(presented());
        return navigation ? dynamic_cast<T*>(navigation->topViewController()) : nullptr;
    }
    void setBugReportSettings(std::optional<std::string> subject, std::vector<std::string> recipients) {
        base::ValueDictionary record;
        // Without a subject the key is left out of the record altogether, while the recipients are
        // written even when the list is empty.
        if (subject) record["subject"] = base::Value(*subject);
        base::ValueArray to;
        for (auto& r : recipients) to.push_back(base::Value(r));
        record["toRecipients"] = base::Value(to);
        preferences->setEMailBugReport(CREmailBugReport(record));
    }
};

// Checks both directions between the screen and the app: the slider and the control change the
// brightness and the theme, and a theme changed from outside moves the control.
TEST_F(CRActionScreensTest, TheBrightnessScreenDimsThePagesAndSwitchesTheLook) {
    auto screen = CRBrightnessPopUpViewController::brightnessViewController(themes);
    EXPECT_TRUE(ui::Screen::main().wantsSoftwareDimming()) << "made, it turns software dimming on";
    window->rootViewController()->presentViewController(screen, false);
    ui::runMainLoopUntilIdle();
    ASSERT_TRUE(screen->brightnessSlider());
    // The slider starts from the main screen's brightness, which SetUp() put at 1.0.
    EXPECT_DOUBLE_EQ(screen->brightnessSlider()->value(), 1.0);
    EXPECT_EQ(screen->moodControl()->selectedSegmentIndex(), 0) << "the day theme is current";

    screen->brightnessSlider()->slide(0.4);
    EXPECT_DOUBLE_EQ(ui::Screen::main().brightness(), 0.4);
    // The slider itself can go down to 0, but the value passed on is held at the minimum, so a
    // person can still see the slider to turn it up again.
    screen->brightnessSlider()->slide(0.0);
    EXPECT_DOUBLE_EQ(ui::Screen::main().brightness(), CRBrightnessPopUpViewController::kMinimumBrightness)
        << "never dimmed to black";

    ASSERT_TRUE(screen->moodControl()->tapSegment(1));
    EXPECT_EQ(themes->currentTheme(), themes->nightTheme());
    // A theme changed elsewhere shows in the control.
    themes->nextTheme();
    // The night theme was current after the tap, so the next one is the day theme, whose segment
    // is 0.
    EXPECT_EQ(screen->moodControl()->selectedSegmentIndex(), 0);
}

TEST_F(CRActionScreensTest, TheSystemInformationScreenShowsTheAppAndStorageRowsAndCloses) {
    auto logs = dir.path() / "logs";
    fs::create_directories(logs / "old");
    // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // when the sizes are added up. 1024 and 512 bytes make 1536, shown as "1.5 KB"; with the 4096
    // bytes of the subfolder it would read 5.5 KB.
    std::ofstream(logs / "a.log") << std::string(1024, 'x');
    std::ofstream(logs / "b.log") << std::string(512, 'y');
    std::ofstream(logs / "old" / "c.log") << std::string(4096, 'z');
    InformationViewController::Sources sources;
    // 3145728 bytes, which the screen divides by 1024 twice and shows with one decimal as "3.0
    // MB".
    sources.indexFileSize = [] { return std::int64_t(3 * 1024 * 1024); };
    sources.indexEntriesCount = [] { return std::int64_t(42); };
    sources.serverName = [this] { return currentServer->serverName(); };
    currentServer->setEndpoint(CRServerEndpoint{"https://crew.example/fleet"});
    sources.paths = paths();
    sources.logsPath = logs.string();
    sources.themeManager = themes;
    auto services = actionServices();
    // Only the information sources are exchanged; the rest of the set stays, since create()
    // refuses an incomplete one.
    services.informationSources = sources;
    auto made = CRTabGroupActions::create(*preferences, services);
    ASSERT_TRUE(made);

    (*made)->presentSystemInformation();
    ui::runMainLoopUntilIdle();
    auto* screen = presentedInNavigation<InformationViewController>();
    ASSERT_NE(screen, nullptr);
    // A copy of the rows by title. Looking up a title that is not there gives an empty text, so a
    // lost row fails its comparison with a filled one.
    auto rows = screen->shownRows();
    EXPECT_EQ(rows["Server"], currentServer->serverName().value_or(""));
    EXPECT_EQ(rows["Build Number"], "1") << "from the shipped information file";
    EXPECT_EQ(rows["Index Size"], "3.0 MB");
    EXPECT_EQ(rows["Index Entries"], "42");
    EXPECT_EQ(rows["Log Files Size"], "1.5 KB") << "the files of the logs folder, not of its subfolders";
    EXPECT_FALSE(rows["Memory Capacity"].empty());
    EXPECT_EQ(rows["Device ID (UUID)"], preferences->deviceId());
    EXPECT_NE(screen->systemInformationText().find("Build Number: 1\n"), std::string::npos);

    // The close button is the only item on the right. Its action is run as a tap would run it, and
    // the screen is gone once the loop is idle.
    auto close = screen->navigationItem().rightBarButtonItems();
    ASSERT_EQ(close.size(), 1u);
    ASSERT_TRUE(close.front()->performAction());
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(presented(), nullptr);
}

// The limit counts bytes from the end: the two texts are 6 and 7 bytes long, so 1024 keeps both
// and 7 keeps exactly the second. A folder that does not exist gives an empty text and no error.
TEST_F(CRActionScreensTest, TheLogTextKeepsTheNewestPartInFileOrder) {
    auto logs = dir.path() / "logs";
    fs::create_directories(logs);
    // Written in the opposite order of their names, so the expected text can only come from
    // sorting by name and not from the order in which the files were made.
    std::ofstream(logs / "2026-01-02.log") << "second\n";
    std::ofstream(logs / "2026-01-01.log") << "first\n";
    EXPECT_EQ(InformationViewController::logFilesText(logs.string(), 1024), "first\nsecond\n");
    EXPECT_EQ(InformationViewController::logFilesText(logs.string(), 7), "second\n");
    EXPECT_EQ(InformationViewController::logFilesText((logs / "missing").string(), 1024), "");
}

// Each "%@" takes the next argument, first the time and then the device; "%2$@" picks one by
// number; "%%" gives one percent sign. A third "%@" has no argument left and becomes empty, which
// is why that result ends in a space. Any other directive is kept as it stands, because the format
// comes from settings and must not reach a printf function.
TEST_F(CRActionScreensTest, TheBugReportSubjectFillsTimeAndDevice) {
    struct Case {
        const char* format;
        const char* expected;
    };
    for (const auto& c : std::vector<Case>{{"Bug %@ %@", "Bug 20260102030405 DEV"},
                                           {"Bug report", "Bug report"},
                                           {"%2$@ before %1$@", "DEV before 20260102030405"},
                                           {"100%% %@ %@ %@", "100% 20260102030405 DEV "},
                                           {"trailing %", "trailing %"},
                                           {"%d stays", "%d stays"},
                                           // Not a format of the C library: its directives stay text.
                                           {"%@%@%n%s", "20260102030405DEV%n%s"}})
        EXPECT_EQ(CRBugReporter::formatSubject(c.format, "20260102030405", "DEV"), c.expected) << c.format;
    // 2026-01-02 03:04:05 UTC
    EXPECT_EQ(CRBugReporter::timestamp(base::Date::fromTimeIntervalSince1970(1767323045)), "20260102030405");
}

TEST_F(CRActionScreensTest, TheMailCarriesTheSettingsAndTheAttachmentsInOrder) {
    auto services = reporterServices();
    services.appEnvironmentText = [] { return std::string("environment"); };
    services.logsText = [] { return std::string(); };
    services.environmentVarsJSON = [] { return std::optional<std::string>(R"({"TLC":"ABC"})"); };
    // Compares by file name, which covers both which attachments there are and their order.
    auto names = [](const CRBugReporter::Mail& mail) {
        std::vector<std::string> out;
        for (auto& a : mail.attachments) out.push_back(a.fileName);
        return out;
    };
    // Without settings: no recipients, subject or body, but every attachment there is.
    auto bare = reporter(services)->composeMail();
    // No settings were stored yet, so this is the mail of an app that was not configured. It also
    // has no body, although the mail further down, made with settings, has one.
    EXPECT_TRUE(bare.recipients.empty());
    EXPECT_EQ(bare.subject, "");
    EXPECT_EQ(names(bare), (std::vector<std::string>{"appEnvironment.txt", "logs.txt", "EnvironmentVars.txt"}))
        << "no crash reports: no crashReports.txt; an empty log still gives logs.txt";

    // From here on the settings and a crash report exist. The report takes its place between the
    // logs and the variables and is not added at the end.
    setBugReportSettings("Bug %@ %@", {"a@x.example", "b@x.example"});
    services.crashReportsText = [] { return std::optional<std::string>("crash"); };
    // The moment is passed in so that the subject can be compared whole; 1767323045 seconds are
    // 2026-01-02 03:04:05 UTC, giving "20260102030405" for the first placeholder and the device id
    // for the second.
    auto mail = reporter(services)->composeMail(base::Date::fromTimeIntervalSince1970(1767323045));
    EXPECT_EQ(mail.recipients, (std::vector<std::string>{"a@x.example", "b@x.example"}));
    EXPECT_EQ(mail.subject, "Bug 20260102030405 " + preferences->deviceId());
    EXPECT_EQ(mail.body, "Please, describe the issue:");
    EXPECT_EQ(names(mail), (std::vector<std::string>{"appEnvironment.txt", "logs.txt", "crashReports.txt",
                                                     "EnvironmentVars.txt"}));
}

// No composer is set, so the reporter asks canOpenURL which kind of link would be taken. The rows
// answer yes to just one kind, or to none.
TEST_F(CRActionScreensTest, WithoutAComposerTheReportGoesToAMailLinkOrTellsItCouldNotBeSent) {
    setBugReportSettings(std::string("Bug"), {"a@x.example", "b@x.example"});
    std::vector<std::string> opened;
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> canOpen;
        std::string openedPrefix;
    };
    // The comma between two recipients stays as it is, while the comma inside the body is written
    // as %2C. The last row has an empty prefix, which the loop below reads as "expect the alert";
    // it comes last, so its alert cannot stand in the way of another row.
    for (const auto& c : std::vector<Case>{
             {"a mail app", [](const std::string& u) { return u.rfind("ms-outlook:", 0) == 0; },
              "ms-outlook://compose?to=a@x.example,b@x.example&subject=Bug&body=Please%2C%20describe%20the%20issue%3A"
              "%20%20%20"},
             {"a mailto handler", [](const std::string& u) { return u.rfind("mailto:", 0) == 0; },
              "mailto:a@x.example,b@x.example?subject=Bug&body=Please%2C%20describe%20the%20issue%3A"},
             {"nothing", [](const std::string&) { return false; }, ""}}) {
        // The list is shared by the rows, so it is emptied for the check on exactly one opened
        // link.
        opened.clear();
        auto services = reporterServices();
        services.canOpenURL = c.canOpen;
        services.openURL = [&](const std::string& url) { opened.push_back(url); };
        reporter(services)->displayEmailBugReportFrom(*window->rootViewController());
        ui::runMainLoopUntilIdle();
        if (c.openedPrefix.empty()) {
            EXPECT_TRUE(opened.empty()) << c.what;
            auto* alert = dynamic_cast<ui::AlertController*>(presented());
            ASSERT_NE(alert, nullptr) << c.what;
            EXPECT_EQ(alert->title(), "Mail could not be sent");
            ASSERT_EQ(alert->actions().size(), 1u);
            EXPECT_EQ(alert->actions()[0]->title(), "OK");
        } else {
            ASSERT_EQ(opened.size(), 1u) << c.what;
            // Tests that the link starts with the expected text. What follows it is left open
            // here; the next test compares whole links.
            EXPECT_EQ(opened[0].rfind(c.openedPrefix, 0), 0u) << c.what << ": " << opened[0];
            EXPECT_EQ(presented(), nullptr) << c.what;
        }
    }
}

// The environment, log and crash texts are filled so that they would be noticed in a link. The
// mail app and the mailto forms are compared in full, so an extra part would fail either of them.
TEST_F(CRActionScreensTest, MailLinksEncodeEachPartAndCarryNoDiagnostics) {
    auto services = reporterServices();
    services.appEnvironmentText = [] { return std::string("accessToken: secret-token"); };
    services.logsText = [] { return std::string("a log line"); };
    services.crashReportsText = [] { return std::optional<std::string>("a crash"); };
    services.canOpenURL = [](const std::string& u) { return u.rfind("mailto:", 0) == 0; };
    auto made = reporter(services);
    auto mailto = made->externalMailComposeURL("a&b=c #1", "line\n&x=y", {"a&b@x.example", "c#d@x.example", "e,f@x.example"});
    ASSERT_TRUE(mailto);
    EXPECT_EQ(*mailto, "mailto:a%26b@x.example,c%23d@x.example,e%2Cf@x.example?subject=a%26b%3Dc%20%231"
                       "&body=line%0A%26x%3Dy");
    // The first reporter has its own copy of the services, so this change only counts for the one
    // made in the next statement.
    services.canOpenURL = [](const std::string& u) { return u.rfind("ms-outlook:", 0) == 0; };
    auto outlook = reporter(services)->externalMailComposeURL("Bug", "text", {"a@x.example"});
    ASSERT_TRUE(outlook);
    // In this form the body is followed by 35 encoded spaces, and nothing comes after them.
    std::string encodedSeparator;
    for (int i = 0; i < 35; ++i) encodedSeparator += "%20";
    EXPECT_EQ(*outlook, "ms-outlook://compose?to=a@x.example&subject=Bug&body=text" + encodedSeparator);
    for (const char* secret : {"secret-token", "a log line", "a crash"}) EXPECT_EQ(outlook->find(secret), std::string::npos);
}

TEST_F(CRActionScreensTest, TheCrashReportsAreReadAwayFromTheMainThreadBeforeTheMailShows) {
    setBugReportSettings(std::string("Bug %@"), {"a@x.example"});
    auto services = reporterServices();
    services.environmentVarsJSON = [] { return std::optional<std::string>("{}"); };
    // A default id belongs to no thread, so it would also differ from the main thread's. That the
    // reading really took place is shown by crashReports.txt among the attachments below.
    std::thread::id readOn;
    services.crashReportsText = [&readOn] {
        readOn = std::this_thread::get_id();
        return std::optional<std::string>("crash");
    };
    std::vector<std::thread> workers;
    // Starts a real thread for the work. The threads are kept in the vector because each must be
    // joined: destroying one that is still joinable ends the program.
    services.runInBackground = [&workers](std::function<void()> work) { workers.emplace_back(std::move(work)); };
    std::optional<CRBugReporter::Mail> shown;
    services.makeMailComposer = [&shown](const CRBugReporter::Mail& mail) -> std::shared_ptr<ui::ViewController> {
        shown = mail;
        return std::make_shared<ui::ViewController>();
    };
    auto made = reporter(services);
    made->displayEmailBugReportFrom(*window->rootViewController());
    // The main loop has not run since the call, so the composer cannot have been made yet, however
    // fast the worker is.
    EXPECT_FALSE(shown) << "shown only once the crash reports are read";
    // Joining first means that the crash text has been read and readOn may be looked at from here
    // without a race; running the loop then lets the main thread compose and show the mail.
    for (auto& worker : workers) worker.join();
    ui::runMainLoopUntilIdle();
    ASSERT_TRUE(shown);
    EXPECT_NE(readOn, std::this_thread::get_id());
    std::vector<std::string> names;
    for (const auto& attachment : shown->attachments) names.push_back(attachment.fileName);
    EXPECT_EQ(names, (std::vector<std::string>{"appEnvironment.txt", "logs.txt", "crashReports.txt", "EnvironmentVars.txt"}));
    EXPECT_EQ(made->mailComposeViewController().get(), presented());
}

TEST_F(CRActionScreensTest, TheAppsComposerSavesTheWholeMailAsAMessageFile) {
    setBugReportSettings(std::string("Bug %@"), {"a@x.example"});
    auto folder = dir.path() / "reports";
    auto services = reporterServices();
    services.appEnvironmentText = [] { return std::string("System Information\nServer: x\n"); };
    // Gives the reporter the app's own composer, wrapped in a navigation controller and writing to
    // a folder of this test.
    services.makeMailComposer = [&](const CRBugReporter::Mail& mail) -> std::shared_ptr<ui::ViewController> {
        return std::make_shared<ui::NavigationController>(
            std::make_shared<CRBugReportComposeViewController>(mail, folder.string()));
    };
    auto actions = actionServices();
    actions.bugReporterServices = services;
    auto made = CRTabGroupActions::create(*preferences, actions);
    ASSERT_TRUE(made);
    // The holder is what keeps the reporter alive after presentBugReport() has returned. Each call
    // puts a new reporter into it.
    auto holder = std::make_shared<std::shared_ptr<CRBugReporter>>();
    (*made)->presentBugReport(holder);
    ui::runMainLoopUntilIdle();
    // This copy keeps the first reporter alive to the end. If it were freed, the second could be
    // given the same address and the last comparison would mean nothing.
    auto first = *holder;
    ASSERT_TRUE(first);
    auto* composer = presentedInNavigation<CRBugReportComposeViewController>();
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(first->mailComposeViewController().get(), presented()) << "the reporter keeps its composer";

    auto saved = composer->save();
    ASSERT_TRUE(saved.ok()) << saved.error().debugDescription();
    std::ifstream in(*saved);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("To: a@x.example\r\n"), std::string::npos);
    // Only the start is compared, because the rest of the subject is the time of the save, which
    // no test can know beforehand.
    EXPECT_NE(text.find("Subject: Bug "), std::string::npos);
    EXPECT_NE(text.find("filename=\"appEnvironment.txt\""), std::string::npos);
    // The text is 29 bytes long and so 40 characters in Base64, short enough not to be broken over
    // two lines of the message.
    EXPECT_NE(text.find(base::Base64::encode(std::string("System Information\nServer: x\n"))), std::string::npos);

    // A second report replaces the holder's reporter.
    window->rootViewController()->dismissViewController(false);
    // The first composer has to be gone before the second can be presented on the same root
    // screen.
    ui::runMainLoopUntilIdle();
    (*made)->presentBugReport(holder);
    ui::runMainLoopUntilIdle();
    EXPECT_NE(*holder, first);
}

TEST_F(CRActionScreensTest, TheComposerSavesWhatThePersonTypedPrivately) {
    setBugReportSettings(std::string("Bug %@"), {"a@x.example"});
    auto folder = dir.path() / "reports";
    auto composer = std::make_shared<CRBugReportComposeViewController>(reporter(reporterServices())->composeMail(),
                                                                       folder.string());
    // The text fields exist only once the view is loaded.
    composer->loadViewIfNeeded();
    // Searches the view and then its subviews, depth first, and gives null if the identifier is
    // nowhere. It is a std::function because a lambda cannot call itself by name.
    std::function<ui::View*(ui::View&, const std::string&)> find = [&](ui::View& v, const std::string& id) -> ui::View* {
        if (v.accessibilityIdentifier() == id) return &v;
        for (auto& sub : v.subviews())
            if (auto* found = find(*sub, id)) return found;
        return nullptr;
    };
    for (auto [id, text] : {std::pair{"bugReport.to", " ops@x.example ;line@x.example,, "}, std::pair{"bugReport.subject", "Cabin manual"}}) {
        auto* field = dynamic_cast<ui::TextField*>(find(*composer->view(), id));
        ASSERT_TRUE(field) << id;
        field->setText(text);
    }
    auto saved = composer->save();
    ASSERT_TRUE(saved.ok()) << saved.error().debugDescription();
    std::ifstream in(*saved);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("To: ops@x.example, line@x.example\r\n"), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find("Subject: Cabin manual\r\n"), std::string::npos);
    // The mask leaves just the read, write and run bits to compare. The report holds diagnostics
    // and addresses, so only its owner may read or write it, and only the owner may open the
    // folder.
    EXPECT_EQ(fs::status(*saved).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    // Nothing half-written is left beside the report.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A header ends at its line break, so a break kept from a value would begin a new header: the
// first recipient would add a Bcc line and the subject an extra field. The mail is built by hand
// here to bring such values straight to messageText().
TEST_F(CRActionScreensTest, AHeaderCannotBeSplitByTheSettings) {
    CRBugReporter::Mail mail;
    mail.recipients = {"a@x.example\r\nBcc: evil@x.example"};
    mail.subject = "Bug\nX-Injected: yes";
    auto text = CRBugReportComposeViewController::messageText(mail);
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(text.find("\nX-Injected"), std::string::npos);
}

TEST_F(CRActionScreensTest, TheActionsPresentTheBuiltInScreens) {
    auto made = CRTabGroupActions::create(*preferences, actionServices());
    ASSERT_TRUE(made);
    struct Case {
        const char* title;
        const char* screen;
    };
    for (const auto& c : std::vector<Case>{{"Adjust Brightness", "CRBrightnessPopUpViewController"},
                                           {"System Information", "InformationViewController"}}) {
        // A copy, held for the whole round: the iterator found in it must stay valid until the
        // handler has run.
        auto list = (*made)->actions();
        auto action = std::find_if(list.begin(), list.end(), [&](auto& a) { return a.title == c.title; });
        ASSERT_NE(action, list.end()) << c.title;
        action->handler();
        ui::runMainLoopUntilIdle();
        ASSERT_NE(presented(), nullptr) << c.title;
        // The information screen comes inside a navigation controller and the brightness screen on
        // its own, so the name is taken from the top screen where there is one.
        auto* navigation = dynamic_cast<ui::NavigationController*>(presented());
        std::string shown = navigation ? navigation->topViewController()->typeName() : presented()->typeName();
        EXPECT_EQ(shown, c.screen);
        // Taken down again so that the next action has a free root screen to present on.
        window->rootViewController()->dismissViewController(false);
        ui::runMainLoopUntilIdle();
    }
}

// Services without the favourites, the link handling or the bug report's texts
// are refused and the earlier ones stay; given, the favourites and help
// actions reach them.
TEST_F(CRActionScreensTest, TheActionsRefuseServicesWithoutFavoritesLinksOrReportTextsAndUseThoseGiven) {
    using Services = CRTabGroupActions::Services;
    // Each entry pairs a name with the removal of that one service. For the nested sets the text
    // includes the inner error, so a refusal tells which inner member was absent.
    testing::expectEachMissingMemberNamed<Services>(
        actionServices(),
        {{"presentFavorites", [](Services& s) { s.presentFavorites = nullptr; }},
         {"openURL", [](Services& s) { s.openURL = nullptr; }},
         {"informationSources (The system information was made without: indexEntriesCount)",
          [](Services& s) { s.informationSources.indexEntriesCount = nullptr; }},
         {"informationSources (The system information was made without: serverName)",
          [](Services& s) { s.informationSources.serverName = nullptr; }},
         {"bugReporterServices (The bug report was made without: logsText)",
          [](Services& s) { s.bugReporterServices.logsText = nullptr; }}},
        [this](Services s) -> base::Result<void> {
            // The helper only needs to know whether making worked and with what error, so the
            // object made is dropped and the result is turned into one without a value.
            auto made = CRTabGroupActions::create(*preferences, std::move(s));
            if (!made) return made.error();
            return {};
        });

    // The reporter's own: the texts of its attachments; the composer and the
    // link opening may stay out.
    using Reporter = CRBugReporter::Services;
    testing::expectEachMissingMemberNamed<Reporter>(
        reporterServices(),
        {{"appEnvironmentText", [](Reporter& s) { s.appEnvironmentText = nullptr; }},
         {"logsText", [](Reporter& s) { s.logsText = nullptr; }},
         {"crashReportsText", [](Reporter& s) { s.crashReportsText = nullptr; }},
         {"environmentVarsJSON", [](Reporter& s) { s.environmentVarsJSON = nullptr; }}},
        [this](Reporter s) { return CRBugReporter::create(*preferences, std::move(s)); });

    preferences->setHelpContent(std::string("corvane://help"));
    auto made = CRTabGroupActions::create(*preferences, actionServices());
    ASSERT_TRUE(made);
    // A refused create() comes between making the actions and using them. The earlier object must
    // go on working with the services it was given.
    auto refused = actionServices();
    refused.openURL = nullptr;
    ASSERT_FALSE(CRTabGroupActions::create(*preferences, refused));
    for (const char* title : {"Show Favorites", "Help Documentation"}) {
        auto list = (*made)->actions();
        auto action = std::find_if(list.begin(), list.end(), [&](auto& a) { return a.title == title; });
        ASSERT_NE(action, list.end()) << title;
        action->handler();
    }
    // The two entries stand in the order of the titles, and neither action was run twice or
    // reached the other's service.
    EXPECT_EQ(asked, (std::vector<std::string>{"favorites", "open corvane://help"}));
}

// The action screens are freed with their owner, also after what each is
// for: the brightness slid and the look switched (and a theme changed
// elsewhere), the information closed, the report saved, and every action of
// the actions tab run over it.
TEST_F(CRActionScreensTest, EachActionScreenIsFreedWithItsOwnerAlsoAfterUse) {
    setBugReportSettings(std::string("Bug %@"), {"a@x.example"});
    const auto folder = dir.path() / "reports";
    auto services = actionServices();
    services.bugReporterServices.makeMailComposer = [&](const CRBugReporter::Mail& mail) -> std::shared_ptr<ui::ViewController> {
        return std::make_shared<ui::NavigationController>(
            std::make_shared<CRBugReportComposeViewController>(mail, folder.string()));
    };
    auto actions = CRTabGroupActions::create(*preferences, services);
    ASSERT_TRUE(actions);
    // Each entry gives a name, a way to make the screen and what to do with it while it is shown.
    // The use matters: handlers, theme observers and presented screens are what could keep a
    // screen alive after its owner has let go.
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"brightness", [this] { return CRBrightnessPopUpViewController::brightnessViewController(themes); },
          [&](ui::ViewController& shown) {
              auto& screen = static_cast<CRBrightnessPopUpViewController&>(shown);
              screen.brightnessSlider()->slide(0.4);
              ASSERT_TRUE(screen.moodControl()->tapSegment(1));
              themes->nextTheme();
          }},
         {"information",
          [&]() -> std::shared_ptr<ui::ViewController> {
              // EXPECT and a null result are used because ASSERT cannot leave a lambda that
              // returns a value.
              auto made = InformationViewController::create(*preferences, services.informationSources);
              EXPECT_TRUE(made.ok());
              return made.ok() ? *made : nullptr;
          },
          [](ui::ViewController& shown) {
              auto& screen = static_cast<InformationViewController&>(shown);
              EXPECT_FALSE(screen.systemInformationText().empty());
              // Its bar's close button.
              for (const auto* items :
                   {&screen.navigationItem().leftBarButtonItems(), &screen.navigationItem().rightBarButtonItems()})
                  for (const auto& item : *items) (void)item->performAction();
          }},
         {"bug report",
          [&] {
              return std::make_shared<CRBugReportComposeViewController>(reporter(reporterServices())->composeMail(),
                                                                         folder.string());
          },
          [](ui::ViewController& shown) {
              // The cast is valid because the maker just above gives this very type. Saving writes
              // a report into the shared folder.
              auto saved = static_cast<CRBugReportComposeViewController&>(shown).save();
              EXPECT_TRUE(saved.ok());
          }},
         {"actions tab", [&] { return (*actions)->makeActionScreen(); },
          [&](ui::ViewController& shown) {
              auto& screen = static_cast<CRTabGroupActionViewController&>(shown);
              // Selects every row in turn, as a tap would. The queue is settled once to let the
              // action present its screen and again after the dismissal, so that each row starts
              // with a free root screen.
              for (int row = 0; row < static_cast<int>(screen.actions().size()); ++row) {
                  screen.tableViewDidSelectRowAtIndexPath(*screen.tableView(), {0, row});
                  uitest::settleMainQueue();
                  if (window->rootViewController()->presentedViewController())
                      window->rootViewController()->dismissViewController(false);
                  uitest::settleMainQueue();
              }
          }}});
    // Shows that choosing the rows really reached the services; otherwise the screen would have
    // been freed without having been used.
    EXPECT_FALSE(asked.empty());
}

} // namespace
} // namespace corvane
