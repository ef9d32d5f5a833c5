/*
 * Drives the quote sharing screen as its user would: present() shows it, then the tests tap
 * backgrounds in the strip, hand over photos and press share. They read the outcome from the
 * labels, the card's views and dataSource(). The callback given to the screen only records each
 * provider and card in m_shared, where the shared result is checked. selectedIndex() counts from 1
 * and is 0 when nothing is chosen, while strip() and dataSource() count from 0, so tapping
 * strip()[4] selects 5.
 */
#include "reader/share/QuirebookQuoteShare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <filesystem>
#include <unistd.h>

#include "base/FileManager.h"
#include "reader/share/QuirebookQuoteCardImage.h"
#include "reader/share/QuirebookQuotePhoto.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/FileInputView.h"
#include "ui/ImageView.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

// The application object is shared by the whole process, so it is reset both before and after each
// test; otherwise scenes and windows of one test could reach the next.
class QuirebookQuoteShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setRootViewController(m_root);
        m_window->makeKeyAndVisible();
        // These two strings return in the expected results, as in "by A. Pilot" and "Quote from".
        m_config->localizedShareBy = "by";
        m_config->localizedShareHighlightSubject = "Quote from";
    }
    void TearDown() override {
        // Work still queued on the main loop runs while the window exists, and only then are the
        // window and the application state dropped.
        ui::runMainLoopUntilIdle();
        m_window.reset();
        ui::Application::shared().resetForTests();
    }
    // Takes the quote as HTML. Whatever a test needs in m_config and m_book is set before this
    // call.
    std::shared_ptr<QuirebookQuoteShare> present(std::string quote) {
        // The callback holds a plain pointer to the fixture, so the screen must not share after
        // the fixture is gone. It copies the provider and the card, which lets tests look at them
        // later.
        auto screen = std::make_shared<QuirebookQuoteShare>(
            std::move(quote), m_config, m_book, false,
            [this](const QuirebookSharingProvider& provider, const QuirebookQuoteCard& card) {
                m_shared.emplace_back(provider, card);
            });
        m_root->presentViewController(screen, false);
        // Lets the work queued by the presentation finish, so the caller gets a screen that is
        // ready to be tapped.
        ui::runMainLoopUntilIdle();
        return screen;
    }

    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::ViewController> m_root = std::make_shared<ui::ViewController>();
    std::shared_ptr<QuirebookConfig> m_config = std::make_shared<QuirebookConfig>();
    std::shared_ptr<QBBook> m_book = std::make_shared<QBBook>();
    // One pair for each share, in the order they were made.
    std::vector<std::pair<QuirebookSharingProvider, QuirebookQuoteCard>> m_shared;
};

