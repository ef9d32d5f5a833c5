#include "ReaderOpener.h"

#include <unistd.h>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "ReaderMarksWiring.h"
#include "ReaderShareWiring.h"
#include "app/ui/CRThemeObserver.h"
#include "reader/audio/QuirebookReadAloudPlayer.h"
#include "reader/container/QuirebookContainer.h"
#include "reader/state/QuirebookSettings.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationItem.h"

namespace corvane {

namespace {

// Starts the open book's player once the book has loaded.
struct ReaderPlayerStarter : QuirebookDelegate {
    std::weak_ptr<QuirebookContainer> container;
    void quireBookDidFinishLoading(const std::shared_ptr<QBBook>&) override {
        if (auto screen = container.lock()) screen->startAudioPlayer();
    }
};

} // namespace

media::AudioOutput ReaderOpener::audioOutputFromArgument(const std::string& argument) {
    if (argument == "device") return media::AudioOutput::defaultDevice();
    if (argument == "null") return media::AudioOutput::null();
    return media::AudioOutput::wavFile(argument);
}

namespace {

// The app theme's colours in the reader's menus and night pages.
void applyReaderTheme(QuirebookConfig& config, const CRUITheme* theme) {
    if (!theme) return;
    if (auto c = theme->colorForName("navigationbarColor")) {
        config.menuBackgroundColor = *c;
        // The player menu hangs from the app's bar, whose tint it takes: on
        // the bar's colour, not on a white the tint was never meant for.
        config.daysModeNavBackground = *c;
        config.nightModeNavBackground = *c;
    }
    if (auto c = theme->colorForName("textColor")) config.menuTextColor = *c;
    if (auto c = theme->colorForName("tableFolderItemColor")) config.nightModeBackground = *c;
    if (auto c = theme->colorForName("tableFolderBackgroundColor")) config.nightModeMenuBackground = *c;
}

} // namespace

base::Result<std::shared_ptr<ui::ViewController>> ReaderOpener::openEpub(const CREpubOpening& opening) {
    if (!m_scripts) {
        auto loaded = QuirebookScript::load(m_services.scriptsFolder);
        if (!loaded) return loaded.error();
        m_scripts = std::move(*loaded);
    }
    auto theme = m_services.themeManager ? m_services.themeManager->currentTheme() : nullptr;
    auto config = std::make_shared<QuirebookConfig>(theme ? theme->colorForName("navigationBarTextColor")
                                                          : std::nullopt);
    config->shouldHideNavigationOnTap = false;
    config->displayTitle = true;
    config->allowSharing = opening.exportable;
    config->highlightStoreConfiguration = {(m_services.epubViewerFolder / "highlights.sqlite").string(), 0};
    applyReaderTheme(*config, theme.get());

    QuirebookContainerServices services;
    services.makeWebView = m_services.makeWebView;
    services.scripts = *m_scripts;
    services.documentsFolder = m_services.documentsFolder;
    services.defaults = m_services.defaults;
    services.bookmarksFolder = m_services.epubViewerFolder;
    // Books with media overlays play their recordings; the others are
    // spoken when the configuration allows speech.
    services.makeAudioPlayer = [output = m_services.audioOutput, defaults = m_services.defaults,
                                identifier = config->identifier, speech = config->enableTTS,
                                speechFolder = m_services.epubViewerFolder / "Speech"](
                                   const std::shared_ptr<QBBook>& book) -> std::unique_ptr<QuirebookAudioPlayer> {
        if (!book || (!book->hasMediaOverlays() && !speech)) return nullptr;
        QuirebookReadAloudServices audio{output, {}, speechFolder, {}};
        // The desktop's media controls, on the session bus when one runs.
        audio.makeNowPlaying = [](media::NowPlaying::Commands commands) {
            return media::NowPlaying::connect(std::nullopt, "corvane.instance" + std::to_string(::getpid()),
                                              std::move(commands));
        };
        if (defaults) {
            audio.storedRateIndex = [defaults, identifier] {
                return QuirebookSettings(*defaults, identifier).currentAudioRate();
            };
        }
        return std::make_unique<QuirebookReadAloudPlayer>(book, std::move(audio));
    };
    // The player follows the reading screen through the marks' narrow view
    // of it, and the screen's audio button and fragment taps reach it.
    auto weakContainer = std::make_shared<std::weak_ptr<QuirebookContainer>>();
    addReaderMarksHooks(services.hooks, weakContainer, m_services.epubViewerFolder, config, m_services.defaults);
    // A day or night switch re-colours this opening's configuration, and the
    // reader's lists follow it; the hook keeps the configuration's observer
    // for as long as the reading screen keeps its hooks.
    std::weak_ptr<QuirebookConfig> weakConfig = config;
    auto rethemed = std::make_shared<base::ObserverToken>(
        observeColorSchemeChangesRaw([weakConfig, themes = m_services.themeManager] {
            if (auto shown = weakConfig.lock()) applyReaderTheme(*shown, currentThemeOf(themes).get());
        }));
    services.hooks.observeColorSchemeChanges = [rethemed](std::function<void()> block) {
        return observeColorSchemeChangesRaw(std::move(block));
    };
    addReaderShareHooks(services.hooks, m_services.downloads, m_services.epubViewerFolder / "Shared",
                        m_services.scriptsFolder / "fonts");
    auto starter = std::make_shared<ReaderPlayerStarter>();
    services.delegate = starter;
    auto container = std::make_shared<QuirebookContainer>(config, std::move(services), opening.path,
                                                          opening.unzipFolder, false);
    *weakContainer = container;
    starter->container = container;

    // The confirmation is in the bar from the start: the back button comes
    // back once the crew have confirmed.
    if (opening.confirmationRequired) {
        std::weak_ptr<QuirebookContainer> weak = container;
        auto action = opening.confirmationAction;
        auto button = ui::BarButtonItem::withTitle(base::localized("Confirm"), ui::BarButtonItemStyle::Done,
                                                   [weak, action](ui::BarButtonItem&) {
                                                       auto screen = weak.lock();
                                                       if (action) action();
                                                       if (!screen) return;
                                                       auto& item = screen->navigationItem();
                                                       auto items = item.leftBarButtonItems();
                                                       if (!items.empty()) items.erase(items.begin());
                                                       item.setLeftBarButtonItems(std::move(items));
                                                       item.setHidesBackButton(false);
                                                       item.setLeftItemsSupplementBackButton(true);
                                                   });
        button->setAccessibilityIdentifier("reader.confirm");
        if (theme) theme->customizeConfirmBarButtonItem(*button);
        auto& item = container->navigationItem();
        auto items = item.leftBarButtonItems();
        items.insert(items.begin(), button);
        item.setLeftBarButtonItems(std::move(items));
        item.setHidesBackButton(true);
    }
    return std::static_pointer_cast<ui::ViewController>(container);
}

} // namespace corvane
