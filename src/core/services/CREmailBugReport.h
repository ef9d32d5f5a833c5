#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"

namespace corvane {

// The mail settings of a bug report: subject and recipients, kept in the
// settings store as a dictionary with "subject" and "toRecipients".
class CREmailBugReport {
public:
    CREmailBugReport() = default;
    // Takes "subject" (text) and "toRecipients" (array of texts) when the
    // dictionary has at least one entry; entries of another type are ignored.
    explicit CREmailBugReport(const base::ValueDictionary& dictionary);

    // "subject" and "toRecipients", each only when set.
    base::ValueDictionary dictionaryFromEmailBugReport() const;

    const std::optional<std::string>& subject() const { return m_subject; }
    void setSubject(std::optional<std::string> subject) { m_subject = std::move(subject); }
    const std::optional<std::vector<std::string>>& toRecipients() const { return m_toRecipients; }
    void setToRecipients(std::optional<std::vector<std::string>> recipients) { m_toRecipients = std::move(recipients); }
    // The localised "Please, describe the issue:".
    const std::string& messageBody() const { return m_messageBody; }

private:
    std::optional<std::string> m_subject;
    std::optional<std::vector<std::string>> m_toRecipients;
    std::string m_messageBody;
};

} // namespace corvane
