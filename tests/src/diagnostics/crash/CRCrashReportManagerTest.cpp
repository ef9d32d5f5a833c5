/*
 * Checks how stored crash reports are counted, formatted and turned into text or attachment data.
 * The fixture writes raw reports into a temporary folder, then builds a manager whose install step
 * takes them in. A test can pass its own converter to fail or hang for chosen reports, or null to
 * use the store's formatting. Reports have to be written before the manager is made, because
 * install runs inside that helper.
 */
#include "diagnostics/crash/CRCrashReportManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "support/TempDir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Each report file gets this same content, whatever its id; the id comes from the file name alone.
const std::string kReport = "corvane-crash 1\nsignal 11\ncode 1\naddress 0x0\ntime 1700000000123\npid 42\n"
                            "executable /opt/app\nframes 1\n0x1010\nmaps\n"
                            "1000-2000 r-xp 00000000 08:01 1 /opt/app\nend\n";

class CRCrashReportManagerTest : public testing::Test {
protected:
    // Reports as the handler leaves them, taken in by install.
    void leaveReports(std::initializer_list<std::int64_t> ids) {
        // The number before ".new" becomes the report id, so id 7 is left as Crash/7.new.
        for (auto id : ids) testsupport::writeFile(dir / "Crash" / (std::to_string(id) + ".new"), kReport);
    }
    std::unique_ptr<CRCrashReportManager> manager(CRCrashReportManager::Converter converter,
                                                  std::chrono::milliseconds timeout = 5000ms) {
        CRCrashReportManager::Options options;
        options.reportsFolder = (dir / "Crash").string();
        options.converter = std::move(converter);
        options.conversionTimeout = timeout;
        // The tests write the reports themselves, so no crash handler is needed in the test
        // process.
        options.installHandler = false;
        auto made = std::make_unique<CRCrashReportManager>(std::move(options));
        made->install();
        return made;
    }
    testsupport::TempDir dir;
};

TEST_F(CRCrashReportManagerTest, NoReportGivesNoTextAndNoAttachment) {
    auto reports = manager(nullptr);
    EXPECT_FALSE(reports->crashedInLastRun());
    EXPECT_EQ(reports->storedReportCount(), 0u);
    EXPECT_EQ(reports->readCrashReportsAsString(), "");
    // Without reports there is no attachment at all, not an empty one.
    EXPECT_FALSE(reports->crashReportsAttachmentData());
}

TEST_F(CRCrashReportManagerTest, ReportsThatCannotBeFormattedAreCountedButLeftOut) {
    leaveReports({1, 2, 3});
    auto reports = manager([](std::int64_t id) -> std::optional<std::string> {
        // Report 2 fails to format, so the heading still says 3 while only 1 and 3 follow, in
        // rising order.
        if (id == 2) return std::nullopt;
        return "report " + std::to_string(id);
    });
    EXPECT_TRUE(reports->crashedInLastRun());
    EXPECT_EQ(reports->readCrashReportsAsString(), "Stored crash reports: 3 (max 5)\n"
                                                   "\n"
                                                   "========== Crash Report ID: 1 ==========\n"
                                                   "report 1\n"
                                                   "\n"
                                                   "========== Crash Report ID: 3 ==========\n"
                                                   "report 3\n");
    // A second manager on the same folder still finds all three, so neither install nor reading
    // uses the reports up.
    auto none = manager([](std::int64_t) { return std::optional<std::string>(); });
    EXPECT_EQ(none->readCrashReportsAsString(), "Stored crash reports: 3 (max 5)\n");
    auto data = none->crashReportsAttachmentData();
    // Reports that all fail still give an attachment, holding just the count line.
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "Stored crash reports: 3 (max 5)\n");
}

TEST_F(CRCrashReportManagerTest, AConversionThatHangsIsLeftOutAfterTheTimeout) {
    leaveReports({7, 8});
    // The flag is shared because a hanging conversion can outlast the read that started it; the
    // converter's copy keeps the flag alive.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto reports = manager(
        [release](std::int64_t id) -> std::optional<std::string> {
            if (id == 7) {
                while (!release->load()) std::this_thread::sleep_for(1ms);
            }
            return "report " + std::to_string(id);
        },
        100ms);
    auto start = std::chrono::steady_clock::now();
    std::string text = reports->readCrashReportsAsString();
    // The read must really have waited for report 7 before giving up. Report 8 is converted all
    // the same.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    // Lets the stuck conversion leave its loop before the manager is destroyed.
    release->store(true);
    EXPECT_EQ(text, "Stored crash reports: 2 (max 5)\n\n========== Crash Report ID: 8 ==========\nreport 8\n");
}

TEST_F(CRCrashReportManagerTest, TheStoresOwnFormattingGivesTheCrashLog) {
    leaveReports({1700000000123});
    auto reports = manager(nullptr);
    std::string text = reports->readCrashReportsAsString();
    EXPECT_NE(text.find("========== Crash Report ID: 1700000000123 =========="), std::string::npos) << text;
    // The raw text carries only "signal 11", so the signal name has to come from the formatting.
    EXPECT_NE(text.find("Exception Type:      SIGSEGV"), std::string::npos) << text;
}

} // namespace
} // namespace corvane
