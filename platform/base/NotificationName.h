#pragma once

#include <string>
#include <string_view>

namespace base {

// The name of a notification, declared once as a constant beside what posts
// it. It is made from text only explicitly, so posters and observers name
// the declared constant: a misspelt constant does not compile, where a
// misspelt string would silently never match. The text must outlive every
// use (a string literal).
class NotificationName {
public:
    // The empty name: to an observer, every name.
    constexpr NotificationName() = default;
    constexpr explicit NotificationName(const char* text) : m_text(text) {}

    constexpr std::string_view text() const { return m_text; }
    constexpr bool empty() const { return m_text.empty(); }
    std::string str() const { return std::string(m_text); }

    friend constexpr bool operator==(NotificationName a, NotificationName b) { return a.m_text == b.m_text; }
    // What an observer compares a delivered notification's name with.
    friend bool operator==(const std::string& name, NotificationName b) { return std::string_view(name) == b.m_text; }

private:
    std::string_view m_text;
};

} // namespace base
