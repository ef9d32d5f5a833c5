#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Date.h"
#include "docstore/Value.h"

// One message of a room's messages collection. The two attachment references
// take no part in equality: a bubble that must notice the large image's
// arrival compares them itself (sameAttachments).
struct CRDittoChatMessage {
    std::string id;
    base::Date createdOn;
    std::string roomId;
    std::string text;
    std::string userId;
    std::optional<docstore::AttachmentToken> largeImageToken;
    std::optional<docstore::AttachmentToken> thumbnailImageToken;
    // "sentAt": when the sending device wrote it, in milliseconds since 1970,
    // rising with every message of that device even within one millisecond.
    // "createdOn" has seconds only: this keeps messages of one second in the
    // order they were sent. Devices that do not write it leave it out; their
    // messages keep the order they came in within their second.
    std::optional<std::int64_t> sentAt;

    // Missing or wrong-typed fields take their defaults; a "createdOn" that is
    // not in the chat's date form reads as `now`. Never fails.
    static CRDittoChatMessage fromValue(const docstore::Value::Map& doc, base::Date now);
    // The seven fields, and "sentAt" when it is known; an absent reference is
    // written as null, which removes it from the stored document.
    docstore::Value::Map docDictionary() const;

    // The order messages are shown in: by "createdOn", then within one second
    // by "sentAt", a message without it standing at the second's start.
    static bool showsBefore(const CRDittoChatMessage& a, const CRDittoChatMessage& b);

    bool isImageMessage() const { return thumbnailImageToken.has_value(); }
    bool sameAttachments(const CRDittoChatMessage& other) const {
        return largeImageToken == other.largeImageToken && thumbnailImageToken == other.thumbnailImageToken;
    }
    bool operator==(const CRDittoChatMessage& o) const {
        return id == o.id && createdOn == o.createdOn && roomId == o.roomId && text == o.text && userId == o.userId;
    }
};
