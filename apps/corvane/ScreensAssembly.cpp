#include "ScreensAssembly.h"
#include "WeblinksAssembly.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "BriefingsAssembly.h"
#include "BrightnessPopover.h"
#include "LinksAssembly.h"
#include "FrontEndShell.h"
#include "LibrarySearchHits.h"
#include "MessagesAssembly.h"
#include "ModulesAssembly.h"
#include "SynchronizationWiring.h"
#include "ReaderOpener.h"
#include "TransferFormOpener.h"
#include "Synchronizing20/CRDocumentSynchronizer.h"
#include "TabBar/CRBugReporter.h"
#include "TabBar/CRDataSeedManager.h"
#include "TabBar/CRHelpButtonAppearance.h"
#include "TabBar/CRHelpPopover.h"
#include "TabBar/CRHomeScreenAssembly.h"
#include "TabBar/CRQRCodeScanner.h"
#include "TabBar/CRTabGroupActions.h"
#include "TabBar/CRTabTable.h"
#include "TabBar/InformationViewController.h"
#include "TabBar/SceneDelegate.h"
#include "app/core/CRCorvaneAppCore.h"
#include "app/core/CorvaneAppDelegate.h"
#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRAppURLHandler.h"
#include "app/modules/CRModuleBase.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRUTCTimer.h"
#include "base/Data.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "transfer/lan/CRDeviceConnectionManager.h"
#include "transfer/nearby/CRMultiPeerHandler.h"
#include "TransfersAssembly.h"
#include "base/RunLoop.h"
#include "base/URL.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/CRBriefingImporter.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "diagnostics/crash/CRCrashReportManager.h"
#include "diagnostics/logging/CRLoggerProvider.h"
#include "diagnostics/logs/CRLogsText.h"
#include "diagnostics/upload/CRLogFileUploader.h"
#include "diagnostics/reports/CREnvironmentRedaction.h"
#include "documents/index/CRFTSQuery.h"
#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRIndexManager.h"
#include "documents/index/CRModuleIndexer.h"
#include "documents/model/CRPathSafety.h"
#include "documents/module/CRLibraryRootScreens.h"
#include "documents/screens/CRFavoritesViewController.h"
#include "eforms/bridge/CRBridgeUploader.h"
#include "transfer/picker/CRTransferAreaListing.h"
#include "eforms/model/EReport.h"
#include "eforms/module/CRModuleEForms.h"
#include "eforms/screens/CREFormsEditorPresenter.h"
#include "eforms/screens/CREFormsListViewController.h"
#include "eforms/screens/CREFormsMasterViewController.h"
#include "eforms/screens/CREFormsSplitViewController.h"
#include "eforms/screens/CREFormsSynchronizationAvailability.h"
#include "log/Log.h"
#include "news/screens/CRNewsViewController.h"
#include "news/sync/CRNewsSynchronizer.h"
#include "server/CRCurrentServer.h"
#include "server/CRInternetReachability.h"
#include "signin/screens/CRLoginViewController.h"
#include "signin/screens/CRUserInfoViewController.h"
#include "signin/services/CRAuthenticationController.h"
#include "briefings/sync/CRSystemFileSynchronizer.h"
#include "diagnostics/briefings/CRBriefingDiagnosticsReport.h"
#include "wifi/WifiNetworkName.h"
#include "server/CRSynchronizeModule.h"
#include "store/ManagedObjectContext.h"
#include "sync/engine/CRDocumentSyncController.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeDocuments.h"
#include "transfer/model/CRTransferNames.h"
#include "transfer/screens/CRTransferSortController.h"
#include "transfer/screens/CRTransferSplitViewController.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/WindowScene.h"
#include "ui/frontend/DocumentRegistry.h"
#include "ui/frontend/PageDownloads.h"
#include "ui/frontend/PageUploads.h"
#include "viewers/formats/CRHTMLZipManager.h"
#include "viewers/formats/CRPDFBookmarkList.h"
#include "viewers/screens/CRViewerServices.h"
#include "web/FrameWebView.h"
#include "web/HeadlessBrowser.h"
#include "ChatAssembly.h"
#include "peersync/chat/model/CRDittoChatStoreLease.h"
#include "peersync/sharing/CRPeerStoreManager.h"
#include "PeerSyncAssembly.h"
#include "core/services/CRUtilities.h"
#include "weblinks/module/CRModuleWebInterface.h"
#include "weblinks/screens/ApplicationViewController.h"

