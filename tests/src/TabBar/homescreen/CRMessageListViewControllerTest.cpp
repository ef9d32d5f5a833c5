/*
 * Checks how the message list turns stored messages into sections of plain-text rows, and that
 * showing them marks them as read. The messages are saved before the screen is created, and
 * loading its view fills the sections. The conversion to plain text and the day key are also
 * checked directly, without a screen.
 */
#include "HomeScreenTestSupport.h"

#include "TabBar/CRMessageListViewController.h"
#include "base/Base64.h"
#include "news/model/Message.h"
#include "news/model/NewsQueries.h"
#include "ui/View.h"

using corvane::CRMessageListViewController;
using corvane::Message;

namespace {

class MessageList : public corvane::hometest::HomeScreenTest {
protected:
    // Inserts without saving; the test saves once its messages are complete.
    Message* message(std::int32_t type, const std::string& title, const std::string& text, double minutesAgo) {
        auto* m = context->insertNewObject<Message>(Message::kEntityName);
        m->setType(type);
        m->setTitle(title);
        m->setText(text);
        m->setTimestampAndDayKey(base::Date::now().addingTimeInterval(-60 * minutesAgo));
        return m;
    }
};

} // namespace

TEST_F(MessageList, SectionsFollowTheKindThenTheNewestFirst) {
    message(Message::kTypeServerStatus, "old status", base::Base64::encode(std::string_view("<p>a</p>")), 30);
    message(Message::kTypePush, "push", "plain", 20);
    message(Message::kTypeServerStatus, "new status", base::Base64::encode(std::string_view("<b>b &amp; c</b>")), 10);
    // Newer than the other visible messages, yet it gets no section because its type is neither
    // push nor server status.
    message(7, "unknown kind", "x", 5);
    auto hidden = message(Message::kTypePush, "hidden", "x", 1);
    hidden->setIsHidden(true);
    ASSERT_TRUE(context->save().ok());
    auto screen = std::make_shared<CRMessageListViewController>(context);
    (void)screen->view();
    const auto& sections = screen->sections();
    ASSERT_EQ(sections.size(), 2u);
    ASSERT_EQ(sections[0].rows.size(), 1u);
    EXPECT_EQ(sections[0].rows[0].title, "push");
    ASSERT_EQ(sections[1].rows.size(), 2u);
    EXPECT_EQ(sections[1].rows[0].title, "new status");
    // The Base64 is decoded, the tags are dropped and &amp; becomes a plain ampersand.
    EXPECT_EQ(sections[1].rows[0].text, "b & c");
    EXPECT_EQ(sections[1].rows[1].title, "old status");
    // Shown, the messages are no longer new.
    // (Those not shown, the hidden one and the unknown kind, stay new.)
    EXPECT_EQ(corvane::coredata::NewsQueries::countNewMessages(*context).valueOr(9), 2u);
}

TEST(MessagePlainText, ServerTextIsDecodedAndMarkupLeftOut) {
    // Without the server flag the body comes back unchanged, markup included. With it, tags go but
    // the text between them stays, hence the x. Escaped brackets survive as text, so entities must
    // not be resolved before tags are removed, or <crew> would vanish as a tag. A body that cannot
    // be decoded gives an empty string.
    const struct {
        std::string body;
        bool server;
        std::string expected;
    } rows[] = {
        {"<script>alert(1)</script> stays text", false, "<script>alert(1)</script> stays text"},
        {base::Base64::encode(std::string_view("<script>x</script>Hello &lt;crew&gt;")), true, "xHello <crew>"},
        {"not base64 !!", true, ""},
    };
    for (const auto& row : rows) EXPECT_EQ(CRMessageListViewController::plainText(row.body, row.server), row.expected);
}

TEST(MessageDayKey, IsTheDateItself) {
    // A thousand per month gave 5 November 2025 and 5 January 2026 one key (20261005); the date does not.
    setenv("TZ", "UTC", 1);
    // The zone is process-wide, so it is set here too and the test does not depend on which others
    // ran before.
    tzset();
    EXPECT_EQ(Message::dayKeyOfDate(base::Date::fromTimeIntervalSince1970(1767225600)), "20260101");
    EXPECT_EQ(Message::dayKeyOfDate(base::Date::fromTimeIntervalSince1970(1762300800)), "20251105");
    EXPECT_EQ(Message::dayKeyOfDate(base::Date::fromTimeIntervalSince1970(1767571200)), "20260105");
}
