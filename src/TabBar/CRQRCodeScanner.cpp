/*
 * Reads a QR code out of a PNG picture the user uploads and passes the text to whoever asked for
 * the scan. The screen decodes the picture and calls its report blocks; the scanner object, which
 * made the screen, forwards those reports to its weakly held delegate. Closing is left to the
 * delegate, which calls stopScanning and then dismiss. For the settings screen a small delegate in
 * this file does that and hands the text on. The screen is kept between showings, and
 * viewWillAppear switches scanning back on.
 */
#include "TabBar/CRQRCodeScanner.h"

#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "log/Log.h"
#include "signin/screens/CRQRCodeImageScanner.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/FileInputView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/Screen.h"
#include "ui/StackView.h"
#include "ui/Window.h"

namespace corvane {

// The file input and the label are made here rather than in viewDidLoad because fileInput() and
// messageLabel() dereference them, and receivePicture writes to the label, possibly before the
// view is loaded.
CRQRCodeScannerViewController::CRQRCodeScannerViewController(Reports reports) : m_reports(std::move(reports)) {
    setTitle(base::localized("Scan QR Code"));
    setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    m_fileInput = std::make_shared<ui::FileInputView>();
    m_fileInput->setTitleForState(base::localized("Choose a picture of the QR code"));
    m_fileInput->setImageForState(ui::Image::systemNamed("qrcode.viewfinder"));
    m_fileInput->setAcceptedTypes("image/png,.png");
    m_fileInput->setAccessibilityIdentifier("qrScanner.upload");
    m_message = std::make_shared<ui::Label>();
    m_message->setNumberOfLines(0);
    m_message->setAccessibilityIdentifier("qrScanner.message");
}

// The handlers are wired here and not in the constructor, since weak_from_this() yields nothing
// until a shared_ptr owns the object. They hold the screen weakly because the screen owns the
// button and the file input that store them.
void CRQRCodeScannerViewController::viewDidLoad() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto cancel = ui::BarButtonItem::withTitle(base::localized("Cancel"), ui::BarButtonItemStyle::Plain,
                                               [weak](ui::BarButtonItem&) {
                                                   auto self = std::static_pointer_cast<CRQRCodeScannerViewController>(weak.lock());
                                                   if (self && self->m_reports.didCancel) self->m_reports.didCancel();
                                               });
    cancel->setAccessibilityIdentifier("qrScanner.cancel");
    navigationItem().setLeftBarButtonItem(cancel);
    m_fileInput->setFileHandler([weak](const std::string&, base::ByteView bytes) {
        if (auto self = std::static_pointer_cast<CRQRCodeScannerViewController>(weak.lock())) self->receivePicture(bytes);
    });
    m_message->setText(base::localized("Upload a PNG picture that shows the QR code."));
    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setSpacing(12);
    stack->addArrangedSubview(m_message);
    stack->addArrangedSubview(m_fileInput);
    view()->addSubview(stack);
}

// Decodes one picture and reports its text. A success does not end scanning: m_scanning stays
// true, so a second picture is reported too unless the delegate called stopScanning in between.
void CRQRCodeScannerViewController::receivePicture(base::ByteView png) {
    if (!m_scanning) return;
    auto text = CRQRCodeImageScanner::decodeImageData(png);
    if (!text) {
        // The screen stays open for another picture.
        LOG_INFO("CRQRCodeScanner: picture not read: %@", text.error().failureReason());
        m_message->setText(base::localized("No QR code could be read from this picture. Try another one."));
        return;
    }
    // The message is set before the report because didScan may stop and dismiss this screen while
    // it runs.
    m_message->setText(base::localized("QR code read."));
    if (m_reports.didScan) m_reports.didScan(*text, kMetadataTypeQRCode);
}

// Makes receivePicture drop later pictures; the next viewWillAppear lifts this.
void CRQRCodeScannerViewController::stopScanning() { m_scanning = false; }

void CRQRCodeScannerViewController::viewWillAppear(bool) {
    m_scanning = true;
    // Replaces the result text of an earlier showing, as the same screen is used again.
    m_message->setText(base::localized("Upload a PNG picture that shows the QR code."));
}