TEST_F(QuirebookQuoteShareTest, TheCardSharesThePassageAsTextWithTheBook) {
    m_book->metadata.titles = {"Ops <Manual>"};
    m_book->metadata.creators = {{"A. Pilot", "", ""}};
    // Tags are dropped, a stray closing one too, and so is the line break between the paragraphs,
    // which is why "line" and second meet without a space. The title in the book's metadata is
    // plain text, so its angle brackets stay.
    auto screen = present("<p>First \"line\"</p>\n<p>second</script></p>");
    EXPECT_EQ(screen->quoteText(), "First \"line\"second");
    EXPECT_EQ(screen->quoteLabel()->text(), "First \"line\"second");
    EXPECT_EQ(screen->titleLabel()->text(), "Ops <Manual>") << "a label shows text, never markup";
    EXPECT_EQ(screen->authorLabel()->text(), "by A. Pilot");

    ASSERT_EQ(screen->dataSource().size(), 8u);
    EXPECT_EQ(screen->selectedIndex(), 1) << "the first background is chosen at once";
    EXPECT_EQ(screen->filterImage()->backgroundColor(), QuirebookConfig::colorFromHexString("#FA7B67"));
    screen->strip()[4]->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(screen->selectedIndex(), 5);
    EXPECT_EQ(screen->quoteLabel()->textColor(), QuirebookConfig::colorFromHexString("#4D5B49"));
    // This is the sixth background, the first gradient looked at here, and not the one just
    // tapped, which is dataSource()[4].
    ASSERT_TRUE(screen->dataSource()[5].gradient);
    EXPECT_EQ(screen->dataSource()[5].gradient->startPoint, (ui::Point{0, 1}));
    // On the screen a colour shows as it is, a gradient in one colour its
    // text reads on (4.5 to 1): its middle, darkened under white text.
    auto luminance = [](const ui::Color& c) {
        auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
    };
    for (std::size_t i = 0; i < screen->dataSource().size(); ++i) {
        const auto& background = screen->dataSource()[i];
        const auto shown = QuirebookQuoteShare::shownColor(background);
        ASSERT_TRUE(shown && background.textColor) << i;
        EXPECT_EQ(screen->strip()[i]->backgroundColor(), shown) << i;
        if (!background.gradient) {
            EXPECT_EQ(shown, background.fillColor) << i;
            continue;
        }
        // The ratio puts the lighter colour on top, whichever of the two it is. Under white text,
        // 1.05 / (L + 0.05) >= 4.5 holds up to a luminance L of about 0.183.
        const double a = luminance(*shown), b = luminance(*background.textColor);
        EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5) << i;
    }
    const auto gradient = *QuirebookQuoteShare::shownColor(screen->dataSource()[5]);
    // Plain black would pass the contrast check as well; these two comparisons make sure that
    // darkening keeps the hue.
    EXPECT_LT(gradient.red(), gradient.green()) << "the blue-green gradient stays blue-green";
    EXPECT_LT(gradient.red(), gradient.blue());
    screen->strip()[5]->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(screen->filterImage()->backgroundColor(), gradient);
    // Goes back to the fifth background, whose text colour the shared card is expected to carry
    // below.
    screen->strip()[4]->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);

    ASSERT_TRUE(screen->shareButton()->performAction());
    ASSERT_EQ(m_shared.size(), 1u);
    const auto& [provider, card] = m_shared.front();
    EXPECT_EQ(provider.subject(), "Quote from \u201COps <Manual>\u201D");
    EXPECT_EQ(provider.text(), "Ops <Manual> \nby A. Pilot");
    // The screen gives the provider no HTML, so even mail gets the plain text.
    EXPECT_EQ(provider.itemForActivityType(QuirebookSharingProvider::kMailActivity), provider.text()) << "no HTML";
    EXPECT_EQ(card.quote, "First \"line\"second");
    EXPECT_EQ(card.background.textColor, QuirebookConfig::colorFromHexString("#4D5B49"));
}

TEST_F(QuirebookQuoteShareTest, AnEmptyBackgroundListIsGuarded) {
    // Without the default backgrounds nothing is left to choose from.
    m_config->quotePreserveDefaultBackgrounds = false;
    auto screen = present("text");
    EXPECT_TRUE(screen->dataSource().empty());
    EXPECT_EQ(screen->selectedIndex(), 0);
    // Neither 0 nor -1 is a position in the strip, and with an empty list there is none. The calls
    // must simply return, and sharing must still deliver a card.
    screen->selectBackground(0);
    screen->selectBackground(-1);
    screen->shareQuote();
    ASSERT_EQ(m_shared.size(), 1u);
    EXPECT_EQ(m_shared.front().first.subject(), "Quote from") << "a book without a title";
    // The title and the author are empty, but what joins them stays: a space, the line break and
    // "by ".
    EXPECT_EQ(m_shared.front().first.text(), " \nby ");
}

// A picture of one colour as JPEG bytes.
base::Data jpegOf(int width, int height, std::array<std::uint8_t, 3> rgb) {
    QuirebookQuoteBitmap b{width, height, {}};
    for (int i = 0; i < width * height; ++i) b.rgb.insert(b.rgb.end(), rgb.begin(), rgb.end());
    return *QuirebookQuotePhoto::encodeJpeg(b);
}

