/*
 * Wires the peer store into the app. assemble() checks its inputs, fills the store manager's
 * services with callbacks and returns an AppPeerSync holding the results. The callbacks that open
 * a store, make its mirrors and empty it run later, when the manager calls them, so they capture
 * what they need, mostly as copies or shared and weak pointers. Opening a store lends it to the
 * chat and emptying it takes it back. The mirrors made in one call work on that one store, while
 * requests about nearby peers and the device connection go on to the links.
 */
#include "PeerSyncAssembly.h"

#include <filesystem>
#include <string>
#include <utility>

#include "AppArguments.h"
#include "LinksAssembly.h"
#include "SynchronizationWiring.h"
#include "TransfersAssembly.h"
#include "app/core/CRPeerServices.h"
#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "docstore/Store.h"
#include "docstore/TcpTransport.h"
#include "peersync/mirrors/arinc/CRDittoArincDocumentManager.h"
#include "peersync/mirrors/xml/CRArincFormFillPage.h"
#include "peersync/mirrors/xml/CRDittoArincDocumentXMLManager.h"
#include "peersync/chat/model/CRDittoChatStoreLease.h"
#include "peersync/sharing/CRPeerBriefingCollection.h"
#include "peersync/sharing/CRPeerBriefingDocumentCollection.h"
#include "peersync/sharing/CRPeerStoreCollections.h"
#include "peersync/sharing/CRPeerStoreManager.h"
#include "peersync/sharing/CRPeerSyncUsageTracker.h"
#include "peersync/transfers/CRPeerBriefingDefinitionCollection.h"
#include "peersync/transfers/CRPeerBriefingTransferManager.h"
#include "transfer/lan/CRDeviceConnectionManager.h"
#include "transfer/model/CRTransferNames.h"
#include "transfer/nearby/CRMultiPeerHandler.h"
#include "ui/Image.h"
#include "web/HeadlessBrowser.h"
#include "web/WebView.h"

namespace corvane {

namespace {

class PeerStorePrompts final : public CRPeerStorePrompts {
public:
    void showAlert(const std::string& title, const std::string& message) override {
        showAlertOverMainWindow(title, message);
    }
    void showSnackbar(const std::string& text, const std::string& systemImage) override {
        CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(nullptr, text, ui::Image::systemNamed(systemImage),
                                                                    nullptr);
    }
};

// The peer store's members over the manager; the links' members as the links answer them.
class PeerSyncServices final : public CRPeerServices {
public:
    // Shares ownership of both targets, so whoever holds these services keeps the manager alive
    // too. Neither pointer is tested before use, so both must be set.
    PeerSyncServices(std::shared_ptr<CRPeerStoreManager> manager, std::shared_ptr<CRPeerServices> links)
        : m_manager(std::move(manager)), m_links(std::move(links)) {}

