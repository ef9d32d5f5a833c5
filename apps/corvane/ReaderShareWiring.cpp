/*
 * Sends what the reader shares out of the app as downloads. Each hook turns the shared item into
 * bytes, text as it stands or a quote card drawn to PNG, and passes them to one common path that
 * writes a file and offers it to the window the share came from. A failure at any step comes back
 * as an error and ends in an alert on that same screen.
 */
#include "ReaderShareWiring.h"

#include "base/FileManager.h"
#include "base/Localization.h"
#include "log/Log.h"
#include "reader/share/QuirebookQuoteCardImage.h"
#include "ui/AlertController.h"
#include "ui/FileDownloads.h"
#include "ui/View.h"

namespace corvane {

namespace {

// Tells the crew a share did not leave the app, on the screen they shared from.
void showShareFailure(ui::ViewController& from, const base::Error& error) {
    LOG_WARN("[Quirebook] a share was not offered: %@", error.debugDescription());
    auto alert = ui::AlertController::make(base::localized("Not shared"), error.localizedDescription(),
                                           ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel, nullptr));
    from.presentViewController(alert, true);
}

// Checks the window before touching the disk, so a share from a screen that is not shown leaves no
// file behind. The file must be written before the offer, which is given its path.
base::Result<void> offer(ui::FileDownloads& downloads, ui::ViewController& from, const std::filesystem::path& folder,
                         const std::string& fileName, base::ByteView bytes) {
    auto* window = from.view() ? from.view()->window() : nullptr;
    if (!window) return base::Error("QuirebookShare", 1, base::localized("The reader is not on screen."));
    std::error_code ec;
    // A folder that already exists is no error here, so repeated shares pass.
    std::filesystem::create_directories(folder, ec);
    if (ec) return base::Error("QuirebookShare", 2, ec.message());
    const auto path = folder / fileName;
    if (auto written = base::FileManager::writeAtomically(path, bytes); !written) return written.error();
    return downloads.offerDownload(*window, path.string(), fileName);
}

} // namespace

void addReaderShareHooks(QuirebookCenterHooks& hooks, std::shared_ptr<ui::FileDownloads> downloads,
                         std::filesystem::path sharesFolder, std::filesystem::path fontsFolder) {
    if (!downloads) return;
    hooks.share = [downloads, sharesFolder](const QuirebookSharingProvider& item, ui::ViewController& from) {
        const auto& text = item.text();
        // The bytes are only a view of the text, which is enough because the file is written
        // before the call returns.
        if (auto offered = offer(*downloads, from, sharesFolder, QuirebookSharingProvider::fileName(item.subject(), "txt"),
                                 base::byteView(text));
            !offered)
            showShareFailure(from, offered.error());
    };
    hooks.shareQuote = [downloads, sharesFolder, fontsFolder](const QuirebookSharingProvider& item,
                                                               const QuirebookQuoteCard& card, ui::ViewController& from) {
        const QuirebookQuoteCardFonts fonts{fontsFolder / "EBGaramond12-Regular.otf", fontsFolder / "Lato-Bold.ttf",
                                            fontsFolder / "Lato-Regular.ttf"};
        auto png = renderQuoteCardPNG(card, fonts);
        // A card that cannot be drawn stops here, before any file is written.
        if (!png) {
            showShareFailure(from, png.error());
            return;
        }
        if (auto offered =
                offer(*downloads, from, sharesFolder, QuirebookSharingProvider::fileName(item.subject(), "png"), base::ByteView(*png));
            !offered)
            showShareFailure(from, offered.error());
    };
}

} // namespace corvane