// The crew's picture as the page hands it over: a file of the app's the
// input takes and removes.
bool upload(ui::FileInputView& input, const base::Data& bytes) {
    // The counter and the process id give every upload its own path, so a second upload in one
    // test does not meet the file of the first.
    static int n = 0;
    const auto path = std::filesystem::temp_directory_path() /
                      ("quote-photo-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    if (!base::FileManager::writeAtomically(path, base::ByteView(bytes))) return false;
    // True means that the input took the file, not that it held a picture: plain text is taken too
    // and then leads to an alert. The name shown is separate from the path.
    const bool taken = input.receiveUpload("photo.jpg", path.string(), bytes.size());
    EXPECT_FALSE(std::filesystem::exists(path)) << "the upload is the screen's to remove";
    return taken;
}

TEST_F(QuirebookQuoteShareTest, APhotoChosenThroughThePhotoCellBecomesTheFirstBackgroundAndIsChosen) {
    auto screen = present("Brace for impact");
    ASSERT_TRUE(screen->photoCell() && screen->photoInput());
    const auto& views = screen->view()->subviews();
    // Both searches run over the same list, so their positions can be compared. A photo cell that
    // is missing would be found at the end and fail the comparison.
    const auto cell = std::find(views.begin(), views.end(), screen->photoCell());
    const auto first = std::find(views.begin(), views.end(), screen->strip().front());
    EXPECT_LT(cell, first) << "the photo cell is the strip's first item";
    EXPECT_FALSE(screen->photoInput()->accessibilityLabel().empty()) << "the cell is named for a screen reader";
    auto camera = std::dynamic_pointer_cast<ui::ImageView>(screen->photoCell()->subviews().front());
    ASSERT_TRUE(camera && camera->image());
    EXPECT_EQ(camera->image()->name(), "icon-camera");
    EXPECT_TRUE(camera->image()->isTemplate()) << "drawn in the cell's grey";
    EXPECT_FALSE(screen->cardImage()->image()) << "a colour background has no picture on the card";

    // Chooses the third colour first, so that the jump of the selection from 3 to 1 can only come
    // from the photo.
    screen->strip()[2]->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    ASSERT_EQ(screen->selectedIndex(), 3);
    ASSERT_TRUE(upload(*screen->photoInput(), jpegOf(900, 600, {255, 0, 0})));
    ASSERT_EQ(screen->dataSource().size(), 9u);
    // Kept as a copy, because the next upload puts another background at the front and this one is
    // still compared after that.
    const auto photo = screen->dataSource().front();
    EXPECT_EQ(photo.alpha, 0.6);
    EXPECT_EQ(photo.textColor, ui::Color::whiteColor());
    EXPECT_EQ(photo.backgroundColor, ui::Color::black());
    ASSERT_TRUE(photo.image);
    EXPECT_EQ(photo.image->size(), (ui::Size{600, 600})) << "squared, as the edited photo";
    EXPECT_EQ(screen->selectedIndex(), 1) << "the photo is chosen at once";
    // The backgrounds that were there move back by one: the first colour is now at position 1.
    EXPECT_EQ(screen->dataSource()[1].fillColor, QuirebookConfig::colorFromHexString("#FA7B67"));
    ASSERT_EQ(screen->strip().size(), 9u);
    EXPECT_EQ(screen->strip()[0]->accessibilityIdentifier(), "reader.quote.background.0");
    EXPECT_EQ(screen->strip()[0]->imageForState(ui::ControlState::Normal), photo.image);
    EXPECT_TRUE(screen->strip()[0]->isSelected());
    // The colour chosen before the upload was strip()[2] and is now strip()[3]; it must have lost
    // its selection.
    EXPECT_FALSE(screen->strip()[3]->isSelected());
    EXPECT_EQ(screen->cardImage()->image(), photo.image);
    // The picture is drawn at 0.6 over the black view behind it, the same mix the shared PNG uses.
    EXPECT_DOUBLE_EQ(screen->cardImage()->alpha(), 0.6);
    EXPECT_EQ(screen->filterImage()->backgroundColor(), ui::Color::black());
    EXPECT_EQ(screen->quoteLabel()->textColor(), ui::Color::whiteColor());
    // A photo that was accepted brings up no alert.
    EXPECT_FALSE(screen->presentedViewController());

    // A second photo goes in front of the first.
    ASSERT_TRUE(upload(*screen->photoInput(), jpegOf(300, 300, {0, 0, 255})));
    ASSERT_EQ(screen->dataSource().size(), 10u);
    EXPECT_EQ(screen->dataSource()[1].image, photo.image);
    EXPECT_EQ(screen->selectedIndex(), 1);

    // Position 1 now holds the first, red photo.
    screen->strip()[1]->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    ASSERT_TRUE(screen->shareButton()->performAction());
    ASSERT_EQ(m_shared.size(), 1u);
    const auto& card = m_shared.front().second;
    EXPECT_EQ(card.background.image, screen->dataSource()[1].image);
    // The shared picture draws the red photo at 0.6 over black.
    const std::filesystem::path fonts = CORVANE_TEST_READER_FONTS;
    auto png = renderQuoteCardPNG(card, {fonts / "EBGaramond12-Regular.otf", fonts / "Lato-Bold.ttf",
                                         fonts / "Lato-Regular.ttf"}, 100);
    ASSERT_TRUE(png) << png.error().debugDescription();
    EXPECT_GT(png->size(), 100u);

    // With two photos in front, this is the third of the default backgrounds.
    screen->strip()[4]->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    EXPECT_FALSE(screen->cardImage()->image()) << "a colour background takes the photo off the card";
}

TEST_F(QuirebookQuoteShareTest, AFileThatIsNoPictureIsToldAndAddsNothing) {
    auto screen = present("text");
    // An empty file, text that starts like a GIF, and a JPEG start with nothing behind it. Each
    // must leave the list, the selection and the strip as they were.
    const base::Data bad[] = {{}, base::dataFromString("GIF89a, not ours"), base::Data{0xFF, 0xD8, 0xFF, 0xE0}};
    for (const auto& bytes : bad) {
        auto added = screen->addPhoto(bytes);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().domain(), QuirebookQuotePhoto::kErrorDomain);
        EXPECT_EQ(screen->dataSource().size(), 8u);
        EXPECT_EQ(screen->selectedIndex(), 1);
        EXPECT_EQ(screen->strip().size(), 8u);
    }
    ASSERT_TRUE(upload(*screen->photoInput(), base::dataFromString("not a picture")));
    // The loop has to run before the alert is looked for. addPhoto hands its error to the caller,
    // while an upload has no caller to tell and shows the reason on the screen.
    ui::runMainLoopUntilIdle();
    auto* alert = dynamic_cast<ui::AlertController*>(screen->presentedViewController());
    ASSERT_TRUE(alert) << "the crew are told why nothing was added";
    EXPECT_EQ(screen->dataSource().size(), 8u);
    EXPECT_FALSE(screen->photoInput()->receiveUpload("huge.jpg", "/nonexistent",
                                                     QuirebookQuotePhoto::kMaxBytes + 1))
        << "a file over the limit is refused before it is read";
}

