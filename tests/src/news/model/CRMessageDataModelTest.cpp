/*
 * Drives the message list model over a fixture store. The tests insert messages into the fixture's
 * context, make() saves them and builds a model on that same context, and shown() flattens the
 * model's sections into titles and ids that can be compared directly. The answers the model gets
 * about the back end and the listed ids come from two fixture fields, which a test sets before it
 * acts. What has really been saved is read through reopened(), apart from the context the model
 * works on.
 */
#include "src/app/model/ModelTestSupport.h"

#include "base/Localization.h"
#include "base/RunLoop.h"
#include "news/model/CRMessageDataModel.h"
#include "news/model/Message.h"

using corvane::CRMessageDataModel;
using corvane::Message;

namespace {

// Holds the two answers the model asks for, corvane20 and listed, and the helpers that turn a few
// arguments into stored messages and a model.
class MessageDataModel : public modeltest::StoreFixture {
protected:
    // The id doubles as the title. Without a type the attribute stays unset, which is a different
    // case from an unknown number. A minutesAgo of 50 puts the timestamp 3000 seconds before
    // now(). Nothing is saved here; make() does that.
    Message* message(std::optional<std::int32_t> type, const std::string& id, double minutesAgo, bool isNew = true) {
        auto* m = context->insertNewObject<Message>(Message::kEntityName);
        if (type) m->setType(*type);
        m->setCrUIID(id);
        m->setTitle(id);
        m->setIsNew(isNew);
        m->setTimestampAndDayKey(now().addingTimeInterval(-60 * minutesAgo));
        return m;
    }
    // Saves first, so a later hasChanges() tells only of what happened after the model was made.
    // The two callables read the fixture's fields at the time of the call, not as they stood here.
    // A failed creation is reported and gives null.
    std::unique_ptr<CRMessageDataModel> make() {
        EXPECT_TRUE(context->save().ok());
        CRMessageDataModel::Services services;
        services.context = context;
        services.isCorvane20 = [this] { return corvane20; };
        services.listedMessageIDs = [this] { return listed; };
        auto made = CRMessageDataModel::create(std::move(services));
        EXPECT_TRUE(made.ok());
        return made.ok() ? std::move(*made) : nullptr;
    }
    // Each section's title and its messages' ids, newest first.
    static std::vector<std::pair<std::string, std::vector<std::string>>> shown(CRMessageDataModel& model) {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (const auto& section : model.sectionedMessages()) {
            out.push_back({section.title, {}});
            // A message without an id appears as an empty string rather than being skipped, so it
            // still shows up in a comparison.
            for (auto* m : section.messages) out.back().second.push_back(m->crUIID().value_or(""));
        }
        return out;
    }
    // A failed count gives 99, a number the tests do not expect, so it cannot pass for a real
    // result.
    std::size_t stored() {
        return reopened()->countForFetchRequest(store::FetchRequest(Message::kEntityName)).valueOr(99);
    }

    bool corvane20 = false;
    std::vector<std::optional<std::string>> listed;
};

} // namespace

TEST_F(MessageDataModel, SectionsByKindPushFirstNewestFirstAndOtherKindsNowhere) {
    using Shown = std::vector<std::pair<std::string, std::vector<std::string>>>;
    const std::string push = base::localized("PUSH messages"), status = base::localized("Server status messages");
    // The temporary model lives to the end of the whole expression, and shown() returns copied
    // strings, so nothing refers to the model afterwards.
    EXPECT_EQ(shown(*make()), Shown{}) << "no messages, no sections";

    message(Message::kTypeServerStatus, "s-old", 50);
    message(Message::kTypeServerStatus, "s-new", 5);
    // These two are newer than both status messages, so if either kind were let in it would stand
    // out at the front.
    message(2, "other", 1);
    message(std::nullopt, "untyped", 2);
    EXPECT_EQ(shown(*make()), (Shown{{status, {"s-new", "s-old"}}})) << "only status messages";

    // Interleaved in time, still one section per kind.
    message(Message::kTypePush, "p-mid", 20);
    message(Message::kTypePush, "p-new", 3);
    auto hidden = message(Message::kTypePush, "p-hidden", 40);
    // Hiding does not take a message out of the model: at 40 minutes it is expected third in its
    // section, after those at 3 and 20.
    hidden->setIsHidden(true);
    EXPECT_EQ(shown(*make()), (Shown{{push, {"p-new", "p-mid", "p-hidden"}}, {status, {"s-new", "s-old"}}}));
}

