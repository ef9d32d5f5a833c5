#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/URL.h"
#include "base/URLCharacterSet.h"
#include "base/URLComponents.h"

using base::URL;
using base::URLCharacterSet;
using base::URLComponents;
using base::URLQueryItem;

TEST(URLTest, ParsesEveryPart) {
    const auto url = URL::fromString("https://ann:s%40cret@example.com:8443/a/b%20c/file.pdf?x=1&y=%C3%A4#sec%202");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->user(), "ann");
    EXPECT_EQ(url->password(), "s@cret");
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a/b c/file.pdf");
    EXPECT_EQ(url->pathComponents(), (std::vector<std::string>{"/", "a", "b c", "file.pdf"}));
    EXPECT_EQ(url->lastPathComponent(), "file.pdf");
    EXPECT_EQ(url->pathExtension(), "pdf");
    EXPECT_EQ(url->query(), "x=1&y=%C3%A4");
    EXPECT_EQ(url->fragment(), "sec%202");
    EXPECT_FALSE(url->isFileURL());

    const auto bare = URL::fromString("corvane://keycloak");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->host(), "keycloak");
    EXPECT_EQ(bare->path(), "");
    EXPECT_FALSE(bare->port());
    EXPECT_FALSE(bare->query());
    EXPECT_TRUE(bare->pathComponents().empty());

    const auto dir = URL::fromString("http://h/docs/");
    EXPECT_EQ(dir->path(), "/docs");
    EXPECT_TRUE(dir->hasDirectoryPath());
    EXPECT_EQ(dir->lastPathComponent(), "docs");
}

TEST(URLTest, RefusesBadText) {
    for (const char* text : {"", "http://exa mple.com/", "http://host/%zz", "http://host:99999/", "http://host:12ab/",
                             "http://[::1/", "ht tp://x", "http://host/a b", "\x01", "http://h/\xC3\xA4"}) {
        EXPECT_FALSE(URL::fromString(text)) << text;
        EXPECT_FALSE(URLComponents::fromString(text)) << text;
    }
}

TEST(URLTest, FileURLs) {
    const auto url = URL::fileURL("/var/data/My Docs/ä#1.pdf");
    EXPECT_EQ(url.absoluteString(), "file:///var/data/My%20Docs/%C3%A4%231.pdf");
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.path(), "/var/data/My Docs/ä#1.pdf");
    EXPECT_FALSE(url.host());

    const auto dir = URL::fileURL("/var/data", true);
    EXPECT_EQ(dir.absoluteString(), "file:///var/data/");
    EXPECT_EQ(dir.appendingPathComponent("x.txt").path(), "/var/data/x.txt");
    EXPECT_TRUE(URL::fromString("FILE:///tmp")->isFileURL());
}

TEST(URLTest, AppendingAndDeletingPathComponents) {
    struct Case {
        const char* base;
        const char* component;
        bool isDirectory;
        const char* expected;
    };
    const Case cases[] = {
        {"http://h", "a", false, "http://h/a"},
        {"http://h/", "a", false, "http://h/a"},
        {"http://h/x", "/a", false, "http://h/x/a"},
        {"http://h/x/", "/a", true, "http://h/x/a/"},
        {"http://h/CorvaneDownload/GetFile", "Folder/My File?.pdf", false,
         "http://h/CorvaneDownload/GetFile/Folder/My%20File%3F.pdf"},
        {"http://h/p?q=1#f", "b#c", false, "http://h/p/b%23c?q=1#f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URL::fromString(c.base)->appendingPathComponent(c.component, c.isDirectory).absoluteString(),
                  c.expected);
    }
    EXPECT_EQ(URL::fromString("http://h/a/b/")->deletingLastPathComponent().absoluteString(), "http://h/a/");
    EXPECT_EQ(URL::fromString("http://h/a")->deletingLastPathComponent().absoluteString(), "http://h/");
}

TEST(URLTest, ResolvesAgainstABase) {
    const auto base = *URL::fromString("http://a/b/c/d;p?q");
    struct Case {
        const char* ref;
        const char* expected;
    };
    const Case cases[] = {
        {"g", "http://a/b/c/g"},
        {"../g", "http://a/b/g"},
        {"/g", "http://a/g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"https://other/x", "https://other/x"},
    };
    for (const auto& c : cases) {
        const auto resolved = URL::fromString(c.ref, base);
        ASSERT_TRUE(resolved) << c.ref;
        EXPECT_EQ(resolved->absoluteString(), c.expected);
    }
    EXPECT_FALSE(URL::fromString("a b", base));
    EXPECT_FALSE(URL::fromString("g", *URL::fromString("relative/only")));

    // Without an authority a resolved path may start with "//"; written as is
    // it would read back as a host.
    for (const char* ref : {".///:.", ".//evil.example/x", "a/..//evil.example"}) {
        const auto resolved = URL::fromString(ref, *URL::fromString("p:"));
        ASSERT_TRUE(resolved) << ref;
        EXPECT_FALSE(resolved->host()) << resolved->absoluteString();
        const auto again = URL::fromString(resolved->absoluteString());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *resolved) << resolved->absoluteString();
    }
}