namespace corvane {

namespace {
// The largest file the pages send into the transfer area: a manual, a
// briefing package, a backup.
constexpr std::uint64_t kMaxPageUploadBytes = 2ULL * 1024 * 1024 * 1024;
} // namespace

// Where the document viewers show their files: the front end's registry,
// made before the front end so the viewers can be handed it, and the page
// origins their web frames may talk to, known once the front end started.
struct AppScreens::ViewerHost {
    // The container whose folders the viewers' frames may show.
    CRContainerPaths paths;
    std::shared_ptr<ui::frontend::DocumentRegistry> documents = std::make_shared<ui::frontend::DocumentRegistry>();
    // Files the screens hand the page to save (the transfer area's export).
    std::shared_ptr<ui::frontend::PageDownloads> downloads = std::make_shared<ui::frontend::PageDownloads>();
    // Files the pages send the app over HTTP (the transfer area's import).
    std::shared_ptr<ui::frontend::PageUploads> uploads;
    std::vector<std::string> pageOrigins;
    // The front end's frame port, through which frames load pages of other
    // sites, and the loopback ports of its own that those never reach.
    std::uint16_t framePort = 0;
    std::vector<std::uint16_t> ownLoopbackPorts;
    // How many pages are attached, once the front end has started: frames
    // made before then wait for a page to load in.
    std::shared_ptr<std::function<int()>> connectedPages = std::make_shared<std::function<int()>>();
    // Frames print and take snapshots in this headless browser, which starts
    // only when the first of them is asked for: one for every screen.
    std::shared_ptr<web::HeadlessBrowser> printer;
    // The app's themes, which the viewers and the pages they host draw in.
    std::shared_ptr<CRThemeManager> themeManager;
    // The ePub reader, which the library and the transfer area open books in.
    std::shared_ptr<CREpubOpener> epubOpener;
};

namespace {

// What the briefing sheet uses of the device links: the hand-over over the
// TCP link and over the nearby session (each on its own centre), the nearby
// peers and their briefing exchange, and whether the TCP link is up.
BriefingDeviceLinks briefingDeviceLinks(const std::shared_ptr<AppLinks>& links) {
    BriefingDeviceLinks device;
    if (!links) return device;
    std::weak_ptr<AppLinks> weak = links;
    device.protocolHandler = [weak]() -> std::shared_ptr<CRProtocolMessageHandler> {
        auto l = weak.lock();
        return l ? l->protocolMessageHandler() : nullptr;
    };
    device.notificationCenter = &base::NotificationCenter::defaultCenter();
    device.nearbyProtocolHandler = [weak]() -> std::shared_ptr<CRProtocolMessageHandler> {
        auto l = weak.lock();
        return l ? l->nearbyProtocolMessageHandler() : nullptr;
    };
    device.nearbyNotificationCenter = links->nearbyNotificationCenter();
    device.connectedPeerCount = [weak] {
        auto l = weak.lock();
        return l && l->multiPeer() ? static_cast<int>(l->multiPeer()->connectedPeers().size()) : 0;
    };
    device.tcpConnected = [weak] {
        auto l = weak.lock();
        return l && l->deviceConnection() && l->deviceConnection()->isTCPConnected();
    };
    device.multiPeer = links->multiPeer();
    device.multiPeerNotificationCenter = &base::NotificationCenter::defaultCenter();
    return device;
}

// The favourites popover a viewer shows closes when a favourite is chosen,
// which opens on its module's tab.
class CloseFavoritesOnChoice : public CRFavoritesViewControllerDelegate {
public:
    void favoritesViewControllerDidSelectFavorite(CRFavoritesViewController& favorites, Favorite*) override {
        if (auto* presenting = favorites.presentingViewController()) presenting->dismissViewController(true);
    }
};

CRViewerServices viewerServices(const AppScreens::ViewerHost& host, CRPreferences& preferences) {
    const auto& documents = host.documents;
    const auto& pageOrigins = host.pageOrigins;
    CRViewerServices services;
    services.documents = documents;
    services.defaults = &preferences.userDefaults();
    services.pdfColorInverted = [&preferences] { return preferences.pdfColorInverted(); };
    services.paths = host.paths;
    services.bookmarkFolder = CRPDFBookmarkList::folderIn(host.paths);
    services.documentsFolder = host.paths.applicationDocumentsFolderPath();
    services.scriptsFolder = host.paths.bundleResourcesPath();
    services.temporaryFolder = host.paths.applicationTemporaryFolderPath();
    services.systemFilesFolder = host.paths.corvaneSystemFilesFolderPath();
    services.htmlZipStylesFolder = CRHTMLZipManager::styleFolderIn(host.paths);
    // The app's artwork, which tells the readers' and the editor's buttons
    // whether they have a picture or must carry their word.
    services.iconImageWithName = CRUtilitiesUI::iconLookup(host.themeManager);
    services.themeManager = host.themeManager;
    auto printer = host.printer;
    web::FrameHost frames{documents, pageOrigins, std::chrono::seconds(15), host.paths.containerRoot(),
                          [printer] { return printer->makeWebView(); }};
    frames.framePort = host.framePort;
    frames.ownLoopbackPorts = host.ownLoopbackPorts;
    frames.pageShown = [pages = host.connectedPages] { return !*pages || (*pages)() > 0; };
    services.makeWebView = [frames](std::shared_ptr<ui::WebFrameView> frame) {
        return web::FrameWebView::make(std::move(frame), frames, base::RunLoop::main());
    };
    services.epubOpener = host.epubOpener;
    return services;
}

// The ePub reader on the viewers' web views. Its scripts and fonts are read
// when the first book opens; a book whose reader cannot be read says why.
std::shared_ptr<CREpubOpener> makeReaderOpener(const std::shared_ptr<AppScreens::ViewerHost>& host,
                                               CRPreferences& preferences,
                                               const std::optional<std::string>& audioOutput) {
    ReaderOpener::Services reader;
    std::weak_ptr<AppScreens::ViewerHost> weak = host;
    reader.makeWebView = [weak, &preferences](std::shared_ptr<ui::WebFrameView> frame) -> std::unique_ptr<web::WebView> {
        auto host = weak.lock();
        if (!host) return nullptr;
        return viewerServices(*host, preferences).makeWebView(std::move(frame));
    };
    reader.scriptsFolder = std::filesystem::path(host->paths.bundleResourcesPath()) / "reader";
    reader.documentsFolder = host->paths.applicationDocumentsFolderPath();
    reader.epubViewerFolder = host->paths.corvaneEpubViewerFolderPath();
    reader.themeManager = host->themeManager;
    reader.defaults = &preferences.userDefaults();
    reader.audioOutput = ReaderOpener::audioOutputFromArgument(audioOutput.value_or("device"));
    reader.downloads = host->downloads;
    return std::make_shared<ReaderOpener>(std::move(reader));
}

// The screen in front of the key window, where the editor's own sheets show.
std::shared_ptr<ui::ViewController> frontViewController() {
    auto front = CRUtilitiesUI::rootViewController();
    while (front && front->presentedViewController()) front = front->presentedViewController()->shared_from_this();
    return front;
}

// A QR code read for a form page: the scanner screen over the editor, the
// text (or none on cancel) handed back once, and the scanner closed. It
// keeps itself alive while the scanner is shown.
class EFormQRCodeReading : public CRQRCodeScannerDelegate, public std::enable_shared_from_this<EFormQRCodeReading> {
public:
    explicit EFormQRCodeReading(std::function<void(std::optional<std::string>)> done) : m_done(std::move(done)) {}
    void start() {
        auto front = frontViewController();
        if (!front) return finish(std::nullopt);
        m_self = shared_from_this();
        m_scanner = CRQRCodeScanner::make();
        m_scanner->setDelegate(m_self);
        m_scanner->displayFrom(*front);
    }
    void readerDidScanStringMetadataType(CRQRCodeScanner&, const std::string& text, const std::string&) override {
        finish(text);
    }
    void readerDidSwitchCameraToNewCaptureDevice(CRQRCodeScanner&, const std::string&) override {}
    void readerDidCancel(CRQRCodeScanner&) override { finish(std::nullopt); }

private:
    void finish(std::optional<std::string> text) {
        if (m_scanner) {
            m_scanner->stopScanning();
            m_scanner->dismiss();
        }
        if (auto done = std::exchange(m_done, nullptr)) done(std::move(text));
        // Released once this call has returned.
        base::DispatchQueue::main().async([keep = std::move(m_self)] {});
    }

    std::function<void(std::optional<std::string>)> m_done;
    std::shared_ptr<CRQRCodeScanner> m_scanner;
    std::shared_ptr<EFormQRCodeReading> m_self;
};

// The transfer area's folders as a form page's file picker lists them: what
// the transfer area itself shows (no links, no hidden names), and nothing
// outside the area.
class TransferAreaFolders : public CRTransferAreaListing {
public:
    // `defaults` holds the transfer list's sort choice, which the files follow.
    TransferAreaFolders(std::string area, base::UserDefaults* defaults)
        : m_area(std::move(area)), m_defaults(defaults) {}

    std::optional<std::vector<Entry>> entriesOfFolder(const std::string& folder) const override {
        namespace fs = std::filesystem;
        if (!folder.empty() && !CRPathSafety::isSafeRelativePath(folder)) return std::nullopt;
        std::error_code ec;
        fs::path path(m_area);
        if (fs::is_symlink(path, ec) || !fs::is_directory(path, ec)) return std::nullopt;
        for (const auto& part : fs::path(folder)) {
            if (part.empty() || part == ".") continue;
            path /= part;
            if (fs::is_symlink(path, ec) || !fs::is_directory(path, ec)) return std::nullopt;
        }
        std::vector<Entry> entries;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end && entries.size() < kMostEntries;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name.front() == '.') continue;
            const auto status = it->symlink_status(ec);
            if (ec) break;
            if (fs::is_directory(status) && !CRTransferNames::isHiddenFromTree(name)) {
                Entry folderEntry{name, true};
                countInside(it->path(), folderEntry);
                entries.push_back(std::move(folderEntry));
            } else if (fs::is_regular_file(status)) {
                entries.push_back({name, false});
            }
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.isFolder != b.isFolder ? a.isFolder : a.name < b.name;
        });
        // The files show in the order the transfer list shows them, read anew
        // each time so a choice made in the list's filter sheet holds here too.
        const auto firstFile = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.isFolder; });
        std::vector<std::string> fileNames;
        for (auto it = firstFile; it != entries.end(); ++it) fileNames.push_back(it->name);
        fileNames = CRTransferSortController(m_defaults).sortedFileNames(path.string(), fileNames);
        for (auto it = firstFile; it != entries.end(); ++it) it->name = fileNames[std::size_t(it - firstFile)];
        return entries;
    }

private:
    // What a folder row shows: counted as the list of that folder would show it.
    static void countInside(const std::filesystem::path& folder, Entry& entry) {
        namespace fs = std::filesystem;
        std::error_code ec;
        std::size_t seen = 0;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end && seen < kMostEntries;
             it.increment(ec), ++seen) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name.front() == '.') continue;
            const auto status = it->symlink_status(ec);
            if (ec) break;
            if (fs::is_directory(status) && !CRTransferNames::isHiddenFromTree(name)) ++entry.folderCount;
            else if (fs::is_regular_file(status)) ++entry.documentCount;
        }
    }
    // A folder from outside could hold any number of entries: the picker lists this many at most.
    static constexpr std::size_t kMostEntries = 10000;
    std::string m_area;
    base::UserDefaults* m_defaults;
};

