/*
 * Checks how protocol messages are written as JSON text and read back, with the file type table
 * and the end byte that go with them. Some tests feed written text straight back to the reader,
 * some parse it as plain JSON to see the members as sent, and others read handwritten text. The
 * reader turns missing or mistyped members into defaults, but refuses a bad payload, a size
 * outside the limits, or text that is not a JSON object of modest depth. A refusal may then be
 * mapped to a reply status.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Base64.h"
#include "base/JSON.h"
#include "core/services/DataExtensions.h"
#include "transfer/model/CRProtocolMessageManager.h"

namespace corvane {
namespace {

// Builds a new manager for each call, so no test can depend on state left by an earlier message.
CRProtocolMessageManager manager() { return {}; }

base::Result<CRProtocolMessage> read(std::string_view text, CRProtocolMessageLimits limits = {}) {
    return manager().convertToProtocolMessage(base::byteView(text), limits);
}

// Goes around the message reader, which would hide whether a member was null, empty or missing.
// The result is dereferenced directly, so pass only text known to parse, as the writer's output is
// here.
nlohmann::json json(const std::string& text) { return *base::parseJSON(text, 32); }

TEST(CRProtocolMessageManagerTest, EveryStatusRoundTripsWithPayloadAndProperties) {
    // One value of each JSON kind, some of them nested. The dictionaries are compared whole below,
    // so a number that came back as text would fail.
    const base::ValueDictionary properties{
        {"RequestId", "5A0E"}, {"MessageType", "0"}, {"Count", 3}, {"Ready", true}, {"Ratio", 0.5},
        {"Nested", base::ValueDictionary{{"List", base::ValueArray{1, "two", nullptr}}}},
    };
    // The length is passed because the first byte is zero, and a plain C string would end there.
    // The bytes are not valid text either, so they survive only if the payload is encoded.
    const base::Data payload = base::dataFromString(std::string("\x00\x01binary\xff", 9));
    // The bound is inclusive, so the last status is tested as well.
    for (std::int64_t raw = 0; raw <= kCRProtocolStatusLast; ++raw) {
        SCOPED_TRACE(raw);
        const auto status = static_cast<CRProtocolStatus>(raw);
        const auto text = manager().makeProtocolMessage(status, payload, "Briefing", "flight plan.pdf",
                                                        static_cast<std::int64_t>(payload.size()), properties);
        const auto message = read(text);
        ASSERT_TRUE(message.ok()) << message.error().debugDescription();
        EXPECT_EQ(message->protocolStatus, status);
        EXPECT_EQ(message->version, 2);
        EXPECT_EQ(message->module, "Briefing");
        EXPECT_EQ(message->size, 9);
        EXPECT_EQ(message->data, payload);
        // The hash covers the raw payload bytes, not the Base64 text that stands in the message.
        EXPECT_EQ(message->dataHash, md5HexString(base::ByteView(payload)));
        // The file name travels inside the custom properties, with its spaces removed: "flight
        // plan.pdf" comes back as "flightplan.pdf".
        auto expected = properties;
        expected["FileName"] = "flightplan.pdf";
        EXPECT_EQ(message->customProperties, expected);
        EXPECT_EQ(json(text)["Data"], base::Base64::encode(payload));
    }
}

TEST(CRProtocolMessageManagerTest, WritesNullsWithoutPayloadAndTheEmptyHashForAnEmptyOne) {
    // With no payload, the data, its hash and the module are written as null, while the size
    // becomes 0 and the file name an empty string.
    const auto none = json(manager().makeProtocolMessage(CRProtocolStatus::ping, std::nullopt, std::nullopt,
                                                         std::nullopt, std::nullopt, {}));
    EXPECT_TRUE(none["Data"].is_null());
    EXPECT_TRUE(none["DataHash"].is_null());
    EXPECT_TRUE(none["Module"].is_null());
    EXPECT_EQ(none["Size"], 0);
    EXPECT_EQ(none["CustomProperties"]["FileName"], "");

    // An empty payload is not the same as none: it is written as an empty string with the MD5 of
    // zero bytes. The file name comes from the properties this time and loses its spaces all the
    // same.
    const auto empty = json(manager().makeProtocolMessage(CRProtocolStatus::data, base::Data{}, std::nullopt,
                                                          std::nullopt, std::nullopt, {{"FileName", "a b c"}}));
    EXPECT_EQ(empty["Data"], "");
    EXPECT_EQ(empty["DataHash"], "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(empty["CustomProperties"]["FileName"], "abc");

    const auto first = json(manager().makeProtocolMessage(CRProtocolStatus::ping, std::nullopt, std::nullopt,
                                                          std::nullopt, std::nullopt, {}));
    // Every message gets its own instance ID, distinct from its message ID. The 36 characters
    // checked below are the length of a UUID with hyphens.
    EXPECT_NE(first["InstanceID"], none["InstanceID"]);
    EXPECT_NE(first["MessageId"], first["InstanceID"]);
    EXPECT_EQ(first["InstanceID"].get<std::string>().size(), 36u);
}

TEST(CRProtocolMessageManagerTest, ReadsMissingAndMistypedMembersAsDefaults) {
    struct Case {
        const char* text;
        CRProtocolStatus status;
        std::int64_t size;
        const char* module;
    };
    // The status is read leniently: "7" counts as 7, true as 1, and 3.9 is cut to 3. Numbers that
    // are no status, such as -1 or 1e30, become close, while an array counts as missing and gives
    // connectionRequest. The size is stricter with text: "12" gives 0, though true gives 1. A
    // module that is a number or a boolean is turned into text.
    const Case cases[] = {
        {R"({})", CRProtocolStatus::connectionRequest, 0, ""},
        {R"({"Status":12})", CRProtocolStatus::close, 0, ""},
        {R"({"Status":-1})", CRProtocolStatus::close, 0, ""},
        {R"({"Status":1e30})", CRProtocolStatus::close, 0, ""},
        {R"({"Status":"7"})", CRProtocolStatus::fileAnnouncement, 0, ""},
        {R"({"Status":true})", CRProtocolStatus::data, 0, ""},
        {R"({"Status":3.9})", CRProtocolStatus::connectionAccepted, 0, ""},
        {R"({"Status":[5]})", CRProtocolStatus::connectionRequest, 0, ""},
        {R"({"Module":null,"Size":"12"})", CRProtocolStatus::connectionRequest, 0, ""},
        {R"({"Module":42,"Size":true})", CRProtocolStatus::connectionRequest, 1, "42"},
        {R"({"Module":false,"Size":1536})", CRProtocolStatus::connectionRequest, 1536, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto message = read(c.text);
        ASSERT_TRUE(message.ok());
        EXPECT_EQ(message->protocolStatus, c.status);
        EXPECT_EQ(message->size, c.size);
        EXPECT_EQ(message->module, c.module);
        // No case carries a version, hash, payload or properties, so these defaults hold for all
        // of them.
        EXPECT_EQ(message->version, 0);
        EXPECT_EQ(message->dataHash, "");
        EXPECT_FALSE(message->data);
        EXPECT_TRUE(message->customProperties.empty());
    }
}

TEST(CRProtocolMessageManagerTest, RefusesHostileMessagesOneByOne) {
    CRProtocolMessageLimits limits;
    // Kept small so that a size of 1025 is just one byte over.
    limits.maxPayloadBytes = 1024;
    const std::string deep = R"({"CustomProperties":)" + std::string(40, '[') + std::string(40, ']') + "}";
    // The 2000 bytes take 2668 characters in Base64. That still fits the message limit, so the
    // refusal has to come from the payload's own size.
    const std::string longData = R"({"Data":")" + base::Base64::encode(std::string(2000, 'x')) + R"("})";
    struct Case {
        std::string text;
        CRProtocolMessageRefusal refusal;
        // True where the sender should be told that the file was rejected. Text that is nested too
        // deeply, is not JSON or is not an object gets no reply status.
        bool rejectedAsFile;
    };
    // The second case is "hello" without its final "=", so padding is required. A size of 9e40
    // does not fit 64 bits and -1 is below zero; both are refused instead of becoming 0. The text
    // of spaces is one byte over the limit and is not JSON, so messageTooLarge shows that the
    // length is checked before parsing.
    const Case cases[] = {
        {R"({"Status":1,"Data":"not base64!"})", CRProtocolMessageRefusal::badData, true},
        {R"({"Status":1,"Data":"aGVsbG8"})", CRProtocolMessageRefusal::badData, true},
        {R"({"Status":1,"Data":"aGVsbG8=","DataHash":"00000000000000000000000000000000"})",
         CRProtocolMessageRefusal::hashMismatch, true},
        {R"({"Status":7,"Size":1025})", CRProtocolMessageRefusal::sizeTooLarge, true},
        {R"({"Status":7,"Size":9e40})", CRProtocolMessageRefusal::sizeTooLarge, true},
        {R"({"Status":7,"Size":-1})", CRProtocolMessageRefusal::sizeTooLarge, true},
        {longData, CRProtocolMessageRefusal::sizeTooLarge, true},
        {std::string(limits.maxMessageBytes() + 1, ' '), CRProtocolMessageRefusal::messageTooLarge, true},
        {deep, CRProtocolMessageRefusal::tooDeep, false},
        {R"({"Status":1)", CRProtocolMessageRefusal::notJSON, false},
        {R"([{"Status":1}])", CRProtocolMessageRefusal::notAnObject, false},
    };
    for (const auto& c : cases) {
        // Cut short because some of the texts run to thousands of characters.
        SCOPED_TRACE(c.text.substr(0, 80));
        const auto message = read(c.text, limits);
        ASSERT_FALSE(message.ok());
        EXPECT_TRUE(message.error().is(kCRProtocolMessageErrorDomain, static_cast<long>(c.refusal)));
        // The status is wrapped in an optional because the two branches would otherwise have no
        // common type.
        EXPECT_EQ(CRProtocolMessageManager::replyStatusForRefusal(message.error()),
                  c.rejectedAsFile ? std::optional(CRProtocolStatus::fileRejected) : std::nullopt);
    }
}

TEST(CRProtocolMessageManagerTest, AHashWithoutPayloadIsWrittenAndReadForTheRawBytesBehindIt) {
    // The hash is passed in capitals and written in lower case. It goes into DataHash only and is
    // not repeated among the custom properties.
    const auto text = manager().makeProtocolMessage(CRProtocolStatus::data, std::nullopt, "transfer", "a.pdf", 5,
                                                    {{"RequestId", "R"}}, "5D41402ABC4B2A76B9719D911017C592");
    EXPECT_TRUE(json(text)["Data"].is_null());
    EXPECT_EQ(json(text)["DataHash"], "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(json(text)["CustomProperties"].count("FileHash"), 0u);
    const auto message = read(text);
    ASSERT_TRUE(message.ok());
    // With no payload there is nothing to check the hash against, so the reader hands it on as it
    // stands.
    EXPECT_FALSE(message->data.has_value());
    EXPECT_EQ(message->dataHash, "5d41402abc4b2a76b9719d911017c592");

    // With a payload the payload's own hash is written, whatever is given.
    const auto inline_ = json(manager().makeProtocolMessage(CRProtocolStatus::data, base::dataFromString("hello"),
                                                            std::nullopt, std::nullopt, 5, {}, "00"));
    EXPECT_EQ(inline_["DataHash"], "5d41402abc4b2a76b9719d911017c592");
}

TEST(CRProtocolMessageManagerTest, AcceptsAMatchingHashInEitherCase) {
    EXPECT_TRUE(read(R"({"Data":"aGVsbG8=","DataHash":"5D41402ABC4B2A76B9719D911017C592"})").ok());
    // A payload without a hash is accepted, so the comparison is made only when a hash was sent.
    EXPECT_TRUE(read(R"({"Data":"aGVsbG8="})").ok());
}

TEST(CRProtocolMessageManagerTest, ReceivedFileDictionaryCarriesPayloadOnlyWhenPresent) {
    const auto message = read(R"({"InstanceID":"I","MessageId":"M","Status":1,"Size":5,"Module":"Briefing",
        "CustomProperties":{"FileName":"a.pdf","OriginFileType":"application/pdf"},
        "Data":"aGVsbG8=","DataHash":"5d41402abc4b2a76b9719d911017c592"})");
    ASSERT_TRUE(message.ok());
    // The result is flat: custom properties such as FileName stand beside the message's own
    // members. Data holds the decoded bytes, not the Base64 text.
    const auto dictionary = manager().protocolMessageDictionary(*message);
    EXPECT_EQ(dictionary.at("FileName"), "a.pdf");
    EXPECT_EQ(dictionary.at("OriginFileType"), "application/pdf");
    EXPECT_EQ(dictionary.at("Status"), 1);
    EXPECT_EQ(dictionary.at("Data"), base::dataFromString("hello"));
    EXPECT_EQ(dictionary.at("DataHash"), "5d41402abc4b2a76b9719d911017c592");

    const auto plain = manager().protocolMessageDictionary(*read(R"({"Status":9})"));
    // Without a payload both keys are absent, not null, so callers have to test for them. FileName
    // is there even when the message had none.
    EXPECT_EQ(plain.count("Data"), 0u);
    EXPECT_EQ(plain.count("DataHash"), 0u);
    EXPECT_EQ(plain.at("FileName"), "");
}

TEST(CRProtocolMessageManagerTest, FileTypeTableAnswersTheFirstRowBothWays) {
    // Extensions are matched exactly, so "PDF" finds nothing, and neither does "jpg", as only
    // "jpeg" is listed. No match gives an empty string.
    const std::pair<const char*, const char*> extensions[] = {
        {"unknown", "application/octet-stream"}, {"mp4", "video/mp4"}, {"xml", "text/plain"},
        {"epub", "application/epub+zip"}, {"zip", "application/zip"}, {"pdf", "application/pdf"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"mpeg", "audio/mpeg"}, {"gif", "image/gif"},
        {"PDF", ""}, {"jpg", ""}, {"", ""},
    };
    for (const auto& [extension, mime] : extensions) {
        EXPECT_EQ(manager().mimeTypeForFileExtension(extension), mime) << extension;
    }
    EXPECT_EQ(manager().fileExtensionForMimeType("application/corvane.html+zip"), "zip");
    // The two directions are not inverses: "text/html" gives "xml", but "xml" gives "text/plain".
    // Converting a type to an extension and back can therefore change it.
    EXPECT_EQ(manager().fileExtensionForMimeType("text/html"), "xml");
    EXPECT_EQ(manager().fileExtensionForMimeType("image/webp"), "");
}

TEST(CRProtocolMessageManagerTest, EndOfTransmissionIsOneByte) {
    const auto bytes = CRProtocolMessageManager::appendingEndOfTransmission(base::byteView("{}"));
    // The byte 0x04 is the ASCII end-of-transmission character. JSON requires control characters
    // in strings to be escaped, so it cannot occur inside a valid message and can mark its end.
    EXPECT_EQ(bytes, (base::Data{'{', '}', 0x04}));
}

} // namespace
} // namespace corvane
