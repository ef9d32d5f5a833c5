#pragma once

#include <string>
#include <string_view>

namespace base {

// The name of a notification, declared once as a constant beside what posts
// it, together with the type of what it carries (void: nothing). It is made
// from text only explicitly, so posters and observers name the declared
// constant: a misspelt constant does not compile, where a misspelt string
// would silently never match; and the payload type is part of the name, so a
// poster cannot send what its observers do not expect. The text must outlive
// every use (a string literal).
template <class Payload = void>
class NotificationName {
public:
    using PayloadType = Payload;

    // The empty name: to an observer, every name of this payload type.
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