// What the eForm editor is handed for each form it opens: the web host of
// the document viewers, the bridge over the transfer area, the weather
// tiles and the tenant's environment values, the page scripts of the
// app's resources with the current theme, the actions menu's settings, and
// for the form pages the app's mail composer (which keeps the mail under
// "BugReports", as this device sends no mail itself), the QR-code scanner
// (which reads a picture of the code, as there is no camera) and, when
// `requestBuilder` is given, the classic upload.
std::function<CREFormEditorServices()> eFormEditorServices(std::function<CRViewerServices()> viewerHost,
                                                           CRPreferences& preferences, CRContainerPaths paths,
                                                           std::shared_ptr<CRThemeManager> themes,
                                                           std::function<CRRequestBuilder()> requestBuilder = {}) {
    // One set of environment values for every page the editor opens.
    auto environment = std::make_shared<CREnvironmentVars>(preferences, paths);
    return [viewerHost = std::move(viewerHost), &preferences, paths, environment, themes, requestBuilder] {
        CREFormEditorServices services;
        auto viewer = viewerHost();
        services.web.makeWebView = viewer.makeWebView;
        services.web.iconImageWithName = viewer.iconImageWithName;
        services.web.themeManager = viewer.themeManager;
        services.web.setFolders(paths);
        services.web.transferFolder = paths.applicationDocumentsFolderPath();
        services.documentsFolder = paths.applicationDocumentsFolderPath();
        services.bridge.documentsFolder = services.documentsFolder;
        services.transferListing =
            std::make_shared<TransferAreaFolders>(services.documentsFolder, &preferences.userDefaults());
        services.bridge.weatherTilesFolder = paths.corvaneWeatherTileSetFolderPath();
        services.bridge.environment = environment.get();
        services.page.scriptsFolder = paths.bundleResourcesPath();
        services.page.themeName = [themes] {
            auto theme = themes->currentTheme();
            return theme ? theme->name() : std::string();
        };
        services.page.themeStyleSheet = [themes] { return themes->cssThemesString(); };
        services.isSettingOn = [&preferences](const std::string& key) {
            return preferences.userDefaults().boolForKey(key);
        };
        services.bridge.composeMail = [bugReports = paths.corvanePrivateFolderPath() + "/BugReports"](
                                          const CRBridgeMailDraft& draft) -> base::Result<void> {
            auto front = frontViewController();
            if (!front) return base::Error("eForms", 1, base::localized("The mail could not be shown."));
            CRBugReporter::Mail mail;
            for (const auto* list : {&draft.to, &draft.cc, &draft.bcc})
                mail.recipients.insert(mail.recipients.end(), list->begin(), list->end());
            mail.subject = draft.subject;
            mail.body = draft.body;
            for (const auto& attachment : draft.attachments)
                mail.attachments.push_back({attachment.fileName, attachment.mimeType,
                                            std::string(attachment.bytes.begin(), attachment.bytes.end())});
            auto composer = std::make_shared<CRBugReportComposeViewController>(std::move(mail), bugReports);
            front->presentViewController(std::make_shared<ui::NavigationController>(composer), true);
            return {};
        };
        services.bridge.scanQRCode = [](std::function<void(std::optional<std::string>)> done) {
            std::make_shared<EFormQRCodeReading>(std::move(done))->start();
        };
        if (requestBuilder)
            services.bridge.upload = [&preferences, requestBuilder](const CRBridgeUpload& upload,
                                                                    std::function<void(base::Result<void>)> done) {
                // The builder and the uploader live until the upload has answered.
                auto builder = std::make_shared<CRRequestBuilder>(requestBuilder());
                auto uploader = std::make_shared<CRBridgeUploader>(preferences, *builder);
                uploader->upload(upload, [builder, uploader, done = std::move(done)](base::Result<void> result) mutable {
                    if (done) done(std::move(result));
                    base::DispatchQueue::main().async([builder = std::move(builder), uploader = std::move(uploader)] {});
                });
            };
        return services;
    };
}

// The first-launch seed's importers: the modules' synchronisers' formats.
CRDataSeedManager::Services seedServices(const std::shared_ptr<CRPersistency>& persistency,
                                         const CRContainerPaths& paths) {
    CRDataSeedManager::Services seed;
    seed.resourcesPath = paths.bundleResourcesPath();
    seed.paths = paths;
    seed.mainContext = [persistency] { return persistency->managedObjectContext(); };
    seed.importers["news"] = CRDataSeedManager::importNews;
    seed.importers["folders"] = [](const std::string& text,
                                   store::ManagedObjectContext& context) -> base::Result<void> {
        // Saved with the rest of the seed, or not at all.
        auto imported = CRDocumentSynchronizer::importMetadata(base::dataFromString(text), context,
                                                               CRDocumentSynchronizer::ImportMode::Seed);
        if (!imported) return imported.error();
        return {};
    };
    seed.importers["weblinks"] = CRDataSeedManager::importWeblinks;
    return seed;
}

// The root screen of a module's tab among `tabs` (a further page's), as the
// scene start-up finds it for the first page's; none when it has none.
// The engine as the eForms list asks whether a form sent now goes up at once.
// The engine may go before the list: then nothing can start.
class EngineSynchronizationAvailability : public CREFormsSynchronizationAvailability {
public:
    explicit EngineSynchronizationAvailability(std::weak_ptr<CRSynchronization> engine) : m_engine(std::move(engine)) {}
    std::int64_t canSynchronizeState() const override {
        auto engine = m_engine.lock();
        return engine ? engine->canSynchronizeState() : std::int64_t(CRCanSyncStateNotSignedIn);
    }

private:
    std::weak_ptr<CRSynchronization> m_engine;
};

std::shared_ptr<ui::ViewController> moduleRootScreenInTabs(CRTabManager& tabs, const std::string& moduleName) {
    const auto* row = CRTabTable::rowForModuleName(moduleName);
    if (!row) return nullptr;
    auto screen = tabs.getViewControllerFor(row->tabId);
    auto* navigation = dynamic_cast<ui::NavigationController*>(screen.get());
    if (!navigation || navigation->viewControllers().empty()) return nullptr;
    return navigation->viewControllers().front();
}

} // namespace

AppScreens::AppScreens(ScreensInputs inputs)
    : m_preferences(inputs.preferences),
      m_core(std::move(inputs.core)),
      m_persistency(m_core->services().persistencyShared()),
      m_modules(std::move(inputs.modules)),
      m_delegate(inputs.delegate),
      m_signIn(std::move(inputs.signIn)),
      m_synchronizationState(std::move(inputs.synchronizationState)),
      m_firstPageTabs(std::move(inputs.firstPageTabs)),
      m_crashReports(std::move(inputs.crashReports)),
      m_deviceLinks(std::move(inputs.deviceLinks)),
      m_links(std::move(inputs.links)),
      m_peerSync(std::move(inputs.peerSync)),
      m_loggerProvider(std::move(inputs.loggerProvider)),
      m_viewerHost(std::make_shared<ViewerHost>()),
      m_chatStore(std::move(inputs.chatStore)) {
    m_viewerHost->paths = m_core->services().containerPaths();
    // Files the pages send: into a private folder of the container, on the
    // transfer area's disk, so that an import moves rather than copies them.
    m_viewerHost->uploads = std::make_shared<ui::frontend::PageUploads>(
        m_viewerHost->paths.corvanePrivateFolderPath() + "/Uploads", kMaxPageUploadBytes);
    // The app's headless browsers, made here so that they end with the app
    // (their processes and their profile folders), whoever still holds them.
    web::HeadlessBrowser::Options browser;
    browser.containerRoot = m_viewerHost->paths.containerRoot();
    m_viewerHost->printer = std::make_shared<web::HeadlessBrowser>(browser, base::RunLoop::main());
    m_viewerHost->themeManager = m_core->services().themeManager();
    m_viewerHost->epubOpener = makeReaderOpener(m_viewerHost, m_preferences, inputs.readerAudioOutput);
    m_validationBrowser = std::make_shared<web::HeadlessBrowser>(browser, base::RunLoop::main());
}

base::Result<std::unique_ptr<AppScreens>> AppScreens::assemble(ScreensInputs inputs) {
    std::unique_ptr<AppScreens> screens(new AppScreens(std::move(inputs)));
    if (auto made = screens->assembleScreens(); !made) return made.error();
    return screens;
}

