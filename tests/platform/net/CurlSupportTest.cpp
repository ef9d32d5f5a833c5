#include <gtest/gtest.h>

#include "net/CurlSupport.h"

namespace {

// A reply is an HTTP reply by its URL's scheme alone, read from the text.
TEST(CurlSupportTest, HTTPSchemeIsReadFromTheURLText) {
    struct Case {
        const char* url;
        bool http;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/files/a.pdf", true},
        {"https://example.test/", true},
        {"HTTPS://EXAMPLE.TEST/", true},
        {"HtTp://host/path?q=https://other", true},
        {"httpx://host/", false},
        {"htt://host/", false},
        {"ftp://host/http://", false},
        {"file:///tmp/http:", false},
        {"http", false},
        {"", false},
        {"/relative/https://path", false},
    };
    for (const auto& c : cases) EXPECT_EQ(net::detail::hasHTTPScheme(c.url), c.http) << c.url;
}

} // namespace
