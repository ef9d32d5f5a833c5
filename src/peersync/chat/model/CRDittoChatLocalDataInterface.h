#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "peersync/chat/model/CRDittoChatRoom.h"

// What the chat service and the data manager ask of the device's own chat
// state. Main thread.
class CRDittoChatLocalDataInterface {
public:
    virtual ~CRDittoChatLocalDataInterface() = default;
    // The private rooms as read when the store was made.
    virtual const std::vector<CRDittoChatRoom>& privateRooms() const = 0;
    // Ids of the archived public rooms, read afresh on each call.
    virtual std::set<std::string> archivedPublicRoomIds() const = 0;
    virtual std::optional<std::string> userId() const = 0;
    // None removes the id.
    virtual void setUserId(const std::optional<std::string>& id) = 0;
};