base::Result<void> AppScreens::assembleScreens() {
    if (!m_loggerProvider) return base::Error("AppScreens", 1, "The screens were made without the logger provider");
    m_utcTimer = CRUTCTimer::make(m_core->services().clock());
    m_rootScreens.setThemeManager(m_core->services().themeManager());
    // The module screens' help menus, before the screens that show them.
    if (auto help = assembleHelpPopover(); !help) return help.error();
    if (auto registered = registerRootScreens(); !registered) return registered.error();
    // The chat borrows the store manager's store while it is open; before
    // sign-in and after sign-out the chat button shows it as not available.
    if (!m_chatStore) return base::Error("AppScreens", 1, "The screens were made without the chat's store");
    auto chat = ChatAssembly::assemble(
        {&m_preferences.userDefaults(),
         std::filesystem::path(m_core->services().containerPaths().applicationTemporaryFolderPath()) / "chat",
         CRDittoChatStoreLease::providerOf(m_chatStore),
         [&preferences = m_preferences] { return CRUtilities::generatedDeviceName(preferences); }});
    if (!chat) return chat.error();
    m_chat = *chat;
    m_chatStore->setRecallHandler([weak = std::weak_ptr<ChatAssembly>(m_chat)] {
        if (auto chat = weak.lock()) chat->storeStopped();
    });
    // The first-launch seed's services are checked now, so that a forgotten
    // importer stops the start-up rather than a seed that leaves it out.
    if (auto seed = seedServices(m_persistency, m_core->services().containerPaths()).verify(); !seed) return seed.error();
    m_tabServices.moduleByName = [modules = m_modules](const std::string& name) -> std::shared_ptr<CRModuleBase> {
        return modules->manager() ? modules->manager()->moduleByName(name) : nullptr;
    };
    m_tabServices.modules = [modules = m_modules] {
        return modules->manager() ? modules->manager()->allModules() : std::vector<std::shared_ptr<CRModuleBase>>{};
    };
    m_tabServices.rootScreens = m_rootScreens;
    m_tabServices.actionsScreen = [this]() -> std::shared_ptr<ui::ViewController> {
        return m_tabGroupActions ? m_tabGroupActions->makeActionScreen() : nullptr;
    };
    auto tabs = CRTabManager::create(m_preferences, m_tabServices);
    if (!tabs) return tabs.error();
    m_tabManager = *tabs;
    m_firstPageTabs->set(m_tabManager);
    if (auto actions = setUpTabGroupActions(); !actions) return actions.error();
    handleAppLinksFromPages();
    return {};
}

AppScreens::~AppScreens() {
    // Screens and pages made from them may outlive the app's screens (the
    // application's windows keep theirs); the browsers end now all the same.
    m_viewerHost->printer->shutdown();
    m_validationBrowser->shutdown();
}

std::shared_ptr<CRTabManager> AppScreens::furtherTabsOf(const ui::WindowScene* scene) {
    std::erase_if(m_furtherScenes, [](const auto& entry) { return entry.first.expired() || entry.second.expired(); });
    for (const auto& [further, tabs] : m_furtherScenes)
        if (scene && further.lock().get() == scene) return tabs.lock();
    return nullptr;
}

CRCustomSplitViewController::Services AppScreens::splitBarPopovers() {
    CRCustomSplitViewController::Services bar;
    bar.brightnessPopover = brightnessPopoverFactory(m_core->services().themeManager());
    bar.favoritesPopover = [this]() -> std::shared_ptr<ui::ViewController> {
        return CRFavoritesViewController::createFavoritesViewController(favoritesServices());
    };
    // The operator's choice, which a configuration applied later may change:
    // the screens ask it each time they lay out their bars.
    bar.displayHelpInEveryModule = [&preferences = m_preferences] { return preferences.displayHelpInEveryModule(); };
    bar.helpPopover = [help = m_helpPopover](const std::shared_ptr<ui::ViewController>& parent)
        -> std::shared_ptr<ui::ViewController> { return help->createHelpPopoverWithParentViewController(parent); };
    // Icon or text, as the operator chose; read afresh at every theme pass.
    bar.helpButtonAppearance =
        std::make_shared<CRHelpButtonAppearance>(m_preferences, m_core->services().themeManager());
    bar.utcTimer = m_utcTimer;
    bar.themeManager = m_core->services().themeManager();
    return bar;
}

InformationViewController::Sources AppScreens::informationSources() {
    auto modules = m_modules;
    InformationViewController::Sources sources;
    sources.paths = m_core->services().containerPaths();
    sources.themeManager = m_core->services().themeManager();
    sources.indexFileSize = [modules]() -> std::int64_t {
        return modules->index() ? static_cast<std::int64_t>(modules->index()->indexFileSize()) : 0;
    };
    sources.indexEntriesCount = [modules]() -> std::int64_t {
        return modules->index() ? static_cast<std::int64_t>(modules->index()->indexEntriesCount()) : 0;
    };
    sources.serverName = [server = std::weak_ptr<const CRCurrentServer>(m_core->services().currentServer())] {
        auto current = server.lock();
        return current ? current->serverName() : std::nullopt;
    };
    // The kind of link, its address and the Wi-Fi name all describe the
    // interface that carries the connection: on a wired link there is no Wi-Fi.
    sources.connectionType = [] { return CRInternetReachability().currentConnection().type; };
    sources.wlanAddress = [] { return CRInternetReachability().currentConnection().address; };
    sources.wifiName = [] {
        if (!CRInternetReachability().currentConnection().isWifi) return std::string();
        // Asked only on Wi-Fi, and briefly: the screen waits for it.
        return wifi::makeNetworkManagerWifiName(std::chrono::milliseconds(300))->currentSSID();
    };
    sources.downloadedSystemFiles = [persistency = m_persistency]() -> std::int64_t {
        auto context = persistency ? persistency->managedObjectContext() : nullptr;
        if (!context) return 0;
        std::int64_t count = 0;
        for (const auto& file : CRAppEnvironmentReport::systemFileLines(*context)) count += file.downloadedAt.has_value();
        return count;
    };
    // The operator's support text shipped with the app.
    sources.contactInformation = [resources = sources.paths.bundleResourcesPath()] {
        std::ifstream in(resources + "/contactInformation.rtf", std::ios::binary);
        std::string rtf;
        rtf.resize(InformationViewController::kMaxRTFBytes);
        in.read(rtf.data(), static_cast<std::streamsize>(rtf.size()));
        rtf.resize(static_cast<std::size_t>(in.gcount()));
        return InformationViewController::plainTextOfRTF(rtf);
    };
    // The system actions.
    sources.indexState = [modules]() -> std::optional<std::int64_t> {
        if (!modules->index()) return std::nullopt;
        return static_cast<std::int64_t>(modules->index()->indexState());
    };
    sources.syncState = [state = m_synchronizationState] { return state->syncState(); };
    sources.startIndexing = [modules, &preferences = m_preferences] {
        if (!preferences.isFTSEnabled() || !modules->index()) return false;
        modules->index()->startAll();
        return true;
    };
    sources.resetIndex = [modules] {
        if (modules->index()) modules->index()->resetIndex();
    };
    sources.observeIndexState = [modules](std::function<void()> changed) {
        if (!modules->index()) return base::ObserverToken();
        return modules->index()->addObserver([changed = std::move(changed)](CRIndexChange change) {
            if (change == CRIndexChange::State) changed();
        });
    };
    sources.logsText = [] { return CRLogsText::readLogsAsString(); };
    // The tenant's records may hold credentials: those are shown redacted.
    sources.environmentVarsJSON = [&preferences = m_preferences,
                                   paths = m_core->services().containerPaths()]() -> std::optional<std::string> {
        auto json = CREnvironmentVars(preferences, paths).jsonStringForEnvironmentVarsWithPath("");
        return json ? redactedEnvironmentJSON(*json) : std::nullopt;
    };
    sources.runInBackground = [](std::function<void()> work) { base::DispatchQueue::global().async(std::move(work)); };
    sources.systemFilesContext = [persistency = m_persistency]() -> std::shared_ptr<store::ManagedObjectContext> {
        return persistency ? persistency->managedObjectContext() : nullptr;
    };
    // The synchroniser the engine would make, with the same folders and store.
    sources.resetSystemFiles = [] {
        auto module = CRSynchronizeModuleRegistry::make(CRSystemFileSynchronizer::kClassName);
        if (auto* synchronizer = dynamic_cast<CRSystemFileSynchronizer*>(module.get())) synchronizer->resetSystemFiles();
        else LOG_ERROR("System files: no synchroniser to reset them");
    };
    sources.resetLogs = [logger = m_loggerProvider] { logger->resetLogFiles(); };
    sources.uploadLogs = [&preferences = m_preferences, transfer = m_core->services().transferServices()](
                             std::function<void(std::optional<base::Error>)> done) {
        CRLogFileUploader::Services upload;
        upload.preferences = &preferences;
        upload.transfer = transfer;
        auto uploader = CRLogFileUploader::create(upload);
        if (!uploader) {
            done(uploader.error());
            return;
        }
        // The files go whole, with the lines the loggers still buffer.
        logging::Log::flush();
        // The uploader keeps itself alive until its completion.
        (*uploader)->transferLogFiles(CRLogsText::installedLogFilePaths(),
                                      [done = std::move(done)](std::optional<base::Error> error) { done(error); });
    };
    // The peer store is emptied and closed, its folder cleared once it has
    // closed, and peer sync started again; with the manager gone the reset
    // ends there.
    if (m_peerSync && m_peerSync->manager())
        sources.peerSyncCounts = [manager = std::weak_ptr<CRPeerStoreManager>(m_peerSync->manager())](
                                     std::function<void(std::int64_t, std::int64_t)> done) {
            // One collection after the other; a failed query counts 0, and
            // a store that closed in between counts 0 from then on.
            auto count = [manager](const char* collection, std::function<void(std::int64_t)> counted) {
                auto owner = manager.lock();
                auto* store = owner ? owner->store() : nullptr;
                if (!store) {
                    counted(0);
                    return;
                }
                store->queries().execute(std::string("SELECT * FROM ") + collection, {}, base::DispatchQueue::main(),
                                         [counted = std::move(counted)](const base::Result<docstore::QueryResult>& r) {
                                             const docstore::QueryResult* items = r.ok() ? &*r : nullptr;
                                             counted(items ? static_cast<std::int64_t>(items->size()) : 0);
                                         });
            };
            count("CorvaneBriefings", [count, done = std::move(done)](std::int64_t briefings) {
                count("CorvaneBriefingDocuments",
                      [briefings, done](std::int64_t documents) { done(briefings, documents); });
            });
        };
    if (m_peerSync && m_peerSync->manager())
        sources.resetBriefingSynchronisation =
            [manager = std::weak_ptr<CRPeerStoreManager>(m_peerSync->manager()),
             folder = std::filesystem::path(m_core->services().containerPaths().applicationDocumentsFolderPath()) /
                      CRTransferNames::kReservedFolderName](std::function<void()> done) {
                auto store = manager.lock();
                if (!store) return;
                store->stopAndEvictAll([manager, folder, done = std::move(done)] {
                    std::error_code ec;
                    std::filesystem::remove_all(folder, ec);
                    if (ec) LOG_ERROR("Peer sync reset: cannot empty its folder: %@", ec.message());
                    auto again = manager.lock();
                    if (!again) return;
                    again->start();
                    done();
                });
            };
    return sources;
}

