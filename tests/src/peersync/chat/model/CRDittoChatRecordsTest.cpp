/*
 * Checks the value types of the chat model without a network or an open document store: date text,
 * collection names, rooms, messages, file names, local settings, errors and pictures. The record
 * tests hand wrong types to the fromValue readers and expect a default in place of a failure, then
 * write records out and compare them. The fixed time kNow replaces the clock, so a date that was
 * read can be told from one that fell back to the time passed in. The tests share no changing
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include "base/UserDefaults.h"
#include "peersync/chat/model/CRDittoChatCollections.h"
#include "peersync/chat/model/CRDittoChatDate.h"
#include "peersync/chat/model/CRDittoChatErrors.h"
#include "peersync/chat/model/CRDittoChatErrorHandler.h"
#include "peersync/chat/model/CRDittoChatLocalStoreService.h"
#include "peersync/chat/model/CRDittoChatMessage.h"
#include "peersync/chat/model/CRDittoChatPicture.h"
#include "peersync/chat/model/CRDittoChatRoom.h"
#include "peersync/chat/model/CRDittoChatService.h"

using docstore::Value;

namespace {

const base::Date kNow = base::Date::fromTimeIntervalSince1970(1772373909); // 2026-03-01 14:05:09 UTC

// The message list sorts by this text, so its fixed width and single time zone make text order
// equal time order. Writing uses +0000, while reading also accepts another offset: 15:05:09 +0100
// is the same moment as 14:05:09 +0000.
TEST(CRDittoChatDate, WritesUtcFixedWidthAndReadsOnlyThatForm) {
    EXPECT_EQ(CRDittoChatDate::format(kNow), "2026-03-01 14:05:09 +0000");
    // Fractions are cut, not rounded, so 0.999 seconds later still gives :09.
    EXPECT_EQ(CRDittoChatDate::format(kNow.addingTimeInterval(0.999)), "2026-03-01 14:05:09 +0000");
    EXPECT_EQ(CRDittoChatDate::format(base::Date::fromTimeIntervalSince1970(0)), "1970-01-01 00:00:00 +0000");
    EXPECT_EQ(CRDittoChatDate::parse("2026-03-01 14:05:09 +0000"), kNow);
    EXPECT_EQ(CRDittoChatDate::parse("2026-03-01 15:05:09 +0100"), kNow);
    // Besides wrong layouts the list has a date no calendar holds (30 February), hour 24, and
    // offsets with no sign or a fifth digit.
    for (const char* bad : {"", "2026-03-01", "2026-03-01T14:05:09Z", "2026-02-30 14:05:09 +0000",
                            "2026-03-01 24:05:09 +0000", "2026-03-01 14:05:09 0000", "2026-03-01 14:05:09 +00000"})
        EXPECT_FALSE(CRDittoChatDate::parse(bad)) << bad;
}

// The two checks differ for "rooms": a room document may live there, but messages may not. Names
// of other collections are refused whatever their case, as USERS and corvanebriefingtransfers
// show, and 128 characters is the longest name accepted.
TEST(CRDittoChatCollections, AcceptOnlyPlainNamesOfNoOtherCollection) {
    struct Case {
        std::string name;
        bool messages;
        bool room;
    } cases[] = {
        {CRDittoChatCollections::kPublicMessagesId, true, true},
        {"crew_room_7", true, true},
        {"rooms", false, true},
        {"users", false, false},
        {"USERS", false, false},
        {"CorvaneBriefings", false, false},
        {"corvanebriefingtransfers", false, false},
        {"room with spaces", false, false},
        {"x' OR '1'='1", false, false},
        {"a;DELETE FROM users", false, false},
        {"", false, false},
        {std::string(129, 'a'), false, false},
        {std::string(128, 'a'), true, true},
        {"../etc", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CRDittoChatCollections::isAcceptableMessagesCollection(c.name), c.messages) << c.name;
        EXPECT_EQ(CRDittoChatCollections::isAcceptableRoomCollection(c.name), c.room) << c.name;
    }
}

TEST(CRDittoChatRecords, ReadDocumentsByTypeWithDefaults) {
    // Wrong types from a peer never fail a read: each field takes its default.
    Value::Map room = {{"_id", 7}, {"name", "Crew"}, {"messagesId", "m1"}, {"isPrivate", "yes"},
                       {"collectionId", 3}, {"createdOn", "yesterday"}};
    // The id 7, the text "yes" and the collection id 3 are not converted; they give an empty id, a
    // public room and no collection id. The unreadable "yesterday" gives the time passed in.
    CRDittoChatRoom r = CRDittoChatRoom::fromValue(room, kNow);
    EXPECT_EQ(r.id, "");
    EXPECT_EQ(r.name, "Crew");
    EXPECT_FALSE(r.isPrivate);
    EXPECT_FALSE(r.collectionId);
    EXPECT_EQ(r.createdOn, kNow);
    EXPECT_EQ(r.roomCollection(), "rooms");

    Value::Map msg = {{"_id", "m"}, {"createdOn", "2026-03-01 14:05:09 +0000"}, {"text", Value::Array{1, 2}},
                      {"userId", "u"}, {"thumbnailImageToken", "not a token"}, {"largeImageToken", Value::Map{}}};
    // The fallback time is 100 seconds later than the stored date, so createdOn equal to kNow
    // proves that the stored text was used.
    CRDittoChatMessage m = CRDittoChatMessage::fromValue(msg, kNow.addingTimeInterval(100));
    EXPECT_EQ(m.createdOn, kNow);
    EXPECT_EQ(m.text, "");
    EXPECT_FALSE(m.isImageMessage());
    EXPECT_FALSE(m.largeImageToken);
    // Later reading of an undated message dates it later.
    EXPECT_EQ(CRDittoChatMessage::fromValue({{"_id", "x"}}, kNow).createdOn, kNow);
    EXPECT_EQ(CRDittoChatMessage::fromValue({{"_id", "x"}}, kNow.addingTimeInterval(5)).createdOn,
              kNow.addingTimeInterval(5));
}

TEST(CRDittoChatRecords, MessageWritesBackAllSevenFieldsAndEqualityIgnoresTokens) {
    CRDittoChatMessage m{"id1", kNow, "public", "hello", "u1", {}, {}, {}};
    Value::Map doc = m.docDictionary();
    // Absent tokens are written as nulls and count among the seven, so their keys are present even
    // in a plain text message.
    EXPECT_EQ(doc.size(), 7u);
    EXPECT_EQ(doc.at("createdOn"), Value("2026-03-01 14:05:09 +0000"));
    EXPECT_TRUE(doc.at("largeImageToken").isNull());
    EXPECT_TRUE(doc.at("thumbnailImageToken").isNull());
    EXPECT_EQ(CRDittoChatMessage::fromValue(doc, kNow), m);

    CRDittoChatMessage withImage = m;
    withImage.largeImageToken = docstore::AttachmentToken{std::string(64, 'a'), 10, {}};
    // Code that must notice a changed picture cannot rely on == and has to ask sameAttachments.
    EXPECT_EQ(withImage, m);
    EXPECT_FALSE(withImage.sameAttachments(m));
}

TEST(CRDittoChatRecords, SendTimeTravelsWithTheMessageAndOnlyAsAnInteger) {
    // The value is kNow times 1000 plus 123, too large for 32 bits, hence the explicit 64-bit
    // type.
    CRDittoChatMessage m = CRDittoChatMessage::fromValue({{"_id", "x"}, {"sentAt", std::int64_t(1772373909123)}}, kNow);
    ASSERT_TRUE(m.sentAt);
    EXPECT_EQ(*m.sentAt, 1772373909123);
    EXPECT_EQ(m.docDictionary().at("sentAt"), Value(std::int64_t(1772373909123)));
    for (Value wrong : {Value("1772373909123"), Value(1.5), Value(), Value(true)})
        EXPECT_FALSE(CRDittoChatMessage::fromValue({{"_id", "x"}, {"sentAt", wrong}}, kNow).sentAt);
}

TEST(CRDittoChatRecords, PublicRoomAndRoomJson) {
    // With no user id yet the creator is a fixed placeholder, so the public room can be made
    // before any user is saved.
    CRDittoChatRoom before = CRDittoChatRoom::publicRoom(std::nullopt, kNow);
    EXPECT_EQ(before.createdBy, "[unknown]");
    EXPECT_EQ(before.messagesId, CRDittoChatCollections::kPublicMessagesId);
    EXPECT_TRUE(before.hasAcceptableCollections());
    EXPECT_EQ(CRDittoChatRoom::publicRoom(std::string("U1"), kNow).createdBy, "U1");

    CRDittoChatRoom priv{"r1", "Cockpit", "m_r1", true, "c_r1", "U1", kNow};
    auto back = CRDittoChatRoom::fromJson(priv.toJson());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, priv);
    EXPECT_NE(priv.toJson().find("\"createdOn\":" + std::to_string(int(kNow.timeIntervalSinceReferenceDate()))),
              std::string::npos);
    CRDittoChatRoom noCollection = priv;
    noCollection.collectionId.reset();
    EXPECT_EQ(noCollection.toJson().find("collectionId"), std::string::npos);
    EXPECT_FALSE(noCollection.hasAcceptableCollections()); // a private room needs its own collection
}

TEST(CRDittoChatRecords, AttachmentFileNameReplacesBlanksAndColons) {
    // The single blank given as last name follows the blank that joins the names, so fullName ends
    // in two blanks and the file name gets two hyphens. Blanks are replaced in the name part; in
    // the date part the colons change and the blanks stay.
    CRDittoChatUser pat{"u", "Pat Lee (1A2B3C4D)", " "};
    EXPECT_EQ(pat.fullName(), "Pat Lee (1A2B3C4D)  ");
    EXPECT_EQ(CRDittoChatService::attachmentFileName(pat, true, "2026-03-01 14:05:09 +0000", ".jpg"),
              "Pat-Lee-(1A2B3C4D)--_thumbnail_2026-03-01 14-05-09 +0000.jpg");
    EXPECT_EQ(CRDittoChatService::attachmentFileName(std::nullopt, false, "t:1", ".jpg"), "UnknownUserName_large_t-1.jpg");
}

base::Value roomData(const std::string& json) { return base::Value(base::dataFromString(json)); }

TEST(CRDittoChatLocalStore, ReadsItsKeysWithDefaults) {
    {
        base::UserDefaults defaults{std::filesystem::path()};
        CRDittoChatLocalStoreService store(defaults);
        EXPECT_TRUE(store.privateRooms().empty());
        EXPECT_FALSE(store.userId());
        EXPECT_FALSE(store.acceptLargeImages());
        // Constructing the service is enough to write the missing basicChat key as true; no getter
        // has to be called first.
        EXPECT_EQ(defaults.objectForKey("basicChat"), base::Value(true));
        store.setUserId("U1");
        EXPECT_EQ(store.userId(), "U1");
        store.setUserId(std::nullopt);
        EXPECT_TRUE(defaults.objectForKey("userId").isNull());
    }
    {
        base::UserDefaults defaults{std::filesystem::path()};
        defaults.setBoolForKey(false, "basicChat");
        // A stored false survives the construction, while a value of the wrong type, such as the
        // text "no" below, is replaced by true.
        EXPECT_FALSE(CRDittoChatLocalStoreService(defaults).basicChat());
        EXPECT_EQ(defaults.objectForKey("basicChat"), base::Value(false));
        defaults.setStringForKey("no", "basicChat");
        CRDittoChatLocalStoreService again(defaults);
        EXPECT_EQ(defaults.objectForKey("basicChat"), base::Value(true));
    }
    {
        // Three rooms, one without messagesId, one dated by text: two are left out, the store keeps all three.
        base::UserDefaults defaults{std::filesystem::path()};
        // Entry b lacks messagesId, d has a text where the date number belongs and e is not data,
        // so a and c remain. The null collectionId of c reads the same as an absent one.
        base::ValueDictionary rooms = {
            {"a", roomData(R"({"id":"a","name":"A","messagesId":"ma","isPrivate":true,"collectionId":"ca","createdBy":"u","createdOn":1})")},
            {"b", roomData(R"({"id":"b","name":"B","isPrivate":true,"createdBy":"u","createdOn":2})")},
            {"c", roomData(R"({"id":"c","name":"C","messagesId":"mc","isPrivate":false,"collectionId":null,"createdBy":"u","createdOn":3})")},
            {"d", roomData(R"({"id":"d","name":"D","messagesId":"md","isPrivate":false,"createdBy":"u","createdOn":"2026-03-01"})")},
            {"e", base::Value("not data")},
        };
        defaults.setObjectForKey(base::Value(rooms), "privateRooms");
        defaults.setObjectForKey(base::Value(std::vector<base::Value>{}), "archivedPublicRooms"); // wrong kind
        CRDittoChatLocalStoreService store(defaults);
        ASSERT_EQ(store.privateRooms().size(), 2u);
        EXPECT_EQ(store.privateRooms()[0].id, "a");
        EXPECT_EQ(store.privateRooms()[1].id, "c");
        EXPECT_FALSE(store.privateRooms()[1].collectionId);
        EXPECT_TRUE(store.archivedPublicRoomIds().empty());
        // Rooms are skipped on reading alone: the defaults still hold all five entries, so a room
        // that cannot be read is not lost.
        EXPECT_EQ(defaults.dictionaryForKey("privateRooms")->size(), 5u);
    }
}

TEST(CRDittoChatErrors, TextsAndAlerts) {
    EXPECT_EQ(CRDittoChatAppError::unknown().localizedDescription(), "An unknown error occurred");
    EXPECT_EQ(CRDittoChatAppError::unknown("could not find message with id: nil").localizedDescription(),
              "could not find message with id: nil");
    EXPECT_EQ(CRDittoChatAppError::qrCodeFail().localizedDescription(), "QR code failed to generate for unknown reasons");
    EXPECT_EQ(CRDittoChatAttachmentError::messageDocNotFound("A1").localizedDescription(),
              "No document found for message document with id: A1");
    EXPECT_EQ(CRDittoChatAttachmentError::make(CRDittoChatAttachmentError::Code::deleted).localizedDescription(),
              "Attachment deleted");

    CRDittoChatErrorHandler handler;
    int changes = 0;
    auto token = handler.addObserver([&] { ++changes; });
    handler.report(CRDittoChatAppError::unknown("first"));
    const std::string firstId = handler.currentAlert()->id;
    handler.report(CRDittoChatAppError::unknown("second"));
    // A new report replaces the current alert at once, and its fresh id tells it from the one
    // before.
    EXPECT_EQ(handler.currentAlert()->message, "second");
    EXPECT_NE(handler.currentAlert()->id, firstId);
    EXPECT_EQ(CRDittoChatErrorHandler::titleOf(*handler.currentAlert()), "Error");
    bool dismissed = false;
    handler.setCurrentAlert(CRDittoChatErrorAlert{"x", "m", "Title", [&] { dismissed = true; }});
    handler.dismiss();
    EXPECT_TRUE(dismissed);
    EXPECT_FALSE(handler.currentAlert());
    // Two reports, one setCurrentAlert and one dismissal make four notifications.
    EXPECT_EQ(changes, 4);
}

CRDittoChatPicture gradient(int w, int h) {
    CRDittoChatPicture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels are packed row by row at three bytes each, so pixel (2, 1) of a picture 10
            // wide starts at byte (1 * 10 + 2) * 3 = 36. The cast comes first so that the product
            // is not computed in int.
            auto* px = &p.rgb[(std::size_t(y) * w + x) * 3];
            px[0] = std::uint8_t(x * 255 / w);
            px[1] = std::uint8_t(y * 255 / h);
            px[2] = 128;
        }
    return p;
}

TEST(CRDittoChatPicture, ThumbnailsFitTheirBoxAndJpegRefusesWhatIsNotOne) {
    // boxW and boxH are the bounds chosen by orientation, outW and outH the size after fitting
    // with the ratio kept. 4000x3000 scales by 0.094 to 376x282; the square takes the upright box
    // and is limited by its width, 282; 100x50 fits already and is not enlarged.
    struct Case {
        int w, h, boxW, boxH, outW, outH;
    } cases[] = {{4000, 3000, 376, 282, 376, 282},
                 {3000, 4000, 282, 376, 282, 376},
                 {1000, 1000, 282, 376, 282, 282},
                 {100, 50, 376, 282, 100, 50}};
    for (const auto& c : cases) {
        CRDittoChatPicture p{c.w, c.h, std::vector<std::uint8_t>(std::size_t(c.w) * c.h * 3, 200)};
        auto box = CRDittoChatThumbnail::targetSize(p);
        EXPECT_EQ(box.width, c.boxW);
        EXPECT_EQ(box.height, c.boxH);
        auto t = CRDittoChatThumbnail::make(p);
        EXPECT_EQ(t.width, c.outW) << c.w << "x" << c.h;
        EXPECT_EQ(t.height, c.outH) << c.w << "x" << c.h;
        EXPECT_EQ(t.rgb.size(), std::size_t(t.width) * t.height * 3);
    }
    EXPECT_EQ(CRDittoChatPicture{}.sizeInBytes(), 0);
    EXPECT_EQ(gradient(10, 4).sizeInBytes(), 120);

    auto jpeg = CRDittoChatJpeg::encode(gradient(64, 48));
    ASSERT_TRUE(jpeg.ok());
    auto back = CRDittoChatJpeg::decode(*jpeg);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->width, 64);
    EXPECT_EQ(back->height, 48);
    EXPECT_FALSE(CRDittoChatJpeg::decode("this is plain text, not a picture").ok());
    (void)CRDittoChatJpeg::decode(jpeg->substr(0, jpeg->size() / 3)); // a cut JPEG decodes partly or fails
    std::string garbage(4096, '\xff');
    // FF D8 is the marker that opens a JPEG, so this input would pass a check of the first two
    // bytes and has to be refused further in.
    garbage[0] = '\xff';
    garbage[1] = '\xd8';
    EXPECT_FALSE(CRDittoChatJpeg::decode(garbage).ok());
    EXPECT_FALSE(CRDittoChatJpeg::encode(CRDittoChatPicture{}).ok());
}

} // namespace
