#pragma once

#include <filesystem>
#include <memory>

#include "reader/center/QuirebookCenter.h"

namespace ui {
class FileDownloads;
}

namespace corvane {

// Where the reading screen's shares go on this platform: the browser that
// draws the app saves them as downloads, as the app's other exports do. A
// chapter or highlight share is a text file named after its subject; a quote
// card is drawn to a PNG with the reader's fonts (`fontsFolder`). The files
// are written to `sharesFolder` first, the last of each name kept. Without
// downloads no hook is set, and Share stays out of the reading screen.
void addReaderShareHooks(QuirebookCenterHooks& hooks, std::shared_ptr<ui::FileDownloads> downloads,
                         std::filesystem::path sharesFolder, std::filesystem::path fontsFolder);

} // namespace corvane