CRAppEnvironmentReport::Sources AppScreens::appEnvironmentSources() {
    CRAppEnvironmentReport::Sources sources;
    sources.paths = m_core->services().containerPaths();
    sources.serverName = informationSources().serverName;
    sources.systemVersion = [] { return ui::Application::shared().systemVersion(); };
    // This platform gives the app no identifier of its own on the device.
    sources.vendorIdentifier = [] { return std::string(); };
    // As the system information screen names it: "ethernet" on a wired link.
    sources.connectionType = [] { return CRInternetReachability().currentConnection().type; };
    sources.crashedLastRun = [reports = m_crashReports] { return reports->crashedInLastRun(); };
    sources.storedCrashReports = [reports = m_crashReports] { return reports->storedReportCount(); };
    auto authentication = std::weak_ptr<CRAuthenticationController>(m_signIn.authenticationPointer());
    sources.firstGenerationUser = [authentication] {
        auto signIn = authentication.lock();
        return signIn ? signIn->firstGenAuthentication().user() : std::string();
    };
    sources.firstGenerationPasswordSet = [authentication] {
        auto signIn = authentication.lock();
        return signIn && !signIn->firstGenAuthentication().password().empty();
    };
    sources.tenant = [authentication] {
        auto signIn = authentication.lock();
        return signIn ? signIn->tenant() : std::string();
    };
    // The synchronisation state keeps no error of the last run.
    sources.lastSynchronizationError = [] { return std::optional<std::string>(); };
    sources.accessTokenSet = [authentication] {
        auto signIn = authentication.lock();
        return signIn && signIn->hasAccessToken();
    };
    sources.refreshTokenSet = [authentication] {
        auto signIn = authentication.lock();
        return signIn && signIn->refreshToken().has_value() && !signIn->refreshToken()->empty();
    };
    // The peer store is off in this build: no usage to tell.
    sources.peerSyncUsage = [] { return std::optional<std::string>(); };
    sources.systemFiles = [persistency = m_persistency] {
        auto context = persistency ? persistency->managedObjectContext() : nullptr;
        return context ? CRAppEnvironmentReport::systemFileLines(*context)
                       : std::vector<CRAppEnvironmentReport::SystemFileLine>();
    };
    // The peer store is not handed to the screens: no peer is counted as connected.
    sources.briefingDiagnosticsText = [&preferences = m_preferences, persistency = m_persistency, authentication] {
        auto context = persistency ? persistency->managedObjectContext() : nullptr;
        if (!context) return CRAppEnvironmentReport::appendSectionHeader("", "Briefings") + "No briefings found.\r\n";
        CRBriefingDiagnosticsReport::Sources briefings;
        briefings.signedInUser = [authentication] {
            auto signIn = authentication.lock();
            return signIn ? signIn->signedInUser() : std::nullopt;
        };
        return CRBriefingDiagnosticsReport(preferences, briefings).briefingDiagnosticsText(*context);
    };
    return sources;
}

CRBugReporter::Services AppScreens::bugReporterServices() {
    CRPreferences& preferences = m_preferences;
    CRBugReporter::Services reporter;
    reporter.appEnvironmentText = [&preferences, sources = appEnvironmentSources()] {
        auto report = CRAppEnvironmentReport::create(preferences, sources);
        return report ? report.value().text() : report.error().localizedDescription();
    };
    const CRContainerPaths& paths = m_viewerHost->paths;
    // The files of the rolling logger, newest first, a bad byte replaced.
    reporter.logsText = [] { return CRLogsText::readLogsAsString(); };
    // The reports of earlier runs, formatted at install away from the main
    // thread, so that reading them here finds the texts ready.
    reporter.crashReportsText = [reports = m_crashReports]() -> std::optional<std::string> {
        std::string text = reports->readCrashReportsAsString();
        if (text.empty()) return std::nullopt;
        return text;
    };
    reporter.runInBackground = [](std::function<void()> work) { base::DispatchQueue::global().async(std::move(work)); };
    // The tenant's records may hold credentials: those go out redacted.
    reporter.environmentVarsJSON = [&preferences, paths]() -> std::optional<std::string> {
        auto json = CREnvironmentVars(preferences, paths).jsonStringForEnvironmentVarsWithPath("");
        return json ? redactedEnvironmentJSON(*json) : std::nullopt;
    };
    // This device has no mail account of its own: the app's composer
    // saves the report as a message file in the container.
    reporter.makeMailComposer = [bugReports = paths.corvanePrivateFolderPath() + "/BugReports"](
                                    const CRBugReporter::Mail& mail) -> std::shared_ptr<ui::ViewController> {
        return std::make_shared<ui::NavigationController>(
            std::make_shared<CRBugReportComposeViewController>(mail, bugReports));
    };
    return reporter;
}

base::Result<void> AppScreens::assembleHelpPopover() {
    CRPreferences& preferences = m_preferences;
    auto modules = m_modules;
    CRHelpManager::Services help;
    // Help content is normally a link of the app's own (a document of the library).
    help.openURL = [modules](const std::string& url) {
        if (!modules->hasLinks()) return false;
        modules->openURL(url);
        return true;
    };
    help.showSystemInformation = [&preferences, sources = informationSources()](
                                     const std::shared_ptr<ui::ViewController>& parent) {
        auto information = InformationViewController::create(preferences, sources);
        if (!information) {
            LOG_ERROR("%@", information.error().localizedDescription());
            return;
        }
        parent->presentViewController(std::make_shared<ui::NavigationController>(*information), true);
    };
    help.reportBug = [&preferences, reporter = bugReporterServices()](
                         const std::shared_ptr<ui::ViewController>& parent) -> std::shared_ptr<void> {
        auto made = CRBugReporter::create(preferences, reporter);
        if (!made) {
            LOG_ERROR("%@", made.error().localizedDescription());
            return nullptr;
        }
        (*made)->displayEmailBugReportFrom(*parent);
        return *made;
    };
    auto made = CRHelpPopover::create(preferences, std::move(help), m_core->services().themeManager());
    if (!made) return made.error();
    // The screens' bug report and system information must be complete now,
    // not when a crew member first asks for them.
    if (auto reporter = bugReporterServices().verify(); !reporter) return reporter.error();
    m_helpPopover = *made;
    return {};
}

