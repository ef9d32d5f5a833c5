#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"
#include "reader/book/QBBook.h"
#include "reader/config/QuirebookConfig.h"
#include "reader/config/QuoteImage.h"
#include "reader/share/QuirebookSharingProvider.h"
#include "ui/ViewController.h"

namespace ui {
class BarButtonItem;
class Button;
class FileInputView;
class ImageView;
class Label;
class StackView;
class View;
} // namespace ui

namespace corvane {

// The quote card as it is shared: what the page draws it from.
struct QuirebookQuoteCard {
    std::string quote;
    std::string title;
    std::string author; // "by" and the author
    QuoteImage background;
};

// Shows a passage as a square quote card with the book's title and author
// over a background chosen from a strip, and shares the card with a short
// text. The passage is taken as text: tags and line breaks go, nothing of it
// is ever read as markup. Main thread only.
class QuirebookQuoteShare : public ui::ViewController {
public:
    // Hands the share sheet the provider and the card.
    using Share = std::function<void(const QuirebookSharingProvider&, const QuirebookQuoteCard&)>;

    QuirebookQuoteShare(std::string quoteText, std::shared_ptr<QuirebookConfig> config,
                        std::shared_ptr<const QBBook> book, bool nightMode, Share share);
    const char* typeName() const override { return "QuirebookQuoteShare"; }

    void viewDidLoad() override;

    // The passage without line breaks and tags.
    static std::string cleanedQuote(std::string_view text);
    // The colour a background is shown in on the screen (the card and its
    // strip item): its own, or for a gradient its middle, dark or light
    // enough for the text colour to read; the shared picture draws it whole.
    static std::optional<ui::Color> shownColor(const QuoteImage& background);
    // The configuration's backgrounds, then the eight of the reader when it keeps them.
    static std::vector<QuoteImage> backgrounds(const QuirebookConfig& config, double screenWidth);

    const std::string& quoteText() const { return m_quoteText; }
    const std::vector<QuoteImage>& dataSource() const { return m_dataSource; }
    // Strip item of the chosen background: 1 for the first; 0 before any.
    int selectedIndex() const { return m_selectedIndex; }
    // Applies background `index` of the list; any other index changes nothing.
    void selectBackground(int index);
    // A picture the crew chose through the photo cell: squared, it becomes
    // the first background and is chosen at once. A file that is not a
    // picture, or too large, changes nothing and is told to the crew.
    base::Result<void> addPhoto(base::ByteView bytes);
    // The card, subject and text handed to the share sheet.
    void shareQuote();
    // Where the card goes: set once the screen's presenter knows it.
    void setShare(Share share) { m_share = std::move(share); }
    QuirebookSharingProvider sharingProvider() const;

    const std::shared_ptr<ui::View>& filterImage() const { return m_filterImage; }
    const std::shared_ptr<ui::Label>& quoteLabel() const { return m_quoteLabel; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return m_titleLabel; }
    const std::shared_ptr<ui::Label>& authorLabel() const { return m_authorLabel; }
    const std::shared_ptr<ui::BarButtonItem>& shareButton() const { return m_shareButton; }
    // The backgrounds' items, in list order; the photo cell comes before them.
    const std::vector<std::shared_ptr<ui::Button>>& strip() const { return m_strip; }
    const std::shared_ptr<ui::View>& photoCell() const { return m_photoCell; }
    const std::shared_ptr<ui::FileInputView>& photoInput() const { return m_photoInput; }
    // The card's picture: the chosen photo, none for a colour or gradient.
    const std::shared_ptr<ui::ImageView>& cardImage() const { return m_cardImage; }

private:
    std::string title() const;
    std::string author() const;
    void buildPhotoCell(double top);
    void rebuildStrip();

    std::string m_quoteText;
    std::shared_ptr<QuirebookConfig> m_config;
    std::shared_ptr<const QBBook> m_book;
    bool m_nightMode = false;
    Share m_share;
    std::vector<QuoteImage> m_dataSource;
    int m_selectedIndex = 0;
    std::shared_ptr<ui::View> m_filterImage;
    std::shared_ptr<ui::ImageView> m_cardImage;
    std::shared_ptr<ui::View> m_photoCell;
    std::shared_ptr<ui::FileInputView> m_photoInput;
    double m_stripTop = 0;
    std::shared_ptr<ui::Label> m_quoteLabel;
    std::shared_ptr<ui::Label> m_titleLabel;
    std::shared_ptr<ui::Label> m_authorLabel;
    std::shared_ptr<ui::BarButtonItem> m_shareButton;
    std::vector<std::shared_ptr<ui::Button>> m_strip;
};

} // namespace corvane
