#pragma once

#include <memory>
#include <string>

#include "base/Data.h"
#include "core/screens/CRSettingsViewController.h"
#include "ui/ViewController.h"

namespace ui {
class FileInputView;
class Label;
} // namespace ui

namespace corvane {

class CRQRCodeScanner;

// Told what the scanner read, when the user switched cameras and when they cancelled.
class CRQRCodeScannerDelegate {
public:
    virtual ~CRQRCodeScannerDelegate() = default;
    virtual void readerDidScanStringMetadataType(CRQRCodeScanner& reader, const std::string& text,
                                                 const std::string& metadataType) = 0;
    virtual void readerDidSwitchCameraToNewCaptureDevice(CRQRCodeScanner& reader, const std::string& captureDevice) = 0;
    virtual void readerDidCancel(CRQRCodeScanner& reader) = 0;
};

// The scanner screen. There is no camera here: the user uploads a picture
// of the code through the page, and the screen decodes it. Reports go to
// the scanner object that made it.
class CRQRCodeScannerViewController : public ui::ViewController {
public:
    static constexpr const char* kMetadataTypeQRCode = "org.iso.QRCode";

    struct Reports {
        std::function<void(const std::string& text, const std::string& metadataType)> didScan;
        std::function<void()> didCancel;
    };
    explicit CRQRCodeScannerViewController(Reports reports);
    const char* typeName() const override { return "CRQRCodeScannerViewController"; }
    void viewDidLoad() override;
    // Every showing scans anew.
    void viewWillAppear(bool animated) override;

    // A picture the user chose: decoded, and its text reported while scanning.
    void receivePicture(base::ByteView png);
    void stopScanning();
    bool isScanning() const { return m_scanning; }
    // Whether the screen needs the camera (and with it the whole screen).
    bool usesCamera() const { return false; }
    ui::FileInputView& fileInput() { return *m_fileInput; }
    ui::Label& messageLabel() { return *m_message; }

private:
    Reports m_reports;
    bool m_scanning = true;
    std::shared_ptr<ui::FileInputView> m_fileInput;
    std::shared_ptr<ui::Label> m_message;
};

// The app's way to read a QR code (the settings screen's QR-code button, the
// web forms): makes the scanner screen once, presents it, and passes its
// reports to the delegate. It stops or dismisses nothing by itself; the
// delegate decides through stopScanning and dismiss.
class CRQRCodeScanner : public std::enable_shared_from_this<CRQRCodeScanner> {
public:
    static std::shared_ptr<CRQRCodeScanner> make() { return std::shared_ptr<CRQRCodeScanner>(new CRQRCodeScanner()); }

    // Made on first use and then reused.
    std::shared_ptr<CRQRCodeScannerViewController> scannerViewController();
    void setScannerViewController(std::shared_ptr<CRQRCodeScannerViewController> controller) {
        m_scanner = std::move(controller);
    }
    std::shared_ptr<CRQRCodeScannerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<CRQRCodeScannerDelegate>& delegate) { m_delegate = delegate; }

    // Presents the scanner screen from `from`. A screen that uses the camera
    // needs the whole screen: in a smaller window an alert explains why not.
    void displayFrom(ui::ViewController& from);
    void stopScanning();
    void dismiss();

    // What makes the settings screen's QR-code button scan through `scanner`:
    // a code read closes the scanner and goes to the screen, a cancel closes it.
    static CRSettingsViewController::ScannerPresenter settingsScreenPresenter(std::shared_ptr<CRQRCodeScanner> scanner);

private:
    CRQRCodeScanner() = default;
    std::shared_ptr<CRQRCodeScannerViewController> m_scanner;
    std::weak_ptr<CRQRCodeScannerDelegate> m_delegate;
    std::shared_ptr<CRQRCodeScannerDelegate> m_reader; // the settings screen's, when it scans
};

} // namespace corvane
