/*
 * Checks how the service requests turn ids, a server address and a path into URLs, and where the
 * access token goes. An id is escaped into a single path segment or refused; hostURL puts the
 * service in front of the server's host, appends the segments and gives no URL if one of them is
 * refused. The requests built on top add a query and carry the token in a header. In the tables,
 * nullopt stands for a refusal.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/CRServiceRequests.h"
#include "src/server/ServerTestSupport.h"

namespace corvane {
namespace {

// An id from outside stays one segment, whatever it holds; the few that
// cannot be one are refused rather than rewritten.
TEST(CRServiceRequestsTest, AnIdIsOneSegmentOrNone) {
    struct Row {
        std::string id;
        std::optional<std::string> segment;
    };
    // A slash inside an id is escaped, so "a/../b c" becomes "a%2F..%2Fb%20c" and its dots no
    // longer stand between separators. Only an id that is "." or ".." as a whole is refused, as
    // those two are steps in a URL path; "..." is an ordinary name. The id with a NUL is built
    // with its length, since the literal alone would end at "a".
    const Row rows[] = {
        {"B1", "B1"},
        {"a/b", "a%2Fb"},
        {"a/../b c", "a%2F..%2Fb%20c"},
        {"a\\b", "a%5Cb"},
        {"x?y#z", "x%3Fy%23z"},
        {"50%", "50%25"},
        // Left raw by the host's set, these made a path the URL refuses.
        {"a;b", "a%3Bb"},
        {"[v1]", "%5Bv1%5D"},
        {"user@host:1", "user@host:1"},
        {"...", "..."},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(CRServiceRequests::pathSegment(row.id), row.segment) << row.id;
}

TEST(CRServiceRequestsTest, TheServiceHostKeepsTheServersPathAndRefusesWhatIsNoSegment) {
    struct Row {
        const char* name;
        std::string server;
        std::vector<std::string> path;
        std::optional<std::string> url;
    };
    // Traced for the segments row: host corvane.example becomes news.default.corvane.example, port
    // 8080 stays, and "a b" is appended as "a%20b". A path already in the server address is not
    // escaped a second time, so its "%20" does not turn into "%2520". A trailing slash there does
    // not give a double one.
    const Row rows[] = {
        {"no server", "", {"news"}, std::nullopt},
        {"no host", "file:///tmp/x", {"news"}, std::nullopt},
        {"bare server", "http://corvane.example:8080", {}, "http://news.default.corvane.example:8080"},
        {"segments", "http://corvane.example:8080", {"news", "a b", "download"},
         "http://news.default.corvane.example:8080/news/a%20b/download"},
        {"below a path", "https://corvane.example/api/v2", {"news"}, "https://news.default.corvane.example/api/v2/news"},
        {"below a path with its slash", "https://corvane.example/api/", {"news"},
         "https://news.default.corvane.example/api/news"},
        {"an encoded path kept as it is", "https://corvane.example/a%20b", {"news"},
         "https://news.default.corvane.example/a%20b/news"},
        {"a dot-dot id", "http://corvane.example", {"news", "..", "download"}, std::nullopt},
        {"an empty id", "http://corvane.example", {"news", "", "download"}, std::nullopt},
    };
    for (const auto& row : rows) {
        CRServerEndpoint endpoint;
        endpoint.baseURL = row.server;
        // The URL depends on the endpoint alone, so neither settings nor a token are needed here.
        EXPECT_EQ(CRServiceRequests(nullptr, endpoint, std::string()).hostURL("news", row.path), row.url) << row.name;
    }
}

TEST(CRServiceRequestsTest, TheTokenGoesInTheHeaderAndTheCheckNeedsOne) {
    testing::ServerPreferences prefs("http://corvane.example:8080");
    prefs->setStringForKey(std::string("r1"), "recentNewsReleaseID");
    // The space in the token shows that it reaches the header unchanged.
    CRServiceRequests requests(&prefs.get(), prefs.endpoint(), "tok en");
    auto list = requests.get("news", {"news"}, {{"state", requests.contentState()}});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->httpMethod(), "GET");
    EXPECT_EQ(list->url(), "http://news.default.corvane.example:8080/news?state=prod");
    EXPECT_EQ(list->valueForHTTPHeaderField("Authorization"), "Bearer tok en");
    prefs->setIsTesting(true);
    // The requests object was made before the setting changed, yet it answers with the new state:
    // it reads the preferences when asked, so they must outlive it.
    EXPECT_EQ(requests.contentState(), "test|prod");
    auto check = requests.checkChangesRequest("recentNewsReleaseID");
    ASSERT_TRUE(check);
    // The argument names the setting that holds the last known id; its stored value, r1, becomes
    // the since parameter.
    EXPECT_EQ(check->url(), "http://identity.default.corvane.example:8080/changes/check?since=r1");
    // Searching for the first part only would find the token whether or not its space had been
    // escaped.
    EXPECT_EQ(check->url().find("tok"), std::string::npos);

    EXPECT_FALSE(CRServiceRequests(&prefs.get(), prefs.endpoint(), std::string()).checkChangesRequest("recentNewsReleaseID"));
    // Without settings or token: no check, production content only.
    CRServiceRequests bare(nullptr, prefs.endpoint(), std::string());
    EXPECT_FALSE(bare.checkChangesRequest("recentNewsReleaseID"));
    EXPECT_EQ(bare.contentState(), "prod");
    // Unlike the check, a plain bearer request is still built without a token, and its header then
    // ends after the space.
    EXPECT_EQ(bare.bearerRequest("http://x.example/").valueForHTTPHeaderField("Authorization"), "Bearer ");
}

} // namespace
} // namespace corvane
