#pragma once

#include <filesystem>
#include <optional>

#include "base/NotificationName.h"
#include "base/Value.h"

namespace corvane {

// A custom message or a complete file arrived from the accepted peer.
struct CRReceivedProtocolMessage {
    // What the codec makes of the message (`protocolMessageDictionary`); a
    // file that came as raw bytes has no "Data" here.
    base::ValueDictionary protocolMessage;
    // A received file, already checked and stored under its safe name; none
    // for a custom message.
    std::optional<std::filesystem::path> filePath;
};
inline constexpr base::NotificationName<CRReceivedProtocolMessage> kDidReceiveProtocolMessageNotification{
    "DidReceiveProtocolMessageFileNotification"};

} // namespace corvane