CRFavoritesViewController::Services AppScreens::favoritesServices() {
    auto modules = m_modules;
    auto firstPage = m_firstPageTabs;
    // An entry opens in the tabs of the page that shows the popover.
    auto services = libraryFavoritesServices(
        m_preferences, *m_persistency, [modules] { return modules->manager(); },
        [this, firstPage](const std::shared_ptr<CRModuleBase>& module, ui::WindowScene* scene) {
            if (auto tabs = furtherTabsOf(scene); tabs && module)
                tabs->switchToTabWithModuleName(module->name());
            else
                firstPage->switchToModuleTab(module);
        },
        [this](const std::shared_ptr<CRModuleBase>& module,
               ui::WindowScene* scene) -> std::shared_ptr<ui::ViewController> {
            auto tabs = furtherTabsOf(scene);
            return tabs && module ? moduleRootScreenInTabs(*tabs, module->name()) : nullptr;
        },
        m_core->services().themeManager());
    return services;
}

base::Result<void> AppScreens::registerRootScreens() {
    CRPreferences& preferences = m_preferences;
    auto modules = m_modules;
    auto signIn = m_signIn;
    auto persistency = m_persistency;
    // The apps tab: the catalogue's links go out through the desktop's URL opener.
    m_rootScreens.registerRootScreen("applications", [persistency, themeManager = std::weak_ptr<const CRThemeManager>(m_viewerHost->themeManager)] {
        ApplicationViewController::Services apps;
        apps.mainContext = persistency->managedObjectContext();
        apps.iconImageWithName = CRUtilitiesUI::iconLookup(themeManager);
        apps.openURL = [](const std::string& link) {
            if (auto url = base::URL::fromString(link)) ui::Application::shared().openURL(*url);
        };
        return std::make_shared<ApplicationViewController>(std::move(apps));
    });
    // The weblinks tab: its web views are the viewers' frames.
    {
        std::weak_ptr<CRSynchronization> weakEngine = modules->synchronization().engine;
        m_rootScreens.registerRootScreen(
            "webInterface",
            makeWeblinksRootScreenBuilder(
                preferences, persistency, m_viewerHost->paths,
                [host = m_viewerHost, &preferences] {
                    CRWebFormServices web;
                    web.makeWebView = viewerServices(*host, preferences).makeWebView;
                    web.iconImageWithName = CRUtilitiesUI::iconLookup(host->themeManager);
                    web.themeManager = host->themeManager;
                    web.setFolders(host->paths);
                    return web;
                },
                // The modules make the index after this registration: asked at each search.
                [modules] { return modules->index() ? modules->index()->indexDatabaseQueue() : nullptr; }, weakEngine,
                modules->synchronization().crewRuns, signIn, splitBarPopovers()));
    }
    {
        CRHomeScreenAppContext home;
        home.preferences = &preferences;
        home.bundlePath = m_viewerHost->paths.bundleResourcesPath();
        home.persistency = persistency.get();
        home.utcTimer = m_utcTimer;
        home.themeManager = m_core->services().themeManager();
        home.modules = [modules] { return modules->manager(); };
        home.makeUserInfoViewController = [signIn] { return std::make_shared<CRUserInfoViewController>(signIn); };
        // The home screen's help menu opens its screens over the key window's root.
        home.makeHelpPopover = [help = m_helpPopover]() -> std::shared_ptr<ui::ViewController> {
            auto root = CRUtilitiesUI::rootViewController();
            return root ? help->createHelpPopoverWithParentViewController(root) : nullptr;
        };
        // A configuration link scanned in the settings screen is an app link like any other.
        home.openConfigurationLink = [modules](const base::URL& link) {
            if (!modules->hasLinks()) return false;
            modules->openURL(link.absoluteString());
            return true;
        };
        home.makeSynchronizeViewController = modules->synchronization().makeSynchronizeScreen;
        // The news ticker follows the home module's news synchroniser, which
        // the engine holds once the module registered it.
        home.makeNewsViewController = [host = m_viewerHost, &preferences,
                                       weakEngine = std::weak_ptr(modules->synchronization().engine), persistency]()
            -> std::shared_ptr<ui::ViewController> {
            CRNewsViewController::Services news;
            news.web.makeWebView = viewerServices(*host, preferences).makeWebView;
            news.web.themeManager = host->themeManager;
            news.web.setFolders(host->paths);
            news.mainContext = persistency->managedObjectContext();
            news.tickerFolder = host->paths.corvaneNewstickerFolderPath();
            news.notificationCenter = &base::NotificationCenter::defaultCenter();
            news.newsSynchronizer = [weakEngine]() -> std::shared_ptr<CRSynchronizeModule> {
                auto engine = weakEngine.lock();
                return engine ? engine->synchronizeModuleByName(CRNewsSynchronizer::kClassName) : nullptr;
            };
            auto made = CRNewsViewController::create(std::move(news));
            if (!made) {
                LOG_ERROR("%@", made.error().localizedDescription());
                return nullptr;
            }
            return *made;
        };
        {
            CRWebFormServices messageWeb;
            messageWeb.makeWebView = [host = m_viewerHost, &preferences](std::shared_ptr<ui::WebFrameView> frame) {
                return viewerServices(*host, preferences).makeWebView(std::move(frame));
            };
            messageWeb.themeManager = m_viewerHost->themeManager;
            messageWeb.setFolders(m_viewerHost->paths);
            home.makeMessageViewer = makeMessageViewerFactory(std::move(messageWeb), persistency);
            home.makeMessageCenterView = makeMessageCenterViewFactory(preferences, *persistency,
                                                                      home.makeMessageViewer, m_viewerHost->themeManager);
        }
        m_makeSettings = makeSettingsScreenFactory(home);
        if (auto registered = registerHomeRootScreen(m_rootScreens, std::move(home)); !registered)
            return registered.error();
    }
    // The eForms tab: its split view with the template list and the list of
    // the main context's forms, searched through the app's index, each form
    // opened in the eForm editor.
    m_rootScreens.registerRootScreen("eForms", [&preferences, modules, host = m_viewerHost, core = m_core,
                                                bar = splitBarPopovers(), persistency]() -> std::shared_ptr<ui::ViewController> {
        // The upload of the form pages goes to the server known at the time.
        std::function<CRRequestBuilder()> requestBuilder = [core] { return core->services().requestBuilder(); };
        CREFormsListServices services;
        services.preferences = &preferences;
        services.paths = host->paths;
        services.context = persistency->managedObjectContext();
        if (!services.context) return nullptr;
        services.cssThemes = [themes = core->services().themeManager()] { return themes->cssThemesString(); };
        services.themeManager = core->services().themeManager();
        // The modules make the index after the screens are registered: each
        // call asks for the one there is now.
        services.searchFieldText = [modules](const std::string& text) {
            std::set<std::string> ids;
            auto index = modules->index();
            auto database = index ? index->indexDatabaseQueue() : nullptr;
            auto expression = CRFTSQuery::phrasePrefixExpression(text);
            if (!database || !expression) return ids;
            for (const auto& id : database->matchingIndexIds(*expression, std::string(EReport::kIndexType))) ids.insert(id);
            return ids;
        };
        services.renewIndexEntry = [modules](const std::string& crUIID) {
            auto index = modules->index();
            if (!index) return;
            index->removeIndexEntryForObjectID(crUIID);
            auto module = modules->manager() ? modules->manager()->moduleByName("moduleEReporting") : nullptr;
            if (auto indexer = module ? module->moduleIndexer() : nullptr) indexer->start();
        };
        std::weak_ptr<CRSynchronization> weakEngine = modules->synchronization().engine;
        if (auto engine = weakEngine.lock()) services.synchronizationState = engine->stateFace();
        services.synchronizationAvailability = std::make_shared<EngineSynchronizationAvailability>(weakEngine);
        services.showSnackbar = [themes = core->services().themeManager()](const std::string& text, bool success) {
            CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(
                nullptr, text, ui::Image::systemNamed(success ? "checkmark.circle" : "xmark.circle"),
                themes->currentTheme().get());
        };

        CREFormsSplitViewController::Services split;
        split.preferences = &preferences;
        split.paths = host->paths;
        split.split = bar;
        split.makeMaster = [services]() -> std::shared_ptr<CREFormsMasterViewController> {
            auto made = CREFormsMasterViewController::create(services);
            if (!made) LOG_ERROR("%@", made.error().localizedDescription());
            return made ? *made : nullptr;
        };
        split.makeDetails = [services, weakEngine, host, &preferences, themes = core->services().themeManager(),
                             requestBuilder]() -> std::shared_ptr<CREFormsListViewController> {
            auto details = services;
            auto editor = std::make_shared<CREFormsEditorPresenter>(details.context, details.paths,
                                                                    eFormEditorServices(
                                                                        [host, &preferences] {
                                                                            return viewerServices(*host, preferences);
                                                                        },
                                                                        preferences, host->paths, themes,
                                                                        requestBuilder));
            details.editor = editor;
            details.synchronize = [weakEngine] {
                if (auto engine = weakEngine.lock())
                    engine->synchronizeSynchronizeModulesByName({CRModuleEForms::kSynchronizerClassName});
            };
            auto made = CREFormsListViewController::create(std::move(details));
            if (!made) {
                LOG_ERROR("%@", made.error().localizedDescription());
                return nullptr;
            }
            editor->setList(*made);
            return *made;
        };
        auto made = CREFormsSplitViewController::create(std::move(split));
        if (!made) {
            LOG_ERROR("%@", made.error().localizedDescription());
            return nullptr;
        }
        return *made;
    });
    // The briefings tab: the list and its actions.
    m_rootScreens.registerRootScreen(
        "briefing", makeBriefingsRootScreenBuilder(preferences, m_core->services(), modules->synchronizationShared(),
                                                   [modules]() -> std::shared_ptr<CRModuleBase> {
                                                       return modules->manager() ? modules->manager()->moduleByName(
                                                                                       "moduleBriefing")
                                                                                 : nullptr;
                                                   },
                                                   [host = m_viewerHost, &preferences] {
                                                       return viewerServices(*host, preferences);
                                                   },
                                                   m_validationBrowser, splitBarPopovers(),
                                                   [this] {
                                                       auto links = briefingDeviceLinks(m_links);
                                                       addPeerStoreTransfers(links, m_peerSync,
                                                                             m_core->services().themeManager());
                                                       return links;
                                                   }()));
    if (auto registered = registerTransferRootScreen(); !registered) return registered.error();
    // The library's runs of the documents synchroniser alone (the grid's
    // synchronise action, the download list), once the modules registered it.
    auto documentSyncControl = [weakEngine = std::weak_ptr(modules->synchronization().engine)]()
        -> std::shared_ptr<CRDocumentSyncControl> {
        auto engine = weakEngine.lock();
        if (!engine) return nullptr;
        auto documents =
            std::dynamic_pointer_cast<CRSynchronizeDocuments>(engine->synchronizeModuleByName(kCRSynchronizeDocuments));
        return std::make_shared<CRDocumentSyncController>(engine, documents);
    };
    return registerLibraryRootScreens(
        [this](const std::string& tab, auto builder) { m_rootScreens.registerRootScreen(tab, std::move(builder)); },
        [&preferences, modules, persistency = m_persistency, paths = m_viewerHost->paths,
         themes = m_core->services().themeManager()] {
            auto services = libraryScreenServices(preferences, *persistency, paths);
            services.themeManager = themes;
            // The folder trees keep to their module's folders (the notices
            // tree, the memo folder) only while that module is on.
            services.moduleByName = [modules](const std::string& name) -> std::shared_ptr<CRModule> {
                return modules->manager() ? modules->manager()->moduleByName(name) : nullptr;
            };
            return services;
        },
        [this, host = m_viewerHost, &preferences] {
            auto viewer = viewerServices(*host, preferences);
            // The library's documents can be marked from their viewer; a
            // favourite chosen there closes the popover.
            viewer.favoritesPopover = [this, closing = std::make_shared<CloseFavoritesOnChoice>()](
                                          BaseItem& item) -> std::shared_ptr<ui::ViewController> {
                auto favorites = CRFavoritesViewController::createFavoritesViewController(favoritesServices());
                favorites->setDelegate(closing);
                favorites->setActiveItem(&item);
                return favorites;
            };
            return viewer;
        },
        [this] { return favoritesServices(); },
        [&] {
            // The details pane is the document grid, searching the full-text index once the modules made it.
            CRLibraryDocumentGrid::Services grid;
            grid.indexDatabase = [modules] { return modules->index() ? modules->index()->indexDatabaseQueue() : nullptr; };
            grid.modules = [modules]() -> std::shared_ptr<CRModuleManager> { return modules->manager(); };
            grid.syncControl = documentSyncControl;
            grid.searchHits = LibrarySearchHits::make();
            grid.paths = m_viewerHost->paths;
            grid.documentTypes = modules->documentTypes();
            grid.synchronizationManager = [state = m_synchronizationState] { return state; };
            grid.displayLogin = [signIn](std::function<void(bool)> done) {
                CRLoginViewController::displayLogin(signIn, [done = std::move(done)](bool signedIn, bool) {
                    if (done) done(signedIn);
                });
            };
            return grid;
        }(),
        splitBarPopovers());
}

