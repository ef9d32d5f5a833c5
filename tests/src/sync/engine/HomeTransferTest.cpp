/*
 * Checks the news synchroniser and the way a run ends. The first tests cover which back end
 * versions serve news and how an answer reaches news.json; the later ones let a run end and watch
 * it through a recording delegate. Ends are delivered through the main run loop, so these tests
 * must pump it until the delegate has been called before they look at the results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "SyncTestSupport.h"
#include "base/RunLoop.h"
#include "core/services/CRPreferences.h"
#include "server/CRServerStatus.h"
#include "src/core/services/CRPreferencesTestSupport.h"
#include "sync/engine/CRSynchronizeHome.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

TEST(CRSynchronizeHomeTest, ClassicNewsOnlyUpToVersionThreePointFour) {
    struct Row {
        std::optional<std::string> version;
        bool serves;
    };
    // Versions compare part by part as numbers, not as decimals or text: 3.10 is above 3.4 because
    // 10 is greater than 4, while 3.3.9 is below it. An unknown version counts as not serving
    // news.
    for (const Row& row : {Row{"3.4", true}, Row{"3.3.9", true}, Row{"3.10", false}, Row{"4.0", false},
                           Row{std::nullopt, false}, Row{"", false}})
        EXPECT_EQ(CRSynchronizeHome::backendServesNews(row.version), row.serves) << row.version.value_or("none");
}

TEST(CRSynchronizeHomeTest, NewsTextIsStoredAndAnEmptyAnswerKeepsTheOldNews) {
    testing::PreferencesEnvironment env;
    auto home = std::make_shared<CRSynchronizeHome>(env.paths());
    const fs::path file = fs::path(env.paths().corvaneNewstickerFolderPath()) / "news.json";
    auto reply = [](const std::string& result) {
        std::string xml = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                          "<GetNewsResponse xmlns=\"http://corvane.example.com/\"><GetNewsResult>" +
                          result + "</GetNewsResult></GetNewsResponse></s:Body></s:Envelope>";
        return base::Data(xml.begin(), xml.end());
    };
    // The JSON arrives as escaped text inside the XML, so each &quot; must be turned back into a
    // quote before the file is written.
    home->readNewsData(reply("[{&quot;title&quot;:&quot;Crew news&quot;}]"));
    std::ifstream in(file);
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, "[{\"title\":\"Crew news\"}]");
    home->readNewsData(reply(""));
    // Two bytes that do not form a document stand for a broken answer, which must leave the file
    // as untouched as the empty one before it.
    home->readNewsData(base::Data{'<', 'x'});
    std::ifstream again(file);
    std::string kept((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, stored);
}

// Counts the ends and notes which thread delivered the last one. The fields are plain, not atomic,
// which relies on the end being delivered on the main thread, where the tests read them.
class RecordingDelegate : public CRSynchronizeModuleDelegate {
public:
    void synchronizeDidSynchWithError(CRSynchronizeModule&, std::optional<base::Error>) override {
        onMain = base::RunLoop::isMainThread();
        ++ends;
    }
    void synchronizeDidStopWithError(CRSynchronizeModule&, std::optional<base::Error>) override {}
    int ends = 0;
    bool onMain = false;
};

// The end of a run clears the stored status's news flag, only while status
// checks are on, and leaves the other counters alone.
TEST(CRSynchronizeHomeTest, EndOfRunClearsTheNewsFlagWhenStatusChecksAreOn) {
    for (bool checks : {true, false}) {
        testing::PreferencesEnvironment env;
        auto prefs = env.start();
        prefs->setCheckServerStatusEnabled(checks);
        CRServerStatus status;
        // Both counters start above zero and differ, so a reset of the wrong one, or of both,
        // would show up below.
        status.newContentNewsTicker = 3;
        status.newContentLibrary = 2;
        CRServerStatus::setLastServerStatus(*prefs, status);
        auto home = std::make_shared<CRSynchronizeHome>(env.paths());
        home->setPreferences(prefs.get());
        auto delegate = std::make_shared<RecordingDelegate>();
        home->setDelegate(delegate);
        // No credentials: the run is refused at once and still ends.
        home->synchronize();
        ASSERT_TRUE(testing::pumpUntil([&] { return delegate->ends == 1; })) << checks;
        auto after = CRServerStatus::lastServerStatus(*prefs);
        ASSERT_TRUE(after.has_value());
        // With checks on, 3 becomes 0; with checks off it stays 3. The library counter keeps its 2
        // either way.
        EXPECT_EQ(after->newContentNewsTicker, checks ? 0 : 3) << checks;
        EXPECT_EQ(after->newContentLibrary, 2) << checks;
    }
}

TEST(CRSynchronizeTransferTest, FinalizationFromAnotherThreadRunsOnTheMainThread) {
    auto transfer = std::make_shared<CRSynchronizeTransfer>();
    auto delegate = std::make_shared<RecordingDelegate>();
    transfer->setDelegate(delegate);
    // No run was started here, so the state is set by hand to give the finalization a running
    // transfer to end.
    transfer->setSyncState(CRSyncStateRunning);
    // The join only ensures that the call has returned on the worker; the delegate hears of the
    // end once the main loop is pumped below.
    std::thread([transfer] { transfer->finalizeSynchronization(); }).join();
    ASSERT_TRUE(testing::pumpUntil([&] { return delegate->ends == 1; }));
    EXPECT_TRUE(delegate->onMain);
    EXPECT_EQ(transfer->syncState(), CRSyncStateFinished);
    EXPECT_EQ(transfer->progress(), 1.0);
}

} // namespace
} // namespace corvane
