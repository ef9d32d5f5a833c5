#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/RunLoop.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/CRBriefingValidation.h"
#include "src/app/model/ModelTestSupport.h"
#include "support/TempDir.h"
#include "web/HeadlessBrowser.h"

// The finalisation page in a hidden page of a real headless Chromium, on
// the real clock: the page loads the definition's scripts from the
// briefing's folder, and the validation asks it every tenth of a second (the
// app asks once a second; the tests would wait out whole seconds).

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The tests share one browser, which costs more to start than a test takes,
// and with it the container it keeps out of pages' reach; each test makes
// its own page, store and briefing folder.
class ValidationPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!web::HeadlessBrowser::isAvailable()) return;
        s_container = new testsupport::TempDir;
        web::HeadlessBrowser::Options options;
        options.containerRoot = s_container->str();
        s_browser = new web::HeadlessBrowser(options, base::RunLoop::main());
    }
    static void TearDownTestSuite() {
        delete s_browser;
        s_browser = nullptr;
        delete s_container;
        s_container = nullptr;
    }

    void SetUp() override {
        if (!web::HeadlessBrowser::isAvailable())
            GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
        paths = CRContainerPaths(s_container->str());
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
        ASSERT_TRUE(coordinator->addPersistentStore((dir / "s.sqlite").string()).ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        briefing = Briefing::insertNewObjectInContext(*context);
        briefing->setPackageHash(std::string("5555aaaa5555aaaa5555aaaa5555aaaa"));
        folder = *briefing->temporaryFolderPath(paths);
        fs::remove_all(folder); // an earlier test's files
        fs::create_directories(folder);
        write("briefing.js", "var crConfiguration = { validationSection: 'Fuel' };\n"
                             "function requiredFields() { return ['fuel', 'crew']; }\n");
        write("dataValidation.js", "function validate(values) { return requiredFields().every(k => values[k]); }\n");
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(fs::path(folder) / name, std::ios::binary) << text;
    }
    // A page that finishes after `delayMs` with the given entered values, or never.
    void writePage(const std::string& values, int delayMs) {
        write("finalize.html", "<!doctype html><script src=\"briefing.js\"></script>"
                               "<script src=\"dataValidation.js\"></script><script>"
                               + (delayMs < 0 ? std::string()
                                              : "setTimeout(function () { window.globalIsValid = validate(" + values +
                                                    "); window.validationFinished = true; }, " +
                                                    std::to_string(delayMs) + ");") +
                               "</script>");
    }

    struct Outcome {
        int calls = 0;
        bool valid = false;
        std::optional<base::Error> error;
    };
    static CRBriefingValidation::Options quickPolls() {
        CRBriefingValidation::Options options;
        options.pollInterval = 100ms;
        return options;
    }
    Outcome run(CRBriefingValidation::Options options = quickPolls()) {
        auto view = s_browser->makeWebView();
        EXPECT_TRUE(view.ok()) << view.error().debugDescription();
        auto page = std::make_shared<CRHiddenValidationPage>(std::shared_ptr<web::WebView>(std::move(*view)));
        auto validation = CRBriefingValidation::validationtWithBriefing(paths, *briefing, options);
        Outcome outcome;
        validation->validateWithCompletionHandler(page, [&](bool valid, std::optional<base::Error> error) {
            ++outcome.calls;
            outcome.valid = valid;
            outcome.error = std::move(error);
        });
        base::RunLoop::main().runUntil([&] { return outcome.calls > 0; }, 60s);
        return outcome;
    }

    static inline testsupport::TempDir* s_container = nullptr;
    static inline web::HeadlessBrowser* s_browser = nullptr;
    testsupport::TempDir dir;
    // The container's folders, in the browser's container.
    CRContainerPaths paths;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
    Briefing* briefing = nullptr;
    std::string folder;
};

} // namespace

TEST_F(ValidationPage, TheDefinitionsRulesDecideInAHiddenPage) {
    // Unfinished at the first few questions.
    writePage("{ fuel: 12400, crew: 0 }", 500);
    auto missing = run();
    EXPECT_EQ(missing.calls, 1);
    EXPECT_FALSE(missing.error) << missing.error->debugDescription();
    EXPECT_FALSE(missing.valid);

    writePage("{ fuel: 12400, crew: 4 }", 0);
    auto complete = run();
    EXPECT_FALSE(complete.error) << complete.error->debugDescription();
    EXPECT_TRUE(complete.valid);

    EXPECT_EQ(CRBriefingValidation::validationtWithBriefing(paths, *briefing)->validationSection(), "Fuel");
}

TEST_F(ValidationPage, APageThatNeverFinishesRunsOutOfTime) {
    writePage("", -1);
    auto options = quickPolls();
    options.timeLimit = 1s;
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run(options);
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->is(CRBriefingValidation::kErrorDomain, CRBriefingValidation::kTimedOut));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    fs::remove(fs::path(folder) / "finalize.html");
    auto noPage = run();
    ASSERT_TRUE(noPage.error);
    EXPECT_FALSE(noPage.valid);
}
