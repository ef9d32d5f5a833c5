#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/KeyedArchive.h"

namespace corvane {

// One status message of the content server (title and Base64 text), kept
// inside the stored server status.
class CRStatusMessage {
public:
    static constexpr const char* kClassName = "CRStatusMessage";

    std::optional<std::string> messageID;
    std::optional<std::string> title;
    std::optional<std::string> base64Text;
    std::optional<base::Date> created;
    // File names of the message's attachments.
    std::vector<std::string> attachments;

    // The creation date takes no part: the server may send it anew.
    bool isEqual(const CRStatusMessage& other) const {
        return messageID == other.messageID && title == other.title && base64Text == other.base64Text;
    }
    bool operator==(const CRStatusMessage& other) const { return isEqual(other); }

    void encodeWithCoder(base::KeyedArchiver& coder) const {
        if (messageID) coder.encodeObjectForKey(base::Value(*messageID), "messageID");
        if (title) coder.encodeObjectForKey(base::Value(*title), "title");
        if (base64Text) coder.encodeObjectForKey(base::Value(*base64Text), "base64Text");
        if (created) coder.encodeObjectForKey(base::Value(*created), "created");
        base::ValueArray files;
        for (const auto& a : attachments) files.emplace_back(a);
        coder.encodeObjectForKey(base::Value(std::move(files)), "attachments");
    }
    static std::optional<CRStatusMessage> initWithCoder(base::KeyedUnarchiver& coder) {
        CRStatusMessage m;
        m.messageID = coder.decodeStringForKey("messageID");
        m.title = coder.decodeStringForKey("title");
        m.base64Text = coder.decodeStringForKey("base64Text");
        m.created = coder.decodeDateForKey("created");
        if (auto files = coder.decodeArrayForKey("attachments")) {
            for (const auto& v : *files)
                if (const auto* s = v.asString()) m.attachments.push_back(*s);
        }
        return m;
    }
};

} // namespace corvane
