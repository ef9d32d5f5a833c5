/*
 * Feeds JSON texts to the browser connection's readers and compares what they return with fixed
 * tables. Integer members must come back as a value only if they are whole and in range; the same
 * rule then decides which history entry a step leads to and whether a message's id marks it as a
 * reply. The readers are plain functions over parsed or raw text, so no browser is started.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "web/internal/DevToolsConnection.h"
#include "web/internal/HeadlessWebView.h"
#include "web/internal/Json.h"

// Numbers in the browser's replies and events are outside input: a field
// meant to hold an int may hold anything JSON can write.

using web::internal::Json;

TEST(BrowserNumbers, AreReadOnlyAsWholeNumbersInRange) {
    // Both readers run on the same text, and nullopt means the member was refused. A number may
    // fit one reader and not the other.
    struct Case {
        const char* json;
        std::optional<int> asInt;
        std::optional<std::int64_t> asInt64;
    };
    // The rows come in pairs around each limit: 2147483647 still fits an int, while 2147483648
    // fits only 64 bits. 3.0 is taken as 3 because it has no fraction, unlike 1.5. 9.3e18 lies a
    // little above the 64-bit maximum of about 9.22e18; converting such a double to an integer is
    // undefined in C++, so the range has to be checked before the conversion.
    const Case cases[] = {
        {R"({"n": 7})", 7, 7},
        {R"({"n": -7})", -7, -7},
        {R"({"n": 3.0})", 3, 3},
        {R"({"n": 2147483647})", INT_MAX, INT_MAX},
        {R"({"n": -2147483648})", INT_MIN, INT_MIN},
        {R"({"n": 2147483648})", std::nullopt, 2147483648LL},
        {R"({"n": -2147483649})", std::nullopt, -2147483649LL},
        {R"({"n": 9223372036854775807})", std::nullopt, INT64_MAX},
        {R"({"n": 9223372036854775808})", std::nullopt, std::nullopt},
        {R"({"n": 18446744073709551615})", std::nullopt, std::nullopt},
        {R"({"n": 9.3e18})", std::nullopt, std::nullopt},
        {R"({"n": -9.3e18})", std::nullopt, std::nullopt},
        {R"({"n": 1e300})", std::nullopt, std::nullopt},
        {R"({"n": -1e300})", std::nullopt, std::nullopt},
        {R"({"n": 1.5})", std::nullopt, std::nullopt},
        {R"({"n": "7"})", std::nullopt, std::nullopt},
        {R"({"n": true})", std::nullopt, std::nullopt},
        {R"({"n": null})", std::nullopt, std::nullopt},
        {R"({"n": [7]})", std::nullopt, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
        {R"([7])", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto json = web::internal::parseJson(c.json);
        // Every text must parse, even the array, so a nullopt below comes from the reader and not
        // from broken JSON.
        ASSERT_TRUE(json) << c.json;
        EXPECT_EQ(web::internal::intMember(*json, "n"), c.asInt) << c.json;
        EXPECT_EQ(web::internal::int64Member(*json, "n"), c.asInt64) << c.json;
    }
}

TEST(BrowserNumbers, AHistoryStepNamesAnEntryOnlyInsideTheList) {
    const std::string entries = R"("entries": [{"id": 11}, {"id": 12}, {"id": 13}])";
    struct Case {
        std::string history;
        int step;
        std::optional<std::int64_t> entry;
    };
    // The step is added to currentIndex and the sum picks the entry: 1 - 1 = 0 gives id 11, and 1
    // + 1 = 2 gives id 13. 0 - 1 and 2 + 1 fall outside the three entries and give nothing.
    // Further down, "entries" must be an array and not an object with number-like keys, and the id
    // 4294967296 shows that ids are read as 64-bit values.
    const Case cases[] = {
        {"{\"currentIndex\": 1, " + entries + "}", -1, 11},
        {"{\"currentIndex\": 1, " + entries + "}", 1, 13},
        {"{\"currentIndex\": 0, " + entries + "}", -1, std::nullopt},
        {"{\"currentIndex\": 2, " + entries + "}", 1, std::nullopt},
        // The sum of index and step would overflow an int.
        {"{\"currentIndex\": 2147483647, " + entries + "}", 1, std::nullopt},
        {"{\"currentIndex\": -2147483648, " + entries + "}", -1, std::nullopt},
        {"{\"currentIndex\": 1e300, " + entries + "}", -1, std::nullopt},
        {"{\"currentIndex\": -1e300, " + entries + "}", 1, std::nullopt},
        {"{\"currentIndex\": 0.5, " + entries + "}", 1, std::nullopt},
        {"{" + entries + "}", 1, std::nullopt},
        {R"({"currentIndex": 0})", 1, std::nullopt},
        {R"({"currentIndex": 0, "entries": {"1": {"id": 5}}})", 1, std::nullopt},
        // The entry's own id is read the same way.
        {R"({"currentIndex": 0, "entries": [{"id": 1}, {"id": 1e300}]})", 1, std::nullopt},
        {R"({"currentIndex": 0, "entries": [{"id": 1}, {"url": "about:blank"}]})", 1, std::nullopt},
        {R"({"currentIndex": 0, "entries": [{"id": 1}, 5]})", 1, std::nullopt},
        {R"({"currentIndex": 1, "entries": [{"id": 4294967296}, {"id": 1}]})", -1, 4294967296LL},
    };
    for (const auto& c : cases) {
        auto json = web::internal::parseJson(c.history);
        ASSERT_TRUE(json) << c.history;
        EXPECT_EQ(web::internal::historyEntryId(*json, c.step), c.entry) << c.history << " step " << c.step;
    }
}

TEST(BrowserMessages, RepliesEventsAndOtherTextAreToldApart) {
    using web::internal::BrowserMessage;
    using Kind = BrowserMessage::Kind;
    // The fields after the text are what the reader must fill in; those that do not apply to a
    // kind are expected at their defaults of 0, nullopt or an empty string.
    struct Case {
        const char* text;
        Kind kind;
        std::int64_t id;
        std::optional<std::string> error;
        std::string method;
        std::string sessionId;
    };
    // A usable id makes a message a reply, and without one a string method makes it an event. An
    // error object without a message becomes "unknown error", while an error that is no object is
    // not reported at all. A sessionId of the wrong type is read as empty. Malformed covers valid
    // JSON that is no object, such as [1, 2], as well as text that does not parse.
    const Case cases[] = {
        {R"({"id": 4, "result": {"a": 1}})", Kind::Reply, 4, std::nullopt, "", ""},
        {R"({"id": 5, "error": {"code": -32000, "message": "No target"}})", Kind::Reply, 5, "No target", "", ""},
        {R"({"id": 6, "error": {"code": 1}})", Kind::Reply, 6, "unknown error", "", ""},
        {R"({"id": 6, "error": "text"})", Kind::Reply, 6, std::nullopt, "", ""},
        {R"({"method": "Page.loadEventFired", "params": {}, "sessionId": "S1"})", Kind::Event, 0, std::nullopt,
         "Page.loadEventFired", "S1"},
        {R"({"method": "Target.targetCreated", "sessionId": 5})", Kind::Event, 0, std::nullopt,
         "Target.targetCreated", ""},
        // An id that is no whole number in range answers nothing.
        {R"({"id": 1e300, "method": "Page.x"})", Kind::Event, 0, std::nullopt, "Page.x", ""},
        {R"({"id": "4", "result": {}})", Kind::Other, 0, std::nullopt, "", ""},
        {R"({"method": 7})", Kind::Other, 0, std::nullopt, "", ""},
        {R"([1, 2])", Kind::Malformed, 0, std::nullopt, "", ""},
        {R"({"id": 4,)", Kind::Malformed, 0, std::nullopt, "", ""},
        {"", Kind::Malformed, 0, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        BrowserMessage message = web::internal::readBrowserMessage(c.text);
        EXPECT_EQ(message.kind, c.kind) << c.text;
        EXPECT_EQ(message.id, c.id) << c.text;
        EXPECT_EQ(message.error, c.error) << c.text;
        EXPECT_EQ(message.method, c.method) << c.text;
        EXPECT_EQ(message.sessionId, c.sessionId) << c.text;
    }
    // The table has no column for the result, so it is checked here on one reply.
    auto reply = web::internal::readBrowserMessage(R"({"id": 4, "result": {"a": 1}})");
    EXPECT_EQ(reply.result, Json({{"a", 1}}));
}