std::shared_ptr<CRQRCodeScannerViewController> CRQRCodeScanner::scannerViewController() {
    if (m_scanner) return m_scanner;
    // The scanner owns the screen and the screen owns these blocks, so a strong capture would keep
    // both alive forever. It also means the scanner must be held by a shared_ptr, which make()
    // ensures.
    std::weak_ptr<CRQRCodeScanner> weak = weak_from_this();
    CRQRCodeScannerViewController::Reports reports;
    reports.didScan = [weak](const std::string& text, const std::string& type) {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->readerDidScanStringMetadataType(*self, text, type);
    };
    reports.didCancel = [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->readerDidCancel(*self);
    };
    m_scanner = std::make_shared<CRQRCodeScannerViewController>(std::move(reports));
    return m_scanner;
}

void CRQRCodeScanner::displayFrom(ui::ViewController& from) {
    auto window = CRUtilitiesUI::currentWindow();
    // With no window there is nothing to present over, so the call ends before a screen is made.
    if (!window) return;
    auto scanner = scannerViewController();
    if (scanner->usesCamera() && window->frame() != ui::Screen::main().bounds()) {
        auto alert = ui::AlertController::make(
            base::localized("Error"),
            base::localized("You can't take a Photo while your app is running in Slide Over, Split View, or Picture in "
                            "Picture mode on iPad."),
            ui::AlertControllerStyle::Alert);
        // The action belongs to the alert, so holding the alert strongly in it would form a cycle.
        std::weak_ptr<ui::AlertController> weakAlert = alert;
        alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel, [weakAlert](auto&) {
            if (auto a = weakAlert.lock()) a->dismissViewController(true);
        }));
        from.presentViewController(alert, true);
        return;
    }
    // Presented again after a dismissal: the same screen, scanning again.
    auto shown = scanner->navigationController() ? std::static_pointer_cast<ui::ViewController>(
                                                       scanner->navigationController()->shared_from_this())
                                                 : nullptr;
    // A screen that still sits in a navigation controller is presented in that one; otherwise it
    // gets a new one, which supplies the bar for the Cancel button.
    if (!shown) shown = std::make_shared<ui::NavigationController>(scanner);
    shown->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    from.presentViewController(shown, true);
}

void CRQRCodeScanner::stopScanning() { scannerViewController()->stopScanning(); }

// Dismisses the navigation controller when the screen is inside one, else the screen itself.
// Without a presenting controller it does nothing, so a repeated call does no harm.
void CRQRCodeScanner::dismiss() {
    auto scanner = scannerViewController();
    ui::ViewController* shown = scanner->navigationController();
    if (!shown) shown = scanner.get();
    if (shown->presentingViewController()) shown->dismissViewController(true);
}

namespace {

// Hands what the scanner read to the settings screen that opened it.
class SettingsScreenReader : public CRQRCodeScannerDelegate {
public:
    explicit SettingsScreenReader(std::weak_ptr<ui::ViewController> screen) : m_screen(std::move(screen)) {}
    void readerDidScanStringMetadataType(CRQRCodeScanner& reader, const std::string& text, const std::string&) override {
        // Scanning stops first so that no further picture is reported while the screen closes. The
        // text goes out last, and is dropped if the settings screen is gone by then.
        reader.stopScanning();
        reader.dismiss();
        if (auto screen = std::static_pointer_cast<CRSettingsViewController>(m_screen.lock()))
            screen->readerDidScanString(text);
    }
    void readerDidSwitchCameraToNewCaptureDevice(CRQRCodeScanner&, const std::string&) override {}
    void readerDidCancel(CRQRCodeScanner& reader) override {
        reader.stopScanning();
        reader.dismiss();
    }

private:
    std::weak_ptr<ui::ViewController> m_screen;
};

} // namespace

CRSettingsViewController::ScannerPresenter CRQRCodeScanner::settingsScreenPresenter(std::shared_ptr<CRQRCodeScanner> scanner) {
    // An empty presenter tells the caller that there is no scanner, so test it before calling.
    if (!scanner) return {};
    return [scanner](CRSettingsViewController& screen) {
        // The scanner holds its delegate weakly: the screen's reader lives
        // as long as the scanner does.
        auto reader = std::make_shared<SettingsScreenReader>(screen.weak_from_this());
        scanner->m_reader = reader;
        // Takes the place of any delegate set earlier, and must come before displayFrom so that
        // the reports of this showing reach this screen.
        scanner->setDelegate(reader);
        scanner->displayFrom(screen);
    };
}

} // namespace corvane