    void startPeerSyncStore() override { m_manager->start(); }
    void stopPeerSyncSynchronisation() override { m_manager->stopSynchronisation(); }
    // From here down the store manager is not involved: the links' own services answer.
    void startMultiPeer() override { m_links->startMultiPeer(); }
    void stopMultiPeerAdvertising() override { m_links->stopMultiPeerAdvertising(); }
    void restartMultiPeer() override { m_links->restartMultiPeer(); }
    void observeDeviceConnectionSetting() override { m_links->observeDeviceConnectionSetting(); }
    void startDeviceConnection() override { m_links->startDeviceConnection(); }
    void closeDeviceConnection() override { m_links->closeDeviceConnection(); }
    std::optional<std::string> currentSSID() const override { return m_links->currentSSID(); }

private:
    std::shared_ptr<CRPeerStoreManager> m_manager;
    std::shared_ptr<CRPeerServices> m_links;
};

// The fill page, made when the first form is filled: no browser runs for a
// crew whose peers send no form values.
class FillPageOnFirstUse final : public CRArincFormFiller {
public:
    // The weak pointer leaves the browser's lifetime with AppPeerSync; a filler that outlives it
    // cannot keep the browser running.
    FillPageOnFirstUse(std::weak_ptr<web::HeadlessBrowser> browser, std::string pageFolder)
        : m_browser(std::move(browser)), m_pageFolder(std::move(pageFolder)) {}
    void modify(const std::string& xml, const std::string& templateText, const std::string& valuesJSON,
                std::function<void(base::Result<std::string>)> completion) override {
        // Later calls reuse the page made by the first. The view factory captures a copy of the
        // weak pointer instead of `this`, so it does not depend on the filler still existing.
        if (!m_page) {
            auto browser = m_browser;
            m_page = CRArincFormFillPage::create(
                [browser]() -> std::unique_ptr<web::WebView> {
                    auto b = browser.lock();
                    if (!b) return nullptr;
                    auto view = b->makeWebView();
                    // A failed view and a vanished browser look the same to the page: both give it
                    // null.
                    return view ? std::move(*view) : nullptr;
                },
                m_pageFolder);
        }
        m_page->modify(xml, templateText, valuesJSON, std::move(completion));
    }

private:
    std::weak_ptr<web::HeadlessBrowser> m_browser;
    std::string m_pageFolder;
    std::shared_ptr<CRArincFormFillPage> m_page;
};

// Every failure made here carries code 1, so the reason text is what tells them apart.
base::Error peerSyncError(const std::string& reason) { return base::Error("CorvaneDomain", 1, reason); }

} // namespace

// The slot is shared with the makeMirrors callback, which fills it on each run. The answer is null
// before the first run, and again once the transfer manager it points to is gone, because the slot
// holds it weakly.
std::shared_ptr<CRPeerBriefingTransferManager> AppPeerSync::transferManager() const { return m_transfers->lock(); }
// Arguments that are absent leave the transport's defaults in place. For example, port 4000 with
// one named peer gives a config on 4000 with that peer and no beacon; port 4000 alone changes the
// port and keeps the beacon setting as it was.
docstore::TransportConfig peerStoreTransport(const AppArguments& arguments) {
    docstore::TransportConfig config;
    if (arguments.peerStorePort) config.port = *arguments.peerStorePort;
    if (!arguments.peerStorePeers.empty()) {
        config.staticPeers = arguments.peerStorePeers;
        // Named devices and beacons together would link a pair twice.
        config.beacon.reset();
    }
    return config;
}

AppPeerSync::~AppPeerSync() {
    // The manager closes its store as it goes: the chat lets go of it first.
    if (m_chatStore) m_chatStore->recall();
    // The services go before the manager because they share ownership of it: while they stand,
    // resetting m_manager would not release it. The browser follows the manager, whose mirrors
    // fill forms through it.
    m_peerServices.reset();
    m_manager.reset();
    m_fillBrowser.reset();
    m_usageTracker.reset();
}

base::Result<std::shared_ptr<AppPeerSync>> AppPeerSync::assemble(PeerSyncInputs inputs) {
    // These three are checked up front because the callbacks below use them long after assemble()
    // has returned, when a null could no longer be reported as its error.
    if (!inputs.synchronizationState) return peerSyncError("Peer sync was made without: synchronizationState");
    if (!inputs.links) return peerSyncError("Peer sync was made without: links");
    if (!inputs.persistency) return peerSyncError("Peer sync was made without: persistency");
    std::shared_ptr<AppPeerSync> made(new AppPeerSync());
    CRPreferences& preferences = inputs.preferences;
    // The store's directory; the briefing packages get a subfolder inside it.
    const std::filesystem::path storeFolder =
        std::filesystem::path(inputs.paths.applicationDocumentsFolderPath()) / CRTransferNames::kReservedFolderName;
    std::shared_ptr<AppLinks> links = inputs.links;

    made->m_usageTracker = std::make_shared<CRPeerSyncUsageTracker>(
        preferences, base::NotificationCenter::defaultCenter(), base::Clock::currentShared());

    CRPeerStoreManager::Services s;
    // Not owned. The callbacks below also capture the preferences by reference, so they must
    // outlive the manager and its mirrors.
    s.preferences = &preferences;
    s.notificationCenter = &base::NotificationCenter::defaultCenter();
    s.synchronizationState = inputs.synchronizationState;
    s.prompts = std::make_shared<PeerStorePrompts>();
    s.deviceName = [&preferences] { return CRUtilities::generatedDeviceName(preferences); };
    s.openStore = [storeFolder, transportConfig = inputs.transport](
                      docstore::Identity identity, std::string deviceName) -> base::Result<std::unique_ptr<docstore::Store>> {
        // The transport comes first, while identity and deviceName are still whole; both are moved
        // into the options afterwards. If it cannot be made, its error is returned and no store is
        // opened.
        auto transport = docstore::makeTransport(identity, transportConfig, deviceName);
        if (!transport) return transport.error();
        docstore::Store::Options options;
        options.identity = std::move(identity);
        options.directory = storeFolder;
        options.transport = *transport;
        options.deviceName = std::move(deviceName);
        return docstore::Store::open(std::move(options));
    };
    // The browser of the ARINC XML mirror's hidden fill page; it starts with
    // the first values a peer sends, and ends with peer sync.
    web::HeadlessBrowser::Options fillBrowserOptions;
    fillBrowserOptions.containerRoot = inputs.paths.containerRoot();
    made->m_fillBrowser = std::make_shared<web::HeadlessBrowser>(fillBrowserOptions, base::RunLoop::main());
    // The manager is made below; the transfers reach it through this.
    auto madeManager = std::make_shared<std::weak_ptr<CRPeerStoreManager>>();
    // Each call builds a fresh set of mirrors for the store it is given. The captures are
    // evaluated now, not per call, so the handover screen is one value reused by later calls.
    // `transfers` is the slot transferManager() reads, which is how a transfer manager made in
    // here becomes reachable from AppPeerSync.
    s.makeMirrors = [&preferences, persistency = inputs.persistency, paths = inputs.paths, packages = storeFolder / "briefing-packages",
                     syncState = inputs.synchronizationState,
                     fillBrowser = std::weak_ptr<web::HeadlessBrowser>(made->m_fillBrowser),
                     handoverScreen = PeerStoreHandoverScreen::overKeyWindow(), transfers = made->m_transfers,
                     madeManager](docstore::Store& store) {
        CRPeerBriefingCollection::Services briefings;
        // Read from the preferences at each call, so a changed setting is seen without making the
        // mirrors again.
        briefings.peerSyncEnabled = [&preferences] { return preferences.dittoEnabled(); };
        briefings.synchronizationState = syncState;
        briefings.showAlert = [](const std::string& title, const std::string& message) {
            showAlertOverMainWindow(title, message);
        };
        briefings.paths = paths;
        briefings.packagesFolder = packages;
        briefings.store = &store;
        briefings.persistency = persistency;
        briefings.deviceName = [&preferences] { return CRUtilities::generatedDeviceName(preferences); };
        briefings.signedInUser = [&preferences] { return preferences.signedInUser(); };
        // The working files of the briefing documents.
        CRPeerBriefingDocumentCollection::Services documents;
        documents.store = &store;
        documents.persistency = persistency;
        documents.paths = paths;
        // Copied while `briefings` is still intact; it is moved away when the mirrors are created
        // below.
        documents.peerSyncEnabled = briefings.peerSyncEnabled;
        documents.synchronizationState = syncState;
        documents.notifications = &base::NotificationCenter::defaultCenter();
        std::vector<std::shared_ptr<CRPeerStoreMirror>> mirrors{
            CRPeerBriefingCollection::create(std::move(briefings)),
            CRPeerBriefingDocumentCollection::create(std::move(documents))};
        // The files of the briefings' ARINC documents.
        CRDittoArincDocumentManager::Services arinc;
        arinc.store = &store;
        arinc.persistency = persistency;
        arinc.paths = paths;
        arinc.synchronizationState = syncState;
        arinc.peerSyncEnabled = [&preferences] { return preferences.dittoEnabled(); };
        arinc.notifications = &base::NotificationCenter::defaultCenter();
        arinc.clock = base::Clock::currentShared();
        mirrors.push_back(CRDittoArincDocumentManager::create(std::move(arinc)));
        // The form values of the briefings' XML ARINC documents.
        CRDittoArincDocumentXMLManager::Services xml;
        xml.store = &store;
        xml.persistency = persistency;
        xml.paths = paths;
        xml.synchronizationState = syncState;
        xml.peerSyncEnabled = [&preferences] { return preferences.dittoEnabled(); };
        xml.notifications = &base::NotificationCenter::defaultCenter();
        xml.formFiller = std::make_shared<FillPageOnFirstUse>(fillBrowser, paths.bundleResourcesPath());
        mirrors.push_back(CRDittoArincDocumentXMLManager::create(std::move(xml)));
        // The callback looks the manager up when it runs and does nothing if it is gone. Holding
        // it weakly matters: the manager owns this callback's surroundings, and a shared pointer
        // here would make it keep itself alive.
        auto transfer = makePeerStoreTransferManager(store, preferences, paths, persistency, handoverScreen, [madeManager] {
            if (auto manager = madeManager->lock()) manager->reloadCollections();
        });
        *transfers = transfer;
        // A null transfer manager adds no mirror. The slot was assigned either way, so
        // transferManager() then answers null instead of one from an earlier call.
        if (transfer) mirrors.push_back(transfer);
        if (auto definitions = makePeerStoreDefinitionMirror(store, preferences, paths, persistency, syncState))
            mirrors.push_back(definitions);
        return mirrors;
    };
    s.evictAll = [](docstore::Store& store) { CRPeerStoreCollections::evictAll(store); };
    // The manager opens the store through openStore and empties it through
    // evictAll right before it closes it: the chat borrows it in between.
    made->m_chatStore = std::make_shared<CRDittoChatStoreLease>();
    // The capture takes the earlier callback before the assignment replaces it, so the new one
    // wraps the old. The chat is lent the store object itself, which stays at the same address
    // when its owning pointer is returned. A failed open lends nothing and passes the error on.
    s.openStore = [open = std::move(s.openStore), lease = made->m_chatStore](
                      docstore::Identity identity,
                      std::string deviceName) -> base::Result<std::unique_ptr<docstore::Store>> {
        auto opened = open(std::move(identity), std::move(deviceName));
        if (opened) lease->lend(**opened);
        return opened;
    };
    // Wrapped the same way, but with the lease recalled first, so the chat no longer holds the
    // store while its contents are being removed.
    s.evictAll = [evict = std::move(s.evictAll), lease = made->m_chatStore](docstore::Store& store) {
        lease->recall();
        evict(store);
    };
    // These three share ownership of the links, so the links live at least as long as the
    // manager's callbacks. They reach the links' objects directly, not through peerServices().
    s.startMultiPeer = [links] { links->multiPeer()->start(); };
    s.observeDeviceConnectionSetting = [links] { links->deviceConnection()->observeTCPModeSetting(); };
    s.startDeviceConnection = [links] { links->deviceConnection()->startSendingBroadcastMessagesAndCreateTCPServer(); };
    // Checked before the manager exists, so an incomplete set never reaches create(). Only the
    // first gap is named: with two members missing, the second shows up once the first is
    // supplied. On this return `made` is destroyed with a lease but no manager, which its
    // destructor copes with.
    if (auto missing = s.verify(); !missing.empty())
        return peerSyncError("The peer-sync store manager was made without: " + missing.front());
    // The slot is filled once create() has returned; a reload requested before that finds it empty
    // and does nothing.
    made->m_manager = CRPeerStoreManager::create(std::move(s));
    *madeManager = made->m_manager;
    // Made last because it needs the finished manager.
    made->m_peerServices = std::make_shared<PeerSyncServices>(made->m_manager, links->peerServices());
    return made;
}

} // namespace corvane