TEST(URLTest, PercentEncodingWithEachCharacterSet) {
    const std::string text = "a b/c?d#e&f=g+h@i:j;k[l]ä~";
    struct Case {
        URLCharacterSet set;
        const char* expected;
    };
    const Case cases[] = {
        {URLCharacterSet::fragmentAllowed(), "a%20b/c?d%23e&f=g+h@i:j;k%5Bl%5D%C3%A4~"},
        {URLCharacterSet::hostAllowed(), "a%20b%2Fc%3Fd%23e&f=g+h%40i:j;k[l]%C3%A4~"},
        {URLCharacterSet::pathAllowed(), "a%20b/c%3Fd%23e&f=g+h@i:j%3Bk%5Bl%5D%C3%A4~"},
        {URLCharacterSet::pathSegmentAllowed(), "a%20b%2Fc%3Fd%23e&f=g+h@i:j%3Bk%5Bl%5D%C3%A4~"},
        {URLCharacterSet::queryAllowed(), "a%20b/c?d%23e&f=g+h@i:j;k%5Bl%5D%C3%A4~"},
        {URLCharacterSet::queryItemAllowed(), "a%20b/c?d%23e%26f%3Dg%2Bh@i:j;k%5Bl%5D%C3%A4~"},
        {URLCharacterSet::userAllowed(), "a%20b%2Fc%3Fd%23e&f=g+h%40i%3Aj;k%5Bl%5D%C3%A4~"},
        {URLCharacterSet::fromCharacters("abcdefghijkl"), "a%20b%2Fc%3Fd%23e%26f%3Dg%2Bh%40i%3Aj%3Bk%5Bl%5D%C3%A4%7E"},
    };
    for (const auto& c : cases) {
        const auto encoded = base::percentEncode(text, c.set);
        EXPECT_EQ(encoded, c.expected);
        EXPECT_EQ(base::percentDecode(encoded), text);
    }
    for (const char* bad : {"%", "%4", "%zz", "%C3", "%FF%FE"}) {
        EXPECT_FALSE(base::percentDecode(bad)) << bad;
    }
    EXPECT_EQ(base::percentDecode("a+b%2B"), "a+b+");
}

TEST(URLComponentsTest, QueryItemsKeepOrderAndRoundTrip) {
    auto c = URLComponents::fromString("corvane://open?method=show&params=%7B%22a%22%3A1%7D&flag&empty=&x=a=b");
    ASSERT_TRUE(c);
    const auto items = c->queryItems();
    ASSERT_TRUE(items);
    const std::vector<URLQueryItem> expected = {
        {"method", "show"}, {"params", "{\"a\":1}"}, {"flag", std::nullopt}, {"empty", ""}, {"x", "a=b"}};
    EXPECT_EQ(*items, expected);

    // Values that would break the query structure are escaped and read back the same.
    const std::vector<URLQueryItem> tricky = {{"q", "a&b=c+d #e"}, {"n&m", std::nullopt}, {"ä", "ü"}};
    c->setQueryItems(tricky);
    EXPECT_EQ(c->percentEncodedQuery(), "q=a%26b%3Dc%2Bd%20%23e&n%26m&%C3%A4=%C3%BC");
    const auto reparsed = URLComponents::fromString(c->url()->absoluteString());
    EXPECT_EQ(reparsed->queryItems(), tricky);

    c->setQueryItems(std::nullopt);
    EXPECT_EQ(c->string(), "corvane://open");
    EXPECT_FALSE(URLComponents::fromString("http://h/")->queryItems());
    EXPECT_EQ(URLComponents::fromString("http://h/?")->queryItems()->size(), 0u);
}

TEST(URLComponentsTest, HostRewriteKeepsTheRest) {
    auto c = URLComponents::fromString("https://srv.example.com:8443/api/v2?x=1#top");
    ASSERT_TRUE(c);
    c->setHost("identity.default." + *c->host());
    const auto url = c->url();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "https://identity.default.srv.example.com:8443/api/v2?x=1#top");
    EXPECT_EQ(url->appendingPathComponent("tokens").absoluteString(),
              "https://identity.default.srv.example.com:8443/api/v2/tokens?x=1#top");
}

