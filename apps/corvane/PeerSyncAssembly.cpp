#include "PeerSyncAssembly.h"

#include <filesystem>
#include <string>
#include <utility>

#include "AppArguments.h"
#include "LinksAssembly.h"
#include "SynchronizationWiring.h"
#include "app/core/CRPeerServices.h"
#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "docstore/Store.h"
#include "peersync/sharing/CRPeerBriefingCollection.h"
#include "peersync/sharing/CRPeerBriefingDocumentCollection.h"
#include "peersync/sharing/CRPeerStoreCollections.h"
#include "peersync/sharing/CRPeerStoreManager.h"
#include "peersync/sharing/CRPeerSyncUsageTracker.h"
#include "transfer/lan/CRDeviceConnectionManager.h"
#include "transfer/model/CRTransferNames.h"
#include "transfer/nearby/CRMultiPeerHandler.h"
#include "ui/Image.h"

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
    PeerSyncServices(std::shared_ptr<CRPeerStoreManager> manager, std::shared_ptr<CRPeerServices> links)
        : m_manager(std::move(manager)), m_links(std::move(links)) {}

    void startPeerSyncStore() override { m_manager->start(); }
    void stopPeerSyncSynchronisation() override { m_manager->stopSynchronisation(); }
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

base::Error peerSyncError(const std::string& reason) { return base::Error("CorvaneDomain", 1, reason); }

} // namespace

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
    m_peerServices.reset();
    m_manager.reset();
    m_usageTracker.reset();
}

base::Result<std::shared_ptr<AppPeerSync>> AppPeerSync::assemble(PeerSyncInputs inputs) {
    if (!inputs.synchronizationState) return peerSyncError("Peer sync was made without: synchronizationState");
    if (!inputs.links) return peerSyncError("Peer sync was made without: links");
    if (!inputs.persistency) return peerSyncError("Peer sync was made without: persistency");
    std::shared_ptr<AppPeerSync> made(new AppPeerSync());
    CRPreferences& preferences = inputs.preferences;
    const std::filesystem::path storeFolder =
        std::filesystem::path(inputs.paths.applicationDocumentsFolderPath()) / CRTransferNames::kReservedFolderName;
    std::shared_ptr<AppLinks> links = inputs.links;

    made->m_usageTracker = std::make_shared<CRPeerSyncUsageTracker>(
        preferences, base::NotificationCenter::defaultCenter(), base::Clock::currentShared());

    CRPeerStoreManager::Services s;
    s.preferences = &preferences;
    s.notificationCenter = &base::NotificationCenter::defaultCenter();
    s.synchronizationState = inputs.synchronizationState;
    s.prompts = std::make_shared<PeerStorePrompts>();
    s.deviceName = [&preferences] { return CRUtilities::generatedDeviceName(preferences); };
    s.openStore = [storeFolder, transportConfig = inputs.transport](
                      docstore::Identity identity, std::string deviceName) -> base::Result<std::unique_ptr<docstore::Store>> {
        auto transport = docstore::makeTransport(identity, transportConfig, deviceName);
        if (!transport) return transport.error();
        docstore::Store::Options options;
        options.identity = std::move(identity);
        options.directory = storeFolder;
        options.transport = *transport;
        options.deviceName = std::move(deviceName);
        return docstore::Store::open(std::move(options));
    };
    s.makeMirrors = [&preferences, persistency = inputs.persistency, paths = &inputs.paths,
                     packages = storeFolder / "briefing-packages",
                     synchronizationState = inputs.synchronizationState](docstore::Store& store) {
        CRPeerBriefingCollection::Services briefings;
        briefings.peerSyncEnabled = [&preferences] { return preferences.dittoEnabled(); };
        briefings.synchronizationState = synchronizationState;
        briefings.showAlert = [](const std::string& title, const std::string& message) {
            showAlertOverMainWindow(title, message);
        };
        briefings.paths = paths;
        briefings.packagesFolder = packages;
        briefings.store = &store;
        briefings.persistency = persistency;
        briefings.deviceName = [&preferences] { return CRUtilities::generatedDeviceName(preferences); };
        briefings.signedInUser = [&preferences] { return preferences.signedInUser(); };
        CRPeerBriefingDocumentCollection::Services documents;
        documents.store = &store;
        documents.persistency = persistency;
        documents.paths = paths;
        documents.peerSyncEnabled = briefings.peerSyncEnabled;
        documents.synchronizationState = synchronizationState;
        documents.notifications = &base::NotificationCenter::defaultCenter();
        return std::vector<std::shared_ptr<CRPeerStoreMirror>>{
            CRPeerBriefingCollection::create(std::move(briefings)),
            CRPeerBriefingDocumentCollection::create(std::move(documents))};
    };
    s.evictAll = [](docstore::Store& store) { CRPeerStoreCollections::evictAll(store); };
    s.startMultiPeer = [links] { links->multiPeer()->start(); };
    s.observeDeviceConnectionSetting = [links] { links->deviceConnection()->observeTCPModeSetting(); };
    s.startDeviceConnection = [links] { links->deviceConnection()->startSendingBroadcastMessagesAndCreateTCPServer(); };
    if (auto missing = s.verify(); !missing.empty())
        return peerSyncError("The peer-sync store manager was made without: " + missing.front());
    made->m_manager = CRPeerStoreManager::create(std::move(s));
    made->m_peerServices = std::make_shared<PeerSyncServices>(made->m_manager, links->peerServices());
    return made;
}

} // namespace corvane
