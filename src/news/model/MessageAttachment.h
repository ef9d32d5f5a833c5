#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class Message;

// A link of a server status message to a library item ("document",
// "eform-definition", "weblink", "news").
class MessageAttachment : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kMessageAttachment;

    STORE_ATTRIBUTE(std::string, guid, setGuid)
    STORE_ATTRIBUTE(std::string, type, setType)
    CORVANE_TO_ONE(Message, message, setMessage)

protected:
    // A fresh UUID text until the server's identifier replaces it.
    void awakeFromInsert() override;
};

} // namespace corvane
