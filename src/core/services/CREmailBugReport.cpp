/*
 * Converts a bug report's mail settings between a dictionary and optional fields, keeping an unset
 * field distinct from an empty one in both directions. The message body is not written back.
 */
#include "core/services/CREmailBugReport.h"

#include "base/Localization.h"

namespace corvane {

CREmailBugReport::CREmailBugReport(const base::ValueDictionary& dictionary) {
    // An empty dictionary leaves the message body empty too, not only the optional fields.
    if (dictionary.empty()) {
        return;
    }
    if (auto it = dictionary.find("subject"); it != dictionary.end() && it->second.asString()) {
        m_subject = *it->second.asString();
    }
    if (auto it = dictionary.find("toRecipients"); it != dictionary.end() && it->second.asArray()) {
        std::vector<std::string> recipients;
        // Entries that are not text are dropped, so an array without any text still yields a set
        // but empty list.
        for (const auto& v : *it->second.asArray()) {
            if (v.asString()) {
                recipients.push_back(*v.asString());
            }
        }
        m_toRecipients = std::move(recipients);
    }
    m_messageBody = base::localized("Please, describe the issue:");
}

base::ValueDictionary CREmailBugReport::dictionaryFromEmailBugReport() const {
    base::ValueDictionary out;
    if (m_subject) {
        out["subject"] = *m_subject;
    }
    if (m_toRecipients) {
        base::ValueArray list;
        for (const auto& r : *m_toRecipients) {
            list.emplace_back(r);
        }
        out["toRecipients"] = std::move(list);
    }
    return out;
}

} // namespace corvane
