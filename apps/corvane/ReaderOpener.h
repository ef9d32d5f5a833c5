#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/AudioPlayer.h"
#include "reader/web/QuirebookScript.h"
#include "viewers/screens/CREpubOpener.h"

namespace base {
class UserDefaults;
}
namespace ui {
class FileDownloads;
class WebFrameView;
}
namespace web {
class WebView;
}

namespace corvane {

class CRThemeManager;

// The ePub reader's door for the library and the transfer area: a reading
// screen made for this app (the bar kept on tap, the book's title shown,
// sharing only for exportable documents, the theme's colours, the read
// confirmation in the bar).
class ReaderOpener : public CREpubOpener {
public:
    struct Services {
        std::function<std::unique_ptr<web::WebView>(std::shared_ptr<ui::WebFrameView> frame)> makeWebView;
        // The reader's page script, style sheet and fonts, read on the
        // first opening: a start-up with no book opened reads none of them.
        std::filesystem::path scriptsFolder;
        // Where a book without an unpack folder goes, and where the
        // highlights are kept.
        std::filesystem::path documentsFolder;
        std::filesystem::path epubViewerFolder;
        std::shared_ptr<CRThemeManager> themeManager;
        // Where the reader's settings are kept.
        base::UserDefaults* defaults = nullptr;
        // Where a book's recorded audio goes.
        media::AudioOutput audioOutput;
        // Where shared chapters, highlights and quote cards are offered;
        // none: the reader has no Share.
        std::shared_ptr<ui::FileDownloads> downloads;
    };

    // "device", "null", or the path of a WAV file.
    static media::AudioOutput audioOutputFromArgument(const std::string& argument);

    explicit ReaderOpener(Services services) : m_services(std::move(services)) {}

    base::Result<std::shared_ptr<ui::ViewController>> openEpub(const CREpubOpening& opening) override;

private:
    Services m_services;
    std::optional<QuirebookScripts> m_scripts;
};

} // namespace corvane
