/*
 * Turns store documents into users, messages and rooms, writes users and messages back as
 * documents, and converts rooms to and from JSON. Reading a document is lenient: the helpers at
 * the top put a default in place of a missing or wrong-typed field. Reading JSON is strict: a
 * required key that is missing or of the wrong type makes the whole room an error. Readers and
 * writers repeat the key names as literals, so a key changed on one side must change on the other.
 */
#include <nlohmann/json.hpp>

#include "peersync/chat/model/CRDittoChatCollections.h"
#include "peersync/chat/model/CRDittoChatDate.h"
#include "peersync/chat/model/CRDittoChatMessage.h"
#include "peersync/chat/model/CRDittoChatRoom.h"
#include "peersync/chat/model/CRDittoChatUser.h"

namespace {

using docstore::Value;

// Absent fields share one static null, so a reference can be returned in either case. Otherwise it
// points into doc and is valid only as long as that entry is.
const Value& field(const Value::Map& doc, const char* name) {
    static const Value kNull;
    auto it = doc.find(name);
    return it == doc.end() ? kNull : it->second;
}

std::string textField(const Value::Map& doc, const char* name) {
    const std::string* s = field(doc, name).asString();
    return s ? *s : std::string();
}

// The caller passes now in, so the result depends on the arguments alone and not on a clock read
// here.
base::Date date(const Value::Map& doc, const char* name, base::Date now) {
    const std::string* s = field(doc, name).asString();
    if (!s) return now;
    return CRDittoChatDate::parse(*s).value_or(now);
}

std::optional<docstore::AttachmentToken> token(const Value::Map& doc, const char* name) {
    return field(doc, name).asAttachment();
}

Value tokenValue(const std::optional<docstore::AttachmentToken>& t) { return t ? Value(*t) : Value(); }

// Limit on one room's JSON text, tested before parsing so that oversized text costs no parsing
// work.
constexpr std::size_t kMaxRoomJsonBytes = 64 * 1024;

base::Error roomJsonError(std::string reason) {
    return base::Error("CRDittoChatLocalStoreErrorDomain", 1, "The stored room could not be read.", std::move(reason));
}

} // namespace

CRDittoChatUser CRDittoChatUser::fromValue(const Value::Map& doc) {
    return {textField(doc, "_id"), textField(doc, "firstName"), textField(doc, "lastName")};
}

Value::Map CRDittoChatUser::docDictionary() const {
    return {{"_id", id}, {"firstName", firstName}, {"lastName", lastName}};
}

CRDittoChatMessage CRDittoChatMessage::fromValue(const Value::Map& doc, base::Date now) {
    CRDittoChatMessage m;
    m.id = textField(doc, "_id");
    m.createdOn = date(doc, "createdOn", now);
    m.roomId = textField(doc, "roomId");
    m.text = textField(doc, "text");
    m.userId = textField(doc, "userId");
    m.largeImageToken = token(doc, "largeImageToken");
    m.thumbnailImageToken = token(doc, "thumbnailImageToken");
    if (auto sent = field(doc, "sentAt").asInt()) m.sentAt = *sent;
    return m;
}

bool CRDittoChatMessage::showsBefore(const CRDittoChatMessage& a, const CRDittoChatMessage& b) {
    if (a.createdOn != b.createdOn) return a.createdOn < b.createdOn;
    // Both dates are equal here, so one start serves both sides. At second 100 a message without
    // sentAt counts as 100000 and stands before one sent at 100250. Two messages without it
    // compare as equal, so only a stable sort keeps their order.
    const auto start = static_cast<std::int64_t>(a.createdOn.timeIntervalSince1970() * 1000);
    return a.sentAt.value_or(start) < b.sentAt.value_or(start);
}

Value::Map CRDittoChatMessage::docDictionary() const {
    Value::Map doc{{"_id", id},
                   {"createdOn", CRDittoChatDate::format(createdOn)},
                   {"roomId", roomId},
                   {"text", text},
                   {"userId", userId},
                   {"largeImageToken", tokenValue(largeImageToken)},
                   {"thumbnailImageToken", tokenValue(thumbnailImageToken)}};
    // Left out when unknown: an edit keeps what the sender wrote.
    if (sentAt) doc["sentAt"] = *sentAt;
    return doc;
}

