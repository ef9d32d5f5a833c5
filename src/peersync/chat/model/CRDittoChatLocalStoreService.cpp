/*
 * Keeps the chat's device state under fixed keys in the user defaults. The constructor turns each
 * of the three stored room maps into a list, and those lists are not refreshed afterwards. The
 * user id, the options and archivedPublicRoomIds go back to the defaults on each call, so the id
 * set can differ from the archived public rooms list.
 */
#include "peersync/chat/model/CRDittoChatLocalStoreService.h"

#include <iostream>

namespace {
// These names are part of the stored data: a value saved under an old name is no longer found once
// the name changes.
constexpr const char* kPrivateRooms = "privateRooms";
constexpr const char* kArchivedPrivateRooms = "archivedPrivateRooms";
constexpr const char* kArchivedPublicRooms = "archivedPublicRooms";
constexpr const char* kUserId = "userId";
constexpr const char* kAcceptLargeImages = "acceptLargeImages";
constexpr const char* kBasicChat = "basicChat";
} // namespace

CRDittoChatLocalStoreService::CRDittoChatLocalStoreService(base::UserDefaults& defaults) : m_defaults(defaults) {
    m_privateRooms = decodeRoomsFromData(roomValues(kPrivateRooms));
    m_archivedPrivateRooms = decodeRoomsFromData(roomValues(kArchivedPrivateRooms));
    m_archivedPublicRooms = decodeRoomsFromData(roomValues(kArchivedPublicRooms));
    // Writes back what was just read, so the key exists from the first start on: with nothing
    // stored, true is written.
    m_defaults.setBoolForKey(basicChat(), kBasicChat);
}

std::vector<base::Data> CRDittoChatLocalStoreService::roomValues(const char* key) const {
    std::vector<base::Data> out;
    base::Value v = m_defaults.objectForKey(key);
    const base::ValueDictionary* map = v.asDictionary();
    // A missing key and a value that is not a dictionary both give an empty list.
    if (!map) return out;
    for (const auto& [id, value] : *map) {
        if (const base::Data* d = value.asData()) out.push_back(*d);
        else out.push_back({}); // not data: does not decode, and is said so
    }
    return out;
}

std::vector<CRDittoChatRoom> CRDittoChatLocalStoreService::decodeRoomsFromData(const std::vector<base::Data>& values) {
    std::vector<CRDittoChatRoom> rooms;
    for (const base::Data& d : values) {
        auto room = CRDittoChatRoom::fromJson(base::textView(d));
        if (room.ok()) rooms.push_back(std::move(*room));
        else std::cout << "LocalStoreService.decodeRoomsFromData(_:): ERROR decoding room from json data" << std::endl;
    }
    return rooms;
}

std::set<std::string> CRDittoChatLocalStoreService::archivedPublicRoomIds() const {
    std::set<std::string> ids;
    base::Value v = m_defaults.objectForKey(kArchivedPublicRooms);
    // Takes only the keys, without decoding the rooms, so a room whose JSON does not decode still
    // counts as archived.
    if (const base::ValueDictionary* map = v.asDictionary())
        for (const auto& entry : *map) ids.insert(entry.first);
    return ids;
}

std::optional<std::string> CRDittoChatLocalStoreService::userId() const {
    base::Value v = m_defaults.objectForKey(kUserId);
    // A value that is not text counts as no id, and saveCurrentUser then makes a new one.
    if (const std::string* s = v.asString()) return *s;
    return std::nullopt;
}

void CRDittoChatLocalStoreService::setUserId(const std::optional<std::string>& id) {
    if (id) m_defaults.setStringForKey(*id, kUserId);
    else m_defaults.removeObjectForKey(kUserId);
}

bool CRDittoChatLocalStoreService::acceptLargeImages() const {
    base::Value v = m_defaults.objectForKey(kAcceptLargeImages);
    // Off when nothing usable is stored, the opposite of basicChat.
    return v.asBool().value_or(false);
}

bool CRDittoChatLocalStoreService::basicChat() const {
    base::Value v = m_defaults.objectForKey(kBasicChat);
    return v.asBool().value_or(true);
}

void CRDittoChatLocalStoreService::setBasicChat(bool on) { m_defaults.setBoolForKey(on, kBasicChat); }
