/*
 * Checks the environment report, a text of titled sections built from preferences and a set of
 * source functions. The fixture fills the sources with fixed answers, and a test replaces single
 * ones before it creates the report. Creation can fail, so the text is read only from a successful
 * result. Passwords and tokens reach the report as yes-or-no answers, so their values cannot
 * appear in it.
 */
#include "diagnostics/reports/CRAppEnvironmentReport.h"

#include <gtest/gtest.h>

#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "support/TempDir.h"

namespace corvane {
namespace {

class CRAppEnvironmentReportTest : public testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<base::UserDefaults>((dir / "defaults.plist").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        // The sources are filled in here because creation fails when a required one is missing, as
        // the last test shows with a single empty function.
        sources.serverName = [] { return std::optional<std::string>(); };
        sources.systemVersion = [] { return std::string("6.1"); };
        sources.vendorIdentifier = [] { return std::string(); };
        sources.connectionType = [] { return std::string("WiFi"); };
        sources.crashedLastRun = [] { return true; };
        sources.storedCrashReports = [] { return std::size_t(2); };
        sources.firstGenerationUser = [] { return std::string("crew"); };
        sources.firstGenerationPasswordSet = [] { return false; };
        sources.tenant = [] { return std::string(); };
        sources.lastSynchronizationError = [] { return std::optional<std::string>(); };
        sources.accessTokenSet = [] { return true; };
        sources.refreshTokenSet = [] { return false; };
        sources.peerSyncUsage = [] { return std::optional<std::string>(); };
        sources.systemFiles = [] { return std::vector<CRAppEnvironmentReport::SystemFileLine>(); };
        sources.briefingDiagnosticsText = [] { return std::string("BRIEFINGS\r\n"); };
        sources.paths = paths;
    }
    std::string text() {
        auto report = CRAppEnvironmentReport::create(*preferences, sources);
        EXPECT_TRUE(report.ok());
        // A failed creation is recorded above and gives empty text here, so the test goes on to
        // its own checks without reading a missing value.
        return report ? report.value().text() : std::string();
    }
    // The lines between a section's header and the next one.
    static std::vector<std::string> section(const std::string& text, const std::string& title) {
        std::vector<std::string> lines;
        // Finds the first section with this title only; a title that comes twice, as "Global
        // Settings" does, needs its own search.
        std::size_t at = text.find("\r\n" + title + "\r\n");
        if (at == std::string::npos) return lines;
        // The 4 covers the CR LF on each side of the title: for "Keycloak" the search starts 8 + 4
        // = 12 characters on, at the rule, and the + 2 steps over the rule's line end.
        at = text.find("\r\n", at + title.size() + 4) + 2; // past the rule
        while (at < text.size()) {
            auto end = text.find("\r\n", at);
            // A last line without a line end is left out.
            if (end == std::string::npos) break;
            std::string line = text.substr(at, end - at);
            // Each header starts with CR LF after the previous line's own end, which shows up as
            // an empty line and marks the end of the section.
            if (line.empty()) break;
            lines.push_back(line);
            at = end + 2;
        }
        return lines;
    }

    testsupport::TempDir dir;
    // Built from dir, so it has to stay declared after it: members are initialised in the order of
    // declaration.
    CRContainerPaths paths{(dir / "container").string()};
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    CRAppEnvironmentReport::Sources sources;
};

TEST_F(CRAppEnvironmentReportTest, SectionsStartWithARuleAndSecretsShowOnlyWhetherTheyAreSet) {
    std::string report = text();
    const std::string rule(45, '=');
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // beginning of the report without scanning the rest.
    EXPECT_EQ(report.rfind("\r\n" + rule + "\r\nSystem Information\r\n" + rule + "\r\nserverName \r\n", 0), 0u) << report;
    EXPECT_EQ(section(report, "Synchronization"),
              (std::vector<std::string>{"Username: crew", "Password: not set", "Tenant: default",
                                        "Last synchronization error: "}));
    auto keycloak = section(report, "Keycloak");
    // The token lines are searched for one by one, so other lines in this section may change
    // without failing the test.
    EXPECT_NE(std::find(keycloak.begin(), keycloak.end(), "aToken: set"), keycloak.end());
    EXPECT_NE(std::find(keycloak.begin(), keycloak.end(), "rToken: not set"), keycloak.end());
    EXPECT_NE(report.find("crashedLastRun YES\r\nstoredCrashReports 2\r\n"), std::string::npos);
    std::size_t first = report.find("\r\nGlobal Settings\r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(report.find("\r\nGlobal Settings\r\n", first + 1), std::string::npos) << "the title comes twice";
    // "BRIEFINGS" and its line end are 9 + 2 = 11 characters; the diagnostics text comes last and
    // is added unchanged.
    EXPECT_EQ(report.substr(report.size() - 11), "BRIEFINGS\r\n");
    EXPECT_EQ(report.find("SystemFiles"), std::string::npos) << "no block without system files";
}

TEST_F(CRAppEnvironmentReportTest, SystemFilesShowTheirDatesOrThatTheyAreNotDownloaded) {
    sources.systemFiles = [] {
        // The first date is the download and the second the modification, the reverse of the
        // printed order. 5 * 3600 + 7 * 60 = 18420 seconds after the epoch prints as 05:07, and
        // the absent modification date as nil.
        CRAppEnvironmentReport::SystemFileLine got{"crew.json", base::Date::fromTimeIntervalSince1970(3600 * 5 + 60 * 7),
                                                   std::nullopt, 2048};
        // Without a download date the line stops at "Not Downloaded", and neither dates nor size
        // are printed.
        CRAppEnvironmentReport::SystemFileLine missing{"fleet.json", std::nullopt, std::nullopt, 0};
        return std::vector<CRAppEnvironmentReport::SystemFileLine>{got, missing};
    };
    std::string report = text();
    auto at = report.find("========== SystemFiles ==============\r\n");
    ASSERT_NE(at, std::string::npos);
    std::string block = report.substr(at);
    // The check ends at "Size: ", so it does not depend on how 2048 bytes are written.
    EXPECT_NE(block.find("crew.json , Modified: nil , Downloaded: 05:07 , Size: "), std::string::npos) << block;
    EXPECT_NE(block.find("fleet.json , Not Downloaded\r\n"), std::string::npos) << block;
}

TEST_F(CRAppEnvironmentReportTest, AMissingSourceIsNamed) {
    // An empty function is caught when the report is created, before any text is asked for, and
    // the error names the field so that the caller can find it.
    sources.accessTokenSet = nullptr;
    auto report = CRAppEnvironmentReport::create(*preferences, sources);
    ASSERT_FALSE(report.ok());
    EXPECT_NE(report.error().localizedDescription().find("accessTokenSet"), std::string::npos);
}

} // namespace
} // namespace corvane
