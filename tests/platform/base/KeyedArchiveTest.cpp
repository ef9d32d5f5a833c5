/*
 * Archives small record types by key and reads them back, then checks what must be refused. A
 * record names its class in kClassName, writes its fields in encodeWithCoder and rebuilds itself
 * in initWithCoder, where nullopt means invalid. The unarchiver is given the expected root type
 * and a set of allowed class names, which also governs records nested below the root. Several
 * tests get their bad input by archiving a type made for it or by editing a good archive as a
 * property list.
 */
#include <gtest/gtest.h>

#include "base/KeyedArchive.h"
#include "base/PropertyList.h"

using namespace base;

namespace {

// The keys used for writing and reading must stay the same in both methods, since a mismatch would
// read as an absent field and not as a compile error.
struct Message {
    static constexpr const char* kClassName = "StatusMessage";
    std::string id;
    std::string title;
    std::optional<Date> created;

    void encodeWithCoder(KeyedArchiver& coder) const {
        coder.encodeObjectForKey(Value(id), "messageID");
        coder.encodeObjectForKey(Value(title), "title");
        // An unset date writes no key at all, which decodeDateForKey then reads back as nullopt.
        if (created)
            coder.encodeObjectForKey(Value(*created), "created");
    }
    static std::optional<Message> initWithCoder(KeyedUnarchiver& coder) {
        Message m;
        // An absent and an empty messageID both end up as "", so the check below refuses either.
        m.id = coder.decodeStringForKey("messageID").value_or("");
        m.title = coder.decodeStringForKey("title").value_or("");
        m.created = coder.decodeDateForKey("created");
        if (m.id.empty())
            return std::nullopt; // a message needs an id
        return m;
    }
    bool operator==(const Message&) const = default;
};

// Holds the kinds of field an archive can carry here: integers, an optional text, an array of
// records, an optional record and a date.
struct Status {
    static constexpr const char* kClassName = "ServerStatus";
    std::int64_t library = 0;
    std::int64_t uploadLogs = 0;
    std::optional<std::string> minAppVersion;
    std::vector<Message> messages;
    std::optional<Message> pinned;
    Date timeStamp;

    void encodeWithCoder(KeyedArchiver& coder) const {
        coder.encodeIntegerForKey(library, "newContentLibrary");
        coder.encodeIntegerForKey(uploadLogs, "uploadLogs");
        if (minAppVersion)
            coder.encodeObjectForKey(Value(*minAppVersion), "minAppVersion");
        coder.encodeRecordsForKey(messages, "statusMessages");
        if (pinned)
            coder.encodeRecordForKey(*pinned, "pinned");
        coder.encodeObjectForKey(Value(timeStamp), "timeStamp");
    }
    // A status is returned whatever the fields hold. Failures such as a wrong type or an invalid
    // nested message therefore have to be reported by the unarchiver itself, not by this method.
    static std::optional<Status> initWithCoder(KeyedUnarchiver& coder) {
        Status s;
        s.library = coder.decodeIntegerForKey("newContentLibrary");
        s.uploadLogs = coder.decodeIntegerForKey("uploadLogs");
        s.minAppVersion = coder.decodeStringForKey("minAppVersion");
        s.messages = coder.decodeArrayOfRecordsOfClassForKey<Message>("statusMessages").value_or(std::vector<Message>{});
        s.pinned = coder.decodeRecordOfClassForKey<Message>("pinned");
        s.timeStamp = coder.decodeDateForKey("timeStamp").value_or(Date());
        return s;
    }
    // Memberwise comparison reaches into the messages and the pinned one, so a single EXPECT_EQ
    // covers the whole tree in the round trip.
    bool operator==(const Status&) const = default;
};

// A class nobody allows.
struct Intruder {
    static constexpr const char* kClassName = "Intruder";
    void encodeWithCoder(KeyedArchiver& coder) const { coder.encodeIntegerForKey(1, "x"); }
    static std::optional<Intruder> initWithCoder(KeyedUnarchiver&) { return Intruder{}; }
};

struct Wrapper {
    static constexpr const char* kClassName = "ServerStatus"; // pretends to be a status
    Intruder inner;
    // The intruder goes under "pinned", the key where Status expects a Message, so it is met when
    // a real Status is decoded from this archive.
    void encodeWithCoder(KeyedArchiver& coder) const { coder.encodeRecordForKey(inner, "pinned"); }
    static std::optional<Wrapper> initWithCoder(KeyedUnarchiver&) { return Wrapper{}; }
};

// Both names are needed to read a Status, because its messages are records with a class of their
// own.
const std::set<std::string, std::less<>> kAllowed{"ServerStatus", "StatusMessage"};

// Optional fields appear both set and unset: m1 has a creation date, while m2 and m3 have none.
Status sampleStatus() {
    Status s;
    s.library = 4;
    s.uploadLogs = 1;
    s.minAppVersion = "5.10";
    s.messages = {{"m1", "Crew notice", Date::fromTimeIntervalSince1970(1700000000)}, {"m2", "Second", std::nullopt}};
    s.pinned = Message{"m3", "Pinned", std::nullopt};
    s.timeStamp = Date::fromTimeIntervalSince1970(1700000123.25);
    return s;
}

} // namespace

