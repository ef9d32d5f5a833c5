/*
 * Builds the quote card screen, lets the reader pick a background and hands the result to the
 * share callback. Loading creates the card, fills the list of backgrounds, lays out a button for
 * each and selects the first. A button press or an added photo ends in selectBackground, which
 * repaints the card and records the choice; sharing later looks that choice up in the same list.
 * List, buttons and choice are matched by position, so a change to the list needs a strip rebuild
 * and a new selection.
 */
#include "reader/share/QuirebookQuoteShare.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/RegularExpression.h"
#include "reader/share/QuirebookQuotePhoto.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/FileInputView.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/Screen.h"

namespace corvane {

namespace {

// The first background item starts at 15 + 90 + 15 = 120, after the photo cell, and each next one
// 105 further right.
constexpr double kQuoteStripItem = 90;
constexpr double kQuoteStripSpacing = 15;
// The contrast small text needs to be read (4.5 to 1).
constexpr double kShownTextContrast = 4.5;

ui::Color quoteHex(const char* hex) {
    return QuirebookConfig::colorFromHexString(hex).value_or(ui::Color::whiteColor());
}

// The grey the photo cell's camera and dashed border are drawn in.
ui::Color photoCellGrey() { return ui::Color::white(0.5, 0.7); }

// A background whose picture is a photo, drawn as it is, not a colour or gradient.
bool isPhoto(const QuoteImage& background) {
    // A fill colour or gradient wins over an image, as it does in shownColor, so an entry that
    // carries both is not treated as a photo.
    return !background.fillColor && !background.gradient && background.image &&
           background.image->source() == ui::Image::Source::File;
}

} // namespace

// A null config or book is replaced by a default-made one, which is why the methods below
// dereference both without a test. An empty share callback is kept and checked in shareQuote.
QuirebookQuoteShare::QuirebookQuoteShare(std::string quoteText, std::shared_ptr<QuirebookConfig> config,
                                         std::shared_ptr<const QBBook> book, bool nightMode, Share share)
    : m_quoteText(cleanedQuote(quoteText)),
      m_config(config ? std::move(config) : std::make_shared<QuirebookConfig>()),
      m_book(book ? std::move(book) : std::make_shared<const QBBook>()),
      m_nightMode(nightMode),
      m_share(std::move(share)) {}

std::string QuirebookQuoteShare::cleanedQuote(std::string_view text) {
    // The patterns are compiled once, on first use; one that failed to compile is skipped. A tag
    // needs something between its brackets: "a<b>c</b>" becomes "ac", while "<>" and a "<" with no
    // later ">" stay.
    static const auto newline = base::RegularExpression::create("\\n");
    static const auto tags = base::RegularExpression::create("<[^>]+>");
    std::string out(text);
    if (newline) out = newline->stringByReplacingMatches(out, "");
    if (tags) out = tags->stringByReplacingMatches(out, "");
    return out;
}

// Custom backgrounds come first, so the screen opens on one of them when there are any. With the
// defaults switched off and no custom ones the list is empty, and callers must cope with that.
std::vector<QuoteImage> QuirebookQuoteShare::backgrounds(const QuirebookConfig& config, double screenWidth) {
    std::vector<QuoteImage> list = config.quoteCustomBackgrounds;
    if (!config.quotePreserveDefaultBackgrounds) return list;
    const auto white = ui::Color::whiteColor();
    for (const char* hex : {"#FA7B67", "#78CAB6", "#71B630", "#4D5B49"}) {
        list.push_back(QuoteImage::withColor(quoteHex(hex), 1.0, white, white));
    }
    list.push_back(QuoteImage::withColor(quoteHex("#959D92"), 1.0, quoteHex("#4D5B49"), white));
    list.push_back(QuoteImage::withGradient({quoteHex("#2989C9"), quoteHex("#21B8C2"), {0, 1}, {1, 0}}, screenWidth,
                                            1.0, white, white));
    list.push_back(QuoteImage::withGradient({quoteHex("#FAD961"), quoteHex("#F76B1C"), {0.5, 0}, {0.5, 1}},
                                            screenWidth, 1.0, white, white));
    list.push_back(QuoteImage::withGradient({quoteHex("#B4EC51"), quoteHex("#429321"), {0.5, 0}, {0.5, 1}},
                                            screenWidth, 1.0, white, white));
    return list;
}

std::string QuirebookQuoteShare::title() const {
    return m_book->metadata.titles.empty() ? std::string() : m_book->metadata.titles.front();
}

std::string QuirebookQuoteShare::author() const {
    return m_book->metadata.creators.empty() ? std::string() : m_book->metadata.creators.front().name;
}

namespace {

// Relative luminance as WCAG defines it: each channel, 0 to 1, is made linear before weighting.
// The weights add up to 1, so black gives 0 and white 1; the colour's alpha plays no part.
double luminance(const ui::Color& c) {
    auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

// The lighter colour goes on top whichever argument it is, so their order does not matter. Black
// and white give 1.05 / 0.05 = 21, two equal colours 1.
double contrast(const ui::Color& a, const ui::Color& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

std::optional<ui::Color> QuirebookQuoteShare::shownColor(const QuoteImage& background) {
    if (background.fillColor) return background.fillColor;
    if (!background.gradient) return background.backgroundColor;
    // A view has one colour, not a gradient: one stands for it, the
    // gradient's middle made darker (under light text) or lighter (under
    // dark) until the title and author, small text, read on it. The shared
    // picture draws the gradient itself.
    const auto& g = *background.gradient;
    // Channels are averaged one by one: from #FAD961 to #F76B1C the middle is (248.5, 162, 62.5)
    // on the 0 to 255 scale. Against white text that is a contrast of about 2, so the loop below
    // darkens it.
    std::optional<ui::Color> shown = ui::Color::rgb((g.startColor.red() + g.endColor.red()) / 2,
                                                    (g.startColor.green() + g.endColor.green()) / 2,
                                                    (g.startColor.blue() + g.endColor.blue()) / 2);
    if (const auto& text = background.textColor) {
        // The direction is settled once, from the starting colour, so the steps cannot swing back
        // and forth. Equal luminance means lightening.
        const bool darken = luminance(*text) > luminance(*shown);
        ui::Color c = *shown;
        // Each step takes a channel 5% of its remaining way to black or white: 0.80 becomes 0.76
        // when darkening, 0.81 when lightening. The cap ends the loop when the text colour cannot
        // reach the contrast; after 40 steps about 13% of the way is left.
        for (int step = 0; step < 40 && contrast(*text, c) < kShownTextContrast; ++step) {
            auto toward = [darken](double v) { return darken ? v * 0.95 : v + (1 - v) * 0.05; };
            c = ui::Color::rgb(toward(c.red()), toward(c.green()), toward(c.blue()));
        }
        shown = c;
    }
    return shown;
}

void QuirebookQuoteShare::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    ui::checkMainThread("QuirebookQuoteShare::viewDidLoad");
    view()->setAccessibilityIdentifier("reader.quote");
    view()->setBackgroundColor(m_nightMode ? m_config->nightModeBackground : ui::Color::whiteColor());
    // The handlers hold the screen weakly: it owns the buttons that own them, so a strong pointer
    // would make a cycle and keep it alive. Once it is gone, lock gives null and a press does
    // nothing.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<QuirebookQuoteShare>(weak.lock()); };

    auto close = ui::BarButtonItem::withImage(ui::Image::named("icon-navbar-close"), ui::BarButtonItemStyle::Plain,
                                              [self](ui::BarButtonItem&) {
                                                  if (auto s = self()) s->dismissViewController(true);
                                              });
    close->setTintColor(m_config->tintColor);
    close->setAccessibilityLabel(base::localized("Close"));
    navigationItem().setLeftBarButtonItem(close);
    m_shareButton = ui::BarButtonItem::withTitle(m_config->localizedShare, ui::BarButtonItemStyle::Plain,
                                                 [self](ui::BarButtonItem&) {
                                                     if (auto s = self()) s->shareQuote();
                                                 });
    m_shareButton->setTintColor(m_config->tintColor);
    m_shareButton->setAccessibilityIdentifier("reader.quote.share");
    navigationItem().setRightBarButtonItem(m_shareButton);

    // A view without a width yet falls back to 400, also the largest side. The frames below derive
    // from it: at 400 the quote spans 40 to 280 from the top, the title 300 to 320, the author 320
    // to 340.
    const double side = std::min(view()->bounds().width() > 0 ? view()->bounds().width() : 400.0, 400.0);
    m_filterImage = std::make_shared<ui::View>(ui::Rect(0, 0, side, side));
    m_filterImage->setBackgroundColor(m_config->menuSeparatorColor);
    m_filterImage->setAccessibilityIdentifier("reader.quote.card");
    view()->addSubview(m_filterImage);

    m_quoteLabel = std::make_shared<ui::Label>(m_quoteText);
    m_quoteLabel->setNumberOfLines(0);
    m_quoteLabel->setFont(ui::Font("Andada-Regular", 26));
    m_quoteLabel->setTextAlignment(ui::TextAlignment::Center);
    m_quoteLabel->setFrame(ui::Rect(15, 40, side - 30, side - 160));
    m_filterImage->addSubview(m_quoteLabel);
    m_titleLabel = std::make_shared<ui::Label>(title());
    m_titleLabel->setFont(ui::Font("Lato-Bold", 15));
    m_titleLabel->setTextAlignment(ui::TextAlignment::Center);
    m_titleLabel->setFrame(ui::Rect(15, side - 100, side - 30, 20));
    m_filterImage->addSubview(m_titleLabel);
    m_authorLabel = std::make_shared<ui::Label>(m_config->localizedShareBy + " " + author());
    m_authorLabel->setFont(ui::Font("Lato-Regular", 15));
    m_authorLabel->setTextAlignment(ui::TextAlignment::Center);
    m_authorLabel->setFrame(ui::Rect(15, side - 80, side - 30, 20));
    m_filterImage->addSubview(m_authorLabel);

    // The chosen photo lies under the texts, filling the card.
    m_cardImage = std::make_shared<ui::ImageView>();
    m_cardImage->setFrame(ui::Rect(0, 0, side, side));
    m_cardImage->setContentMode(ui::ContentMode::ScaleAspectFill);
    m_cardImage->setAccessibilityIdentifier("reader.quote.card.image");
    m_filterImage->addSubview(m_cardImage);

    // Must be set before rebuildStrip, which places its buttons by it, also when addPhoto calls it
    // later. A side of 400 gives 415.
    m_stripTop = side + kQuoteStripSpacing;
    buildPhotoCell(m_stripTop);
    // The list has to be filled before the buttons are made, and the buttons before the selection,
    // which marks one of them.
    m_dataSource = backgrounds(*m_config, ui::Screen::main().bounds().width());
    rebuildStrip();
    // An empty list leaves the card on its own colour: nothing to choose.
    selectBackground(0);
}

void QuirebookQuoteShare::buildPhotoCell(double top) {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_photoCell = std::make_shared<ui::View>(ui::Rect(kQuoteStripSpacing, top, kQuoteStripItem, kQuoteStripItem));
    m_photoCell->setAccessibilityIdentifier("reader.quote.photo");
    m_photoCell->setBackgroundColor(ui::Color::clear());
    m_photoCell->setBorderWidth(1);
    m_photoCell->setBorderColor(photoCellGrey());
    auto camera = std::make_shared<ui::ImageView>(
        ui::Image::named("icon-camera").withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    camera->setTintColor(photoCellGrey());
    camera->setContentMode(ui::ContentMode::Center);
    camera->setFrame(ui::Rect(0, 0, kQuoteStripItem, kQuoteStripItem));
    camera->setAccessibilityIdentifier("reader.quote.photo.icon");
    m_photoCell->addSubview(camera);
    // Choosing a picture file stands for taking or choosing a photo; a
    // phone's photo is larger than a page message, so it comes as an upload.
    m_photoInput = std::make_shared<ui::FileInputView>();
    m_photoInput->setFrame(ui::Rect(0, 0, kQuoteStripItem, kQuoteStripItem));
    m_photoInput->setAccessibilityIdentifier("reader.quote.photo.input");
    m_photoInput->setAccessibilityLabel(base::localized("Add a photo as background"));
    m_photoInput->setAcceptedTypes("image/jpeg,image/png,.jpg,.jpeg,.png");
    m_photoInput->setMaximumBytes(QuirebookQuotePhoto::kMaxBytes);
    // The uploaded file is deleted right after reading, before the screen is looked up, so it does
    // not depend on the screen still being open or the picture being accepted. The error code
    // keeps a failed deletion from throwing.
    m_photoInput->setUploadHandler([weak](const std::string&, const std::string& path, std::uint64_t) {
        auto bytes = base::FileManager::readFile(path);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        auto self = std::static_pointer_cast<QuirebookQuoteShare>(weak.lock());
        if (!self) return;
        auto added = bytes ? self->addPhoto(*bytes) : base::Result<void>(bytes.error());
        if (added) return;
        auto alert = ui::AlertController::make(base::localized("Not added"), added.error().localizedDescription(),
                                               ui::AlertControllerStyle::Alert);
        alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel, nullptr));
        self->presentViewController(alert, true);
    });
    m_photoCell->addSubview(m_photoInput);
    view()->addSubview(m_photoCell);
}

void QuirebookQuoteShare::rebuildStrip() {
    // The view holds the buttons too, so clearing the list alone would leave the old ones on
    // screen.
    for (const auto& item : m_strip) item->removeFromSuperview();
    m_strip.clear();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The photo cell is the strip's first item.
    double x = kQuoteStripSpacing + kQuoteStripItem + kQuoteStripSpacing;
    for (std::size_t i = 0; i < m_dataSource.size(); ++i) {
        const auto& background = m_dataSource[i];
        auto item = std::make_shared<ui::Button>();
        item->setFrame(ui::Rect(x, m_stripTop, kQuoteStripItem, kQuoteStripItem));
        item->setBackgroundColor(shownColor(background));
        if (isPhoto(background)) item->setImageForState(background.image);
        item->setAccessibilityIdentifier("reader.quote.background." + std::to_string(i));
        item->setAccessibilityLabel(base::localized("Background") + " " + std::to_string(i + 1));
        // The handler keeps a position, not the background. A photo put in front moves every
        // background up by one, so the strip is built anew rather than extended.
        const int index = static_cast<int>(i);
        item->addAction(ui::ControlEvent::TouchUpInside, [weak, index](ui::Control&) {
            if (auto s = std::static_pointer_cast<QuirebookQuoteShare>(weak.lock())) s->selectBackground(index);
        });
        view()->addSubview(item);
        m_strip.push_back(item);
        x += kQuoteStripItem + kQuoteStripSpacing;
    }
}

base::Result<void> QuirebookQuoteShare::addPhoto(base::ByteView bytes) {
    ui::checkMainThread("QuirebookQuoteShare::addPhoto");
    auto photo = QuirebookQuotePhoto::editedPhoto(bytes);
    if (!photo) return photo.error();
    // The photo goes first in the list, so first after the photo cell, and is chosen.
    m_dataSource.insert(m_dataSource.begin(), QuirebookQuotePhoto::background(std::move(*photo)));
    // Before the view is loaded there is no strip or card to update. Afterwards, selecting 0 also
    // renews m_selectedIndex, which would otherwise name the wrong entry: a recorded 3 meant index
    // 2, but that background now sits at index 3.
    if (m_filterImage) {
        rebuildStrip();
        selectBackground(0);
    }
    return {};
}

void QuirebookQuoteShare::selectBackground(int index) {
    // The negative test comes before the cast, which would turn such an index into a huge unsigned
    // number. m_filterImage is null until viewDidLoad, so nothing can be chosen earlier.
    if (index < 0 || static_cast<std::size_t>(index) >= m_dataSource.size() || !m_filterImage) return;
    const auto& background = m_dataSource[static_cast<std::size_t>(index)];
    m_filterImage->setBackgroundColor(shownColor(background));
    // Passing no image clears a photo left by the previous choice. An alpha below 1 lets the
    // card's own colour show through the photo.
    m_cardImage->setImage(isPhoto(background) ? background.image : std::nullopt);
    m_cardImage->setAlpha(background.alpha.value_or(1.0));
    for (const auto& label : {m_quoteLabel, m_titleLabel, m_authorLabel}) label->setTextColor(background.textColor);
    for (std::size_t i = 0; i < m_strip.size(); ++i) m_strip[i]->setSelected(static_cast<int>(i) == index);
    // Stored one higher than the list index, so that 0 can mean nothing chosen; shareQuote takes
    // the 1 off again.
    m_selectedIndex = index + 1;
}

// No HTML is passed, so mail gets the plain text too. Without a title the subject is the
// configured phrase alone, with no empty quotes.
QuirebookSharingProvider QuirebookQuoteShare::sharingProvider() const {
    std::string subject = m_config->localizedShareHighlightSubject;
    if (!title().empty()) subject += " \u201C" + title() + "\u201D";
    std::string text = title() + " \n" + m_config->localizedShareBy + " " + author();
    if (m_config->localizedShareWebLink) text += "\n" + *m_config->localizedShareWebLink;
    return QuirebookSharingProvider(std::move(subject), std::move(text));
}

void QuirebookQuoteShare::shareQuote() {
    if (!m_share) return;
    // The background stays default-made when nothing was chosen. Otherwise the card gets the list
    // entry itself, gradient included, not the single colour shown on screen.
    QuirebookQuoteCard card{m_quoteText, title(), m_config->localizedShareBy + " " + author(), {}};
    if (m_selectedIndex >= 1 && static_cast<std::size_t>(m_selectedIndex) <= m_dataSource.size()) {
        card.background = m_dataSource[static_cast<std::size_t>(m_selectedIndex - 1)];
    }
    m_share(sharingProvider(), card);
}

} // namespace corvane
