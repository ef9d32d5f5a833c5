/*
 * Checks how a server status is read from an XML reply, compared with another, judged for new
 * content and kept in the preferences. The reading tests go through one helper, which parses the
 * text and lets a start value configure itself from the document, so what the document lacks can
 * be seen to stay as it was. The comparison and new-content tests run tables of small changes,
 * each applied to its own status object, so one row cannot affect the next.
 */
#include <gtest/gtest.h>

#include "server/CRServerStatus.h"
#include "src/server/ServerTestSupport.h"
#include "core/services/CRXMLDocument.h"

namespace corvane {
namespace {

// Takes the start value by copy, so the caller's status stays as it was. A parse failure is
// recorded together with the XML but does not stop the test; the start value then comes back
// unchanged.
CRServerStatus read(const std::string& xml, CRServerStatus start = {}) {
    auto doc = CRXMLDocument::initWithData(base::dataFromString(xml));
    EXPECT_TRUE(doc.ok()) << xml;
    if (doc) start.configureWithXmlDocument(*doc);
    return start;
}

TEST(CRServerStatusTest, ReadsTheStatusDocumentWhereverItStands) {
    // The elements sit deep in an envelope, and xmlns="" takes them out of the urn:x default
    // namespace. Memo and memos, both with a count of 9, are there to be passed over: the memo
    // counter must come from Memos and end at 3, so names have to match exactly, case included. A
    // count that is no number (NewsTicker) and a missing one (UploadLogs) both end as 0.
    auto s = read(R"(<soap:Envelope xmlns:soap="s"><soap:Body><R xmlns="urn:x"><Result>
        <Status xmlns=""><Library Count="2"/><Memos Count="3"/><Interval Count="15"/><Memo Count="9"/>
        <memos Count="9"/><NewsTicker Count="x"/><Briefing Count="1"/><Briefing Count="4"/><UploadLogs/></Status>
        <MinAppVersion-iOS xmlns="">5.2</MinAppVersion-iOS>
        <Message xmlns="" ID="m1" Title="Hello" Created="2024-03-01T10:00:00">SGVsbG8=</Message>
        <Message xmlns="" ID="m2" Title="No date">V29ybGQ=</Message>
        </Result></R></soap:Body></soap:Envelope>)");
    EXPECT_EQ(s.newContentLibrary, 2);
    EXPECT_EQ(s.newContentCrewMemo, 3);
    EXPECT_EQ(s.checkStatusIntervalMinutes, 15);
    EXPECT_EQ(s.newContentNewsTicker, 0);
    EXPECT_EQ(s.newContentBriefing, 4); // the later element wins
    EXPECT_EQ(s.uploadLogs, 0);
    EXPECT_EQ(s.minAppVersion, "5.2");
    // ASSERT rather than EXPECT, because the lines below index into the vector and must not run if
    // it is shorter.
    ASSERT_EQ(s.statusMessages.size(), 2u);
    EXPECT_EQ(s.statusMessages[0].messageID, "m1");
    EXPECT_EQ(s.statusMessages[0].base64Text, "SGVsbG8=");
    EXPECT_TRUE(s.statusMessages[0].created.has_value());
    EXPECT_EQ(s.statusMessages[1].title, "No date");
    // A message without a Created attribute is still kept; it just has no date.
    EXPECT_FALSE(s.statusMessages[1].created.has_value());
}

TEST(CRServerStatusTest, ReadsManyMessagesInOnePass) {
    // 20,000 messages (about 1.5 MB): a query per message made this minutes long.
    constexpr int kMessages = 20'000;
    std::string xml = "<Reply><Status><Library Count=\"1\"/></Status>";
    for (int i = 0; i < kMessages; ++i) {
        // The index goes into both the id and the title, so the first and last messages can be
        // told apart: i = 19999 gives "m19999" and "Title 19999". That lets the checks below prove
        // the order as well as the number.
        xml += "<Message ID=\"m" + std::to_string(i) + "\" Title=\"Title " + std::to_string(i) +
               "\" Created=\"2024-03-01T10:00:00\">U2VydmVyIHN0YXR1cyBtZXNzYWdl</Message>";
    }
    xml += "</Reply>";
    // No time limit is asserted, so a slow reader shows only as a long test run.
    auto s = read(xml);
    EXPECT_EQ(s.newContentLibrary, 1);
    ASSERT_EQ(s.statusMessages.size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(s.statusMessages.front().messageID, "m0");
    EXPECT_EQ(s.statusMessages.back().messageID, "m19999");
    EXPECT_EQ(s.statusMessages.back().title, "Title 19999");
    EXPECT_EQ(s.statusMessages.back().base64Text, "U2VydmVyIHN0YXR1cyBtZXNzYWdl");
    EXPECT_TRUE(s.statusMessages.back().created.has_value());
}

TEST(CRServerStatusTest, ADocumentWithoutStatusKeepsTheCounters) {
    CRServerStatus start;
    // Values other than the defaults, so that a reader which reset the status before looking for
    // its elements would be caught.
    start.newContentLibrary = 7;
    start.minAppVersion = "1.0";
    auto s = read("<Reply><Other/></Reply>", start);
    EXPECT_EQ(s.newContentLibrary, 7);
    EXPECT_EQ(s.minAppVersion, "1.0");
    EXPECT_TRUE(s.statusMessages.empty());
}

TEST(CRServerStatusTest, EqualityIgnoresIntervalAndTimeStampOnly) {
    CRServerStatus a;
    a.newContentLibrary = 1;
    a.statusMessages.push_back(CRStatusMessage{"id", "t", "eA==", std::nullopt, {}});
    CRServerStatus b = a;
    b.checkStatusIntervalMinutes = 99;
    b.timeStamp = base::Date::fromTimeIntervalSince1970(5);
    // The creation date of a message does not count in the comparison either.
    b.statusMessages[0].created = base::Date::fromTimeIntervalSince1970(6);
    EXPECT_TRUE(a.isEqual(b));
    struct Change {
        const char* what;
        std::function<void(CRServerStatus&)> apply;
    };
    const std::vector<Change> changes = {
        {"counter", [](auto& s) { s.newContentNotices = 1; }},
        {"upload logs", [](auto& s) { s.uploadLogs = 1; }},
        {"min version", [](auto& s) { s.minAppVersion = "2"; }},
        {"message text", [](auto& s) { s.statusMessages[0].base64Text = "eQ=="; }},
        {"message added", [](auto& s) { s.statusMessages.push_back({}); }},
    };
    for (const auto& c : changes) {
        // Starts again from the unchanged status, so each row differs from it in exactly one
        // respect.
        CRServerStatus changed = a;
        c.apply(changed);
        EXPECT_FALSE(a.isEqual(changed)) << c.what;
    }
    CRServerStatus env = a;
    // The environment counter counts for isEqual and is left out by isEqualWithoutEnvironment
    // alone.
    env.newContentEnvironment = 3;
    EXPECT_FALSE(a.isEqual(env));
    EXPECT_TRUE(a.isEqualWithoutEnvironment(env));
    EXPECT_FALSE(serverStatusEqual(std::nullopt, a));
    // An absent status equals nothing, not even another absent one, so callers cannot use this
    // function to learn that both are missing.
    EXPECT_FALSE(serverStatusEqual(std::nullopt, std::nullopt));
}

TEST(CRServerStatusTest, NewContentRules) {
    testing::ServerPreferences prefs;
    // Chosen to tell a comparison by number from one by text: 5.2 is older than 5.10 because 2 is
    // less than 10, although as text "5.2" sorts after "5.10". The two minimum version rows, 5.2
    // and 5.11, lie on either side of it.
    prefs->setCurrentAppVersion(std::string("5.10"));
    struct Case {
        const char* what;
        std::function<void(CRServerStatus&)> setup;
        bool automatedEnvironment;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"nothing", [](auto&) {}, false, false},
        {"library", [](auto& s) { s.newContentLibrary = 1; }, false, true},
        {"environment, manual sync", [](auto& s) { s.newContentEnvironment = 2; }, false, true},
        {"environment, automated sync", [](auto& s) { s.newContentEnvironment = 2; }, true, false},
        {"status message", [](auto& s) { s.statusMessages.push_back({}); }, false, true},
        {"older minimum", [](auto& s) { s.minAppVersion = "5.2"; }, false, false},
        {"newer minimum", [](auto& s) { s.minAppVersion = "5.11"; }, false, true},
    };
    for (const auto& c : cases) {
        // The preferences are shared by all rows, so the setting is written for each one. When it
        // is on, an environment count alone is not new content.
        prefs->setIsEnvironmentVarsAutomatedSyncEnabled(c.automatedEnvironment);
        CRServerStatus s;
        c.setup(s);
        EXPECT_EQ(s.isNewContentAvailable(*prefs), c.expected) << c.what;
    }
}

TEST(CRServerStatusTest, StoredStatusSurvivesTheArchive) {
    testing::ServerPreferences prefs;
    CRServerStatus s;
    s.newContentBriefing = 4;
    s.minAppVersion = "3.1";
    // The half second would be lost in an archive that kept whole seconds, and a double holds it
    // exactly, so the check below can use EXPECT_EQ.
    s.timeStamp = base::Date::fromTimeIntervalSince1970(1700000000.5);
    s.statusMessages.push_back(CRStatusMessage{"m", "T", "eA==", base::Date::fromTimeIntervalSince1970(1), {"a.pdf"}});
    CRServerStatus::setLastServerStatus(*prefs, s);
    auto back = CRServerStatus::lastServerStatus(*prefs);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(s));
    // isEqual ignores the time stamp, so it needs a check of its own.
    EXPECT_EQ(back->timeStamp->timeIntervalSince1970(), 1700000000.5);
    EXPECT_EQ(back->statusMessages[0].attachments, std::vector<std::string>{"a.pdf"});
    // Storing no status clears the earlier one instead of leaving it in place.
    CRServerStatus::setLastServerStatus(*prefs, std::nullopt);
    EXPECT_FALSE(CRServerStatus::lastServerStatus(*prefs));
    // A damaged archive reads as none rather than failing.
    prefs->setObjectForKey(base::Value(base::dataFromString("not an archive")), "lastServerStatus");
    EXPECT_FALSE(CRServerStatus::lastServerStatus(*prefs));
}

} // namespace
} // namespace corvane