// The transfer area's screen: the app's Documents folder, the viewers of
// the library, the briefing import of EFF packages, and the operator's
// choices of what the screen offers.
CRTransferScreenServices AppScreens::transferScreenServices() {
    CRPreferences& preferences = m_preferences;
    auto modules = m_modules;
    const CRContainerPaths& paths = m_viewerHost->paths;
    CRTransferScreenServices transfer;
    transfer.documentsPath = paths.applicationDocumentsFolderPath();
    transfer.center = &base::NotificationCenter::defaultCenter();
    transfer.defaults = &preferences.userDefaults();
    transfer.viewer = viewerServices(*m_viewerHost, preferences);
    transfer.expandFolderPath = paths.corvanePrivateFolderPath() + "/TransferPackages";
    transfer.backupEnabled = preferences.boolForKey("transferBackupEnabled");
    transfer.importEnabled = preferences.boolForKey("transferImportEnabled");
    transfer.exportEnabled = preferences.boolForKey("transferExportEnabled");
    transfer.downloads = m_viewerHost->downloads;
    transfer.importMaximumBytes = kMaxPageUploadBytes;
    // eReport packages open in the eForm editor, unpacked in a folder of the app's own.
    TransferFormOpener::Services forms;
    forms.workingFolder = paths.corvanePrivateFolderPath() + "/TransferForms";
    forms.scriptsFolder = paths.bundleResourcesPath();
    auto themes = m_core->services().themeManager();
    forms.cssThemes = [themes] { return themes->cssThemesString(); };
    forms.editor = eFormEditorServices(
        [host = m_viewerHost, &preferences] { return viewerServices(*host, preferences); }, preferences, paths,
        themes);
    transfer.forms = std::make_shared<TransferFormOpener>(std::move(forms));
    transfer.clearAllEnabled = preferences.boolForKey("transferClearAllEnabled");
    transfer.briefingModuleEnabled = [modules] {
        auto module = modules->manager() ? modules->manager()->moduleByName("moduleBriefing") : nullptr;
        return module && module->isEnabled();
    };
    transfer.importEFF = [persistency = m_persistency, paths = m_viewerHost->paths](const std::string& path, std::function<void(base::Result<std::string>)> done) {
        auto context = persistency->managedObjectContext();
        if (!context) {
            done(base::Error("CRTransferSplitViewController", 2, "No store is open", "Briefing could not be imported"));
            return;
        }
        // A package that fits several definitions takes the first: the
        // transfer area has no chooser of its own.
        CRBriefingImporter::importBriefingFromTransferAtPath(
            paths, path, *context,
            [](const std::vector<BriefingDefinition*>& definitions, std::function<void(BriefingDefinition*)> chosen) {
                chosen(definitions.empty() ? nullptr : definitions.front());
            },
            [done](Briefing* briefing, std::optional<base::Error> error) {
                if (briefing) done(briefing->displayName().value_or(""));
                else done(error ? *error : base::Error("CRTransferSplitViewController", 3, "", "Briefing could not be imported"));
            });
    };
    transfer.deviceLinks = m_deviceLinks;
    transfer.openSettings = [this] {
        if (m_tabGroupActions) m_tabGroupActions->presentSettings();
    };
    return transfer;
}

