#pragma once

#include <string>

#include "base/Result.h"

namespace ui {

class Window;

// Hands the person a file of the app to keep on their own machine: the
// browser that draws the window saves it as a download. Screens know the
// front end only through this; the front end's downloads implement it.
//
// Main thread.
class FileDownloads {
public:
    virtual ~FileDownloads() = default;

    // Offers the file at `path` to the page that draws `window`, to be saved
    // under `fileName` (one path component). The page fetches it once; the
    // file is read then. An error when no page draws the window, or the file
    // is no regular file that can be read.
    virtual base::Result<void> offerDownload(const Window& window, const std::string& path,
                                             const std::string& fileName) = 0;
};

} // namespace ui