TEST(KeyedArchive, RoundTripsNestedRecordsAndArraysOfRecords) {
    Status original = sampleStatus();
    auto data = KeyedArchiver::archivedDataWithRootObject(original);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(data) << data.error().debugDescription();
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<Status>(*data, kAllowed);
    ASSERT_TRUE(back) << back.error().debugDescription();
    EXPECT_EQ(*back, original);

    // Absent keys read as 0 / none.
    Status empty;
    auto emptyBack = KeyedUnarchiver::unarchivedObjectOfClass<Status>(*KeyedArchiver::archivedDataWithRootObject(empty),
                                                                      kAllowed);
    ASSERT_TRUE(emptyBack);
    // An empty Status writes neither minAppVersion nor pinned, and both must come back as nullopt,
    // not as an empty text or record.
    EXPECT_EQ(*emptyBack, empty);
}

TEST(KeyedArchive, RefusesClassesOutsideTheAllowList) {
    auto data = KeyedArchiver::archivedDataWithRootObject(sampleStatus());
    ASSERT_TRUE(data);
    // The nested message class is not allowed.
    auto refused = KeyedUnarchiver::unarchivedObjectOfClass<Status>(*data, {"ServerStatus"});
    ASSERT_FALSE(refused);
    // The root class passes here; the refusal comes from a message below it, and the error names
    // that class.
    EXPECT_EQ(refused.error().code(), kCoderReadCorruptError);
    EXPECT_EQ(refused.error().userInfo("class"), "StatusMessage");

    // A record of an unknown class hidden where a message belongs.
    auto smuggled = KeyedArchiver::archivedDataWithRootObject(Wrapper{});
    ASSERT_TRUE(smuggled);
    // The root carries the name "ServerStatus" and is accepted as such, so only the check on the
    // nested record can stop this archive.
    auto result = KeyedUnarchiver::unarchivedObjectOfClass<Status>(*smuggled, kAllowed);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().userInfo("class"), "Intruder");

    // An allowed class that is not the one asked for.
    auto message = KeyedArchiver::archivedDataWithRootObject(Message{"m", "t", std::nullopt});
    // StatusMessage is on the allow list, but the root must also match the requested type.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass<Status>(*message, kAllowed));
}

TEST(KeyedArchive, BrokenArchivesAndWrongTypesAreErrors) {
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass<Status>(byteView("not an archive"), kAllowed));
    // This is a well-formed property list with a key that Status knows, but without the structure
    // of an archive around it.
    auto plainList = PropertyList::write(Value(ValueDictionary{{"newContentLibrary", Value(1)}}));
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass<Status>(*plainList, kAllowed));

    auto data = KeyedArchiver::archivedDataWithRootObject(sampleStatus());
    Data truncated(data->begin(), data->begin() + data->size() / 2);
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass<Status>(truncated, kAllowed));

    // Edit the archive: a text where an integer belongs, then a message without id.
    auto archive = *PropertyList::read(*data);
    // top refers into archive, so each edit below shows up the next time archive is written out.
    auto& top = *(*archive.asDictionary())["$top"].asDictionary();
    top["newContentLibrary"] = Value("four");
    auto wrongType = KeyedUnarchiver::unarchivedObjectOfClass<Status>(*PropertyList::write(archive), kAllowed);
    ASSERT_FALSE(wrongType);
    // The error has to name the key, so that the bad field can be found.
    EXPECT_NE(wrongType.error().localizedDescription().find("newContentLibrary"), std::string::npos);

    // Putting the integer back leaves the missing id as the only defect in the next attempt.
    top["newContentLibrary"] = Value(4);
    (*top["statusMessages"].asArray())[0].asDictionary()->erase("messageID");
    // Message::initWithCoder returns nullopt for the first message. That must fail the whole
    // archive, not drop the entry or let value_or turn the array into an empty one.
    auto invalid = KeyedUnarchiver::unarchivedObjectOfClass<Status>(*PropertyList::write(archive), kAllowed);
    ASSERT_FALSE(invalid);
    EXPECT_NE(invalid.error().localizedDescription().find("StatusMessage"), std::string::npos);
}

namespace {

// Uses "$class", a key the archive format keeps for itself, as an ordinary field name.
struct ReservedKey {
    static constexpr const char* kClassName = "ReservedKey";
    void encodeWithCoder(KeyedArchiver& coder) const { coder.encodeIntegerForKey(1, "$class"); }
    static std::optional<ReservedKey> initWithCoder(KeyedUnarchiver&) { return ReservedKey{}; }
};

// Hides the reserved key one level down: a plain dictionary holding "$class" could be taken for a
// ServerStatus record on reading.
struct FakeRecordInValue {
    static constexpr const char* kClassName = "FakeRecordInValue";
    void encodeWithCoder(KeyedArchiver& coder) const {
        coder.encodeObjectForKey(Value(ValueDictionary{{"$class", Value("ServerStatus")}}), "payload");
    }
    static std::optional<FakeRecordInValue> initWithCoder(KeyedUnarchiver&) { return FakeRecordInValue{}; }
};

} // namespace

// encodeWithCoder returns nothing, so a reserved key can only show up as a failed result of the
// whole archiving call.
TEST(KeyedArchive, ReservedKeysFailTheArchive) {
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(ReservedKey{}));
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(FakeRecordInValue{}));
}
