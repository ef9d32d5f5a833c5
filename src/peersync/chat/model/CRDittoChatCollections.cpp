#include "peersync/chat/model/CRDittoChatCollections.h"

#include "docstore/Statement.h"

namespace CRDittoChatCollections {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Names are compared without case: whether the store folds case is its own
// business, and no chat room needs a name that differs only in case.
bool belongsElsewhere(std::string_view name) {
    return equalsIgnoringCase(name, kUsers) ||
           (name.size() >= 7 && equalsIgnoringCase(name.substr(0, 7), "corvane"));
}

} // namespace

bool isAcceptableMessagesCollection(std::string_view name) {
    return docstore::isValidName(name) && !belongsElsewhere(name) && !equalsIgnoringCase(name, kRooms);
}

bool isAcceptableRoomCollection(std::string_view name) {
    return docstore::isValidName(name) && !belongsElsewhere(name);
}

} // namespace CRDittoChatCollections
