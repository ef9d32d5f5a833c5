/*
 * Reads and writes the reader's preferences through QuirebookUserDefaults, with one key for each
 * setting and one for each book's position. Methods make a fresh wrapper over the same store and
 * identifier, so nothing is cached here and a getter asks the store each time. registerDefaults
 * supplies the starting values, and several getters also turn an absent or unknown value into a
 * usable one.
 */
#include "reader/state/QuirebookSettings.h"

#include "reader/state/QuirebookUserDefaults.h"

namespace corvane {

// The scroll direction's 3 is repeated as the fallback in currentScrollDirection, so change the
// two together. The audio rate and highlight style getters add no fallback of their own and lean
// on the values registered here.
void QuirebookSettings::registerDefaults() {
    QuirebookUserDefaults(m_defaults, m_identifier)
        .registerDefaultValues({{kCurrentFontFamily, base::Value(std::int64_t{0})},
                                {kNightMode, base::Value(false)},
                                {kCurrentFontSize, base::Value(std::int64_t{2})},
                                {kCurrentAudioRate, base::Value(std::int64_t{1})},
                                {kCurrentHighlightStyle, base::Value(std::int64_t{0})},
                                {kCurrentTOCMenu, base::Value(std::int64_t{0})},
                                {kMediaOverlayStyle, base::Value(std::int64_t{0})},
                                {kCurrentScrollDirection, base::Value(std::int64_t{3})}});
}

bool QuirebookSettings::nightMode() const { return QuirebookUserDefaults(m_defaults, m_identifier).boolValueForKey(kNightMode); }
void QuirebookSettings::setNightMode(bool on) {
    QuirebookUserDefaults(m_defaults, m_identifier).storeValueForKey(base::Value(on), kNightMode);
}

QuirebookFont QuirebookSettings::currentFontFamily() const {
    const auto raw = QuirebookUserDefaults(m_defaults, m_identifier).anyValueForKey(kCurrentFontFamily).asInteger();
    // Two things can fail: no integer is found, or the integer matches no font. Both give andada,
    // so an unknown number does not reach the caller.
    return raw ? quirebookFontFromRawValue(*raw).value_or(QuirebookFont::andada) : QuirebookFont::andada;
}
void QuirebookSettings::setCurrentFontFamily(QuirebookFont font) {
    QuirebookUserDefaults(m_defaults, m_identifier)
        .storeValueForKey(base::Value(static_cast<std::int64_t>(font)), kCurrentFontFamily);
}

QuirebookFontSize QuirebookSettings::currentFontSize() const {
    const auto raw = QuirebookUserDefaults(m_defaults, m_identifier).anyValueForKey(kCurrentFontSize).asInteger();
    // The same two failures give m here. Reading writes nothing back, so an unknown number stays
    // in the store until the next set.
    return raw ? quirebookFontSizeFromRawValue(*raw).value_or(QuirebookFontSize::m) : QuirebookFontSize::m;
}
void QuirebookSettings::setCurrentFontSize(QuirebookFontSize size) {
    QuirebookUserDefaults(m_defaults, m_identifier)
        .storeValueForKey(base::Value(static_cast<std::int64_t>(size)), kCurrentFontSize);
}

std::int64_t QuirebookSettings::currentScrollDirection() const {
    // Unlike the font getters, this returns a found integer as it stands; 3 is used just when
    // there is none.
    return QuirebookUserDefaults(m_defaults, m_identifier).anyValueForKey(kCurrentScrollDirection).asInteger().value_or(3);
}
void QuirebookSettings::setCurrentScrollDirection(std::int64_t direction) {
    QuirebookUserDefaults(m_defaults, m_identifier).storeValueForKey(base::Value(direction), kCurrentScrollDirection);
}

std::int64_t QuirebookSettings::currentAudioRate() const {
    return QuirebookUserDefaults(m_defaults, m_identifier).integerValueForKey(kCurrentAudioRate);
}
void QuirebookSettings::setCurrentAudioRate(std::int64_t rate) {
    QuirebookUserDefaults(m_defaults, m_identifier).storeValueForKey(base::Value(rate), kCurrentAudioRate);
}

std::int64_t QuirebookSettings::currentHighlightStyle() const {
    return QuirebookUserDefaults(m_defaults, m_identifier).integerValueForKey(kCurrentHighlightStyle);
}
void QuirebookSettings::setCurrentHighlightStyle(std::int64_t style) {
    QuirebookUserDefaults(m_defaults, m_identifier).storeValueForKey(base::Value(style), kCurrentHighlightStyle);
}

std::int64_t QuirebookSettings::currentTOCMenu() const {
    const auto menu = QuirebookUserDefaults(m_defaults, m_identifier).integerValueForKey(kCurrentTOCMenu);
    // Reduces the number to 0 or 1: a stored 5 reads as 0. The setter does the same before
    // writing.
    return menu == 1 ? 1 : 0;
}
void QuirebookSettings::setCurrentTOCMenu(std::int64_t menu) {
    QuirebookUserDefaults(m_defaults, m_identifier)
        .storeValueForKey(base::Value(std::int64_t{menu == 1 ? 1 : 0}), kCurrentTOCMenu);
}

MediaOverlayStyle QuirebookSettings::mediaOverlayStyle() const {
    // Only 1 and 2 are told apart, so 0, a negative number or an unknown one such as 7 gives the
    // default style.
    switch (QuirebookUserDefaults(m_defaults, m_identifier).integerValueForKey(kMediaOverlayStyle)) {
    case 1: return MediaOverlayStyle::underline;
    case 2: return MediaOverlayStyle::textColor;
    default: return MediaOverlayStyle::defaultStyle;
    }
}
void QuirebookSettings::setMediaOverlayStyle(MediaOverlayStyle style) {
    QuirebookUserDefaults(m_defaults, m_identifier)
        .storeValueForKey(base::Value(static_cast<std::int64_t>(style)), kMediaOverlayStyle);
}

std::optional<base::ValueDictionary> QuirebookSettings::savedBookPosition(const std::optional<std::string>& bookName) const {
    if (!bookName || bookName->empty()) return std::nullopt;
    // asDictionary gives a pointer, so the value is held in a local until the dictionary has been
    // copied into the result. A value that is not a dictionary counts as no position.
    const base::Value value = QuirebookUserDefaults(m_defaults, m_identifier).anyValueForKey(kPositionPrefix + *bookName);
    if (const auto* dictionary = value.asDictionary()) return *dictionary;
    return std::nullopt;
}

void QuirebookSettings::setSavedBookPosition(const std::optional<std::string>& bookName,
                                             const std::optional<base::ValueDictionary>& position) {
    // Without a name the key would be the bare prefix, shared by all unnamed books, so nothing is
    // written.
    if (!bookName || bookName->empty()) return;
    // A missing position is still passed on, as an empty value, rather than ignored, so that the
    // book's earlier position is not simply left in place.
    QuirebookUserDefaults(m_defaults, m_identifier)
        .storeValueForKey(position ? base::Value(*position) : base::Value(), kPositionPrefix + *bookName);
}

} // namespace corvane
