#include "core/services/CRBundleInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/TempDir.h"

namespace {

using corvane::CRBundleInfo;

// The build date is the information list's own when it carries one as a
// text, and otherwise the day the program was built; the other entries are
// the list's.
TEST(CRBundleInfoTest, TheBuildDateIsTheListsOrTheProgramsAndOtherEntriesAreTheLists) {
    const std::regex day(R"(\d{4}-\d{2}-\d{2})");
    auto program = CRBundleInfo::programBuildDate();
    ASSERT_TRUE(program);
    EXPECT_TRUE(std::regex_match(*program, day)) << *program;

    struct Case {
        const char* name;
        const char* plist; // none: no file
        std::string buildDate;
        std::optional<std::string> identifier;
    } cases[] = {
        {"no file", nullptr, *program, std::nullopt},
        {"unreadable file", "<plist><dict><key>x", *program, std::nullopt},
        {"no date", "<plist><dict><key>CFBundleIdentifier</key><string>com.example.a</string></dict></plist>", *program,
         "com.example.a"},
        {"a date of its own", "<plist><dict><key>CFBuildDate</key><string>2025-01-02</string></dict></plist>",
         "2025-01-02", std::nullopt},
        {"a date that is no text", "<plist><dict><key>CFBuildDate</key><integer>5</integer></dict></plist>", *program,
         std::nullopt},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        if (c.plist) std::ofstream(dir.path() / "Info.plist") << c.plist;
        EXPECT_EQ(CRBundleInfo::infoString(CRBundleInfo::kBuildDateKey, dir.path().string()), c.buildDate) << c.name;
        EXPECT_EQ(CRBundleInfo::infoString("CFBundleIdentifier", dir.path().string()), c.identifier) << c.name;
    }
}

} // namespace