base::Result<void> AppScreens::registerTransferRootScreen() {
    if (auto ok = transferScreenServices().verify(); !ok) return ok.error();
    m_rootScreens.registerRootScreen("transfer", [this]() -> std::shared_ptr<ui::ViewController> {
        return std::make_shared<CRTransferSplitViewController>(transferScreenServices(), splitBarPopovers());
    });
    return {};
}

base::Result<void> AppScreens::setUpTabGroupActions() {
    // The app-wide actions' screens: the system information and the bug
    // report read the index and the diagnostic files.
    auto modules = m_modules;
    CRTabGroupActions::Services actions;
    // The actions menu's favourites: the whole screen, with its own close
    // button, choosing a favourite left to the screen itself.
    actions.presentFavorites = [this] {
        auto root = CRUtilitiesUI::rootViewController();
        if (!root) return;
        auto favorites = CRFavoritesViewController::createFavoritesViewController(favoritesServices(), false);
        favorites->setHideDismissButton(false);
        root->presentViewController(favorites, true);
    };
    actions.openURL = [modules](const std::string& url) { modules->openURL(url); };
    actions.makeSettingsViewController = m_makeSettings;
    actions.informationSources = informationSources();
    actions.bugReporterServices = bugReporterServices();
    actions.themeManager = m_core->services().themeManager();
    auto made = CRTabGroupActions::create(m_preferences, std::move(actions));
    if (!made) return made.error();
    m_tabGroupActions = std::move(*made);
    return {};
}

void AppScreens::handleAppLinksFromPages() {
    // The app's own links, from the app itself or from a page that shows it,
    // come back to its link router, and act in the scene that handed them
    // over: the modules' screens are wired to the first page's tabs, a
    // further page's link opens in that page's own.
    ui::Application::shared().setSceneAppURLHandler(
        {CRAppURLHandler::kAppURLScheme}, [this](const base::URL& url, const std::shared_ptr<ui::WindowScene>& scene) {
            if (!m_modules->hasLinks()) return false;
            std::shared_ptr<CRTabManager> sceneTabs = furtherTabsOf(scene.get());
            if (!sceneTabs) {
                m_modules->openURL(url.absoluteString());
                return true;
            }
            CRAppURLHandler::LinkScene target;
            target.switchToModuleTab = [sceneTabs](const std::shared_ptr<CRModuleBase>& module) {
                if (module) sceneTabs->switchToTabWithModuleName(module->name());
            };
            target.moduleRootController = [sceneTabs](const std::shared_ptr<CRModuleBase>& module) {
                return module ? moduleRootScreenInTabs(*sceneTabs, module->name()) : nullptr;
            };
            return m_modules->openURLInScene(url.absoluteString(), scene, target);
        });
}

std::shared_ptr<void> AppScreens::startScene(const std::shared_ptr<ui::WindowScene>& scene) {
    CRPreferences& preferences = m_preferences;
    auto modules = m_modules;
    const bool further = m_sceneDelegate != nullptr;
    auto sceneTabs = m_tabManager;
    if (further) {
        auto own = m_tabServices;
        own.relaysBadges = false;
        auto made = CRTabManager::create(preferences, std::move(own));
        // The same services as the first page's, which were checked then.
        if (!made) {
            LOG_ERROR("%@", made.error().localizedDescription());
            return nullptr;
        }
        sceneTabs = *made;
    }
    SceneDelegate::Services services;
    services.paths = m_core->services().containerPaths();
    services.joinsRunningApp = further;
    services.themeManager = m_core->services().themeManager();
    services.configureCore = [core = m_core] { core->configureCore(); };
    services.tabManager = sceneTabs;
    services.moduleByName = m_tabServices.moduleByName;
    services.setupModulesWithAppUpdateState = [modules](std::int64_t state) {
        if (modules->manager()) modules->manager()->setupModulesWithAppUpdateState(static_cast<std::uint64_t>(state));
    };
    services.openURL = [modules](const std::string& url) { modules->openURL(url); };
    services.rootScreens = m_rootScreens;
    services.loadSeedData = [&preferences, persistency = m_persistency, paths = m_core->services().containerPaths()] {
        // Checked at assembly.
        if (auto seed = CRDataSeedManager::create(preferences, seedServices(persistency, paths)))
            seed->load();
        else
            LOG_ERROR("%@", seed.error().localizedDescription());
    };
    services.tabBarServices.sidebarActions = [actions = m_tabGroupActions] { return actions->sidebarActions(); };
    services.tabBarServices.actionScreen = [actions = m_tabGroupActions] { return actions->makeActionScreen(); };
    services.tabViewServices.tabManager = sceneTabs;
    services.tabViewServices.modules = m_tabServices.modules;
    services.tabViewServices.actionsMenu = [actions = m_tabGroupActions] { return actions->sidebarActions(); };
    services.tabViewServices.bundlePath = m_core->services().containerPaths().bundleResourcesPath();
    services.tabViewServices.idiom = ui::Application::shared().userInterfaceIdiom();
    services.tabViewServices.themeManager = services.themeManager;
    services.didShowMainInterface = [signIn = m_signIn] {
        if (!signIn.authentication().signedInUser()) CRLoginViewController::displayLogin(signIn, [](bool, bool) {});
    };
    services.mainContext = [persistency = m_persistency] { return persistency->managedObjectContext(); };
    services.saveContext = [persistency = m_persistency] { persistency->saveContext(); };
    services.serverStatusDidChange = [this] { m_delegate.receiveServerStatusDidChangeNotification(); };
    services.requestNotificationAuthorization = [notices = m_core->notificationCenter()](int options, auto completion) {
        if (notices) notices->requestAuthorizationWithOptions(options, std::move(completion));
    };
    services.registerForRemoteNotifications = [this] { m_delegate.registerForRemoteNotifications(); };
    services.makePublicChatScreen = [chat = m_chat] { return chat->makePublicChatScreen(); };
    auto created = SceneDelegate::create(preferences, std::move(services));
    if (!created) {
        LOG_ERROR("%@", created.error().localizedDescription());
        return nullptr;
    }
    auto made = *created;
    made->startScene(scene);
    if (!further && m_firstSceneAlert) {
        // After the scene's own start-up, which puts up its first screens.
        auto alert = std::move(*m_firstSceneAlert);
        m_firstSceneAlert.reset();
        ui::postToMainLoop([alert] { CRUtilitiesUI::showAlertWithTitleMessage(alert.first, alert.second); });
    }
    if (!further) m_sceneDelegate = made;
    else m_furtherScenes.emplace_back(scene, sceneTabs);
    // The scene's tab manager goes with its delegate.
    return std::make_shared<std::pair<std::shared_ptr<SceneDelegate>, std::shared_ptr<CRTabManager>>>(made, sceneTabs);
}

void AppScreens::showAlertOnFirstScene(std::string title, std::string message) {
    m_firstSceneAlert = std::make_pair(std::move(title), std::move(message));
}

int AppScreens::finish(const AppArguments& arguments, int failures) {
    logging::Log::flush();
    if (!arguments.frontEnd || failures) return failures == 0 ? 0 : 1;
    FrontEndShellOptions shell;
    shell.startScene = [this](const std::shared_ptr<ui::WindowScene>& scene) { return startScene(scene); };
    shell.port = static_cast<std::uint16_t>(
        arguments.frontEndPort ? std::strtol(arguments.frontEndPort->c_str(), nullptr, 10) : 0);
    shell.assets = m_viewerHost->paths.bundleResourcesPath() + "/frontend";
    shell.exitAfterStart = arguments.frontEndExitAfterStart;
    shell.maxConnections = arguments.frontEndMaxConnections;
    shell.maxPages = arguments.frontEndMaxPages;
    shell.notifications = m_core->notificationCenter();
    shell.themeManager = m_core->services().themeManager();
    shell.documents = m_viewerHost->documents;
    shell.downloads = m_viewerHost->downloads;
    shell.uploads = m_viewerHost->uploads;
    shell.frontEndStarted = [host = m_viewerHost](const std::vector<std::string>& origins) { host->pageOrigins = origins; };
    shell.frontEndPortsKnown = [host = m_viewerHost](std::uint16_t port, std::uint16_t framePort) {
        host->framePort = framePort;
        host->ownLoopbackPorts = {port, framePort};
    };
    shell.frontEndPagesKnown = [host = m_viewerHost](std::function<int()> count) { *host->connectedPages = std::move(count); };
    return runFrontEndShell(shell, m_signIn);
}

} // namespace corvane