// The id, name and messages collection are constants, so two calls differ only in createdBy and
// createdOn.
CRDittoChatRoom CRDittoChatRoom::publicRoom(const std::optional<std::string>& localUserId, base::Date now) {
    CRDittoChatRoom r;
    r.id = "public";
    r.name = "Public Room";
    r.messagesId = CRDittoChatCollections::kPublicMessagesId;
    r.isPrivate = false;
    r.createdBy = localUserId.value_or("[unknown]");
    r.createdOn = now;
    return r;
}

CRDittoChatRoom CRDittoChatRoom::fromValue(const Value::Map& doc, base::Date now) {
    CRDittoChatRoom r;
    r.id = textField(doc, "_id");
    r.name = textField(doc, "name");
    r.messagesId = textField(doc, "messagesId");
    // A missing or wrong-typed flag makes the room public, and roomCollection then ignores its
    // collectionId.
    r.isPrivate = field(doc, "isPrivate").asBool().value_or(false);
    if (const std::string* c = field(doc, "collectionId").asString()) r.collectionId = *c;
    r.createdBy = textField(doc, "createdBy");
    r.createdOn = date(doc, "createdOn", now);
    return r;
}

std::string CRDittoChatRoom::roomCollection() const {
    // A private room without a collectionId falls through to the shared rooms collection;
    // hasAcceptableCollections turns such a room down.
    if (isPrivate && collectionId) return *collectionId;
    return CRDittoChatCollections::kRooms;
}

bool CRDittoChatRoom::hasAcceptableCollections() const {
    if (!CRDittoChatCollections::isAcceptableMessagesCollection(messagesId)) return false;
    // A public room's collectionId is not looked at, because roomCollection does not use it
    // either.
    if (isPrivate && (!collectionId || !CRDittoChatCollections::isAcceptableRoomCollection(*collectionId)))
        return false;
    return true;
}

std::string CRDittoChatRoom::toJson() const {
    // This form differs from the store document: the key is "id" and not "_id", and createdOn is a
    // number of seconds from the reference date and not text.
    nlohmann::json j = {{"id", id},
                        {"name", name},
                        {"messagesId", messagesId},
                        {"isPrivate", isPrivate},
                        {"createdBy", createdBy},
                        {"createdOn", createdOn.timeIntervalSinceReferenceDate()}};
    // Left out rather than written as null; fromJson reads both as none.
    if (collectionId) j["collectionId"] = *collectionId;
    // With replace, invalid UTF-8 in a name becomes a substitute character, where the default
    // handler would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<CRDittoChatRoom> CRDittoChatRoom::fromJson(std::string_view textIn) {
    if (textIn.size() > kMaxRoomJsonBytes) return roomJsonError("too large");
    // The last argument turns exceptions off, so malformed text yields a discarded value for the
    // next line to test.
    nlohmann::json j = nlohmann::json::parse(textIn, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return roomJsonError("not a JSON object");
    // Tells a missing or non-text key from an empty string, which is accepted.
    auto str = [&](const char* key, std::string& out) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    CRDittoChatRoom r;
    if (!str("id", r.id) || !str("name", r.name) || !str("messagesId", r.messagesId) ||
        !str("createdBy", r.createdBy))
        return roomJsonError("a text key is missing");
    auto priv = j.find("isPrivate");
    if (priv == j.end() || !priv->is_boolean()) return roomJsonError("isPrivate is missing");
    r.isPrivate = priv->get<bool>();
    auto created = j.find("createdOn");
    // Whole and fractional numbers both pass. Unlike fromValue there is no fallback to the current
    // time.
    if (created == j.end() || !created->is_number()) return roomJsonError("createdOn is missing");
    r.createdOn = base::Date::fromTimeIntervalSinceReferenceDate(created->get<double>());
    auto coll = j.find("collectionId");
    // A private room without a collectionId still decodes; only a value that is neither null nor
    // text is refused here.
    if (coll != j.end() && !coll->is_null()) {
        if (!coll->is_string()) return roomJsonError("collectionId is not text");
        r.collectionId = coll->get<std::string>();
    }
    return r;
}
