/*
 * Drives the eForms synchronisation end to end: templates come down from a sample server, filled
 * forms go up, and store, files and server records are compared after each run. The fixture builds
 * server, preferences, store and module in that order; submit() puts a form into the outbox, run()
 * carries out one synchronisation, and stateOf() reads the outcome through a new context. Each
 * fixture test runs once per back end, and rest() picks the routes and fields that differ. For the
 * kill test the binary starts itself again and passes the settings in an environment variable, so
 * both processes work on the same store and files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <set>
#include <string>

#include "EFormFixtures.h"
#include "EFormService.h"
#include "SampleServer.h"
#include "base/RunLoop.h"
#include "integration/ModuleSyncSupport.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/sync/CRSynchronizeEReports.h"
#include "eforms/sync/CRSynchronizeEReportsDownload.h"
#include "eforms/sync/CRSynchronizeEReportsUpload.h"
#include "sec/Digest.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "zip/Archive.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

// POSIX leaves this declaration to the program; the kill test passes the variables on to its
// second process.
extern char** environ;

namespace corvane {
namespace eformssync {

using Queries = coredata::EReportQueries;

// The eForms module against the sample server's eForm service with the three
// fixture definitions, on the classic (false) and the second-generation
// (true) back end.
class EFormsModule : public ::testing::TestWithParam<bool> {
protected:
    // The test parameter: true for the second-generation back end.
    bool rest() const { return GetParam(); }

    // The order matters: the definitions are written before the server starts on that folder, and
    // the store is added before the module is created with its coordinator.
    void SetUp() override {
        auto fixtures = fixtures::writeEFormDefinitions(m_content.path());
        ASSERT_TRUE(fixtures.ok());
        auto started = testing::LoopbackServer::start(m_content.path(), "pilot");
        server = std::move(started.server);
        ASSERT_FALSE(started.url.empty());
        prefs = std::make_unique<testing::ServerPreferences>(started.url);
        // This setting chooses the back end the module talks to.
        prefs->get().setIsOAuthEnabled(rest());
        prefs->tokenSource()->setToken(std::string("tok"));
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel(),
                                                                          CRStoreFolders::make(prefs->paths()));
        ASSERT_TRUE(coordinator->addPersistentStore((m_container.path() / "store.sqlite").string()).ok());
        CREFormsSyncServices services;
        services.preferences = &prefs->get();
        services.paths = prefs->paths();
        services.coordinator = coordinator;
        services.transfer = prefs->transfer();
        // The upload name carries this user: the outbox test looks for "#pilot#" in it.
        services.userName = [] { return std::string("pilot"); };
        auto made = CRSynchronizeEReports::create(services);
        ASSERT_TRUE(made.ok()) << made.error().debugDescription();
        module = *made;
        // The fixture keeps the delegate as well, since run() waits on it and the tests read the
        // last error from it.
        delegate = std::make_shared<testing::RunEnds>();
        module->setDelegate(delegate);
    }
    void TearDown() override {
        // The module goes first, while its server is still up.
        module.reset();
        if (server) server->stop();
    }

    // Gives the module's final state. Finished does not mean free of errors: a refused upload ends
    // in the same state, so tests look at delegate->lastError() too.
    std::int64_t run() {
        module->setCredentialsCheck([] { return true; });
        return testing::runToEnd(*module, *delegate, 60.0);
    }

    // A new context on each call, so that tests read what the store holds rather than objects an
    // earlier context had loaded.
    std::shared_ptr<store::ManagedObjectContext> context() {
        auto c = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }

    // A failed query gives an empty list, which the callers' size checks then catch. Callers keep
    // the context in a local while they use the pointers.
    std::vector<EReport*> templates(store::ManagedObjectContext& c) {
        return Queries::eReportsWithStateInManagedObjectContext(EReport::kStateDefinition, c).value_or(std::vector<EReport*>{});
    }

    // A form filled from the template of that name and sent by the user.
    store::ObjectID submit(const std::string& name, const std::string& value) {
        // One context serves from the template lookup to the save. The object ID is returned
        // instead of the pointer because later steps look the form up in contexts of their own.
        auto c = context();
        EReport* form = nullptr;
        for (auto* t : templates(*c))
            if (t->displayName() == name) {
                form = EReport::insertNewObjectInContext(*c);
                // Identity, server path and hash are taken over from the template, so the form
                // refers to the definition it was made from.
                form->setGuid(t->guid());
                form->setDisplayName(t->displayName());
                form->setServerPath(t->serverPath());
                form->setFileHash(t->fileHash());
            }
        // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
        // value; hence the return of its own before form is used.
        EXPECT_TRUE(form);
        if (!form) return {};
        // The archive is saved twice: once before the template file is overwritten with the
        // filled-in form, and once after, so that the value gets into it.
        EXPECT_TRUE(form->saveEReportZipArchive(prefs->paths()));
        // The unnamed stream is closed at the end of this statement, before the second save reads
        // the file.
        std::ofstream(*form->templateFilePath(prefs->paths())) << "<form><flight>" << value << "</flight></form>";
        EXPECT_TRUE(form->saveEReportZipArchive(prefs->paths()));
        form->setSubmittedDate(base::Date::now());
        form->setUpdateDate_(base::Date::now());
        // The state is set once the archive is complete, and other contexts see the form after the
        // save below.
        form->setState(std::string(EReport::kStateSubmitted));
        EXPECT_TRUE(c->save().ok());
        return form->objectID();
    }

    // "<gone>" marks a deleted form, an empty text one without a state, so a failed comparison
    // shows which it was.
    std::string stateOf(const store::ObjectID& id) {
        auto c = context();
        auto* r = EReport::existingObjectWithIDInContext(id, *c);
        return r ? r->state().value_or("") : "<gone>";
    }

    // A folder that cannot be opened sets ec and counts as holding no partial files. Subfolders
    // are not searched.
    bool noPartialFiles() {
        std::error_code ec;
        for (fs::directory_iterator it(prefs->paths().corvaneEReportsFolderPath(), ec), end; !ec && it != end; ++it)
            if (it->path().filename().string().ends_with(".tmp")) return false;
        return true;
    }

    std::string describe() const { return delegate->describe(); }

    testsupport::TempDir m_content;
    testsupport::TempDir m_container;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::unique_ptr<testing::ServerPreferences> prefs;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<CRSynchronizeEReports> module;
    std::shared_ptr<testing::RunEnds> delegate;
};

TEST_P(EFormsModule, ARunBringsEveryTemplateWithItsCheckedArchive) {
    EXPECT_EQ(run(), CRSyncStateFinished);
    EXPECT_FALSE(delegate->lastError()) << describe();
    auto c = context();
    auto list = templates(*c);
    ASSERT_EQ(list.size(), 3u);
    std::set<std::string> names;
    for (auto* t : list) {
        names.insert(t->displayName().value_or(""));
        // ASSERT, because the next line dereferences the URL.
        ASSERT_TRUE(t->localURL_(prefs->paths()));
        // The two fallbacks differ on purpose: a missing hash on both sides gives "" against "x"
        // and fails instead of matching.
        EXPECT_EQ(sec::md5HexOfFile(*t->localURL_(prefs->paths())).valueOr(""), t->fileHash().value_or("x"));
        EXPECT_TRUE(t->isDownloaded(prefs->paths()));
        EXPECT_GT(t->realFileSize(prefs->paths()), 0);
        // The two back ends fill in different fields of a template.
        if (rest()) {
            EXPECT_TRUE(t->downloadedAt() && t->fileGuid());
        } else {
            EXPECT_TRUE(t->submittedDate());
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"Fuel Report", "Cabin Defect Report", "Voyage Report"}));
    EXPECT_TRUE(noPartialFiles());
    // A second run fetches nothing again.
    const auto before = server->receivedRequests().size();
    EXPECT_EQ(run(), CRSyncStateFinished);
    std::size_t downloads = 0;
    auto all = server->receivedRequests();
    // The first pattern is the classic download route, the second the second-generation one. Other
    // requests, such as those for the list of definitions, are allowed.
    for (std::size_t i = before; i < all.size(); ++i)
        if (all[i].path.find("GetReportDefinitions") != std::string::npos || all[i].path.ends_with("/download")) ++downloads;
    EXPECT_EQ(downloads, 0u);
    EXPECT_EQ(module->download()->syncState(), CRSyncStateFinished);
    EXPECT_EQ(module->upload()->syncState(), CRSyncStateFinished);
}

TEST_P(EFormsModule, TheOutboxIsSentAndArchived) {
    // submit() finds its template by name in the store, so a run must have brought the templates
    // first.
    ASSERT_EQ(run(), CRSyncStateFinished);
    auto fuel = submit("Fuel Report", "CV901");
    auto cabin = submit("Cabin Defect Report", "12C");
    auto voyage = submit("Voyage Report", "CV7");
    std::string archive;
    {
        auto c = context();
        // The path is noted before the run that sends the form, for the comparison with the
        // server's copy.
        archive = *EReport::existingObjectWithIDInContext(fuel, *c)->zipFilePath(prefs->paths());
    }
    EXPECT_EQ(run(), CRSyncStateFinished);
    EXPECT_FALSE(delegate->lastError()) << describe();
    for (const auto& id : {fuel, cabin, voyage}) EXPECT_EQ(stateOf(id), EReport::kStateSent);
    auto received = server->eFormService().received();
    ASSERT_EQ(received.size(), 3u);
    // The server holds the very archive, under the classic upload name.
    for (const auto& name : received) {
        EXPECT_TRUE(name.ends_with(".erp")) << name;
        EXPECT_NE(name.find("#pilot#"), std::string::npos) << name;
        if (name.rfind("Fuel Report#", 0) == 0) {
            // The second-generation service stores uploads in an "eform" subfolder, the classic
            // one directly in the upload folder.
            const fs::path stored = fs::path(server->uploadFolder()) / (rest() ? "eform" : "") / name;
            EXPECT_EQ(sec::md5HexOfFile(stored).valueOr(""),
                      sec::md5HexOfFile(archive).valueOr("x"));
        }
    }
    // Nothing is sent twice.
    EXPECT_EQ(run(), CRSyncStateFinished);
    EXPECT_EQ(server->eFormService().received().size(), 3u);
}

TEST_P(EFormsModule, ARefusedUploadStaysInTheOutbox) {
    ASSERT_EQ(run(), CRSyncStateFinished);
    auto fuel = submit("Fuel Report", "CV901");
    // The classic codes that end a put without a body error, and a plain failure.
    const std::vector<int> codes = rest() ? std::vector<int>{500, 401} : std::vector<int>{901, 902, 905, 906, 907, 908, 500};
    // The second-generation route contains the form's guid, so the path can be built only after
    // submit().
    std::string path;
    {
        auto c = context();
        auto* form = EReport::existingObjectWithIDInContext(fuel, *c);
        path = rest() ? "/eforms/" + form->guid().value_or("") + "/submissions" : "/CorvaneDownload/PutData";
    }
    // The same form is refused in each pass: seven times on the classic back end, twice on the
    // other. It must be back in the outbox every time, or the next pass would have nothing to
    // send.
    for (int code : codes) {
        SCOPED_TRACE(code);
        sampleserver::ScriptedReply reply;
        reply.status = code;
        reply.body = "refused";
        reply.times = 1;
        server->scriptReply(rest() ? "POST" : "PUT", path, reply);
        EXPECT_EQ(run(), CRSyncStateFinished);
        EXPECT_TRUE(delegate->lastError());
        EXPECT_EQ(stateOf(fuel), EReport::kStateSubmitted);
        // Drops a scripted reply that was not used, so it cannot reach the next pass.
        server->clearScripts();
    }
    // A short reply is taken as it always was; a long one must be the MD5.
    if (!rest()) {
        sampleserver::ScriptedReply wrong;
        // 32 hexadecimal digits, the length of an MD5, but not the digest of this archive: the
        // form must stay submitted.
        wrong.body = "0123456789abcdef0123456789abcdef";
        wrong.times = 1;
        server->scriptReply("PUT", path, wrong);
        run();
        EXPECT_EQ(stateOf(fuel), EReport::kStateSubmitted);
        sampleserver::ScriptedReply shortReply;
        // Two characters are too short for a digest, so the form counts as sent.
        shortReply.body = "OK";
        shortReply.times = 1;
        server->scriptReply("PUT", path, shortReply);
        EXPECT_EQ(run(), CRSyncStateFinished);
        EXPECT_EQ(stateOf(fuel), EReport::kStateSent);
    } else {
        // No script is left, so the form goes out as usual: the earlier refusals must not hold it
        // back.
        EXPECT_EQ(run(), CRSyncStateFinished);
        EXPECT_EQ(stateOf(fuel), EReport::kStateSent);
    }
}

TEST_P(EFormsModule, ADamagedArchiveIsNotKept) {
    // Read with the server's own code from the same folder, so guid, path and hash are those it
    // serves.
    const auto definitions = sampleserver::EFormService::definitions(m_content.path());
    ASSERT_FALSE(definitions.empty());
    // Whichever definition comes first in the list; the test does not depend on its name.
    const auto& fuel = definitions.front();
    sampleserver::ScriptedReply garbage;
    garbage.body = "this is no archive";
    garbage.contentType = "application/zip";
    const std::string path = rest() ? "/eforms/" + fuel.guid + "/files/" + fuel.fileGuid + "/download"
                                    : "/CorvaneDownload/GetReportDefinitions/" + fuel.serverPath;
    server->scriptReply("GET", path, garbage);
    // One bad archive does not stop the run: it still ends as finished, and the delegate reports
    // the error.
    EXPECT_EQ(run(), CRSyncStateFinished);
    EXPECT_TRUE(delegate->lastError());
    // Archives are stored under the definition's hash, so this is where the damaged one would lie.
    EXPECT_FALSE(fs::exists(fs::path(prefs->paths().corvaneEReportsFolderPath()) / (fuel.fileHash + ".zip")));
    EXPECT_TRUE(noPartialFiles());
    // The next run fetches it whole.
    server->clearScripts();
    EXPECT_EQ(run(), CRSyncStateFinished);
    EXPECT_FALSE(delegate->lastError()) << describe();
    EXPECT_TRUE(fs::exists(fs::path(prefs->paths().corvaneEReportsFolderPath()) / (fuel.fileHash + ".zip")));
}

TEST_P(EFormsModule, WithdrawnAndChangedDefinitions) {
    ASSERT_EQ(run(), CRSyncStateFinished);
    // Taken before the folder changes, since the old hash of the fuel form is needed later to name
    // its old archive.
    const auto before = sampleserver::EFormService::definitions(m_content.path());
    // submit() leaves the form as submitted; the block below sets it back to saved before any run,
    // so it is a draft that was not sent.
    auto draft = submit("Cabin Defect Report", "1A");
    {
        auto c = context();
        auto* form = EReport::existingObjectWithIDInContext(draft, *c);
        form->setState(std::string(EReport::kStateSaved));
        ASSERT_TRUE(c->save().ok());
    }
    // The operator withdraws the cabin form and changes the fuel form.
    fs::remove(m_content.path() / "eforms" / "Cabin Defect Report.zip");
    std::string fuelHashBefore;
    for (const auto& d : before)
        if (d.name == "Fuel Report") fuelHashBefore = d.fileHash;
    // New contents give a new hash, so the next run must fetch a new archive and remove the one
    // under the old hash.
    ASSERT_TRUE(archive::writeArchive(m_content.path() / "eforms" / "Fuel Report.zip",
                                      {{"template.xml", "<form><flight/><gate/></form>"}})
                    .ok());
    EXPECT_EQ(run(), CRSyncStateFinished);
    EXPECT_FALSE(delegate->lastError()) << describe();
    auto c = context();
    auto list = templates(*c);
    // Three templates less the withdrawn one.
    ASSERT_EQ(list.size(), 2u);
    const fs::path folder = prefs->paths().corvaneEReportsFolderPath();
    EXPECT_FALSE(fs::exists(folder / (fuelHashBefore + ".zip")));
    for (auto* t : list) {
        EXPECT_NE(t->displayName(), "Cabin Defect Report");
        // Holds for the changed fuel form as well: the hash in the store must match the newly
        // fetched file.
        EXPECT_EQ(sec::md5HexOfFile(*t->localURL_(prefs->paths())).valueOr(""), t->fileHash().value_or("x"));
    }
    // The draft made from the withdrawn template stays.
    EXPECT_EQ(stateOf(draft), EReport::kStateSaved);
}

// The app killed (SIGKILL) while a form uploads: a second process of this
// binary runs the module while the server holds the reply back; after the
// kill the form is still whole in the outbox, and the next run sends it.
TEST_P(EFormsModule, KilledWhileUploadingLeavesTheFormBeforeOrAfter) {
    ASSERT_EQ(run(), CRSyncStateFinished);
    auto fuel = submit("Fuel Report", "CV901");
    std::string archive, path;
    {
        auto c = context();
        auto* form = EReport::existingObjectWithIDInContext(fuel, *c);
        archive = *form->zipFilePath(prefs->paths());
        path = rest() ? "/eforms/" + form->guid().value_or("") + "/submissions" : "/CorvaneDownload/PutData";
    }
    // Taken before the second process starts, to show afterwards that the kill left the archive
    // untouched.
    const std::string md5 = sec::md5HexOfFile(archive).valueOr("");
    sampleserver::ScriptedReply held;
    // Holds the reply back long enough for the kill to fall between the request and its answer.
    held.delaySeconds = 30;
    held.times = 1;
    server->scriptReply(rest() ? "POST" : "PUT", path, held);

    // Five fields parted by "|": port, container root, reports folder, store file and back end.
    // The child splits them in this order and checks the count.
    const std::string child = "CORVANE_EFORMS_CHILD=" + std::to_string(server->port()) + "|" +
                              prefs->paths().containerRoot() + "|" + prefs->paths().corvaneEReportsFolderPath() + "|" +
                              (m_container.path() / "store.sqlite").string() + "|" + (rest() ? "1" : "0");
    std::vector<std::string> environment = {child};
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    std::vector<char*> envp;
    // Pointers are taken once the vector is complete; a later push_back could move the strings.
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=EFormsKillChild.RunsTheModule";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // The first run had no form to send, so a request on this path comes from the second process.
    const bool uploading = testing::pumpUntil([&] {
        for (const auto& r : server->receivedRequests())
            if (r.path == path) return true;
        return false;
    }, 60);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checked after the kill and the wait, so that a failure here does not leave the second
    // process running.
    ASSERT_TRUE(uploading) << "the second process never uploaded";
    // Without this, a held reply that was not used up would delay the next run.
    server->clearScripts();

    // Read through a store of its own, as at the next start.
    auto fresh = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
    ASSERT_TRUE(fresh->addPersistentStore((m_container.path() / "store.sqlite").string()).ok());
    {
        auto c = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(fresh);
        // The request arrived but its answer did not, so the form must still be pending and not
        // yet in the archive.
        EXPECT_EQ(Queries::countEReportsPending(*c).valueOr(0), 1u);
        EXPECT_EQ(Queries::countEReportsArchive(*c).valueOr(0), 0u);
    }
    EXPECT_EQ(sec::md5HexOfFile(archive).valueOr(""), md5);
    // The upload is repeated from the outbox, this time with the server's normal reply.
    EXPECT_EQ(run(), CRSyncStateFinished);
    EXPECT_EQ(stateOf(fuel), EReport::kStateSent);
}

// The second process of the kill test; skipped in an ordinary run.
TEST(EFormsKillChild, RunsTheModule) {
    const char* spec = std::getenv("CORVANE_EFORMS_CHILD");
    if (!spec) GTEST_SKIP() << "runs only as the kill test's second process";
    std::vector<std::string> parts;
    std::string text = spec;
    // Splits at "|" and keeps empty fields. For "a|b" the parts are 0 to 1 and 2 to 3; start then
    // becomes 4, past the size of 3, and the loop ends.
    for (std::size_t start = 0, end; start <= text.size(); start = end + 1) {
        end = text.find('|', start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
    }
    // The fields are used by index from here on, so a wrong count must stop the test.
    ASSERT_EQ(parts.size(), 5u);
    testing::ServerPreferences prefs("http://localhost:" + parts[0]);
    // The parent's container, whose files the run works on.
    ASSERT_EQ(CRContainerPaths(parts[1]).corvaneEReportsFolderPath(), parts[2]);
    prefs->setIsOAuthEnabled(parts[4] == "1");
    prefs.tokenSource()->setToken(std::string("tok"));
    auto coordinator =
        std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel(), CRStoreFolders::make(CRContainerPaths(parts[1])));
    // The same store file the parent has open, so the form it submitted is in this process's
    // outbox.
    ASSERT_TRUE(coordinator->addPersistentStore(parts[3]).ok());
    CREFormsSyncServices services;
    services.preferences = &prefs.get();
    // From the parent's container, not from this process's preferences: the form's archive lies
    // there.
    services.paths = CRContainerPaths(parts[1]);
    services.coordinator = coordinator;
    services.transfer = prefs.transfer();
    services.userName = [] { return std::string("pilot"); };
    auto module = CRSynchronizeEReports::create(services);
    ASSERT_TRUE(module.ok());
    (*module)->activate();
    (*module)->setCredentialsCheck([] { return true; });
    (*module)->synchronize();
    // Killed long before this ends.
    testing::pumpUntil([] { return false; }, 60);
}

// Gives the tests names ending in /Classic and /Rest instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(BackEnds, EFormsModule, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Rest" : "Classic"; });

} // namespace eformssync
} // namespace corvane
