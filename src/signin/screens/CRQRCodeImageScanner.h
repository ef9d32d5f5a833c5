#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Result.h"
#include "core/screens/CRSettingsViewController.h"

namespace ui {
class ViewController;
}

namespace corvane {

// Reads a QR code from a picture instead of the camera, which Linux devices
// mostly lack: the user picks an image file (a PNG), and the code's text goes
// to the settings screen's configuration path.
class CRQRCodeImageScanner {
public:
    static constexpr const char* kErrorDomain = "CRQRCodeImageScanner";
    enum Code : long { kUnreadableImage = 1, kNoCode = 2 };

    // The text of the first QR code in the PNG file at `path`.
    static base::Result<std::string> decodeImageFileAtPath(const std::string& path);
    // The text of the first QR code in a PNG picture held in memory (an upload).
    static base::Result<std::string> decodeImageData(base::ByteView png);

    // Asks the user for an image file, presenting from `from`; the answer is
    // the file's path, or none when the user cancelled.
    using ImagePicker =
        std::function<void(ui::ViewController& from, std::function<void(std::optional<std::string> path)> done)>;
    // What makes a settings screen's QR-code button pick an image through
    // `picker` and hand the decoded text to the screen (none without a picker);
    // give it to the screen with setQRCodeScannerPresenter.
    static CRSettingsViewController::ScannerPresenter settingsScreenPresenter(ImagePicker picker);
};

} // namespace corvane
