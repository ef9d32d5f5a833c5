#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/config/ClassBasedOnClickListener.h"
#include "reader/config/QuirebookScrollDirection.h"
#include "reader/config/QuoteImage.h"
#include "ui/Color.h"
#include "ui/Image.h"

namespace corvane {

// Where the reader keeps highlights: a store file (none: the store's own
// default file) and the schema version of its records.
struct QuirebookHighlightStoreConfiguration {
    std::optional<std::string> filePath;
    std::uint64_t schemaVersion = 2;
    bool operator==(const QuirebookHighlightStoreConfiguration&) const = default;
};

// Everything about one opening of the reader that is not the book: colours,
// layout, switches, quote settings, the highlight store and every text the
// reader shows. Made on the main thread for one opening and shared by
// reference by the screens of that opening; a write is seen at the next read.
class QuirebookConfig {
public:
    // The defaults; `themeTint` is the current theme's "navigationBarTextColor"
    // (white when the theme has none).
    explicit QuirebookConfig(std::optional<ui::Color> themeTint = std::nullopt,
                             std::optional<std::string> identifier = std::nullopt);

    std::vector<ClassBasedOnClickListener> classBasedOnClickListeners;
    ui::Color tintColor;
    ui::Color menuBackgroundColor;
    ui::Color menuSeparatorColor;
    ui::Color menuTextColor;
    ui::Color menuTextColorSelected;
    ui::Color daysModeNavBackground;
    ui::Color nightModeNavBackground;
    ui::Color nightModeBackground;
    ui::Color nightModeMenuBackground;
    ui::Color nightModeSeparatorColor;

    // Until written, the first read takes the tint of that moment and keeps it.
    std::optional<ui::Color> mediaOverlayColor() const;
    void setMediaOverlayColor(std::optional<ui::Color> color) { m_mediaOverlayColor = std::move(color); }

    bool hideBars = false;
    QuirebookScrollDirection scrollDirection = QuirebookScrollDirection::defaultVertical;
    bool canChangeScrollDirection = true;
    bool canChangeFontStyle = true;
    bool shouldHideNavigationOnTap = true;
    bool allowSharing = true;
    bool enableTTS = true;
    bool displayTitle = false;
    bool hidePageIndicator = false;
    bool loadSavedPositionForCurrentBook = true;

    std::optional<ui::Image> quoteCustomLogoImage;
    std::vector<QuoteImage> quoteCustomBackgrounds;
    bool quotePreserveDefaultBackgrounds = true;
    QuirebookHighlightStoreConfiguration highlightStoreConfiguration;

    std::string localizedHighlightsTitle;
    std::string localizedBookmarkTitle;
    std::string localizedContentsTitle;
    bool useReaderMenuController = true;
    std::optional<std::string> identifier;
    // A date pattern, the same in every language. The calendar year ("yyyy"):
    // the week-based year would print the next year in the last days of
    // December.
    std::string localizedHighlightsDateFormat = "MMM dd, yyyy | HH:mm";

    std::string localizedHighlightMenu;
    std::string localizedDefineMenu;
    std::string localizedPlayMenu;
    std::string localizedPauseMenu;
    std::string localizedFontMenuNight;
    std::string localizedPlayerMenuStyle;
    std::string localizedFontMenuDay;
    std::string localizedLayoutHorizontal;
    std::string localizedLayoutVertical;
    std::string localizedReaderOnePageLeft;
    std::string localizedReaderManyPagesLeft;
    std::string localizedReaderManyMinutes;
    std::string localizedReaderOneMinute;
    std::string localizedReaderLessThanOneMinute;
    std::optional<std::string> localizedShareWebLink;
    std::string localizedShareChapterSubject;
    std::string localizedShareHighlightSubject;
    std::string localizedShareAllExcerptsFrom;
    std::string localizedShareBy;
    std::string localizedCancel;
    std::string localizedShare;
    std::string localizedChooseExisting;
    std::string localizedTakePhoto;
    std::string localizedShareImageQuote;
    std::string localizedShareTextQuote;
    std::string localizedSave;
    std::string localizedHighlightNote;

    // A fully opaque colour from "#RRGGBB"; none for any other text.
    static std::optional<ui::Color> colorFromHexString(std::string_view text);

private:
    mutable std::optional<std::optional<ui::Color>> m_mediaOverlayColor;
};

} // namespace corvane