TEST(URLComponentsTest, SettersEncodeAndValidate) {
    URLComponents c;
    EXPECT_TRUE(c.setScheme("https"));
    EXPECT_FALSE(c.setScheme("1http"));
    EXPECT_FALSE(c.setScheme("ht tp"));
    c.setHost("host");
    EXPECT_TRUE(c.setPort(8080));
    EXPECT_FALSE(c.setPort(70000));
    EXPECT_FALSE(c.setPort(-1));
    c.setUser("a b");
    c.setPassword("p@ss:w");
    c.setPath("/My Docs/x?.pdf");
    c.setFragment("part 2");
    EXPECT_EQ(c.string(), "https://a%20b:p%40ss%3Aw@host:8080/My%20Docs/x%3F.pdf#part%202");
    EXPECT_EQ(c.path(), "/My Docs/x?.pdf");
    EXPECT_EQ(c.user(), "a b");
    ASSERT_TRUE(c.url());
    EXPECT_EQ(c.url()->password(), "p@ss:w");

    EXPECT_FALSE(c.setPercentEncodedPath("/a b"));
    EXPECT_FALSE(c.setPercentEncodedPath("/a%2"));
    EXPECT_TRUE(c.setPercentEncodedPath("/a%20b"));
    EXPECT_FALSE(c.setPercentEncodedQuery("a=b#c"));
    EXPECT_TRUE(c.setPercentEncodedQuery("a=%20"));
    EXPECT_EQ(c.query(), "a= ");

    // A relative path after a host gets its separator.
    URLComponents relative;
    relative.setScheme("http");
    relative.setHost("h");
    relative.setPath("p");
    EXPECT_EQ(relative.url()->absoluteString(), "http://h/p");
}

TEST(URLTest, AppendingAPathNeverGivesAHost) {
    struct Case {
        const char* base;
        const char* component;
        const char* expected;
    };
    const Case cases[] = {
        {"?q", "//evil.example", "/evil.example?q"},
        {"?q", "///evil.example/x", "/evil.example/x?q"},
        {"#f", "//evil.example", "/evil.example#f"},
        {"file:", "//evil.example", "file:/evil.example"},
        {"mailto:", "//evil.example/", "mailto:/evil.example/"},
        {"?q", "//", "/?q"},
        // With an authority the slashes are plain path separators.
        {"http://h", "//x", "http://h//x"},
        {"http:///", "//x", "http:///x"},
    };
    for (const auto& c : cases) {
        const auto base = URL::fromString(c.base);
        ASSERT_TRUE(base) << c.base;
        const URL appended = base->appendingPathComponent(c.component);
        EXPECT_EQ(appended.absoluteString(), c.expected) << c.base << " + " << c.component;
        EXPECT_EQ(appended.host(), base->host()) << c.base << " + " << c.component;
        EXPECT_EQ(appended.scheme(), base->scheme()) << c.base << " + " << c.component;
        EXPECT_TRUE(URL::fromString(appended.absoluteString())) << appended.absoluteString();
    }
}

TEST(URLComponentsTest, HostsWithColonsOrBracketsAreIPLiteralsOrRefused) {
    struct Case {
        const char* host;
        std::optional<const char*> url; // none: refused, the previous host stays
    };
    const Case cases[] = {
        {"[::1]", "http://[::1]:8080/p"},
        {"::1", "http://[::1]:8080/p"},
        {"2001:db8::7", "http://[2001:db8::7]:8080/p"},
        {"[v1.fe80::a+en1]", "http://[v1.fe80::a+en1]:8080/p"},
        {"a:b", std::nullopt},
        {"host:80", std::nullopt},
        {"[::1", std::nullopt},
        {"::1]", std::nullopt},
        {"[not-an-address]", std::nullopt},
        {"[::1]:80", std::nullopt},
        {"[", std::nullopt},
        {"x[y]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto components = *URLComponents::fromString("http://before:8080/p");
        EXPECT_EQ(components.setHost(c.host), c.url.has_value()) << c.host;
        const auto url = components.url();
        ASSERT_TRUE(url) << c.host << ": " << components.string();
        EXPECT_EQ(url->absoluteString(), c.url.value_or("http://before:8080/p")) << c.host;
        EXPECT_EQ(url->port(), 8080) << c.host;
    }
    // Other characters are still encoded into a name, and read back.
    URLComponents c;
    c.setScheme("http");
    EXPECT_TRUE(c.setHost("a b"));
    EXPECT_EQ(c.url()->absoluteString(), "http://a%20b");
    EXPECT_EQ(c.host(), "a b");
    EXPECT_TRUE(c.setHost(std::nullopt));
    EXPECT_EQ(c.string(), "http:");
}

TEST(URLTest, DeletingTheOnlySegmentOfARelativePathLeavesTheCurrentFolder) {
    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"mcrew@example.com", "./"},
        {"a?q#f", "./?q#f"},
        {"a/b", "a/"},
        {"mailto:crew", "mailto:"},
        {"?q", "?q"},
    };
    for (const auto& c : cases) {
        const URL deleted = URL::fromString(c.url)->deletingLastPathComponent();
        EXPECT_EQ(deleted.absoluteString(), c.expected) << c.url;
        EXPECT_TRUE(URL::fromString(deleted.absoluteString())) << c.url;
    }
}
