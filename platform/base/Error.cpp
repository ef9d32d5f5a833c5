/*
 * Builds error values and renders them as text. The setters return the error itself so that calls
 * can be chained, and posixError() turns an errno value into an Error with the system's message.
 */
#include "base/Error.h"

#include <cstring>

namespace base {

Error::Error(std::string domain, long code, std::string localizedDescription, std::string failureReason)
    : m_domain(std::move(domain)), m_code(code), m_localizedDescription(std::move(localizedDescription)),
      m_failureReason(std::move(failureReason)) {}

std::string Error::localizedDescription() const {
    if (!m_localizedDescription.empty())
        return m_localizedDescription;
    return m_domain + " error " + std::to_string(m_code);
}

Error& Error::setLocalizedDescription(std::string text) {
    m_localizedDescription = std::move(text);
    return *this;
}

Error& Error::setFailureReason(std::string text) {
    m_failureReason = std::move(text);
    return *this;
}

Error& Error::setUnderlyingError(const Error& underlying) {
    // Stores a const copy, so later changes to `underlying` do not show here, and copies of this
    // error share the one object.
    m_underlying = std::make_shared<const Error>(underlying);
    return *this;
}

Error& Error::setUserInfo(const std::string& key, std::string value) {
    m_userInfo[key] = std::move(value);
    return *this;
}

std::optional<std::string> Error::userInfo(const std::string& key) const {
    auto it = m_userInfo.find(key);
    if (it == m_userInfo.end())
        return std::nullopt;
    return it->second;
}

// Recurses through the underlying errors, so a cause of a cause is printed too, outermost first
// and joined by " <- ".
std::string Error::debugDescription() const {
    std::string text = m_domain + " " + std::to_string(m_code) + ": " + localizedDescription();
    if (!m_failureReason.empty())
        text += " (" + m_failureReason + ")";
    if (m_underlying)
        text += " <- " + m_underlying->debugDescription();
    return text;
}

Error posixError(int errnum, const std::string& context) {
    char buffer[256];
    // This form of strerror_r returns the text and may leave the buffer unused, so only the
    // returned pointer is read.
    const char* message = strerror_r(errnum, buffer, sizeof buffer);
    std::string text = context.empty() ? std::string(message) : context + ": " + message;
    return Error(kPOSIXErrorDomain, errnum, text);
}

} // namespace base
