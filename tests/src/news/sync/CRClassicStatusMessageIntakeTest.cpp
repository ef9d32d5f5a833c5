/*
 * Feeds server statuses to the message intake and checks what ends up in the store. One test calls
 * the merge directly and reads its counts; another runs the live intake through a notification
 * center, with lambdas that record saves and announcements. Merging goes by message id and only
 * adds: a known id leaves the stored record as it is. The live intake fetches the current status
 * when notified, saves once per status and announces how many messages were new.
 */
#include "src/app/model/ModelTestSupport.h"

#include "news/model/Message.h"
#include "news/model/NewsQueries.h"
#include "news/sync/CRClassicStatusMessageIntake.h"
#include "server/CRServerNotifications.h"

using namespace modeltest;
using corvane::CRClassicStatusMessageIntake;
using corvane::CRServerStatus;
using corvane::CRStatusMessage;
using corvane::Message;

namespace {

// Id, text and title are optional because a status entry can lack any of them, and the merge
// treats those cases differently.
CRStatusMessage statusMessage(std::optional<std::string> id, std::optional<std::string> base64Text,
                              std::optional<std::string> title = "Title") {
    CRStatusMessage m;
    m.messageID = std::move(id);
    m.base64Text = std::move(base64Text);
    m.title = std::move(title);
    return m;
}

CRServerStatus statusOf(std::vector<CRStatusMessage> messages) {
    CRServerStatus status;
    status.statusMessages = std::move(messages);
    return status;
}

class ClassicStatusMessageIntake : public StoreFixture {
protected:
    Message* stored(const std::string& id) {
        return corvane::coredata::NewsQueries::messageForMessageIdInContext(id, *context);
    }
    std::size_t messageCount() {
        // A query without a result counts as zero messages.
        auto all = corvane::coredata::NewsQueries::allMessagesInManagedObjectContext(*context);
        return all ? all->size() : 0;
    }
};

} // namespace

TEST_F(ClassicStatusMessageIntake, StoresEachMessageOnceByIdAndKeepsWhatWasStored) {
    CRStatusMessage dated = statusMessage("m1", "PHA+SGk8L3A+", "Gate change");
    // Only this entry carries a creation date, to show that it reaches the stored record.
    dated.created = base::Date::fromTimeIntervalSince1970(1'700'000'000);
    auto first = CRClassicStatusMessageIntake::mergeStatusMessages(
        statusOf({dated, statusMessage("m2", "Mg==", std::nullopt), statusMessage("m1", "other"),
                  statusMessage(std::nullopt, "Mw=="), statusMessage("m4", std::nullopt), statusMessage("", "NQ==")}),
        *context);
    // The six entries split into 2 + 1 + 3: m1 and m2 are stored, the second m1 is seen again, and
    // the entry without an id, m4 without a text and the entry with an empty id are skipped.
    EXPECT_EQ(first.inserted, 2u);
    EXPECT_EQ(first.seenAgain, 1u) << "the same id twice in one document gives one record";
    EXPECT_EQ(first.skipped, 3u) << "entries without an id or a text are passed over";
    ASSERT_EQ(messageCount(), 2u);
    Message* m1 = stored("m1");
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(m1->type(), Message::kTypeServerStatus);
    // The repeated m1 in the same list had the text "other" and the title "Title"; neither
    // replaces what the first entry stored.
    EXPECT_EQ(m1->text(), "PHA+SGk8L3A+") << "the text stays as the server sent it";
    EXPECT_EQ(m1->title(), "Gate change");
    EXPECT_EQ(m1->created(), dated.created);
    EXPECT_EQ(m1->isHidden(), false);
    EXPECT_EQ(m1->isNew(), true) << "a second listing reads nothing";
    ASSERT_NE(stored("m2"), nullptr);
    EXPECT_EQ(stored("m2")->isNew(), true);
    // A missing title stays absent and is not stored as an empty string.
    EXPECT_FALSE(stored("m2")->title().has_value());

    // A later status that lists both again, m2 with another text: still one
    // record each, text unchanged; m2 stays new, and m1, which the crew
    // member opened in between, stays read.
    m1->setIsNew(false);
    auto second = CRClassicStatusMessageIntake::mergeStatusMessages(
        statusOf({statusMessage("m2", "changed"), statusMessage("m1", "PHA+SGk8L3A+")}), *context);
    // The counts belong to a single call, so a list of known ids inserts 0 even though the store
    // holds 2.
    EXPECT_EQ(second.inserted, 0u);
    EXPECT_EQ(messageCount(), 2u);
    EXPECT_EQ(stored("m2")->text(), "Mg==");
    EXPECT_EQ(stored("m2")->isNew(), true) << "only opening a message reads it";
    EXPECT_EQ(stored("m1")->isNew(), false);
}

TEST_F(ClassicStatusMessageIntake, RunsOnEachNewServerStatusAndSavesOnce) {
    // A center of its own keeps the posts within this test. It and the variables the lambdas
    // capture are declared before the intake, so they are destroyed after it.
    base::NotificationCenter center;
    std::optional<CRServerStatus> status;
    int saves = 0;
    std::vector<std::size_t> arrived;
    CRClassicStatusMessageIntake::Services services;
    services.context = context;
    // Captured by reference, so the test can swap the status between two posts.
    services.lastServerStatus = [&] { return status; };
    services.save = [&] { ++saves; };
    services.messagesArrived = [&](std::size_t n) { arrived.push_back(n); };
    auto intake = CRClassicStatusMessageIntake::create(services, center);
    ASSERT_TRUE(intake.ok());

    // No stored status: nothing changes and nothing is saved.
    center.post(corvane::kServerStatusChangedNotification, nullptr, std::nullopt);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(messageCount(), 0u);

    status = statusOf({statusMessage("a", "YQ=="), statusMessage("b", "Yg==")});
    // The notification carries no status; the intake has to ask lastServerStatus for it.
    center.post(corvane::kServerStatusChangedNotification, nullptr, std::nullopt);
    // Two messages, one save: saving goes by status, not by message.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(messageCount(), 2u);
    // One announcement with the count 2, not one for each message.
    EXPECT_EQ(arrived, std::vector<std::size_t>{2});

    // An empty list is still saved once, and announces nothing.
    status = statusOf({});
    // The save count rises to 2 while the announcements stay at the single earlier one.
    center.post(corvane::kServerStatusChangedNotification, nullptr, std::nullopt);
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(arrived.size(), 1u);

    // Once the intake has gone, a status reaches nothing.
    intake->reset();
    status = statusOf({statusMessage("c", "Yw==")});
    // The count stays at 2 because "c" is never merged: the subscription ends with the intake
    // object.
    center.post(corvane::kServerStatusChangedNotification, nullptr, std::nullopt);
    EXPECT_EQ(messageCount(), 2u);
}

TEST_F(ClassicStatusMessageIntake, NamesWhatItWasMadeWithout) {
    // One error has to name all three missing services together, not just the first one found.
    // messagesArrived is not among the names checked.
    auto made = CRClassicStatusMessageIntake::create({});
    ASSERT_FALSE(made.ok());
    for (const char* member : {"context", "lastServerStatus", "save"})
        EXPECT_NE(made.error().localizedDescription().find(member), std::string::npos) << member;
}
