#pragma once

#include <functional>
#include <memory>
#include <string>

namespace base {
class UserDefaults;
}
namespace ui {
class WebFrameView;
}
namespace ui::frontend {
class DocumentRegistry;
}
namespace web {
class WebView;
}

namespace corvane {

// What the viewers need of the app, handed down by whoever creates them.
// Every member may be left empty: a viewer then does without (no web page,
// no drawing in the browser, no remembered searches) but still opens.
struct CRViewerServices {
    // Makes the web view that shows its pages in `frame`.
    std::function<std::unique_ptr<web::WebView>(std::shared_ptr<ui::WebFrameView> frame)> makeWebView;
    // Where the front end's PDF view fetches the bytes of a file.
    std::shared_ptr<ui::frontend::DocumentRegistry> documents;
    // Where recent searches are kept.
    base::UserDefaults* defaults = nullptr;
    // The user's choice to show PDF pages with inverted colours.
    std::function<bool()> pdfColorInverted;
    // Folder of the bookmark lists of PDF files; empty: the app's own.
    std::string bookmarkFolder;
    // Folder to which a web preview may at most grant read access (the
    // Library); a version's own folder must lie inside it. Empty: any
    // folder but the file system root.
    std::string libraryFolder;
};

} // namespace corvane
