#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// An RFC 3986 URL or relative reference, kept in its encoded text. Text that
// is not a valid reference (spaces, stray "%", bad ports) gives no URL.
// Accessors answer the parts; `path`, `host`, `user` and `password` are
// percent-decoded, `query` and `fragment` stay as written.
class URL {
public:
    static std::optional<URL> fromString(std::string_view text);
    // `text` resolved against `base` (which needs a scheme), as a browser does.
    static std::optional<URL> fromString(std::string_view text, const URL& base);
    // A "file" URL for a local path; a relative path is taken from the
    // current folder. `isDirectory` adds the trailing "/".
    static URL fileURL(std::string_view path, bool isDirectory = false);

    const std::string& absoluteString() const { return m_text; }
    std::optional<std::string> scheme() const;
    std::optional<std::string> host() const;
    std::optional<int> port() const;
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    // Decoded, without a trailing "/" (except for the root itself).
    std::string path() const;
    // "/" first for an absolute path, then each decoded segment; a trailing
    // "/" adds nothing.
    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;
    bool isFileURL() const;
    bool hasDirectoryPath() const;

    // The component, percent-encoded with the path's characters ("/" keeps
    // its meaning), added to the path; query and fragment stay. Scheme and
    // authority stay too: a URL never gains a host from its path.
    URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
    URL deletingLastPathComponent() const;

    bool operator==(const URL&) const = default;

private:
    explicit URL(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
    friend class URLComponents;
};

} // namespace base

namespace base {

// The URL of `text` when it can address a server: it parses and has a
// non-empty scheme and host. The one check of a server address that callers
// share; none otherwise.
std::optional<URL> serverURLFromString(std::string_view text);

} // namespace base
