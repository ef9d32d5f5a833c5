/*
 * Runs the weblink synchroniser, and in one test the app catalogue's, against a sample HTTP server
 * on loopback with a real container, settings and store. A Device bundles one client; a test
 * changes what the server offers, calls run() and compares the store with it. The weblink tests
 * run once for each of the two back ends, which differ in route, reply format and the way a change
 * is noticed. The second generation skips the fetch while the stored release marker is current, so
 * a changed list needs a later time stamp. The last part kills a child process during an import
 * and checks that the store holds one complete list.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "SampleServer.h"
#include "WeblinkFixtures.h"
#include "WeblinkService.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "integration/ModuleSyncSupport.h"
#include "server/CRCurrentServer.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/sync/engine/SyncTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "support/TempDir.h"
#include "sync/engine/CRSynchronizeApplications.h"
#include "weblinks/model/CRWebLinkAddress.h"
#include "weblinks/model/DeploymentItem.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/sync/CRWeblinkSynchronizer.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace corvane {
namespace {

// The crash test hands these two variables to its child process; without them the worker test
// skips itself.
constexpr const char* kWorkerContainer = "CORVANE_WEBLINK_WORKER_CONTAINER";
constexpr const char* kWorkerServer = "CORVANE_WEBLINK_WORKER_SERVER";
// The fixture's links: 300 plus a test-only one, one with HTML in its
// title and one "javascript:" link; testing mode is off.
constexpr std::size_t kFixtureLinks = 300;
// 302: of the three extra links, the HTML title and the "javascript:" one are stored, while the
// test-only one is left out.
constexpr std::size_t kStoredLinks = kFixtureLinks + 2;

using testing::scriptedReply;

// One device: its container, settings, store and weblink synchroniser.
class Device : public testing::DeviceSettings {
public:
    Device(const fs::path& container, const std::string& server, bool secondGeneration)
        : DeviceSettings(container, server, secondGeneration) {
        persistency = std::make_shared<CRPersistency>(paths(), std::nullopt, modeltest::fullModel());
        CRWeblinkSynchronizer::Services services;
        // The services take plain pointers to the settings and the store, so both must live as
        // long as the synchroniser uses them.
        services.preferences = prefs.get();
        services.paths = paths();
        services.persistency = persistency.get();
        services.transfer = transfer();
        // Records the address instead of opening it. This callback and the next capture this, so a
        // Device must stay where it was built.
        services.openAppURL = [this](const std::string& url) { opened.push_back(url); };
        services.setTabTitle = [this](const std::string& title) { tabTitle = title; };
        auto made = CRWeblinkSynchronizer::create(std::move(services));
        EXPECT_TRUE(made.ok());
        if (made.ok()) sync = *made;
        sync->setCredentialsCheck([] { return true; });
        ends = std::make_shared<testing::RunEnds>();
        sync->setDelegate(ends);
    }

    // Runs one synchronisation to its end, waiting at most the given seconds, and returns the
    // state it ended in. An error is read separately from ends.
    std::int64_t run(double seconds = 120.0) { return testing::runToEnd(*sync, *ends, seconds); }

    // "id=title" of every stored link, read from the store file.
    std::set<std::string> links() {
        std::set<std::string> out;
        // A context of its own on the same coordinator sees what has been saved, not changes that
        // are pending in the main context.
        auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context->setPersistentStoreCoordinator(persistency->persistentStoreCoordinator());
        // The objects belong to the context's queue, so they are read inside this block and only
        // strings leave it. A failed fetch yields an empty set, which the callers notice as a
        // wrong count.
        context->performAndWait([&] {
            auto all = context->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName);
            if (!all.ok()) return;
            for (auto* o : *all)
                if (auto* l = dynamic_cast<LinkListItem*>(o))
                    out.insert(l->linkEntryID().value_or("") + "=" + l->displayName().value_or(""));
        });
        return out;
    }
    // Looks the link up in the main context and returns null when the fetch fails or nothing
    // matches. The pointer belongs to that context.
    LinkListItem* link(const std::string& id) {
        auto main = persistency->managedObjectContext();
        auto found = main->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName, "linkEntryID == %@",
                                                                  {store::Value(id)});
        return found.ok() && !found->empty() ? dynamic_cast<LinkListItem*>(found->front()) : nullptr;
    }

    std::shared_ptr<CRPersistency> persistency;
    // Declared after persistency, so the Device lets go of it first and of the store it works on
    // afterwards.
    std::shared_ptr<CRWeblinkSynchronizer> sync;
    std::shared_ptr<testing::RunEnds> ends;
    std::vector<std::string> opened;
    std::optional<std::string> tabTitle;
};

// The parameter is true for the second generation and false for the classic back end.
class WeblinkSync : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The content has to be in place before the server that serves the folder is started.
        ASSERT_TRUE(fixtures::writeWeblinks(m_content.path(), kFixtureLinks));
        auto started = testing::LoopbackServer::start(m_content.path());
        server = std::move(started.server);
        url = started.url;
        ASSERT_FALSE(url.empty());
    }
    void TearDown() override {
        // SetUp may have stopped before there was a server, and TearDown runs even then.
        if (server) server->stop();
    }
    bool secondGeneration() const { return GetParam(); }
    sampleserver::WeblinkService& service() { return server->weblinkService(); }
    // The name under which the sample service counts calls and takes faults for the list request.
    std::string listRoute() const { return secondGeneration() ? "list" : "classic-list"; }
    // Rewrites the served list through `edit`.
    void editLinks(const std::function<void(json&)>& edit) {
        const fs::path file = m_content.path() / "weblinks" / "weblinks.json";
        std::ifstream in(file);
        json all = json::parse(in);
        // The file is closed before it is opened again below for rewriting.
        in.close();
        edit(all["weblinks"]);
        // A later time stamp than the release the last run stored.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The temporary stream is flushed and closed at the end of this statement, so the next run
        // reads a complete file.
        std::ofstream(file, std::ios::trunc) << all.dump();
    }

    testsupport::TempDir m_content;
    testsupport::TempDir m_container;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::string url;
};

// Three runs on one device: the first fills the store, the second must leave it as it is, and the
// third must carry over a rename, a removal and an addition.
TEST_P(WeblinkSync, AFullRunThenNoChangeThenAChangedList) {
    Device device(m_container.path(), url, secondGeneration());
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    ASSERT_FALSE(device.ends->lastError()) << device.ends->lastError()->debugDescription();
    auto stored = device.links();
    EXPECT_EQ(stored.size(), kStoredLinks);
    // Ids count from 1 and titles from 0, so "wl-1" carries title 0 and "wl-4", further down,
    // title 3.
    EXPECT_TRUE(stored.count("wl-1=" + fixtures::weblinkTitle(0)));
    EXPECT_FALSE(stored.count("wl-test-only=Test portal")) << "testing mode is off";
    EXPECT_TRUE(stored.count("wl-html-title=<b>Bold</b> & <script>alert(1)</script>")) << "a title is stored as text";
    auto* home = device.link("wl-2");
    ASSERT_TRUE(home);
    if (secondGeneration()) {
        EXPECT_EQ(service().queriesOf("list").front().at("state"), "prod");
        EXPECT_TRUE(fs::is_regular_file(CRWeblinkSynchronizer::metadataFileURL(device.paths())));
        // The stored reply may be read and written by its owner only, mode 0600. The mask keeps
        // just the permission bits for the comparison.
        EXPECT_EQ(fs::status(CRWeblinkSynchronizer::metadataFileURL(device.paths())).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(device.prefs->stringForKey(CRWeblinkSynchronizer::kReleaseIDKey));
        EXPECT_EQ(device.link("wl-3")->openIn(), "Browser");
    } else {
        // The fixture's HomeTab comes before its LinkURL.
        EXPECT_EQ(home->homeTabURL(), home->linkEntry());
        EXPECT_EQ(device.tabTitle, "Crew home");
        EXPECT_TRUE(home->homeTabURL()->find("/weblinks-pages/query") != std::string::npos);
        EXPECT_EQ(device.link("wl-1")->autoLogon(), true);
        // The first "Sync Links" link opens after the run, its id encoded.
        ASSERT_EQ(device.opened.size(), 1u);
        // rfind with position 0 can match only at the start, which makes it a prefix test. Which
        // link was opened is left open.
        EXPECT_EQ(device.opened.front().rfind("corvane://weblinks/viewer?linkEntryID=wl-", 0), 0u);
    }

    // No change: the second generation does not even fetch the list.
    const int fetches = service().callCount(listRoute());
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_FALSE(device.ends->lastError());
    // The classic back end has no marker to go by and fetches the list once more, but the stored
    // links must be the same in both cases.
    EXPECT_EQ(service().callCount(listRoute()), secondGeneration() ? fetches : fetches + 1);
    EXPECT_EQ(device.links(), stored);

    // One link renamed, one gone, one new.
    editLinks([](json& links) {
        // Entry 0 is "wl-1" and entry 3 is "wl-4". One link goes and one comes, so the total stays
        // at 302.
        links[0]["title"] = "Renamed";
        links.erase(links.begin() + 3);
        links.push_back({{"guid", "wl-new"}, {"title", "New"}, {"url", "https://n.example/"}, {"state", "prod"},
                         {"category", "1 Public"}});
    });
    // Fetched before the run, so that comparing pointers afterwards shows the record was updated
    // in place and not deleted and made anew.
    auto* before = device.link("wl-1");
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    ASSERT_FALSE(device.ends->lastError()) << device.ends->lastError()->debugDescription();
    auto changed = device.links();
    EXPECT_EQ(changed.size(), kStoredLinks);
    EXPECT_TRUE(changed.count("wl-1=Renamed"));
    EXPECT_FALSE(changed.count("wl-4=" + fixtures::weblinkTitle(3)));
    EXPECT_TRUE(changed.count("wl-new=New"));
    EXPECT_EQ(device.link("wl-1"), before) << "the same record, matched by id";
}

struct FaultCase {
    const char* name;
    bool secondGeneration;
    int status;
    const char* body;
    const char* type;
    // Whether the run reports it (a classic result without a list is no error).
    bool isError = true;
};

// A reply that cannot be used must change nothing. If the marker moved on although the list was
// not taken in, the next run would believe itself current and never fetch the links it missed.
TEST_P(WeblinkSync, AFaultyReplyKeepsEveryLinkAndTheReleaseMarker) {
    const FaultCase cases[] = {
        {"a reply without weblinks", true, 200, R"({"links":[]})", "application/json"},
        {"a body that is not JSON", true, 200, "<html>maintenance</html>", "text/html"},
        {"a server error", true, 500, R"({"error":"[500] down"})", "application/json"},
        {"GetWebLinks failing", false, 500,
         "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>down</faultstring></soap:Fault></soap:Body>"
         "</soap:Envelope>",
         "text/xml"},
        {"GetWebLinks answering without a list", false, 200,
         "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         "<GetWebLinksResponse><GetWebLinksResult/></GetWebLinksResponse></soap:Body></soap:Envelope>",
         "text/xml", false},
        {"GetWebLinks answering with other XML", false, 200, "<html><body>maintenance</body></html>", "text/html"},
    };
    Device device(m_container.path(), url, secondGeneration());
    // A good run comes first, so that there are links and a marker to lose.
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    const auto stored = device.links();
    ASSERT_EQ(stored.size(), kStoredLinks);
    for (const auto& c : cases) {
        // Each case is written in the reply format of one back end, so the others are passed over.
        if (c.secondGeneration != secondGeneration()) continue;
        const auto marker = device.prefs->stringForKey(CRWeblinkSynchronizer::kReleaseIDKey);
        // The second generation asks only after a change.
        editLinks([](json&) {});
        service().setFault(listRoute(), scriptedReply(c.status, c.body, c.type));
        // The run still ends as finished; the fault shows only in lastError(), so the state alone
        // does not tell whether the list was taken in.
        EXPECT_EQ(device.run(), CRSyncStateFinished) << c.name;
        EXPECT_EQ(device.ends->lastError().has_value(), c.isError) << c.name;
        EXPECT_EQ(device.links(), stored) << c.name;
        EXPECT_EQ(device.prefs->stringForKey(CRWeblinkSynchronizer::kReleaseIDKey), marker) << c.name;
        // Faults stay set until cleared, and the next case or the closing good run must not meet
        // this one.
        service().clearFaults();
    }
    // The next good run goes on as before.
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    EXPECT_FALSE(device.ends->lastError());
    EXPECT_EQ(device.links(), stored);
}

TEST_P(WeblinkSync, PlaceholdersAreFilledFromTheEnvironmentAndEncoded) {
    Device device(m_container.path(), url, secondGeneration());
    // The list is changed before the first run, so a single run brings the new link in.
    editLinks([](json& links) {
        links.push_back({{"guid", "wl-env"}, {"title", "Env"}, {"state", "prod"}, {"category", "0 Internal"},
                         {"url", "{server}/weblinks-pages/query/@(TempEnvironment/Probe)?who=@(TempEnvironment/Probe)&x=1"}});
    });
    ASSERT_EQ(device.run(), CRSyncStateFinished);
    auto* link = device.link("wl-env");
    ASSERT_TRUE(link);
    // The placeholder is kept in the store and filled when the address is prepared, so a later
    // change of the variable takes effect without another synchronisation.
    EXPECT_NE(link->linkEntry()->find("@(TempEnvironment/Probe)"), std::string::npos) << "stored unexpanded";
    // The second generation's variables come from the adapters' file, which
    // its environment synchroniser writes; the classic set holds the
    // temporary values the app is handed, which this test sets.
    if (secondGeneration()) return;
    CREnvironmentVars environment(*device.prefs, device.paths());
    // The value holds characters that are treated differently in a path and in a query: an
    // ampersand, a hash sign, a slash and a space.
    environment.saveTempEnvironmentDictionaryForKey(base::Value(std::string("a&b#c/d e")), "Probe");
    auto prepared = CRWebLinkAddress::prepareURLString(*link->linkEntry(), CRWebLinkAddress::environmentLookup(environment));
    // Removed before the assertions, so that a failure there does not leave the temporary value
    // behind.
    environment.saveTempEnvironmentDictionaryForKey(std::nullopt, "Probe");
    ASSERT_TRUE(prepared);
    // Takes the port after the last colon: a url ending in ":8080" gives "8080". The host is
    // written out, since the server fills {server} with its numeric address.
    const std::string served = "http://127.0.0.1:" + url.substr(url.rfind(':') + 1);
    // In the path "a&b#c/d e" becomes "a&b%23c%2Fd%20e": the slash is encoded, as it would start a
    // new segment, and the ampersand may stay. In the query it becomes "a%26b%23c/d%20e": there
    // the ampersand would start a new parameter and the slash is harmless.
    EXPECT_EQ(*prepared, served + "/weblinks-pages/query/a&b%23c%2Fd%20e?who=a%26b%23c/d%20e&x=1");
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, WeblinkSync, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SecondGeneration" : "Classic"; });

// ---- the app catalogue

TEST(WeblinkCatalogue, GetUpdatesFillsEverySectionAndAnEmptyReplyKeepsIt) {
    testsupport::TempDir content, container;
    ASSERT_TRUE(fixtures::writeWeblinks(content.path(), 3));
    sampleserver::SampleServerOptions options;
    options.contentRoot = content.path().string();
    sampleserver::SampleServer server(options);
    auto port = server.start();
    ASSERT_TRUE(port.ok());
    const std::string url = "http://localhost:" + std::to_string(*port);
    // A classic device, used here for its settings, store and transfer; its own weblink
    // synchroniser is never run.
    Device device(container.path(), url, false);
    auto apps = CRSynchronizeApplications::create(*device.prefs, *device.persistency, device.transfer());
    apps->setCredentialsCheck([] { return true; });
    auto ends = std::make_shared<testing::RunEnds>();
    apps->setDelegate(ends);
    // Notes the number of ends before starting, so that the end of an earlier run is not taken for
    // this one.
    auto run = [&] {
        const int before = ends->ends();
        apps->activate();
        apps->synchronize();
        EXPECT_TRUE(testing::pumpUntil([&] { return ends->ends() > before; }, 60));
        return apps->syncState();
    };
    auto sections = [&] {
        // A multiset, because several items share a section and their number matters: the full
        // catalogue has eight items in five sections.
        std::multiset<std::string> out;
        auto main = device.persistency->managedObjectContext();
        auto all = main->fetchObjectsForEntityNameWithPredicate(DeploymentItem::kEntityName);
        if (!all.ok()) return out;
        for (auto* o : *all)
            if (auto* item = dynamic_cast<DeploymentItem*>(o)) out.insert(item->section().value_or("?"));
        return out;
    };
    ASSERT_EQ(run(), CRSyncStateFinished) << ends->describe();
    EXPECT_EQ(server.weblinkService().callCount("classic-apps"), 1);
    const auto filled = sections();
    EXPECT_EQ(filled, (std::multiset<std::string>{"-1 link", "0 policy", "0 policy", "1 inhouse", "1 inhouse",
                                                  "2 recommended", "2 recommended", "3 installed"}));
    // A well-formed reply whose result element is empty, so the refusal must rest on the missing
    // content and not on a parse error.
    server.weblinkService().setFault(
        "classic-apps",
        scriptedReply(200,
                      "<?xml version=\"1.0\"?><soap:Envelope "
                      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><GetUpdatesResponse>"
                      "<GetUpdatesResult/></GetUpdatesResponse></soap:Body></soap:Envelope>",
                      "text/xml"));
    // Here the state itself is failed, unlike in the weblink runs above, which end as finished and
    // keep the error apart.
    EXPECT_EQ(run(), CRSyncStateFailed);
    EXPECT_EQ(sections(), filled) << "an empty reply is no statement that the catalogue is empty";
    server.stop();
}

// ---- killed during the import

std::string bigList(const std::string& prefix, std::size_t count) {
    // Ids are the prefix and a number, such as "old-0", so two lists with different prefixes share
    // no link, and going from one to the other replaces every record.
    json links = json::array();
    for (std::size_t i = 0; i < count; ++i)
        links.push_back({{"guid", prefix + std::to_string(i)}, {"title", prefix + " title " + std::to_string(i)},
                         {"url", "https://h.example/" + std::to_string(i)}, {"description", std::string(200, 'x')},
                         {"category", "0 Internal"}, {"state", "prod"}, {"open_internal", true}});
    return json{{"weblinks", links}}.dump();
}

// The child's side of the crash test: one second generation run on the container it is given. The
// result is not checked here, as the parent may kill the process at any point and judges by the
// store.
TEST(WeblinkCrashWorker, Run) {
    const char* container = std::getenv(kWorkerContainer);
    const char* server = std::getenv(kWorkerServer);
    if (!container || !server) GTEST_SKIP() << "runs only as the crash test's child";
    Device device(container, server, true);
    device.run(600);
}

// The parent fills the store with the old list, offers the new one and lets a child import it, up
// to five times. After each attempt the store is opened afresh and must hold 6000 links of one
// kind; a mixture would mean that the import was saved in parts.
TEST(WeblinkCrashSafety, KilledDuringTheImportTheStoreHoldsTheOldListOrTheNew) {
    constexpr std::size_t kLinks = 6000;
    testsupport::TempDir content, scratch;
    fs::create_directories(content.path() / "weblinks");
    std::ofstream(content.path() / "weblinks" / "weblinks.json") << bigList("old-", kLinks);
    auto started = testing::LoopbackServer::start(content.path());
    ASSERT_FALSE(started.url.empty());
    auto& server = *started.server;
    const std::string url = started.url;
    const fs::path container = scratch.path() / "container";
    {
        // Lives in a block of its own, so that this process has let go of the store before a child
        // opens it.
        Device device(container, url, true);
        ASSERT_EQ(device.run(300), CRSyncStateFinished);
        ASSERT_EQ(device.links().size(), kLinks);
    }
    std::ofstream(content.path() / "weblinks" / "weblinks.json", std::ios::trunc) << bigList("new-", kLinks);
    // The fixed seed repeats the same row of delays, though where in the import a kill lands still
    // depends on the machine.
    std::mt19937 random(11);
    int kills = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const fs::path reply = CRWeblinkSynchronizer::metadataFileURL(CRContainerPaths(container.string()));
        std::error_code ec;
        // The stored reply's appearance is the signal for the kill, so one left by an earlier run
        // must go first. The error code keeps a file that is already missing from throwing.
        fs::remove(reply, ec);
        // Killed a moment after the reply has landed, while it is imported or saved.
        const auto worker = testing::runWorkerUntil(
            "WeblinkCrashWorker.Run", {{kWorkerContainer, container.string()}, {kWorkerServer, url}},
            [&] { return fs::exists(reply, ec); },
            [&] { std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400)); });
        // Adds 1 for a child that was killed and 0 for one that ended by itself first.
        kills += worker.killed;
        // Opened only after the child is gone, and destroyed at the end of the round before the
        // next child starts.
        Device device(container, url, true);
        const auto stored = device.links();
        ASSERT_EQ(stored.size(), kLinks) << "attempt " << attempt;
        std::size_t olds = 0;
        // Entries read "id=title" and the id starts with the list's prefix, so testing the start
        // is enough to tell old from new.
        for (const auto& s : stored) olds += s.rfind("old-", 0) == 0;
        EXPECT_TRUE(olds == 0 || olds == kLinks) << "attempt " << attempt << ": " << olds << " old links";
        if (olds == 0) {
            // The new list came through: start over from the old one.
            std::ofstream(content.path() / "weblinks" / "weblinks.json", std::ios::trunc) << bigList("old-", kLinks);
            // Without the marker the run fetches the list whatever its time stamp, which brings
            // the old links back.
            device.prefs->resetValueForKey(CRWeblinkSynchronizer::kReleaseIDKey);
            ASSERT_EQ(device.run(300), CRSyncStateFinished);
            // The pause gives the new list a later time stamp than the run just stored, or the
            // next child would see no change and import nothing.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::ofstream(content.path() / "weblinks" / "weblinks.json", std::ios::trunc) << bigList("new-", kLinks);
        }
    }
    // If each child had finished before its kill, the rounds above would say nothing about an
    // interrupted import.
    EXPECT_GE(kills, 1);
    server.stop();
}

} // namespace
} // namespace corvane
