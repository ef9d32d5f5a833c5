#pragma once

#include <vector>

#include "base/UserDefaults.h"
#include "peersync/chat/model/CRDittoChatLocalDataInterface.h"

// The chat's state on this device, in the user defaults handed in: the chat
// user id, two options and three room lists ("privateRooms",
// "archivedPrivateRooms", "archivedPublicRooms": maps from room id to the
// room's JSON as data). The lists are read once, here; a value that does not
// decode is left out of its list and left in the defaults.
class CRDittoChatLocalStoreService final : public CRDittoChatLocalDataInterface {
public:
    explicit CRDittoChatLocalStoreService(base::UserDefaults& defaults);

    const std::vector<CRDittoChatRoom>& privateRooms() const override { return m_privateRooms; }
    const std::vector<CRDittoChatRoom>& archivedPrivateRooms() const { return m_archivedPrivateRooms; }
    const std::vector<CRDittoChatRoom>& archivedPublicRooms() const { return m_archivedPublicRooms; }
    std::set<std::string> archivedPublicRoomIds() const override;

    std::optional<std::string> userId() const override;
    void setUserId(const std::optional<std::string>& id) override;
    bool acceptLargeImages() const;
    // True unless a true/false value says otherwise.
    bool basicChat() const;
    void setBasicChat(bool on);

    // The rooms that decode, in order; one console line per value that does not.
    static std::vector<CRDittoChatRoom> decodeRoomsFromData(const std::vector<base::Data>& values);

private:
    std::vector<base::Data> roomValues(const char* key) const;

    base::UserDefaults& m_defaults;
    std::vector<CRDittoChatRoom> m_privateRooms;
    std::vector<CRDittoChatRoom> m_archivedPrivateRooms;
    std::vector<CRDittoChatRoom> m_archivedPublicRooms;
};
