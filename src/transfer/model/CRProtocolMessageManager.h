#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Data.h"
#include "base/Result.h"
#include "base/Value.h"
#include "transfer/model/CRProtocolMessage.h"

namespace corvane {

class CRPreferences;

// How much a peer may make this device hold for one message. Every link
// (multipeer, TCP, UDP discovery) reads through these, so a peer's "Size" or
// a huge "Data" never decides memory use.
struct CRProtocolMessageLimits {
    // Largest payload, announced ("Size") or carried ("Data" decoded).
    std::int64_t maxPayloadBytes = 256LL * 1024 * 1024;
    // Objects and arrays nested deeper than this are refused before any
    // further work recurses into them.
    std::size_t maxDepth = 16;

    // The payload cap from the setting "protocolMessageMaxPayloadBytes".
    static CRProtocolMessageLimits fromPreferences(const CRPreferences& preferences);
    // Longest message text that can carry the largest payload: Base64 grows
    // it by a third, and the other members are small.
    std::size_t maxMessageBytes() const;
};

// Error domain and codes of refused messages. Every refusal of a message that
// carries or announces a file is answered with `fileRejected`.
inline constexpr const char* kCRProtocolMessageErrorDomain = "CRProtocolMessageErrorDomain";
enum class CRProtocolMessageRefusal : long {
    notJSON = 1,
    notAnObject = 2,
    tooDeep = 3,
    messageTooLarge = 4,
    sizeTooLarge = 5,
    badData = 6,
    hashMismatch = 7,
};

// The one writer and reader of protocol messages: one JSON object per
// message, compact UTF-8, followed on the multipeer and TCP links by the byte
// 0x04. Holds no mutable state, so any thread may call it, and whoever
// writes or reads messages makes one of its own.
class CRProtocolMessageManager {
public:
    std::int64_t version() const { return 2; }

    // The message as compact JSON text (without the end byte). The file name
    // (the argument, else the existing custom property) is stored under
    // "FileName" with every space removed; a payload gets its Base64 and MD5.
    // `dataHash` is for a message without payload whose file follows as raw
    // bytes (the version-2 data message): its lower-case MD5 is written as
    // "DataHash"; with a payload the hash is always the payload's own.
    std::string makeProtocolMessage(CRProtocolStatus status, const std::optional<base::Data>& data,
                                    const std::optional<std::string>& module,
                                    const std::optional<std::string>& fileName,
                                    std::optional<std::int64_t> size,
                                    base::ValueDictionary customProperties,
                                    const std::optional<std::string>& dataHash = std::nullopt) const;

    // Reads received bytes (without the end byte). Refuses text that is not
    // one JSON object, nests too deep or is too long, an announced "Size" or a
    // payload above the cap, a "Data" that is not Base64, and a payload whose
    // "DataHash" (when given) does not match. A "DataHash" without "Data" is
    // kept for the receiver to check against the raw bytes that follow.
    // Other members that are missing or malformed take their defaults; a
    // "Status" outside 0-10 reads as close.
    base::Result<CRProtocolMessage> convertToProtocolMessage(base::ByteView bytes,
                                                             const CRProtocolMessageLimits& limits) const;

    // What a receiver answers to a refused message: `fileRejected` for a
    // message that carried or announced a file, none for anything else.
    static std::optional<CRProtocolStatus> replyStatusForRefusal(const base::Error& refusal);

    // The received-file dictionary handed to the screens.
    base::ValueDictionary protocolMessageDictionary(const CRProtocolMessage& message) const;

    // First row of the file-type table with that exact extension; empty when none.
    std::string mimeTypeForFileExtension(std::string_view extension) const;
    // First row with that exact MIME type; empty when none.
    std::string fileExtensionForMimeType(std::string_view mimeType) const;

    static base::Data appendingEndOfTransmission(base::ByteView bytes);
    static constexpr std::uint8_t kEndOfTransmission = 0x04;
};

} // namespace corvane
