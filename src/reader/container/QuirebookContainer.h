#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "reader/book/QBBook.h"
#include "reader/center/QuirebookCenter.h"
#include "reader/config/QuirebookConfig.h"
#include "reader/fonts/QuirebookFontsMenu.h"
#include "reader/web/QuirebookScript.h"
#include "ui/ViewController.h"

namespace base {
class UserDefaults;
}
namespace ui {
class WebFrameView;
}
namespace web {
class WebView;
}

namespace corvane {

// Told when the open book has been parsed and the reading screen set up.
// Optional: the reader works without one.
class QuirebookDelegate {
public:
    virtual ~QuirebookDelegate() = default;
    virtual void quireBookDidFinishLoading(const std::shared_ptr<QBBook>& book) = 0;
};

// Reads the open book aloud (its media overlays, or speech). The reading
// screen owns it and stops it when the screen goes or a new one is made.
class QuirebookAudioPlayer {
public:
    virtual ~QuirebookAudioPlayer() = default;
    virtual void stop() = 0;
};

// What the reading screen needs of the app, handed down by its opener.
struct QuirebookContainerServices {
    // Makes the web view that shows the chapters in `frame`.
    std::function<std::unique_ptr<web::WebView>(std::shared_ptr<ui::WebFrameView> frame)> makeWebView;
    // The reader's page script and style sheet.
    QuirebookScripts scripts;
    // Where a book is unpacked when no unpack folder is given.
    std::filesystem::path documentsFolder;
    // Where the reader's settings are kept; none: the defaults, unstored.
    base::UserDefaults* defaults = nullptr;
    // Held weakly: a delegate gone by the end of loading is not told.
    std::weak_ptr<QuirebookDelegate> delegate;
    // Makes the player for the open book; none: the book is not read aloud.
    std::function<std::unique_ptr<QuirebookAudioPlayer>(const std::shared_ptr<QBBook>& book)> makeAudioPlayer;
    // The reader's folder, where each book keeps its bookmark file; empty: no bookmarks.
    std::filesystem::path bookmarksFolder;
    // The menus of the open book that other screens of the reader own.
    QuirebookCenterHooks hooks;
};

// The screen that shows one ePub book. It parses the book away from the main
// thread and shows it in its reading screen (QuirebookCenter): the chapters
// as pages of their own web views, whose pages may read the book's folder
// only, with the book's own scripts held back and the reader's scripts in.
// A link of a chapter goes to another chapter of the same book; anything
// else is the crew's to open. A book that cannot be read is reported
// ("Error", "OK") and the screen goes.
class QuirebookContainer : public ui::ViewController, public QuirebookFontsMenuTarget {
public:
    QuirebookContainer(std::shared_ptr<QuirebookConfig> config, QuirebookContainerServices services,
                       std::string epubPath, std::optional<std::string> unzipPath, bool removeEpub);
    ~QuirebookContainer() override;
    const char* typeName() const override { return "QuirebookContainer"; }

    const std::shared_ptr<QuirebookConfig>& readerConfig() const { return m_config; }
    // The parsed book; empty until loading has finished.
    const std::shared_ptr<QBBook>& book() const { return m_book; }
    bool errorOnLoad() const { return m_errorOnLoad; }
    bool isReaderReady() const { return m_ready; }
    // The chapter shown, counted from 0 in the reading order.
    std::optional<std::size_t> currentChapterIndex() const;
    // The web view and frame of the chapter page on screen.
    web::WebView* webView() const;
    std::shared_ptr<ui::WebFrameView> webFrame() const;
    const std::shared_ptr<QuirebookCenter>& center() const { return m_center; }

    // Shows the chapter at that place of the reading order, at an anchor of it.
    void showChapter(std::size_t index, std::optional<std::string> anchor = std::nullopt);
    // The fonts menu over the book.
    void showFontsMenu();
    // A new player for the open book (the one before is stopped); none
    // without a maker or before the book has loaded.
    void startAudioPlayer();
    QuirebookAudioPlayer* audioPlayer() const { return m_audioPlayer.get(); }

    void fontsMenuChangedNightMode(bool on) override;
    void fontsMenuChangedFont(QuirebookFont font) override;
    void fontsMenuChangedFontSize(QuirebookFontSize size) override;
    void fontsMenuChangedScrollDirection(QuirebookScrollDirection direction) override;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    void finishLoading(std::shared_ptr<QBBook> book);
    void runPageScript(const std::string& script);
    QuirebookPage* pageOnScreen() const;
    std::optional<QuirebookSettings> settings() const;
    void showLoadError(const std::string& message);
    void close();

    std::shared_ptr<QuirebookConfig> m_config;
    QuirebookContainerServices m_services;
    std::string m_epubPath;
    std::optional<std::string> m_unzipPath;
    bool m_removeEpub = false;
    std::shared_ptr<QBBook> m_book = std::make_shared<QBBook>();
    std::string m_bookFolder;
    bool m_errorOnLoad = false;
    bool m_ready = false;
    bool m_appeared = false;
    std::shared_ptr<QuirebookCenter> m_center;
    std::unique_ptr<QuirebookAudioPlayer> m_audioPlayer;
};

} // namespace corvane
