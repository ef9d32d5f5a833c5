#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.h"

namespace corvane {

// The control messages of the active-briefing exchange: an XML document with
// the root "CRMessage", a first child "Command" and, for two commands, the
// "Briefing" element of the device's active briefing. They travel as the
// text of one custom property of a protocol message ("ControlMessage").
class CRBriefingControlMessage {
public:
    static constexpr const char* kWantEditActiveBriefing = "wantEditActiveBriefing";
    static constexpr const char* kEditActiveBriefing = "editActiveBriefing";
    static constexpr const char* kDidStartEditingActiveBriefing = "didStartEditingActiveBriefing";
    static constexpr const char* kRefusedEditingActiveBriefing = "refusedEditingActiveBriefing";
    static constexpr const char* kErrorDomain = "CRBriefingControlMessageErrorDomain";

    // A peer's message longer than this, or nested deeper, is not read.
    static constexpr std::size_t kMaxBytes = 64 * 1024;
    static constexpr std::size_t kMaxDepth = 16;

    // The document text; `briefingXML` (a "Briefing" element as the briefing
    // writes it) becomes the second child when given.
    static std::string make(std::string_view command, const std::optional<std::string>& briefingXML = std::nullopt);
    // A refusal with its reason as the element "Error" after the command, so
    // the handing device can show why.
    static std::string makeRefusal(const std::string& reason);

    struct Read {
        std::string command;
        // The "CR_ID" of the "Briefing" element, when there is one.
        std::optional<std::string> briefingCRID;
        // The text of the element "Error" beside the command, when there is one.
        std::optional<std::string> reason;
    };
    // The text of the first element named "Command" anywhere in the
    // document. Refuses text that is too long, too deep, no XML or without a
    // command.
    static base::Result<Read> read(std::string_view text);
};

} // namespace corvane
