/*
 * Drives the QR code scanner through its file input, feeding it generated pictures in place of a
 * camera, and checks what its delegate hears and when its screen closes. The fixture writes a text
 * as a QR code PNG and hands the bytes to the scanner's screen, and a recording delegate copies
 * each reported text and type into a struct the test reads. Showing and dismissing take effect
 * through the main loop, so tests run it until idle before looking at what is presented. Further
 * tests cover the settings screen as receiver, the raw file event, and the release of scanner and
 * screen.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "HomeScreenTestSupport.h"
#include "TabBar/CRQRCodeScanner.h"
#include "base/Base64.h"
#include "core/screens/CRSettingsViewController.h"
#include "platform/ui/ScreenLifetime.h"
#include "src/signin/screens/QRCodePicture.h"
#include "ui/FileInputView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/frontend/FileUpload.h"

namespace corvane {
namespace {

struct Reported {
    std::vector<std::string> texts;
    std::vector<std::string> types;
    int cancelled = 0;
};

// Writes into a Reported it does not own, so that struct must live at least as long as the
// delegate.
class RecordingDelegate : public CRQRCodeScannerDelegate {
public:
    explicit RecordingDelegate(Reported& r) : r(r) {}
    void readerDidScanStringMetadataType(CRQRCodeScanner&, const std::string& text, const std::string& type) override {
        r.texts.push_back(text);
        r.types.push_back(type);
    }
    // The base interface asks for this override, but nothing is recorded because no test here
    // switches cameras.
    void readerDidSwitchCameraToNewCaptureDevice(CRQRCodeScanner&, const std::string&) override {}
    void readerDidCancel(CRQRCodeScanner&) override { ++r.cancelled; }
    Reported& r;
};

class CRQRCodeScannerTest : public hometest::HomeScreenTest {
protected:
    // Encodes the text as a PNG in the test's folder and reads the file back as raw bytes. A
    // second call overwrites code.png, which does no harm since the bytes were already copied out.
    // It uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    base::Data picture(const std::string& text) {
        auto path = (dir.path() / "code.png").string();
        EXPECT_TRUE(testing::writeQRCodePNG(text, path));
        std::ifstream in(path, std::ios::binary);
        return base::Data(std::istreambuf_iterator<char>(in), {});
    }
    // Puts an empty screen at the window's root, so that the scanner has a visible screen to be
    // presented from.
    std::shared_ptr<ui::ViewController> presenter() {
        auto screen = std::make_shared<ui::ViewController>();
        show(screen);
        return screen;
    }
    // Declared before the delegate, which keeps a reference to it; members are destroyed in
    // reverse order, so the fixture lets go of its delegate first.
    Reported reported;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(reported);
};

TEST_F(CRQRCodeScannerTest, AnUploadedPictureReachesTheDelegateAndTheScannerStaysOpen) {
    auto scanner = CRQRCodeScanner::make();
    scanner->setDelegate(delegate);
    auto from = presenter();
    scanner->displayFrom(*from);
    ui::runMainLoopUntilIdle();
    auto screen = scanner->scannerViewController();
    ASSERT_TRUE(screen->navigationController());
    // What is presented is the navigation controller around the scanner's screen, not the screen
    // itself.
    EXPECT_EQ(from->presentedViewController(), screen->navigationController());

    auto png = picture("corvane://config?serverurl=https%3A%2F%2Fcrew.example.org");
    EXPECT_TRUE(screen->fileInput().receiveFile("code.png", png));
    // The text arrives as it was encoded: %3A%2F%2F is still escaped, so decoding the link is left
    // to whoever receives it.
    EXPECT_EQ(reported.texts, std::vector<std::string>{"corvane://config?serverurl=https%3A%2F%2Fcrew.example.org"});
    EXPECT_EQ(reported.types, std::vector<std::string>{CRQRCodeScannerViewController::kMetadataTypeQRCode});
    EXPECT_TRUE(from->presentedViewController()) << "the scanner closes only when its delegate says so";
}

TEST_F(CRQRCodeScannerTest, APictureWithoutACodeReportsNothingAndSaysSo) {
    auto scanner = CRQRCodeScanner::make();
    scanner->setDelegate(delegate);
    auto from = presenter();
    scanner->displayFrom(*from);
    ui::runMainLoopUntilIdle();
    auto screen = scanner->scannerViewController();
    // Kept in a named variable because the byte view taken from it does not own the characters.
    const std::string notAPicture = "GIF89a but not really";
    screen->fileInput().receiveFile("x.gif", base::byteView(notAPicture));
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_NE(screen->messageLabel().text().find("No QR code"), std::string::npos);
}

TEST_F(CRQRCodeScannerTest, WithoutADelegateAScanReachesNobody) {
    auto scanner = CRQRCodeScanner::make();
    auto from = presenter();
    scanner->displayFrom(*from);
    ui::runMainLoopUntilIdle();
    // The file input accepts the picture even though nobody listens, so true here says nothing
    // about a delegate having been told.
    EXPECT_TRUE(scanner->scannerViewController()->fileInput().receiveFile("code.png", picture("hello")));
    EXPECT_TRUE(from->presentedViewController());
}

TEST_F(CRQRCodeScannerTest, StopAndDismissBeforeAnyShowingMakeTheScreenAndTwoShowingsShareIt) {
    auto scanner = CRQRCodeScanner::make();
    scanner->setDelegate(delegate);
    scanner->stopScanning();
    // Asking for the screen before the first showing creates it. The pointer is kept to prove
    // later that both showings use this same object.
    auto made = scanner->scannerViewController();
    EXPECT_FALSE(made->isScanning());
    scanner->dismiss(); // nothing presented: nothing to do

    auto from = presenter();
    scanner->displayFrom(*from);
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(made->isScanning()) << "a new showing scans again";
    // The main loop must run between this dismissal and the next showing, so that the first
    // presentation has ended before the second begins.
    scanner->dismiss();
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(from->presentedViewController());
    scanner->displayFrom(*from);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(scanner->scannerViewController(), made);
    EXPECT_EQ(from->presentedViewController(), made->navigationController());

    // The scanner is still on display here; stopping it silences the reports without closing the
    // screen.
    scanner->stopScanning();
    made->fileInput().receiveFile("code.png", picture("late"));
    EXPECT_TRUE(reported.texts.empty()) << "a stopped scanner reports nothing";
}

TEST_F(CRQRCodeScannerTest, TheSettingsScreenGetsTheCodeAndTheScannerCloses) {
    auto settings = std::make_shared<CRSettingsViewController>(preferences.get(), themes, std::string(CORVANE_RESOURCES_DIR) + "/Settings.bundle/Root.plist");
    std::vector<std::string> links;
    settings->setAppURLHandler([&](const base::URL& url) {
        links.push_back(url.absoluteString());
        return true;
    });
    auto scanner = CRQRCodeScanner::make();
    // No delegate is set in this test: presenting through this function has to connect the scanner
    // to the settings screen by itself.
    auto present = CRQRCodeScanner::settingsScreenPresenter(scanner);
    auto navigation = std::make_shared<ui::NavigationController>(settings);
    show(navigation);
    present(*settings);
    ui::runMainLoopUntilIdle();
    ASSERT_TRUE(settings->presentedViewController());
    // The link passes from the picture to the scanner, on to the settings screen and into the URL
    // handler above, which answers true for handled.
    scanner->scannerViewController()->fileInput().receiveFile("code.png", picture("corvane://config?clientid=crew"));
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(links, std::vector<std::string>{"corvane://config?clientid=crew"});
    EXPECT_FALSE(settings->presentedViewController()) << "the scanner closed after reading the code";
}

// Two answers are kept apart: the return value tells whether the event was a file event at all,
// and the result tells whether the file was accepted. A refused file therefore still returns true.
TEST(FileUploadEvent, RefusesWhatIsNotAWellFormedFileForAFileInput) {
    ui::FileInputView input;
    std::vector<std::string> got;
    input.setFileHandler([&](const std::string& name, base::ByteView bytes) { got.push_back(name + ":" + base::stringFromData(bytes)); });
    // With a limit of 8 bytes, "png!" passes with 4 and "123456789" fails with 9, one byte over.
    // The size that counts is that of the decoded data.
    input.setMaximumBytes(8);
    struct Case {
        const char* what;
        nlohmann::ordered_json message;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"a small file", {{"type", "file"}, {"name", "a.png"}, {"data", base::Base64::encode(std::string_view("png!"))}}, true},
        {"no data", {{"type", "file"}, {"name", "a.png"}}, false},
        {"data that is not Base64", {{"type", "file"}, {"name", "a.png"}, {"data", "***"}}, false},
        {"too large", {{"type", "file"}, {"name", "a.png"}, {"data", base::Base64::encode(std::string_view("123456789"))}}, false},
        {"a name that is too long", {{"type", "file"}, {"name", std::string(300, 'n')}, {"data", "cG5nIQ=="}}, false},
    };
    // The case with the long name carries valid data, cG5nIQ== being "png!", so the 300 characters
    // of its name are the one reason to refuse it.
    for (const auto& c : cases) {
        base::Result<void> result;
        ASSERT_TRUE(ui::frontend::handleFileEvent("file", c.message, input, result)) << c.what;
        EXPECT_EQ(result.ok(), c.accepted) << c.what;
    }
    // A single entry proves that the refused files never reached the handler.
    EXPECT_EQ(got, std::vector<std::string>{"a.png:png!"});

    base::Result<void> result;
    ui::View plain;
    ASSERT_TRUE(ui::frontend::handleFileEvent("file", cases[0].message, plain, result));
    EXPECT_FALSE(result.ok()) << "a view that takes no file refuses it";
    // An event of another type is not taken up at all, even though its message describes a good
    // file.
    EXPECT_FALSE(ui::frontend::handleFileEvent("tap", cases[0].message, plain, result));
}

// The scanner screen is freed with its owner, also after it read a picture;
// the scanner that shows it is freed with its own owner too, though the
// screen reports to it.
TEST_F(CRQRCodeScannerTest, TheScannerAndItsScreenAreFreedWithTheirOwnersAlsoAfterAPicture) {
    const auto png = picture("corvane://config?serverurl=https%3A%2F%2Fcrew.example.org");
    CRQRCodeScannerViewController::Reports reports;
    // These callbacks capture the fixture and not the screen, so they cannot keep the screen alive
    // themselves.
    reports.didScan = [this](const std::string& text, const std::string&) { reported.texts.push_back(text); };
    reports.didCancel = [this] { ++reported.cancelled; };
    uitest::expectFreedByItsOwner(*window,
                                  {"scanner screen",
                                   [&] { return std::make_shared<CRQRCodeScannerViewController>(reports); },
                                   [&](ui::ViewController& shown) {
                                       static_cast<CRQRCodeScannerViewController&>(shown).fileInput().receiveFile(
                                           "code.png", png);
                                   }});
    // Shows that the picture really was read; otherwise the release check would have covered just
    // an unused screen.
    EXPECT_FALSE(reported.texts.empty());

    std::weak_ptr<CRQRCodeScanner> scanner;
    std::weak_ptr<ui::ViewController> screen;
    {
        // The strong pointers live in this block alone, so after its end nothing in the test holds
        // the scanner or its screen.
        auto made = CRQRCodeScanner::make();
        made->setDelegate(delegate);
        auto from = presenter();
        made->displayFrom(*from);
        ui::runMainLoopUntilIdle();
        made->scannerViewController()->fileInput().receiveFile("code.png", png);
        made->dismiss();
        scanner = made;
        screen = made->scannerViewController();
        // Replacing the root makes the window let go of the presenter, which could otherwise keep
        // the presented screen alive.
        show(std::make_shared<ui::ViewController>());
    }
    // Work still queued on the main queue may hold references, so it has to finish before the weak
    // pointers are checked.
    uitest::settleMainQueue();
    EXPECT_TRUE(scanner.expired());
    EXPECT_TRUE(screen.expired());
}

} // namespace
} // namespace corvane
