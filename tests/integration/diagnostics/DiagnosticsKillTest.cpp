// The app killed with SIGKILL at random moments while it uploads its log
// files and while it saves bug reports (the environment report among their
// attachments): after the start-up's sweep no partial report is left, nor any
// temporary file, and the next upload sends every log file once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "BriefingService.h"
#include "SampleServer.h"
#include "TabBar/CRBugReporter.h"
#include "base/RunLoop.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRTemporaryNames.h"
#include "diagnostics/upload/CRLogFileUploader.h"
#include "src/server/ServerTestSupport.h"
#include "support/TempDir.h"

// POSIX leaves the declaration of environ to the program; startChild() copies it to pass the
// test's own environment on.
extern char** environ;

namespace fs = std::filesystem;

namespace corvane {
namespace diagnosticskill {

// The expected names in the last test are written out for three files, so a change here needs a
// change there too.
constexpr int kLogFiles = 3;
constexpr std::size_t kLogBytes = 6 * 1024 * 1024;

// Highest number first: 3, 2, 1. Parent and child both build their lists here, and the order
// expected of the final upload rests on it.
std::vector<std::string> logFiles(const fs::path& logs) {
    std::vector<std::string> paths;
    for (int i = kLogFiles; i >= 1; --i) paths.push_back((logs / ("corvane " + std::to_string(i) + ".log")).string());
    return paths;
}

// A report as the bug reporter hands it to the composer: its four
// attachments, the logs large enough that writing it takes a while.
CRBugReporter::Mail reportMail(int round) {
    CRBugReporter::Mail mail;
    mail.recipients = {"support@example.com"};
    mail.subject = "Bug report " + std::to_string(round);
    mail.body = "What happened:";
    // isWholeReport() looks for these four file names; a renamed attachment would make sound
    // reports count as torn.
    mail.attachments = {{"appEnvironment.txt", "text/plain", std::string(256 * 1024, 'e') + "\r\nend\r\n"},
                        {"logs.txt", "text/plain", std::string(4 * 1024 * 1024, 'l')},
                        {"crashReports.txt", "text/plain", "Stored crash reports: 0 (max 5)\n"},
                        {"EnvironmentVars.txt", "text/plain", "{}"}};
    return mail;
}

// The app: started as a child of the test (the same binary), it uploads the
// log files again and again and saves bug reports between, until it is killed.
TEST(DiagnosticsKillChild, DISABLED_UploadsAndSavesReports) {
    // startChild() sets both variables. Without them the test skips, so a plain run with disabled
    // tests turned on does not enter the endless loop below.
    const char* container = std::getenv("CORVANE_KILL_CONTAINER");
    const char* serverURL = std::getenv("CORVANE_KILL_SERVER");
    if (!container || !serverURL) GTEST_SKIP();
    testing::ServerPreferences prefs(serverURL);
    prefs.tokenSource()->setToken(std::string("tok"));
    prefs->setSignedInUser(std::string("crew01"));
    // The container is the parent's, so logs and reports lie where the parent looks for them after
    // the kill; the resources path comes from the child's own preferences.
    const CRContainerPaths paths(container, prefs.paths().bundleResourcesPath());
    CRLogFileUploader::Services services;
    services.preferences = &prefs.get();
    services.transfer = prefs.transfer();
    // One upload at a time: exchange(true) gives back the former value, so a round starts an
    // upload only when it was false, and the completion clears it again, with or without an error.
    std::atomic<bool> uploading = false;
    std::vector<std::shared_ptr<CRLogFileUploader>> uploaders;
    // There is no way out of this loop but the kill. The parent checks for exactly that end.
    for (int round = 0;; ++round) {
        if (!uploading.exchange(true)) {
            uploaders.push_back(*CRLogFileUploader::create(services));
            uploaders.back()->transferLogFiles(logFiles(paths.corvaneLogsFolderPath()),
                                               [&uploading](std::optional<base::Error>) { uploading = false; });
        }
        CRBugReportComposeViewController composer(reportMail(round), paths.corvanePrivateFolderPath() + "/BugReports");
        EXPECT_TRUE(composer.save().ok());
        // The condition is never true, so this runs the main loop for 5 ms and lets what is queued
        // there go on before the next report.
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(5));
    }
}

// What of a report file is whole: the message's closing boundary ends it and
// every attachment is in it.
bool isWholeReport(const fs::path& file) {
    // Binary mode keeps the CRLF line ends, which the comparison with the closing boundary needs.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search text is 10 characters long, hence the + 10 below. With boundary="abc" in the
    // header, the closing line looked for is --abc-- and a CRLF.
    const auto boundary = text.find("boundary=\"");
    if (boundary == std::string::npos) return false;
    const auto end = text.find('"', boundary + 10);
    const std::string closing = "--" + text.substr(boundary + 10, end - boundary - 10) + "--\r\n";
    // The size is compared first: the subtraction is unsigned and would wrap round for a file
    // shorter than the closing line.
    if (text.size() < closing.size() || text.compare(text.size() - closing.size(), closing.size(), closing) != 0)
        return false;
    for (const char* name : {"appEnvironment.txt", "logs.txt", "crashReports.txt", "EnvironmentVars.txt"})
        if (text.find(std::string("filename=\"") + name + "\"") == std::string::npos) return false;
    return true;
}

// Server and container belong to the test process and so outlive each killed child: what the
// children sent and wrote can be looked at afterwards.
class DiagnosticsKilled : public ::testing::Test {
protected:
    void SetUp() override {
        sampleserver::SampleServerOptions options;
        options.contentRoot = m_content.path().string();
        options.bearerToken = "tok";
        server = std::make_unique<sampleserver::SampleServer>(options);
        auto port = server->start();
        ASSERT_TRUE(port.ok());
        serverURL = "http://localhost:" + std::to_string(*port);
        prefs = std::make_unique<testing::ServerPreferences>(serverURL);
        prefs->tokenSource()->setToken(std::string("tok"));
        prefs->get().setSignedInUser(std::string("crew01"));
        paths = std::make_unique<CRContainerPaths>(m_container.path().string(), prefs->paths().bundleResourcesPath());
        fs::create_directories(paths->corvaneLogsFolderPath());
        for (const auto& path : logFiles(paths->corvaneLogsFolderPath())) {
            std::string text;
            // One line has 45 bytes, and whole lines are added until kLogBytes is reached: 139811
            // lines, 6291495 bytes. The file's name in each line makes the logs differ.
            const std::string line = "2026-12-28 01:00:00:000 | " + fs::path(path).filename().string() + " line\n";
            while (text.size() < kLogBytes) text += line;
            // The unnamed stream is closed at the end of the statement, so the file is complete
            // before a child reads it.
            std::ofstream(path, std::ios::binary) << text;
        }
    }
    void TearDown() override {
        if (server) server->stop();
    }
    // Runs this same binary with just the child test selected. Gives the process id, or 0 if the
    // spawn failed.
    pid_t startChild() {
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=DiagnosticsKillChild.DISABLED_UploadsAndSavesReports";
        // The filter alone does not run a test whose name begins with DISABLED_; this flag is
        // needed as well.
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("CORVANE_KILL_CONTAINER=" + m_container.path().string());
        env.push_back("CORVANE_KILL_SERVER=" + serverURL);
        std::vector<char*> envp;
        // Pointers are taken once env has its final size. An earlier push_back could move the
        // strings and leave them dangling.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output is dropped so that its test report does not mix with the
        // parent's.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns an error number, not -1, so 0 alone means success.
        return spawned == 0 ? pid : 0;
    }

