#pragma once

#include "peersync/chat/model/CRDittoChatMessage.h"
#include "peersync/chat/model/CRDittoChatUser.h"

// A message with its sender, as a bubble shows it.
struct CRDittoChatMessageWithUser {
    CRDittoChatMessage message;
    CRDittoChatUser user;

    bool operator==(const CRDittoChatMessageWithUser&) const = default;
};
