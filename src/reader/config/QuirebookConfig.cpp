/*
 * Builds the reader's default colours and texts, turns "#RRGGBB" text into colours, and settles
 * the media overlay colour on demand. The constructor passes its own colour literals through the
 * public parser by way of a helper that counts on success. The tint is the one colour a caller can
 * hand to the constructor, and it also becomes the media overlay colour if none was written before
 * the first read.
 */
#include "reader/config/QuirebookConfig.h"

#include "base/Localization.h"

namespace corvane {

namespace {

// Unwraps without a check, so it is for well-formed literals: a malformed one would be undefined
// behaviour, not a reported error.
ui::Color hex(std::string_view text) { return *QuirebookConfig::colorFromHexString(text); }

} // namespace

std::optional<ui::Color> QuirebookConfig::colorFromHexString(std::string_view text) {
    // The exact length guarantees that the three slices below hold two characters each.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    int components[3];
    for (int i = 0; i < 3; ++i) {
        int value = 0;
        // The slices start at 1, 3 and 5. "#6ACC50" gives 6 * 16 + 10 = 106 for the first, then
        // 204 and 80.
        for (char c : text.substr(1 + 2 * i, 2)) {
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return std::nullopt;
            value = value * 16 + digit;
        }
        components[i] = value;
    }
    return ui::Color::rgb(components[0] / 255.0, components[1] / 255.0, components[2] / 255.0, 1.0);
}

// The texts are looked up once, here, so a later change of language does not reach an existing
// configuration. Members absent from this list keep the initialisers of the header.
QuirebookConfig::QuirebookConfig(std::optional<ui::Color> themeTint, std::optional<std::string> identifier_)
    : tintColor(themeTint ? *themeTint : ui::Color::white(1.0)),
      menuBackgroundColor(ui::Color::white(1.0)),
      menuSeparatorColor(hex("#D7D7D7")),
      menuTextColor(hex("#767676")),
      menuTextColorSelected(hex("#6ACC50")),
      daysModeNavBackground(ui::Color::white(1.0)),
      nightModeNavBackground(hex("#131313")),
      nightModeBackground(hex("#131313")),
      nightModeMenuBackground(hex("#1E1E1E")),
      nightModeSeparatorColor(ui::Color::white(0.5, 0.2)),
      quoteCustomLogoImage(ui::Image::named("icon-logo")),
      localizedHighlightsTitle(base::localized("Highlights")),
      localizedBookmarkTitle(base::localized("Bookmarks")),
      localizedContentsTitle(base::localized("Contents")),
      identifier(std::move(identifier_)),
      localizedHighlightMenu(base::localized("Highlight")),
      localizedDefineMenu(base::localized("Define")),
      localizedPlayMenu(base::localized("Play")),
      localizedPauseMenu(base::localized("Pause")),
      localizedFontMenuNight(base::localized("Night")),
      localizedPlayerMenuStyle(base::localized("Style")),
      localizedFontMenuDay(base::localized("Day")),
      localizedLayoutHorizontal(base::localized("Horizontal")),
      localizedLayoutVertical(base::localized("Vertical")),
      localizedReaderOnePageLeft(base::localized("1 page left")),
      localizedReaderManyPagesLeft(base::localized("pages left")),
      localizedReaderManyMinutes(base::localized("minutes")),
      localizedReaderOneMinute(base::localized("1 minute")),
      localizedReaderLessThanOneMinute(base::localized("Less than a minute")),
      localizedShareChapterSubject(base::localized("Check out this chapter from")),
      localizedShareHighlightSubject(base::localized("Notes from")),
      localizedShareAllExcerptsFrom(base::localized("All excerpts from")),
      localizedShareBy(base::localized("by")),
      localizedCancel(base::localized("Cancel")),
      localizedShare(base::localized("Share")),
      localizedChooseExisting(base::localized("Choose existing")),
      localizedTakePhoto(base::localized("Take Photo")),
      localizedShareImageQuote(base::localized("Share image quote")),
      localizedShareTextQuote(base::localized("Share text quote")),
      localizedSave(base::localized("Save")),
      localizedHighlightNote(base::localized("Note")) {}

std::optional<ui::Color> QuirebookConfig::mediaOverlayColor() const {
    // The outer optional says whether the colour is settled, the inner one whether there is a
    // colour. A written none therefore stays none and is not replaced by the tint.
    if (!m_mediaOverlayColor) m_mediaOverlayColor = std::optional<ui::Color>(tintColor);
    return *m_mediaOverlayColor;
}

} // namespace corvane