TEST(QuirebookSharingProviderTest, MailGetsTheHTMLAndBookTextIsEscaped) {
    // Only the book's text is escaped; the <b> around it stays markup. Each character is replaced
    // once: the ampersand in &lt; is not escaped again, which would give &amp;lt;.
    QuirebookSharingProvider provider("s", "plain", "<b>" + QuirebookSharingProvider::escapedHTML("a</script>&\"'") + "</b>");
    EXPECT_EQ(provider.itemForActivityType(QuirebookSharingProvider::kMailActivity),
              "<b>a&lt;/script&gt;&amp;&quot;&#39;</b>");
    EXPECT_EQ(provider.itemForActivityType("other"), "plain");
    EXPECT_EQ(provider.subjectForActivityType("other"), "s");
    EXPECT_EQ(provider.placeholderItem(), "");
}

TEST(QuoteImageTest, GradientsAreAsWideAsTheScreenAndColoursOnePoint) {
    // Only the size matters here, so an empty gradient will do. A gradient gets a square picture
    // with the given width as its side, 390 x 390, while one colour needs a single point.
    const auto gradient = QuoteImage::withGradient({}, 390, 1.0, std::nullopt, std::nullopt);
    EXPECT_EQ(gradient.image->size(), (ui::Size{390, 390}));
    const auto colour = QuoteImage::withColor(ui::Color::black(), 1.0, std::nullopt, std::nullopt);
    EXPECT_EQ(colour.image->size(), (ui::Size{1, 1}));
}

} // namespace
} // namespace corvane
