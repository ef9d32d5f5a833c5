#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Date.h"
#include "base/Result.h"
#include "docstore/Value.h"

// One chat room. Its document sits in "rooms" (or, for a private room, in
// the collection `collectionId` names); its messages in `messagesId`.
struct CRDittoChatRoom {
    std::string id;
    std::string name;
    std::string messagesId;
    bool isPrivate = false;
    std::optional<std::string> collectionId;
    std::string createdBy;
    base::Date createdOn;

    // Built afresh on each call: `createdBy` is the local chat user id, or
    // "[unknown]" before one exists; `createdOn` is `now`.
    static CRDittoChatRoom publicRoom(const std::optional<std::string>& localUserId, base::Date now);

    // From a stored document; missing or wrong-typed fields take their
    // defaults, a "createdOn" not in the chat's date form reads as `now`.
    static CRDittoChatRoom fromValue(const docstore::Value::Map& doc, base::Date now);

    // The keyed JSON form the local store keeps: "id", "name", "messagesId",
    // "isPrivate", "collectionId" (left out when absent), "createdBy" and
    // "createdOn" as seconds since 2001-01-01 UTC.
    std::string toJson() const;
    // Every key but "collectionId" required and of its type; at most 64 KiB.
    static base::Result<CRDittoChatRoom> fromJson(std::string_view text);

    // The collection that holds the room's own document.
    std::string roomCollection() const;
    // Whether the room's collection names pass the chat's check: a room that
    // fails it is never subscribed nor queried.
    bool hasAcceptableCollections() const;

    bool operator==(const CRDittoChatRoom&) const = default;
};
