#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// What one share hands the share sheet: a subject, a plain text and, for
// mail, an HTML text. Its placeholder is the empty text.
class QuirebookSharingProvider {
public:
    static constexpr const char* kMailActivity = "com.apple.UIKit.activity.Mail";

    QuirebookSharingProvider(std::string subject, std::string text, std::optional<std::string> html = std::nullopt)
        : m_subject(std::move(subject)), m_text(std::move(text)), m_html(std::move(html)) {}

    const std::string& subject() const { return m_subject; }
    const std::string& text() const { return m_text; }
    const std::optional<std::string>& html() const { return m_html; }
    std::string placeholderItem() const { return {}; }
    const std::string& subjectForActivityType(std::string_view) const { return m_subject; }
    // The HTML for mail when there is some; the text for everything else.
    const std::string& itemForActivityType(std::string_view activityType) const {
        return activityType == kMailActivity && m_html ? *m_html : m_text;
    }

    // Book text made safe to stand in the HTML of a share: "&", "<", ">",
    // and both quotes written as entities.
    static std::string escapedHTML(std::string_view text);
    // A share's subject made one plain file name with `extension`: no
    // folders, no control characters, no leading dot, at most 80 bytes of
    // whole characters; "Share" when nothing is left.
    static std::string fileName(std::string_view subject, std::string_view extension);

private:
    std::string m_subject;
    std::string m_text;
    std::optional<std::string> m_html;
};

} // namespace corvane
