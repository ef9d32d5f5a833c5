#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace base {

// A failure handed to a completion callback: domain, code, texts for the user,
// and the error that caused it, if any. Cheap to copy.
class Error {
public:
    Error() = default;
    Error(std::string domain, long code, std::string localizedDescription = {},
          std::string failureReason = {});

    const std::string& domain() const { return m_domain; }
    long code() const { return m_code; }
    // The text shown to the user; falls back to "<domain> error <code>".
    std::string localizedDescription() const;
    const std::string& failureReason() const { return m_failureReason; }
    const Error* underlyingError() const { return m_underlying.get(); }

    Error& setLocalizedDescription(std::string text);
    Error& setFailureReason(std::string text);
    Error& setUnderlyingError(const Error& underlying);
    // Extra string values (file path, URL, ...) for logs and callers.
    Error& setUserInfo(const std::string& key, std::string value);
    std::optional<std::string> userInfo(const std::string& key) const;
    const std::map<std::string, std::string>& userInfoMap() const { return m_userInfo; }

    bool is(const std::string& domain, long code) const { return m_domain == domain && m_code == code; }
    // "<domain> <code>: <description> (<reason>)" followed by underlying errors, for logs.
    std::string debugDescription() const;

private:
    std::string m_domain;
    long m_code = 0;
    std::string m_localizedDescription;
    std::string m_failureReason;
    std::shared_ptr<const Error> m_underlying;
    std::map<std::string, std::string> m_userInfo;
};

// Domains of the platform layer's own errors.
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";

// An error from errno (or a given errno value) with the system's message.
Error posixError(int errnum, const std::string& context = {});

} // namespace base
