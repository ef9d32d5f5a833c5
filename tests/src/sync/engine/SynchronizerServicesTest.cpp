#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Synchronizing20/CRConfirmationsSynchronizer.h"
#include "Synchronizing20/CRDocumentSynchronizer.h"
#include "Synchronizing20/CREnvironmentSynchronizer.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "server/CRCurrentServer.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/MissingMembers.h"
#include "sync/engine/CRSynchronizeBriefingsUpload.h"
#include "sync/engine/CRSynchronizeDocuments.h"

namespace corvane {
namespace {

// The documents synchroniser and the REST one it runs the second-generation
// back end through, over settings, a store and a server of their own.
class SynchronizerServicesTest : public ::testing::Test {
protected:
    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs = env.start();
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator =
        std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
    std::shared_ptr<CRCurrentServer> currentServer = std::make_shared<CRCurrentServer>(*prefs);
};

// A module the start-up forgot a service of is refused, naming it; the log's
// connection id, the classic credentials and the upload of confirmations
// ahead of the catalogue may stay out.
TEST_F(SynchronizerServicesTest, TheDocumentsSynchroniserNamesAMissingService) {
    using Services = CRSynchronizeDocuments::Services;
    Services complete;
    complete.preferences = prefs.get();
    complete.coordinator = coordinator;
    complete.isPathCellularOrExpensive = [] { return false; };
    complete.transfer.endpoint = currentServer;
    complete.paths = env.paths();
    testing::expectEachMissingMemberNamed<Services>(
        complete,
        {{"preferences", [](Services& s) { s.preferences = nullptr; }},
         {"coordinator", [](Services& s) { s.coordinator = nullptr; }},
         {"isPathCellularOrExpensive", [](Services& s) { s.isPathCellularOrExpensive = nullptr; }},
         {"transfer.endpoint", [](Services& s) { s.transfer.endpoint = nullptr; }},
         {"paths", [](Services& s) { s.paths = {}; }}},
        [](Services s) { return CRSynchronizeDocuments::create(std::move(s)); });
}

TEST_F(SynchronizerServicesTest, TheRestDocumentSynchroniserNamesAMissingService) {
    using Services = CRDocumentSynchronizer::Services;
    Services complete;
    complete.preferences = prefs.get();
    complete.coordinator = coordinator;
    complete.transfer.endpoint = currentServer;
    complete.paths = env.paths();
    testing::expectEachMissingMemberNamed<Services>(
        complete,
        {{"preferences", [](Services& s) { s.preferences = nullptr; }},
         {"coordinator", [](Services& s) { s.coordinator = nullptr; }},
         {"transfer.endpoint", [](Services& s) { s.transfer.endpoint = nullptr; }},
         {"paths", [](Services& s) { s.paths = {}; }}},
        [](Services s) { return CRDocumentSynchronizer::create(std::move(s)); });
}

// The briefings upload packs into the container's folders it is handed, and
// is refused without them as without any other service.
TEST_F(SynchronizerServicesTest, TheBriefingsUploadNamesAMissingService) {
    using Services = CRSynchronizeBriefingsUpload::Services;
    Services complete;
    complete.preferences = prefs.get();
    complete.coordinator = coordinator;
    complete.transfer.endpoint = currentServer;
    complete.isNetworkSatisfied = [] { return true; };
    complete.briefingLog = CRLogger::make(env.paths().corvaneLogsFolderPath(), [p = prefs.get()] { return CRLogger::deviceInfoFrom(*p); });
    complete.paths = env.paths();
    testing::expectEachMissingMemberNamed<Services>(
        complete,
        {{"preferences", [](Services& s) { s.preferences = nullptr; }},
         {"coordinator", [](Services& s) { s.coordinator = nullptr; }},
         {"transfer.endpoint", [](Services& s) { s.transfer.endpoint = nullptr; }},
         {"isNetworkSatisfied", [](Services& s) { s.isNetworkSatisfied = nullptr; }},
         {"briefingLog", [](Services& s) { s.briefingLog = nullptr; }},
         {"paths", [](Services& s) { s.paths = {}; }}},
        [](Services s) { return CRSynchronizeBriefingsUpload::create(std::move(s)); });
}

// The environment and confirmations synchronisers send to the server their
// transfer services name, and are refused without one.
TEST_F(SynchronizerServicesTest, TheEnvironmentAndConfirmationsSynchronisersNeedTheServer) {
    CRPersistency persistency(env.paths(), std::nullopt, modeltest::fullModel());
    CRTransferServices complete;
    complete.endpoint = currentServer;
    const std::initializer_list<testing::MissingMember<CRTransferServices>> cases = {
        {"the server (endpoint)", [](CRTransferServices& s) { s.endpoint = nullptr; }}};
    testing::expectEachMissingMemberNamed<CRTransferServices>(complete, cases, [this](CRTransferServices s) {
        return CREnvironmentSynchronizer::create(*prefs, env.paths(), std::move(s));
    });
    testing::expectEachMissingMemberNamed<CRTransferServices>(complete, cases, [&](CRTransferServices s) {
        return CRConfirmationsSynchronizer::create(*prefs, persistency, std::move(s));
    });
}

} // namespace
} // namespace corvane
