#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/URL.h"
#include "base/URLQueryItem.h"

namespace base {

// A URL taken apart for editing. Plain setters percent-encode what the part
// does not allow; the `percentEncoded...` setters take text that is already
// encoded and refuse (answer false) text that is not valid there.
class URLComponents {
public:
    URLComponents() = default;
    static std::optional<URLComponents> fromString(std::string_view text);
    static URLComponents fromURL(const URL& url);

    const std::optional<std::string>& scheme() const { return m_scheme; }
    bool setScheme(std::optional<std::string> scheme);

    std::optional<std::string> user() const;
    void setUser(std::optional<std::string> user);
    std::optional<std::string> password() const;
    void setPassword(std::optional<std::string> password);

    std::optional<std::string> host() const;
    // An IPv6 address gets its brackets; false (the host unchanged) for text
    // with ":", "[" or "]" that is no IP literal.
    bool setHost(std::optional<std::string> host);
    const std::optional<std::string>& percentEncodedHost() const { return m_host; }

    const std::optional<int>& port() const { return m_port; }
    bool setPort(std::optional<int> port);

    std::string path() const;
    void setPath(std::string_view path);
    const std::string& percentEncodedPath() const { return m_path; }
    bool setPercentEncodedPath(std::string_view path);

    std::optional<std::string> query() const;
    void setQuery(std::optional<std::string> query);
    const std::optional<std::string>& percentEncodedQuery() const { return m_query; }
    bool setPercentEncodedQuery(std::optional<std::string> query);

    // Decoded items in the order written; none without a query.
    std::optional<std::vector<URLQueryItem>> queryItems() const;
    // Replaces the query; names and values are encoded with "&", "=", "+"
    // and "#" escaped so that each item reads back exactly. None removes it.
    void setQueryItems(std::optional<std::vector<URLQueryItem>> items);

    std::optional<std::string> fragment() const;
    void setFragment(std::optional<std::string> fragment);
    const std::optional<std::string>& percentEncodedFragment() const { return m_fragment; }

    // The assembled text, and the URL when that text is a valid reference.
    std::string string() const;
    std::optional<URL> url() const;

private:
    std::optional<std::string> m_scheme;
    std::optional<std::string> m_user;
    std::optional<std::string> m_password;
    std::optional<std::string> m_host;
    std::optional<int> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

} // namespace base
