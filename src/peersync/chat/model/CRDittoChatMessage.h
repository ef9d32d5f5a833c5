#pragma once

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

    // Missing or wrong-typed fields take their defaults; a "createdOn" that is
    // not in the chat's date form reads as `now`. Never fails.
    static CRDittoChatMessage fromValue(const docstore::Value::Map& doc, base::Date now);
    // The seven fields; an absent reference is written as null, which removes
    // it from the stored document.
    docstore::Value::Map docDictionary() const;

    bool isImageMessage() const { return thumbnailImageToken.has_value(); }
    bool sameAttachments(const CRDittoChatMessage& other) const {
        return largeImageToken == other.largeImageToken && thumbnailImageToken == other.thumbnailImageToken;
    }
    bool operator==(const CRDittoChatMessage& o) const {
        return id == o.id && createdOn == o.createdOn && roomId == o.roomId && text == o.text && userId == o.userId;
    }
};
