/*
 * Takes the signing sheet through unlocking, signing, refusal and cancelling, with certificates
 * from a test authority made once for the whole suite. Each test copies one identity into a folder
 * of its own, opens a sheet on it and types a password by calling the sheet's actions directly.
 * Results are read from the sheet's controls, from the recorded completion calls and from the
 * number of signatures in a newly opened context, which counts only what was saved.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSignature.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/web/CRBriefingFinalizationViewController.h"
#include "platform/sec/TestAuthority.h"
#include "platform/ui/ScreenLifetime.h"
#include "src/app/model/ModelTestSupport.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/TextField.h"

// The signing sheet with the test authority's crew identities: it unlocks
// only with the right password, reports "signed" only once a signature is
// stored and saved, and keeps an expired certificate's refusal on screen.

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// The wall clock as seconds since 1970, in the project's date type. Certificates made during the
// run are valid around the real date, so a fixed test date would not suit them.
base::Date realNow() {
    return base::Date::fromTimeIntervalSince1970(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The authority is shared by the suite, while the briefing, the certificate folders and the
// recorded outcomes belong to a single test.
class SigningSheet : public modeltest::StoreFixture {
protected:
    static void SetUpTestSuite() {
        // The directory must exist before the authority is written into it. A failure is only
        // remembered here and is reported by each test's SetUp.
        s_ca = std::make_unique<testsupport::TempDir>();
        s_made = testsupport::makeTestAuthority(s_ca->path());
    }
    // Drops the directory when the suite ends instead of leaving it to the destruction of statics
    // at program exit.
    static void TearDownTestSuite() { s_ca.reset(); }

    void SetUp() override {
        StoreFixture::SetUp();
        ASSERT_TRUE(s_made) << "the test authority could not be made (openssl tool missing?)";
        briefing = Briefing::insertNewObjectInContext(*context);
        briefing->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        auto* eff =
            arincxml::readEFFFile(std::string(CORVANE_FIXTURES_DIR) + "/briefings/arinc/flightplan.xml", *context);
        ASSERT_TRUE(eff);
        briefing->setArincEFF(eff);
        fs::create_directories(*briefing->temporaryFolderPath(paths));
        // The flight plan's content has to be on disk under the briefing's temporary folder, as
        // signing works on the document file and not only on the model.
        std::ofstream(fs::path(*briefing->temporaryFolderPath(paths)) / "ofp.xml") << "<ofp><fuel>12400</fuel></ofp>";
        auto* section = context->insertNewObject<BriefingSection>(BriefingSection::kEntityName);
        section->setBriefing(briefing);
        // Each document in the package's top folder gets a briefing document in one common
        // section, which is how the flight plan is later found from the briefing.
        for (auto* arinc : eff->subFolder()->documents()) {
            auto* document = context->insertNewObject<BriefingDocument>(BriefingDocument::kEntityName);
            document->setArincDocument(arinc);
            document->setSection(section);
        }
        // Saved first, so that the signature count taken through a new context finds the briefing.
        ASSERT_TRUE(context->save());
    }

    // The certificates folder holding `identity` of the test authority as `file`.
    CRBriefingSigning::Configuration folderWith(const std::string& identity, const std::string& file) {
        // The counter gives each call a new folder, certs-1, certs-2 and so on, so one test can
        // use several without their files mixing.
        auto folder = dir / ("certs-" + std::to_string(++m_folders));
        fs::create_directories(folder);
        // The identity is copied under the name the caller chooses, so tests can vary the
        // extension while the content stays the same. With an empty identity the folder stays
        // empty.
        if (!identity.empty()) fs::copy_file(s_ca->path() / (identity + ".p12"), folder / file);
        CRBriefingSigning::Configuration configuration;
        configuration.certificatesFolderPath = folder.string();
        configuration.paths = paths;
        auto anchors = CRBriefingSigning::trustAnchorsFromFile(s_ca->path() / "ca.crt");
        EXPECT_TRUE(anchors.ok());
        // EXPECT does not stop the function, so the result is checked again before it is used.
        if (anchors.ok()) configuration.trustAnchors = *anchors;
        // Starts at the real time and is not moved by these tests, so the time of signing does not
        // depend on how long a test runs.
        configuration.clock = std::make_shared<base::ManualClock>(realNow());
        return configuration;
    }

    std::shared_ptr<CRBriefingFinalizationViewController> sheet(CRBriefingSigning::Configuration signing) {
        CRBriefingFinalizationViewController::Services services;
        services.signing = std::move(signing);
        services.mainContext = context;
        EXPECT_TRUE(services.verify().empty());
        auto screen = std::make_shared<CRBriefingFinalizationViewController>(std::move(services));
        screen->setActiveBriefing(briefing);
        // The handler writes into the fixture, which has to outlive the sheet. The first flag of
        // each pair means signed, the second cancelled.
        screen->setCompletionHandler([this](bool signedOK, bool cancelled) { outcomes.emplace_back(signedOK, cancelled); });
        // Called for its effect, not its result: the view is loaded here, and the tests read its
        // labels and buttons right afterwards.
        screen->view();
        return screen;
    }

    static void type(CRBriefingFinalizationViewController& screen, const std::string& text) {
        // Setting the text from code stands for the keystrokes, and the change action is then
        // called by hand to make the sheet try the password.
        screen.passwordTextField()->setText(text);
        screen.passwordChangedAction();
    }

    // Counts the flight plan's signatures through a new context, so an unsaved one is not
    // included. The value 99 stands for a failed fetch, a number of briefings other than one, or
    // no flight plan; no test expects it as a count.
    std::size_t storedSignatures() {
        auto fresh = reopened();
        auto briefings = fresh->executeFetchRequest(store::FetchRequest(Briefing::kEntityName));
        if (!briefings || briefings->size() != 1) return 99;
        auto* plan = CRBriefingSigning::flightPlanDocumentWithBriefing(*dynamic_cast<Briefing*>(briefings->front()));
        return plan ? plan->arincDocument()->signatures().size() : 99;
    }

    static std::unique_ptr<testsupport::TempDir> s_ca;
    static bool s_made;
    Briefing* briefing = nullptr;
    int m_folders = 0;
    std::vector<std::pair<bool, bool>> outcomes;
};

std::unique_ptr<testsupport::TempDir> SigningSheet::s_ca;
bool SigningSheet::s_made = false;

} // namespace

TEST_F(SigningSheet, TheRightPasswordUnlocksAndSigningIsStoredBeforeItIsReported) {
    auto screen = sheet(folderWith("signer", "crew.pfx"));
    EXPECT_EQ(screen->fileLabel()->text(), "crew.pfx");
    EXPECT_FALSE(screen->signButton()->isEnabled());
    const std::string password = testsupport::kTestAuthorityPassphrase;
    // Every shorter prefix fails quietly.
    for (std::size_t n = 1; n < password.size(); ++n) {
        // The loop starts with one character and stops one short of the full password, so a user
        // who is still typing sees no error.
        type(*screen, password.substr(0, n));
        EXPECT_TRUE(screen->errorLabel()->isHidden()) << n;
        EXPECT_FALSE(screen->signButton()->isEnabled()) << n;
        EXPECT_EQ(screen->infoLabel()->text(), "");
    }
    type(*screen, password);
    EXPECT_TRUE(screen->signButton()->isEnabled());
    // Once the identity is open the field is locked, so the password cannot be changed under an
    // unlocked button.
    EXPECT_FALSE(screen->passwordTextField()->isEnabled());
    EXPECT_NE(screen->infoLabel()->text(), "");
    // Unlocking alone must not report anything to the owner.
    EXPECT_TRUE(outcomes.empty());
    screen->signAction();
    // The outcome is there as soon as the action returns, and the check after it shows that the
    // signature had been saved by then.
    EXPECT_EQ(outcomes, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(storedSignatures(), 1u); // the new signature is the document's only one
    // A second press after the end reports nothing more.
    screen->signAction();
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(SigningSheet, AnExpiredCertificateStaysOnTheSheetWithTheError) {
    // Taken before the attempt, so the test does not rely on how many signatures the fixture file
    // brings along.
    const auto before = storedSignatures();
    auto screen = sheet(folderWith("expired", "expired.pfx"));
    type(*screen, testsupport::kTestAuthorityPassphrase);
    // The right password opens an expired identity as well; the refusal comes only when signing is
    // tried.
    ASSERT_TRUE(screen->signButton()->isEnabled());
    screen->signAction();
    // The owner hears nothing about the refusal, which keeps the sheet open with its message.
    EXPECT_TRUE(outcomes.empty());
    EXPECT_FALSE(screen->errorLabel()->isHidden());
    EXPECT_NE(screen->errorLabel()->text(), "");
    EXPECT_EQ(storedSignatures(), before);
    // The user can still close it: cancelled, nothing stored.
    screen->cancelAction();
    // The failed attempt did not use up the completion, so cancelling is still reported, and
    // reported once.
    EXPECT_EQ(outcomes, (std::vector<std::pair<bool, bool>>{{false, true}}));
    EXPECT_EQ(storedSignatures(), before);
}

TEST_F(SigningSheet, OnlyFilesTheSignerOpensAreOffered) {
    struct Row {
        const char* file;
        bool enabled;
        bool offered;
    };
    // The identity is the same in each row, so only the name and the switch decide. Lower-case pfx
    // and crfx are offered, p12 and upper-case PFX are not, and with the switch off even a good
    // name is not.
    for (const Row& row : {Row{"crew.pfx", true, true}, Row{"crew.crfx", true, true}, Row{"crew.p12", true, false},
                           Row{"crew.PFX", true, false}, Row{"crew.pfx", false, false}}) {
        EXPECT_EQ(CRBriefingFinalizationViewController::shouldOfferSigning(folderWith("signer", row.file), row.enabled),
                  row.offered)
            << row.file << " " << row.enabled;
    }
    // Opened all the same (a folder changed under the list), the sheet says why it cannot sign.
    auto screen = sheet(folderWith("signer", "crew.p12"));
    // The folder does hold a p12 file, but the sheet does not name it, since it is not one it
    // would open.
    EXPECT_EQ(screen->fileLabel()->text(), "");
    EXPECT_FALSE(screen->errorLabel()->isHidden());
    EXPECT_EQ(screen->errorLabel()->text(), "Cannot find certificate file");
    EXPECT_FALSE(screen->signButton()->isEnabled());
}

// The sheet is freed with its owner, also after it signed and after it was
// cancelled: its completion is the owner's and the sheet holds nothing of it.
TEST_F(SigningSheet, IsFreedWithItsOwnerAlsoAfterSigningOrCancelling) {
    // Both cases use one folder, and each sheet gets its own copy of the configuration.
    const auto signing = folderWith("signer", "crew.pfx");
    uitest::ScreenWindow window;
    const auto sign = [](ui::ViewController& shown) {
        // The cast holds because both factories below return this kind of sheet.
        auto& screen = static_cast<CRBriefingFinalizationViewController&>(shown);
        type(screen, testsupport::kTestAuthorityPassphrase);
        screen.signAction();
    };
    // Each entry has a name, a factory and what to do with the sheet while it is shown. The
    // factories keep no reference, so a sheet that stays alive is held by something else.
    uitest::expectEachFreedByItsOwner(
        *window, {{"signed", [&] { return sheet(signing); }, sign},
                  {"cancelled", [&] { return sheet(signing); },
                   [](ui::ViewController& shown) {
                       static_cast<CRBriefingFinalizationViewController&>(shown).cancelAction();
                   }}});
    // Shows that the completion really ran, so the sheets were not freed merely because nothing
    // had happened to them.
    EXPECT_FALSE(outcomes.empty());
}
