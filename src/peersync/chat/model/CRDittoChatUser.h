#pragma once

#include <string>

#include "docstore/Value.h"

// One chat participant, as its document in "users" holds it. The id is the
// sender's own claim: any device can write any user document.
struct CRDittoChatUser {
    std::string id;
    std::string firstName;
    std::string lastName;

    // Missing or wrong-typed fields read as empty text; never fails.
    static CRDittoChatUser fromValue(const docstore::Value::Map& doc);
    // Exactly "_id", "firstName" and "lastName".
    docstore::Value::Map docDictionary() const;
    // "firstName lastName", the name attachments and bubbles show.
    std::string fullName() const { return firstName + " " + lastName; }

    bool operator==(const CRDittoChatUser&) const = default;
};