TEST_F(MessageDataModel, DeleteRemovesOrHidesByBackEndAndStatusAndSaves) {
    struct Case {
        const char* name;
        bool corvane20;
        bool listedByStatus;
        std::int32_t type;
        bool keptHidden;
    } cases[] = {
        {"classic, not listed", false, false, Message::kTypeServerStatus, false},
        {"classic push", false, false, Message::kTypePush, false},
        // The next classic status would bring a listed message back as new.
        {"classic, listed", false, true, Message::kTypeServerStatus, true},
        // The status-message synchroniser matches its records by id.
        {"second generation", true, false, Message::kTypeServerStatus, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, because the counts below assume just m1 and m2. The
        // deletions reach the store with the save in make().
        for (auto* m : context->executeFetchRequest(store::FetchRequest(Message::kEntityName)).valueOr({}))
            (void)context->deleteObject(m);
        auto* m = message(c.type, "m1", 1);
        message(c.type, "m2", 2);
        corvane20 = c.corvane20;
        // Lists m1 alone. The message m2 is never deleted, so it accounts for one stored row in
        // either outcome.
        listed = c.listedByStatus ? std::vector<std::optional<std::string>>{"m1"}
                                  : std::vector<std::optional<std::string>>{};
        auto model = make();
        model->deleteMessage(*m);
        EXPECT_FALSE(context->hasChanges()) << "saved";
        // A hidden m1 stays beside m2, which makes two; a removed m1 leaves one.
        EXPECT_EQ(stored(), c.keptHidden ? 2u : 1u);
        // The pointer m is read only when the message was kept, since in the other cases its
        // object has been deleted.
        if (c.keptHidden) {
            EXPECT_EQ(m->isHidden(), true);
            // Still counted by the model; the screen draws no row for it.
            EXPECT_EQ(model->sectionedMessages().front().messages.size(), 2u);
        }
    }
}

TEST_F(MessageDataModel, MarkReadSavesOnlyANewMessageAndChangesAreAnnounced) {
    auto* fresh = message(Message::kTypeServerStatus, "new", 1, true);
    auto* read = message(Message::kTypeServerStatus, "read", 2, false);
    auto model = make();
    int willChange = 0, didChange = 0;
    model->setWillChange([&] { ++willChange; });
    model->setDidChange([&] { ++didChange; });
    (void)model->sectionedMessages();

    // A message that is not new changes and saves nothing.
    read->setTitle("edited elsewhere");
    model->markMessageAsRead(*read);
    // The unsaved title edit serves as a probe: had marking the read message saved the context,
    // this change would no longer be pending.
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(read->isNew(), false);
    ASSERT_TRUE(context->save().ok());
    base::RunLoop::main().runUntilIdle();
    // The count is remembered rather than fixed, as the test asks for at least one announcement
    // per change and not for an exact number.
    const int afterEdit = didChange;
    EXPECT_GE(afterEdit, 1);
    // Announcements come in pairs, so a screen that begins an update on the first can end it on
    // the second.
    EXPECT_EQ(willChange, didChange);

    model->markMessageAsRead(*fresh);
    EXPECT_EQ(fresh->isNew(), false);
    EXPECT_FALSE(context->hasChanges());
    base::RunLoop::main().runUntilIdle();
    EXPECT_GT(didChange, afterEdit);
    auto again = reopened();
    // A failed fetch becomes an empty list, which the size check then catches before the loop
    // could pass over nothing.
    auto found = again->executeFetchRequest(store::FetchRequest(Message::kEntityName)).valueOr({});
    ASSERT_EQ(found.size(), 2u);
    for (auto* object : found) EXPECT_EQ(static_cast<Message*>(object)->isNew(), false);
}

TEST_F(MessageDataModel, MadeWithoutAServiceNamesIt) {
    CRMessageDataModel::Services services;
    services.context = context;
    // Two callables are missing at once, and the error has to name both, not stop at the first.
    auto made = CRMessageDataModel::create(std::move(services));
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().debugDescription().find("isCorvane20"), std::string::npos);
    EXPECT_NE(made.error().debugDescription().find("listedMessageIDs"), std::string::npos);
}
