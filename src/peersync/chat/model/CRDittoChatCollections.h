#pragma once

#include <string>
#include <string_view>

// The store collections of the chat, and the check that every collection name
// read from a peer's room document passes before it reaches a statement. Any
// peer can write a room, so a room naming "users", "rooms" or another
// subsystem's collection would point every device's chat at data that is not
// the chat's; such a room is skipped.
namespace CRDittoChatCollections {

inline constexpr const char* kRooms = "rooms";
inline constexpr const char* kUsers = "users";
// Every device's public room keeps its messages here.
inline constexpr const char* kPublicMessagesId = "1440174b9330e430b46da939f0b04a34a40e10ac8073671156da174fef1ffaef";

// A messages collection: 64 hex digits or [A-Za-z0-9_]{1,128}, and neither
// one of the chat's own two collections nor one of another subsystem (the
// briefing-sharing collections all begin "Corvane").
bool isAcceptableMessagesCollection(std::string_view name);
// A room document's own collection: as above, except that "rooms" itself is
// where the public room's document lives.
bool isAcceptableRoomCollection(std::string_view name);

} // namespace CRDittoChatCollections
