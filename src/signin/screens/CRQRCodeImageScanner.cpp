/*
 * Turns a PNG picture into the text of the QR code in it, and plugs this into the settings screen
 * as a scanner. Both decode methods only begin the libpng read, from a file or from memory, and
 * then share decodeBegunImage, which checks the size, reads grey pixels and runs ZXing over them.
 * Failures come back as error values with a fixed description and a varying reason. The presenter
 * joins picker, file decoding and screen, and turns a failure into a log line and an alert.
 */
#include "signin/screens/CRQRCodeImageScanner.h"

#include <png.h>

#include <cstring>
#include <memory>
#include <vector>

// Has to stand before the ZXing include: it makes text() return a UTF-8 std::string, which
// decodeBegunImage passes on as its result.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "base/Localization.h"
#include "core/screens/CRSettingsViewController.h"
#include "core/screens/CRUtilitiesUI.h"
#include "log/Log.h"

namespace corvane {

namespace {

// Pictures larger than this are refused before their pixels are read.
constexpr png_uint_32 kMaxSide = 8192;

base::Error scanError(long code, const std::string& reason) {
    return base::Error(CRQRCodeImageScanner::kErrorDomain, code,
                       base::localized("Configuration parameters cannot be read from QR Code."), reason);
}

} // namespace

namespace {

// Reads the pixels of a PNG whose reading `image` has begun, and the code in them.
base::Result<std::string> decodeBegunImage(png_image& image) {
    // Width and height are known from the header once reading has begun, so the limit holds before
    // any pixel memory is taken. At 8192 by 8192 grey pixels the buffer is 67,108,864 bytes.
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
        // This return skips png_image_finish_read, which would otherwise release libpng's read
        // state.
        png_image_free(&image);
        return scanError(CRQRCodeImageScanner::kUnreadableImage, "The image is empty or too large");
    }
    // Must be set before PNG_IMAGE_SIZE, which computes from the format. Grey takes one byte per
    // pixel, so 300 by 200 gives 60,000 bytes, the layout that ImageFormat::Lum describes to
    // ZXing.
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // Transparent areas are read as white, the paper a code is printed on.
    png_color white{255, 255, 255};
    // The stride 0 asks for tightly packed rows, as the ImageView below expects.
    if (!png_image_finish_read(&image, &white, pixels.data(), 0, nullptr))
        return scanError(CRQRCodeImageScanner::kUnreadableImage,
                         std::string("The PNG image is damaged: ") + image.message);

    // An exception from the decoder becomes a kNoCode error, so callers have one way of failing to
    // handle.
    try {
        ZXing::ImageView view(pixels.data(), int(image.width), int(image.height), ZXing::ImageFormat::Lum);
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        hints.setTryHarder(true);
        auto result = ZXing::ReadBarcode(view, hints);
        if (!result.isValid()) return scanError(CRQRCodeImageScanner::kNoCode, "No QR code was found in the image");
        return result.text();
    } catch (const std::exception& e) {
        return scanError(CRQRCodeImageScanner::kNoCode, e.what());
    }
}

} // namespace

base::Result<std::string> CRQRCodeImageScanner::decodeImageFileAtPath(const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return scanError(kUnreadableImage, std::string("Not a readable PNG image: ") + image.message);
    return decodeBegunImage(image);
}

base::Result<std::string> CRQRCodeImageScanner::decodeImageData(base::ByteView png) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // Empty input is refused before libpng is called; the message is then still blank from the
    // memset.
    if (png.empty() || !png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return scanError(kUnreadableImage, std::string("Not a readable PNG image: ") + image.message);
    return decodeBegunImage(image);
}

CRSettingsViewController::ScannerPresenter CRQRCodeImageScanner::settingsScreenPresenter(ImagePicker picker) {
    if (!picker) return {};
    return [picker](CRSettingsViewController& screen) {
        // The picker may answer after the screen has closed, so the callback must not keep the
        // screen alive.
        std::weak_ptr<ui::ViewController> weak = screen.weak_from_this();
        picker(screen, [weak](std::optional<std::string> path) {
            auto self = std::static_pointer_cast<CRSettingsViewController>(weak.lock());
            if (!self || !path) return; // closed, or the user cancelled the pick
            auto text = decodeImageFileAtPath(*path);
            if (!text) {
                LOG_INFO("QR code image not read: %@", text.error().failureReason());
                CRUtilitiesUI::showAlertWithTitleMessage(
                    base::localized("Error"), base::localized("Configuration parameters cannot be read from QR Code."));
                return;
            }
            self->readerDidScanString(*text);
        });
    };
}

} // namespace corvane
