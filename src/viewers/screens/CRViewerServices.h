#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/services/CRContainerPaths.h"
#include "ui/Image.h"

namespace base {
class UserDefaults;
}
namespace ui {
class DocumentPublisher;
class ViewController;
class WebFrameView;
} // namespace ui
namespace web {
class WebView;
}

namespace corvane {

class BaseItem;
class CREpubOpener;
class CRThemeManager;

// What the viewers need of the app, handed down by whoever creates them.
// Every member may be left empty: a viewer then does without (no web page,
// no drawing in the browser, no remembered searches) but still opens.
struct CRViewerServices {
    // Makes the web view that shows its pages in `frame`.
    std::function<std::unique_ptr<web::WebView>(std::shared_ptr<ui::WebFrameView> frame)> makeWebView;
    // Where the front end's PDF view fetches the bytes of a file.
    std::shared_ptr<ui::DocumentPublisher> documents;
    // Where recent searches are kept.
    base::UserDefaults* defaults = nullptr;
    // The user's choice to show PDF pages with inverted colours.
    std::function<bool()> pdfColorInverted;
    // The container's folders, where the documents' files and their
    // unpacked packages lie.
    CRContainerPaths paths;
    // Folder of the bookmark lists of PDF files; empty: no bookmarks are kept.
    std::string bookmarkFolder;
    // The folder a web page without a file of its own may read (the
    // transfer area); empty: none.
    std::string documentsFolder;
    // The web pages' scripts (the bundle's resources) and the folder a
    // printed page is written to first (the temporary folder); empty: none.
    std::string scriptsFolder;
    std::string temporaryFolder;
    // Where the system files lie whose utility scripts HTML packages name;
    // empty: no utility script is added.
    std::string systemFilesFolder;
    // The style sheets that turn an HTML package's own table of contents
    // into the app's; empty: none.
    std::string htmlZipStylesFolder;
    // The app's icon of a name; none or empty: the image asset of that name.
    std::function<std::optional<ui::Image>(const std::string& name)> iconImageWithName;
    // Shows the share sheet for a file from a bar button; empty: no sharing.
    std::function<void(const std::string& filePath, ui::ViewController& from)> shareFile;
    // The favourites popover with `item` (the document on screen) as the one
    // it marks or unmarks; empty: the viewer offers no favourites button.
    std::function<std::shared_ptr<ui::ViewController>(BaseItem& item)> favoritesPopover;
    // Optional: the app's themes (none: the viewers keep the platform's colours).
    std::shared_ptr<CRThemeManager> themeManager;
    // Opens ePub books in the reader; none: they cannot be opened here.
    std::shared_ptr<CREpubOpener> epubOpener;

    ui::Image icon(const std::string& name) const {
        if (iconImageWithName)
            if (auto image = iconImageWithName(name)) return *image;
        return ui::Image::named(name);
    }
};

} // namespace corvane
