#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Value.h"
#include "transfer/model/CRProtocolStatus.h"

namespace corvane {

// One decoded protocol message: what a device sent, with the defaults of the
// format filled in for members that were missing or of the wrong type.
struct CRProtocolMessage {
    std::string instanceID;
    std::string messageID;
    std::int64_t version = 0;
    CRProtocolStatus protocolStatus = CRProtocolStatus::connectionRequest;
    // The payload; none when the message carried none.
    std::optional<base::Data> data;
    // Always present after reading; empty when the message had no hash.
    std::optional<std::string> dataHash;
    std::int64_t size = 0;
    base::ValueDictionary customProperties;
    std::string module;
};

} // namespace corvane
