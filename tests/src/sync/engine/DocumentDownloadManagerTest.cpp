/*
 * Checks how a document's path becomes a download URL and how file hashes are compared. The URL
 * tests set an endpoint, build a manager on it and ask for the address of one item per row,
 * without downloading anything. The hash test calls the comparison directly.
 */
#include <gtest/gtest.h>

#include "core/services/CRPreferences.h"
#include "server/CRCurrentServer.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "sync/engine/CRDocumentDownloadManagerDeprecated.h"
#include "sync/engine/CRHashCompare.h"

namespace corvane {
namespace {

TEST(CRDocumentDownloadManagerTest, ServerAddressStaysBelowGetDocs) {
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    auto currentServer = std::make_shared<CRCurrentServer>(*prefs);
    currentServer->setEndpoint(CRServerEndpoint{"https://content.example/corvane"});
    auto manager = CRDocumentDownloadManagerDeprecated::create(*prefs, env.paths(), currentServer, {});
    struct Row {
        const char* totalPath;
        std::optional<std::string> url;
    };
    // Empty and "." segments are dropped and spaces encoded. In the third row the first ".."
    // cancels Manuals and the second would climb above GetDocs, so there is no URL.
    const Row rows[] = {
        {"Manuals/Ops Manual.pdf", "https://content.example/corvane/CorvaneDownload/GetDocs/Manuals/Ops%20Manual.pdf"},
        {"Manuals//./A.pdf", "https://content.example/corvane/CorvaneDownload/GetDocs/Manuals/A.pdf"},
        {"Manuals/../../etc/passwd", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        CRDocumentDownloadItem item;
        item.totalPath = row.totalPath;
        EXPECT_EQ(manager->serverURLForItem(item), row.url) << row.totalPath;
    }
    EXPECT_EQ(CRDocumentDownloadManagerDeprecated::normalizedURLStringForString("https://cdn.example/a b c.pdf"),
              "https://cdn.example/a%20b%20c.pdf");
}

TEST(CRDocumentDownloadManagerTest, HashesCompareWithoutRegardToCase) {
    EXPECT_TRUE(hashesEqual("0CC175B9C0F1B6A831C399E269772661", "0c9669ec677a29edba9daea8a68227df"));
    EXPECT_FALSE(hashesEqual("0c9669ec677a29edba9daea8a68227df", "0c38564278f9194c1f666d33f0fd39a6"));
    // A matching beginning is not enough: the lengths must agree too.
    EXPECT_FALSE(hashesEqual("0cc175b9", "0c9669ec677a29edba9daea8a68227df"));
}

} // namespace
} // namespace corvane
