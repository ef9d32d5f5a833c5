// From the sample server's catalogue, written by the content generator, to
// the library in the store: what the classic catalogue call delivers is
// imported as it stands, and every document's current version names the
// file the server holds for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "SampleServer.h"
#include "base/XMLDocument.h"
#include "core/services/CRUtilities.h"
#include "documents/model/CRMenuXMLParser.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "app/model/DatastoreEntities.h"
#include "server/CRRequestBuilder.h"
#include "server/CRSOAPConnection.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "support/TempDir.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

class CatalogueEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The generator's own run: a library of folders, PDF and HTML-zip documents.
        const std::string command = std::string(CORVANE_CONTENT_GENERATOR) + " --out " + (content / "").string() +
                                    " --folders 6 --documents 24 --pages 2 > " + (content / "generator.log").string();
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_TRUE(fs::exists(content / "menu.xml"));

        sampleserver::SampleServerOptions options;
        options.contentRoot = content.path().string();
        server = std::make_unique<sampleserver::SampleServer>(options);
        ASSERT_TRUE(server->start().ok());
        prefs = std::make_unique<ServerPreferences>(server->baseURL());

        model = modeltest::fullModel();
        ASSERT_TRUE(model);
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(model, CRStoreFolders::make(prefs->paths()));
        ASSERT_TRUE(coordinator->addPersistentStore((storeFolder / "library.sqlite").string()).ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
    }
    void TearDown() override {
        if (server) server->stop();
    }

    // The catalogue as the classic call answers it: the elements inside the result.
    std::string downloadCatalogue() {
        auto connection = CRSOAPConnection::synchronousConnectionWithRequest(
            CRRequestBuilder(prefs->get(), prefs->endpoint()).getMenuXmlRequest("conn-1"), prefs->get());
        EXPECT_FALSE(connection->connectionError().has_value());
        if (!connection->connectionData()) return {};
        auto reply = base::XMLDocument::parse(base::ByteView(*connection->connectionData()));
        EXPECT_TRUE(reply.ok());
        if (!reply.ok()) return {};
        auto menus = reply.value().nodesForXPath("//*[local-name()='GetMenuXml_ConnIDResult']/*[local-name()='Menu']");
        EXPECT_TRUE(menus.ok() && menus.value().size() == 1);
        if (!menus.ok() || menus.value().empty()) return {};
        return base::XMLDocument::withRootCopy(menus.value().front()).xmlString();
    }

    // A context over the store file, as at the next start; the objects of
    // earlier reads stay valid until reopen() is called again.
    void reopen() {
        fresh = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        fresh->setPersistentStoreCoordinator(coordinator);
    }
    template <class T> std::vector<T*> stored(const char* entity) {
        std::vector<T*> out;
        auto all = fresh->fetchObjectsForEntityNameWithPredicate(entity);
        EXPECT_TRUE(all.ok());
        if (all.ok())
            for (auto* o : *all) out.push_back(dynamic_cast<T*>(o));
        return out;
    }

    testsupport::TempDir content;
    testsupport::TempDir storeFolder;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<ServerPreferences> prefs;
    std::shared_ptr<const store::ManagedObjectModel> model;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::shared_ptr<store::ManagedObjectContext> fresh;
};

TEST_F(CatalogueEndToEnd, TheServersCatalogueBecomesTheLibrary) {
    const std::string catalogue = downloadCatalogue();
    ASSERT_FALSE(catalogue.empty());

    // What the content folder's catalogue holds, read on its own.
    auto source = base::XMLDocument::parseFile((content / "menu.xml").string());
    ASSERT_TRUE(source.ok());
    auto count = [&](const char* xpath) {
        auto nodes = source.value().nodesForXPath(xpath);
        return nodes.ok() ? nodes.value().size() : 0u;
    };
    const std::size_t folders = count("//Folder[@Name!='RootFolder']");
    const std::size_t documents = count("//Document");
    const std::size_t versions = count("//Version");
    const std::size_t confirmedOnServer = count("//Version[@ConfirmationDate]");
    ASSERT_EQ(folders, 6u);
    ASSERT_EQ(documents, 24u);

    auto parser = CRMenuXMLParser::make(context, {});
    auto summary = parser->importData(base::byteView(catalogue));
    ASSERT_TRUE(summary.ok()) << summary.error().debugDescription();

    reopen();
    EXPECT_EQ(stored<Folder>(Folder::kEntityName).size(), folders);
    auto storedDocuments = stored<Document>(Document::kEntityName);
    EXPECT_EQ(storedDocuments.size(), documents);
    auto storedVersions = stored<DocumentVersion>(DocumentVersion::kEntityName);
    EXPECT_EQ(storedVersions.size(), versions);
    std::size_t confirmed = 0;
    for (auto* version : storedVersions)
        if (version->confirmationDate() && version->localConfirmationDate() == version->confirmationDate()) ++confirmed;
    EXPECT_EQ(confirmed, confirmedOnServer);

    // Each document sits in its folder and its current version is the file
    // the server holds at that path, by MD5.
    std::set<std::string> kinds;
    for (auto* document : storedDocuments) {
        ASSERT_NE(document->parentFolder(), nullptr) << document->fileName().value_or("?");
        auto* last = document->lastVersion();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last, document->latestVersion());
        const fs::path file = content / document->parentFolder()->totalPath() / document->fileName().value_or("");
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(CRUtilities::md5FromFileAtPath(file.string()), last->fileHash()) << file;
        EXPECT_TRUE(last->filePath(prefs->paths()).has_value());
        kinds.insert(document->appType().value_or(""));
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"htmlzip", "pdf"}));

    // The same catalogue again changes nothing.
    auto again = CRMenuXMLParser::make(context, {})->importData(base::byteView(catalogue));
    ASSERT_TRUE(again.ok());
    reopen();
    EXPECT_EQ(stored<Document>(Document::kEntityName).size(), documents);
    EXPECT_EQ(stored<DocumentVersion>(DocumentVersion::kEntityName).size(), versions);
}

} // namespace
} // namespace corvane::testing
