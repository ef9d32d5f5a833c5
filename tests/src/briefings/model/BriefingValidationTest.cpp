/*
 * Runs the finalisation check of a briefing against a scripted page and a hand-moved clock, and
 * reads the validation settings from the briefing's two scripts. start() shows the page and drains
 * the main loop; the validation then loads the page, asks whether it has finished, and at last
 * asks for the validity. Tests step the clock with advance() and compare the recorded Outcome with
 * what the page saw. The shared pointer that start() returns has to be held, since dropping it
 * ends the run silently.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>

#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/CRBriefingValidation.h"
#include "src/app/model/ModelTestSupport.h"
#include "web/JavaScriptContext.h"

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A finalisation page whose window values the test sets; answers come on a
// later turn of the main loop, as a real page's do.
class ScriptedPage : public CRBriefingValidationPage {
public:
    std::optional<base::Error> loadError;
    // What "window.validationFinished " answers, one entry per ask; the last repeats.
    std::deque<base::Result<base::Value>> finished{base::Value()};
    // The answer to any script other than the polling one, so the validity question gets it
    // whatever its wording.
    base::Result<base::Value> valid = base::Value(true);

    std::vector<std::string> evaluated;
    std::string loadedFile, readAccess;
    int presented = 0, dismissed = 0;
    // Kept so that a test can call it and play the user closing the page.
    std::function<void()> closed;

    void present() override { ++presented; }
    void loadFile(const std::string& file, const std::string& folder,
                  std::function<void(base::Result<void>)> completion) override {
        loadedFile = file;
        readAccess = folder;
        // Copied, like the completion, so that the queued block does not touch the page, which may
        // be gone when it runs.
        auto error = loadError;
        base::DispatchQueue::main().async([completion, error] {
            if (error) completion(*error);
            else completion(base::Result<void>());
        });
    }
    void evaluateJavaScript(const std::string& script,
                            std::function<void(base::Result<base::Value>)> completion) override {
        evaluated.push_back(script);
        base::Result<base::Value> answer = valid;
        // The trailing space is part of the script text; this comparison and the count in polls()
        // match it exactly.
        if (script == "window.validationFinished ") {
            answer = finished.front();
            // The last entry stays in the queue, so a page with a single undefined answer remains
            // unfinished however often it is asked.
            if (finished.size() > 1) finished.pop_front();
        }
        base::DispatchQueue::main().async([completion, answer] { completion(answer); });
    }
    void dismiss() override { ++dismissed; }
    void setClosedHandler(std::function<void()> handler) override { closed = std::move(handler); }
    int polls() const { return static_cast<int>(std::count(evaluated.begin(), evaluated.end(), "window.validationFinished ")); }
};

// Counts the calls as well as keeping the last result, so a completion that ran twice is noticed.
// The handler in start() holds a reference to it, so it must live as long as the validation can
// still call.
struct Outcome {
    int calls = 0;
    bool valid = false;
    std::optional<base::Error> error;
};

class BriefingValidation : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        briefing = Briefing::insertNewObjectInContext(*context);
        briefing->setPackageHash(std::string("fedcba9876543210fedcba9876543210"));
        folder = *briefing->temporaryFolderPath(paths);
        fs::create_directories(folder);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(fs::path(folder) / name, std::ios::binary) << text;
    }
    // Moves the time first and then runs the loop until idle, so that timers now due fire and the
    // answers they queue arrive before the test goes on.
    void advance(base::Duration by) {
        clock.clock().advance(by);
        base::RunLoop::main().runUntilIdle();
    }
    // Draining the loop here delivers the load result and the first poll's answer with no time
    // passed. A page that is finished at once, or fails to load, has its outcome when this
    // returns.
    std::shared_ptr<CRBriefingValidation> start(const std::shared_ptr<ScriptedPage>& page, Outcome& outcome) {
        auto validation = CRBriefingValidation::validationtWithBriefing(paths, *briefing, options);
        validation->validateWithCompletionHandler(page, [&outcome](bool valid, std::optional<base::Error> error) {
            ++outcome.calls;
            outcome.valid = valid;
            outcome.error = std::move(error);
        });
        base::RunLoop::main().runUntilIdle();
        return validation;
    }

    // Both limits are small for the tests: 30 s is stepped through on the manual clock, while the
    // endless scripts further down really run until they are cut off, so theirs is 300 ms.
    CRBriefingValidation::Options options = [] {
        CRBriefingValidation::Options o;
        o.timeLimit = 30s;
        o.scriptTimeLimit = 300ms;
        return o;
    }();
    Briefing* briefing = nullptr;
    std::string folder;
};

} // namespace

// The page's answers as the contract reads them: any value but undefined or
// null means finished (false too), and the validity is the value's truth.
TEST_F(BriefingValidation, ThePageDecidesOnceItHasFinished) {
    struct Case {
        const char* name;
        std::deque<base::Result<base::Value>> finished;
        base::Result<base::Value> valid;
        bool expected;
        int polls;
    };
    std::vector<Case> cases;
    cases.push_back({"false counts as finished", {base::Value(false)}, base::Value(1LL), true, 1});
    // Two undefined answers, at 0 s and 1 s, keep the polling going; the true at 2 s is the third
    // ask.
    cases.push_back({"number 0 is invalid", {base::Value(), base::Value(), base::Value(true)}, base::Value(0LL), false, 3});
    cases.push_back({"number 1 is valid", {base::Value("done")}, base::Value(1LL), true, 1});
    cases.push_back({"undefined validity is invalid", {base::Value(true)}, base::Value(), false, 1});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = std::make_shared<ScriptedPage>();
        page->finished = c.finished;
        page->valid = c.valid;
        Outcome outcome;
        auto validation = start(page, outcome);
        // Runs past the moment each page finishes, so a poll, a second completion or a second
        // dismissal after the end would show in the counts.
        for (int i = 0; i < 5; ++i) advance(1s);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(outcome.valid, c.expected);
        EXPECT_EQ(page->polls(), c.polls);
        EXPECT_EQ(page->dismissed, 1);
        EXPECT_EQ(page->presented, 1);
        EXPECT_EQ(page->loadedFile, (fs::path(folder) / "finalize.html").string());
        // The page may read the whole folder and not just its own file.
        EXPECT_EQ(page->readAccess, folder);
    }
}

// Every failure ends the run with an error, once, and closes the page.
TEST_F(BriefingValidation, FailuresEndTheRunWithTheirError) {
    {
        auto page = std::make_shared<ScriptedPage>();
        page->loadError = base::Error("WKErrorDomain", 104, "no such page");
        Outcome outcome;
        auto validation = start(page, outcome);
        EXPECT_EQ(outcome.calls, 1);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->localizedDescription(), "no such page");
        // After a failed load no script is run, not even the first poll.
        EXPECT_TRUE(page->evaluated.empty());
        EXPECT_EQ(page->dismissed, 1);
    }
    {
        auto page = std::make_shared<ScriptedPage>();
        // The first ask gets undefined and the second, one second later, an error. A failing
        // script ends the run instead of being asked again.
        page->finished = {base::Value(), base::Error("WKErrorDomain", 4, "ReferenceError")};
        Outcome outcome;
        auto validation = start(page, outcome);
        advance(1s);
        EXPECT_EQ(outcome.calls, 1);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(page->polls(), 2);
        EXPECT_EQ(page->dismissed, 1);
    }
    {
        auto page = std::make_shared<ScriptedPage>();
        page->finished = {base::Value(true)};
        // The page finishes on its first ask, so the failing validity question comes within
        // start() and the clock need not move.
        page->valid = base::Error("WKErrorDomain", 4, "TypeError");
        Outcome outcome;
        auto validation = start(page, outcome);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.valid);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(page->dismissed, 1);
    }
    {
        // A briefing without a usable folder never shows a page.
        briefing->setPackageHash(std::string("../escape"));
        // The hash set above stays on the fixture's briefing, so this case has to come last in the
        // test.
        auto page = std::make_shared<ScriptedPage>();
        Outcome outcome;
        auto validation = start(page, outcome);
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.error->is(CRBriefingValidation::kErrorDomain, CRBriefingValidation::kNoFolder));
        // The folder is checked before the page is presented, so here there is nothing to dismiss.
        EXPECT_EQ(page->presented, 0);
    }
}

// A page that never finishes is asked once a second until the time limit,
// then no more; closing the page stops the asking at once.
TEST_F(BriefingValidation, PollingEndsAtTheTimeLimitOrWhenThePageCloses) {
    auto page = std::make_shared<ScriptedPage>();
    Outcome outcome;
    auto validation = start(page, outcome);
    for (int i = 0; i < 29; ++i) advance(1s);
    EXPECT_EQ(outcome.calls, 0);
    // One ask at 0 s and one for each of the 29 steps.
    EXPECT_EQ(page->polls(), 30);
    for (int i = 0; i < 10; ++i) advance(1s);
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->is(CRBriefingValidation::kErrorDomain, CRBriefingValidation::kTimedOut));
    // The step to 30 s still brings one ask, the 31st, and ends the run; the nine steps after it
    // add none.
    EXPECT_EQ(page->polls(), 31);
    EXPECT_EQ(page->dismissed, 1);
    advance(60s);
    EXPECT_EQ(page->polls(), 31);

    auto closing = std::make_shared<ScriptedPage>();
    Outcome closedOutcome;
    auto second = start(closing, closedOutcome);
    advance(3s);
    ASSERT_TRUE(closing->closed);
    closing->closed();
    // Taken after the close, so the two steps below would show a timer that was still running.
    const int asked = closing->polls();
    advance(1s);
    advance(1s);
    EXPECT_EQ(closing->polls(), asked);
    EXPECT_EQ(closedOutcome.calls, 1);
    ASSERT_TRUE(closedOutcome.error);
    EXPECT_TRUE(closedOutcome.error->is(CRBriefingValidation::kErrorDomain, CRBriefingValidation::kClosed));

    // A validation its owner dropped calls nobody and asks no more.
    auto dropped = std::make_shared<ScriptedPage>();
    Outcome droppedOutcome;
    // By now start() has already let the first ask through. Releasing the only owner here must
    // stop both the timer and the completion.
    start(dropped, droppedOutcome).reset();
    const int before = dropped->polls();
    advance(5s);
    EXPECT_EQ(dropped->polls(), before);
    EXPECT_EQ(droppedOutcome.calls, 0);
}

// The two settings read page-less from the definition's scripts, which run
// one after the other in a context without a page or a bridge: a script
// that throws or never ends does not keep the other from running.
TEST_F(BriefingValidation, SettingsFromTheDefinitionsScripts) {
    // An empty script entry means the file is not written; an empty section or table means no
    // setting is expected.
    struct Case {
        const char* name;
        std::optional<std::string> briefingJs;
        std::optional<std::string> validationJs;
        std::optional<std::string> section;
        std::optional<std::string> table;
    };
    // The common first script. Rows that expect "Fuel" or "transfer.xml" show that its values
    // outlive whatever happens afterwards.
    const std::string configuration =
        "var crConfiguration = { validationSection: 'Fuel', validationDataTableFileTemplate: 'transfer.xml' };";
    // The scripts share one context, briefing.js first, so the second can overwrite a setting:
    // "Checklist" replaces "Fuel". What a script set before it threw or was cut off remains. If
    // either file is missing or empty there are no settings at all, which is why the later rows
    // use "1;" as a harmless second script. One byte sequence that is not UTF-8 voids the settings
    // too, even inside a comment.
    const std::vector<Case> cases = {
        {"complete", configuration, "crConfiguration.validationSection = 'Checklist';", "Checklist", "transfer.xml"},
        {"briefing.js throws after setting up", configuration + "throw new Error('broken rule');",
         "crConfiguration.validationDataTableFileTemplate = 't.xml';", "Fuel", "t.xml"},
        {"dataValidation.js throws", configuration, "null.crash;", "Fuel", "transfer.xml"},
        {"briefing.js never ends", configuration + "for (;;) {}",
         "crConfiguration.validationDataTableFileTemplate = 'after.xml';", "Fuel", "after.xml"},
        {"dataValidation.js never ends", configuration, "while (true) { crConfiguration.x = 1; }", "Fuel",
         "transfer.xml"},
        {"no bridges", configuration,
         "crConfiguration.validationSection = [typeof window, typeof webkit, typeof XMLHttpRequest, typeof fetch,"
         " typeof require].join(',');",
         "undefined,undefined,undefined,undefined,undefined", "transfer.xml"},
        {"dataValidation.js empty", configuration, "", std::nullopt, std::nullopt},
        {"briefing.js missing", std::nullopt, "var crConfiguration = { validationSection: 'x' };", std::nullopt,
         std::nullopt},
        {"dataValidation.js missing", configuration, std::nullopt, std::nullopt, std::nullopt},
        {"empty configuration", "var crConfiguration = {};", "1;", std::nullopt, std::nullopt},
        {"configuration not an object", "var crConfiguration = 'Fuel';", "1;", std::nullopt, std::nullopt},
        {"not UTF-8", configuration + "// \xff\xfe", "1;", std::nullopt, std::nullopt},
    };
    // One object serves all rows although the files change between them, so a setting remembered
    // from an earlier row would fail a later one.
    auto validation = CRBriefingValidation::validationtWithBriefing(paths, *briefing, options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row wrote, or a row without a script would pick up the old
        // file. Removing a file that does not exist is no error.
        fs::remove(fs::path(folder) / "briefing.js");
        fs::remove(fs::path(folder) / "dataValidation.js");
        if (c.briefingJs) write("briefing.js", *c.briefingJs);
        if (c.validationJs) write("dataValidation.js", *c.validationJs);
        // Uses the real clock, as the fixture's clock stands still while a script runs. Two reads
        // with one endless script each take about 2 x 300 ms, far below the bound.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(validation->validationSection(), c.section);
        EXPECT_EQ(validation->validationDataTableFileTemplate(), c.table);
        // Each read runs both scripts afresh, each cut off at its limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
    write("briefing.js", configuration);
    write("dataValidation.js", "crConfiguration.extra = [1, 2];");
    auto context = validation->configureJSContext();
    ASSERT_TRUE(context);
    auto dictionary = CRBriefingValidation::configurationDictionaryInContext(*context);
    // The two settings of briefing.js and the array added by the second script: values the
    // validation has no accessor for are kept as well.
    EXPECT_EQ(dictionary.size(), 3u);
    EXPECT_EQ(dictionary.at("validationSection"), base::Value("Fuel"));
}