    // Declared first, destroyed last: the folders are still there while the server and the
    // preferences go.
    testsupport::TempDir m_content, m_container;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::string serverURL;
    std::unique_ptr<testing::ServerPreferences> prefs;
    std::unique_ptr<CRContainerPaths> paths;
};

TEST_F(DiagnosticsKilled, NoPartialReportNorTemporaryFileIsLeftAndTheNextUploadSendsEveryFileOnce) {
    // Each run gets other moments. The trace prints the seed with a failure; put in here, it gives
    // the same delays again.
    const auto seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, 400);
    const fs::path reports = fs::path(paths->corvanePrivateFolderPath()) / "BugReports";
    for (int round = 0; round < 8; ++round) {
        // Counted before the spawn, so that the wait below looks for an upload beyond those of
        // earlier rounds.
        const auto uploaded = server->briefingService().systemFileUploads().size();
        const pid_t child = startChild();
        ASSERT_GT(child, 0);
        // Killed at a random moment once this child is at work: its first
        // file is up, and reports are being written between the uploads.
        const auto start = std::chrono::steady_clock::now();
        while (server->briefingService().systemFileUploads().size() == uploaded &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        // A child not yet waited for keeps its process id, so the signal cannot hit another
        // process. kill() also succeeds on a child that has already ended; the status check below
        // tells the two apart.
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;
    }
    ASSERT_TRUE(fs::is_directory(reports));

    // The next start's sweep, before any writer of its own.
    // (How many a kill left shows in the test's record; it varies with the moments.)
    RecordProperty("swept", static_cast<int>(CRTemporaryNames::sweepContainer(*paths)));
    // Fourteen digits, as in BugReport-20261228010000.eml. Anything else in the folder fails the
    // test.
    const std::regex reportName(R"(BugReport-\d{14}\.eml)");
    int whole = 0;
    // The walk covers the whole container, so a temporary file outside the reports folder is found
    // too; the checks after the parent_path() test are for reports alone.
    for (const auto& entry : fs::recursive_directory_iterator(m_container.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(CRTemporaryNames::isTemporaryName(name)) << entry.path();
        if (entry.path().parent_path() != reports) continue;
        ASSERT_TRUE(std::regex_match(name, reportName)) << entry.path();
        EXPECT_TRUE(isWholeReport(entry.path())) << "torn: " << entry.path();
        // Owner may read and write, nobody else: mode 0600.
        EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        ++whole;
    }
    // Without this the loop above would pass on an empty folder.
    EXPECT_GT(whole, 0) << "no report was saved before a kill";

    // The next upload: every log file once, each linked. What the server
    // was still taking in from the last child has settled first.
    for (auto counts = std::make_pair(std::size_t(0), std::size_t(1));;) {
        // Two equal readings 300 ms apart count as settled. The starting pair (0, 1), a link
        // without an upload, keeps the first reading from ending the loop.
        const auto now = std::make_pair(server->briefingService().systemFileUploads().size(),
                                        server->briefingService().linkedDebugFiles().size());
        if (now == counts) break;
        counts = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto uploadedBefore = server->briefingService().systemFileUploads().size();
    const auto linkedBefore = server->briefingService().linkedDebugFiles().size();
    CRLogFileUploader::Services services;
    services.preferences = &prefs->get();
    services.transfer = prefs->transfer();
    auto uploader = *CRLogFileUploader::create(services);
    std::atomic<int> calls = 0;
    std::optional<base::Error> result;
    uploader->transferLogFiles(logFiles(paths->corvaneLogsFolderPath()), [&](std::optional<base::Error> error) {
        result = error;
        ++calls;
    });
    // The condition carries the real limit of 60 s; the hour is just an outer bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    base::RunLoop::main().runUntil(
        [&] { return calls.load() > 0 || std::chrono::steady_clock::now() > deadline; }, std::chrono::hours(1));
    // Catches both a completion that did not come (0) and one that came twice.
    ASSERT_EQ(calls.load(), 1);
    EXPECT_FALSE(result) << result->localizedDescription();
    const auto uploads = server->briefingService().systemFileUploads();
    // An exact total: a file sent twice would push it above three more than before.
    ASSERT_EQ(uploads.size(), uploadedBefore + kLogFiles);
    EXPECT_EQ(std::vector<std::string>(uploads.begin() + static_cast<std::ptrdiff_t>(uploadedBefore), uploads.end()),
              (std::vector<std::string>{"corvane 3.log", "corvane 2.log", "corvane 1.log"}));
    const auto linked = server->briefingService().linkedDebugFiles();
    ASSERT_EQ(linked.size(), linkedBefore + kLogFiles);
    // The server's size against the size on disk, so a log cut short shows up.
    for (auto it = linked.begin() + static_cast<std::ptrdiff_t>(linkedBefore); it != linked.end(); ++it)
        EXPECT_EQ(it->size, static_cast<std::int64_t>(fs::file_size(fs::path(paths->corvaneLogsFolderPath()) /
                                                                     it->fileName)))
            << it->fileName << ": uploaded whole";
}

} // namespace diagnosticskill
} // namespace corvane
