#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Value.h"
#include "reader/config/QuirebookFont.h"
#include "reader/config/QuirebookScrollDirection.h"

namespace base {
class UserDefaults;
}

namespace corvane {

// The mark of the fragment read aloud.
enum class MediaOverlayStyle : int { defaultStyle = 0, underline = 1, textColor = 2 };

// The reader's settings and the books' saved positions, read and written
// through a QuirebookUserDefaults made for each access.
class QuirebookSettings {
public:
    static constexpr const char* kNightMode = "com.quirebook.kNightMode";
    static constexpr const char* kCurrentFontFamily = "com.quirebook.kCurrentFontFamily";
    static constexpr const char* kCurrentFontSize = "com.quirebook.kCurrentFontSize";
    static constexpr const char* kCurrentScrollDirection = "com.quirebook.kCurrentScrollDirection";
    static constexpr const char* kCurrentAudioRate = "com.quirebook.kCurrentAudioRate";
    static constexpr const char* kCurrentHighlightStyle = "com.quirebook.kCurrentHighlightStyle";
    static constexpr const char* kCurrentTOCMenu = "com.quirebook.kCurrentTOCMenu";
    static constexpr const char* kMediaOverlayStyle = "com.quirebook.kMediaOverlayStyle";
    // Saved positions are kept under this prefix and the book's file name,
    // so that a book named like a setting ("accessToken") cannot replace it.
    static constexpr const char* kPositionPrefix = "com.quirebook.kBookPosition.";

    QuirebookSettings(base::UserDefaults& defaults, std::optional<std::string> identifier)
        : m_defaults(defaults), m_identifier(std::move(identifier)) {}

    // The container registers these when it prepares a book.
    void registerDefaults();

    bool nightMode() const;
    void setNightMode(bool on);
    QuirebookFont currentFontFamily() const;
    void setCurrentFontFamily(QuirebookFont font);
    QuirebookFontSize currentFontSize() const;
    void setCurrentFontSize(QuirebookFontSize size);
    // The stored number, not range-checked (3 when absent).
    std::int64_t currentScrollDirection() const;
    void setCurrentScrollDirection(std::int64_t direction);
    std::int64_t currentAudioRate() const;
    void setCurrentAudioRate(std::int64_t rate);
    std::int64_t currentHighlightStyle() const;
    void setCurrentHighlightStyle(std::int64_t style);
    // 0 chapters, 1 bookmarks; any other stored value reads 0.
    std::int64_t currentTOCMenu() const;
    void setCurrentTOCMenu(std::int64_t menu);
    MediaOverlayStyle mediaOverlayStyle() const;
    void setMediaOverlayStyle(MediaOverlayStyle style);

    // The position of a book by its file name: "pageNumber", "pageOffsetX",
    // "pageOffsetY"; none without a name or a stored dictionary.
    std::optional<base::ValueDictionary> savedBookPosition(const std::optional<std::string>& bookName) const;
    void setSavedBookPosition(const std::optional<std::string>& bookName,
                              const std::optional<base::ValueDictionary>& position);

private:
    base::UserDefaults& m_defaults;
    std::optional<std::string> m_identifier;
};

} // namespace corvane
