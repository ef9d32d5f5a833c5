#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/Base64.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincLegalSign.h"
#include "briefings/model/ArincSignature.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/model/CRBriefingSigning.h"
#include "platform/sec/TestAuthority.h"
#include "sec/CertificateTrust.h"
#include "signin/services/CRCertificate.h"
#include "signin/services/CRPKCS12.h"
#include "signin/services/CRSigningErrors.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// The wall clock, past the fixture's still clock: the authority is made today.
base::Date realNow() {
    return base::Date::fromTimeIntervalSince1970(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The authority's files are made once for the whole suite; every key is new
// on each run.
class BriefingSigning : public modeltest::StoreFixture {
protected:
    static void SetUpTestSuite() {
        s_ca = std::make_unique<testsupport::TempDir>();
        s_made = testsupport::makeTestAuthority(s_ca->path());
    }
    static void TearDownTestSuite() { s_ca.reset(); }

    void SetUp() override {
        StoreFixture::SetUp();
        ASSERT_TRUE(s_made) << "the test authority could not be made (openssl tool missing?)";
        realTime = std::make_shared<base::ManualClock>(realNow());
        briefing = Briefing::insertNewObjectInContext(*context);
        briefing->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        auto* eff = arincxml::readEFFFile(std::string(CORVANE_FIXTURES_DIR) + "/briefings/arinc/flightplan.xml", *context);
        ASSERT_TRUE(eff);
        briefing->setArincEFF(eff);
        fs::create_directories(*briefing->temporaryFolderPath(paths));
        writeOFP("<ofp><fuel>12400</fuel></ofp>");
        auto* section = context->insertNewObject<BriefingSection>(BriefingSection::kEntityName);
        section->setBriefing(briefing);
        for (auto* arinc : eff->subFolder()->documents()) {
            auto* document = context->insertNewObject<BriefingDocument>(BriefingDocument::kEntityName);
            document->setArincDocument(arinc);
            document->setSection(section);
        }
    }

    // A signer that trusts `anchors` (files of the test authority) at `at`.
    std::unique_ptr<CRBriefingSigning> signer(const std::string& identity, std::vector<std::string> anchors = {"ca"},
                                              std::shared_ptr<base::Clock> clock = nullptr) {
        auto folder = dir / ("certs-" + identity + std::to_string(++m_signers));
        fs::create_directories(folder);
        if (!identity.empty()) fs::copy_file(s_ca->path() / (identity + ".p12"), folder / (identity + ".pfx"));
        CRBriefingSigning::Configuration configuration;
        configuration.certificatesFolderPath = folder.string();
        configuration.paths = paths;
        for (const auto& name : anchors) {
            auto certificates = CRBriefingSigning::trustAnchorsFromFile(s_ca->path() / (name + ".crt"));
            EXPECT_TRUE(certificates.ok());
            configuration.trustAnchors.insert(configuration.trustAnchors.end(), certificates->begin(),
                                              certificates->end());
        }
        configuration.clock = clock ? clock : realTime;
        return std::make_unique<CRBriefingSigning>(std::move(configuration));
    }
    std::unique_ptr<CRBriefingSigning> loadedSigner(const std::string& identity,
                                                    std::vector<std::string> anchors = {"ca"}) {
        auto s = signer(identity, std::move(anchors));
        auto loaded = s->loadCertificate(testsupport::kTestAuthorityPassphrase);
        EXPECT_TRUE(loaded.ok()) << loaded.error().debugDescription();
        return s;
    }

    BriefingDocument* flightPlan() { return CRBriefingSigning::flightPlanDocumentWithBriefing(*briefing); }
    void writeOFP(const std::string& text) {
        std::ofstream(fs::path(*briefing->temporaryFolderPath(paths)) / "ofp.xml", std::ios::binary) << text;
    }
    std::vector<ArincSignature*> signatures() { return flightPlan()->arincDocument()->signatures(); }
    // Whether the signature stored with the flight plan holds for `verifier`.
    base::Result<void> verify(const CRBriefingSigning& verifier) {
        auto certificate = CRBriefingSigning::certificateFromDocument(*flightPlan());
        if (!certificate) return base::Error("test", 1, "no certificate stored");
        return verifier.verifySignatureOfDocument(*flightPlan(), *certificate);
    }

    static std::unique_ptr<testsupport::TempDir> s_ca;
    static bool s_made;
    std::shared_ptr<base::ManualClock> realTime;
    Briefing* briefing = nullptr;
    int m_signers = 0;
};

std::unique_ptr<testsupport::TempDir> BriefingSigning::s_ca;
bool BriefingSigning::s_made = false;

bool hasCode(const base::Result<void>& result, long code) {
    return !result.ok() && result.error().is(CRBriefingSigning::kErrorDomain, code);
}

} // namespace

// A signature made with the crew identity holds for the file as signed,
// replaces the package's earlier signatures, survives the trip through
// "eff.xml", and stops holding when one byte of the file changes.
TEST_F(BriefingSigning, SignedFlightPlanVerifiesUntilTheFileChanges) {
    ASSERT_EQ(signatures().size(), 2u);  // the fixture's own
    auto crew = loadedSigner("signer");
    auto signedResult = crew->signFlightPlanDocument(*flightPlan());
    ASSERT_TRUE(signedResult.ok()) << signedResult.error().debugDescription();

    ASSERT_EQ(signatures().size(), 1u);
    auto* signature = signatures().front();
    EXPECT_EQ(signature->type(), "RSA");
    EXPECT_EQ(signature->timestamp(), realTime->now());
    ASSERT_TRUE(signature->legalSign());
    EXPECT_EQ(base::Base64::decode(*signature->legalSign()->cert()), crew->pkcs12()->crCertificate()->certificateData());
    EXPECT_EQ(CRBriefingSigning::certificateFromDocument(*flightPlan())->certificateCommonName(), "Captain Test");

    // Another device trusting the same authority checks it.
    auto verifier = signer("");
    EXPECT_TRUE(verify(*verifier).ok());

    // Through the package's XML and back into another briefing's records.
    const auto xml = arincxml::writeEFF(*briefing->arincEFF());
    auto other = reopened();
    auto* copy = Briefing::insertNewObjectInContext(*other);
    copy->setPackageHash(*briefing->packageHash());
    auto* eff = arincxml::readEFF(xml, *other);
    ASSERT_TRUE(eff);
    copy->setArincEFF(eff);
    auto* section = other->insertNewObject<BriefingSection>(BriefingSection::kEntityName);
    section->setBriefing(copy);
    auto* document = other->insertNewObject<BriefingDocument>(BriefingDocument::kEntityName);
    document->setArincDocument(eff->subFolder()->documents().front());
    document->setSection(section);
    ASSERT_EQ(document->arincDocument()->signatures().size(), 1u);
    auto stored = CRBriefingSigning::certificateFromDocument(*document);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(verifier->varifySignatureWithDocument(*document, *stored));

    writeOFP("<ofp><fuel>12500</fuel></ofp>");
    EXPECT_TRUE(hasCode(verify(*verifier), CRBriefingSigning::kSignatureMismatch));
    writeOFP("<ofp><fuel>12400</fuel></ofp>");
    EXPECT_TRUE(verify(*verifier).ok());
}

// Certificates that are not the operator's, or not valid now, neither sign
// nor verify; a refused signing leaves the records as they were.
TEST_F(BriefingSigning, OnlyValidCertificatesOfTheOperatorsAuthorityCount) {
    for (const char* identity : {"expired", "stranger", "noSign"}) {
        SCOPED_TRACE(identity);
        auto crew = loadedSigner(identity);
        auto result = crew->signFlightPlanDocument(*flightPlan());
        EXPECT_TRUE(hasCode(result, CRBriefingSigning::kUntrustedCertificate))
            << (result.ok() ? "signed" : result.error().debugDescription());
        EXPECT_EQ(signatures().size(), 2u);
    }

    // A signature by another authority's crew, made where that authority is
    // trusted, is refused by the operator's devices although it matches the file.
    auto stranger = loadedSigner("stranger", {"other-ca"});
    ASSERT_TRUE(stranger->signFlightPlanDocument(*flightPlan()).ok());
    EXPECT_TRUE(verify(*signer("", {"other-ca"})).ok());
    EXPECT_TRUE(hasCode(verify(*signer("")), CRBriefingSigning::kUntrustedCertificate));

    // A good signature stops counting once its certificate has expired.
    ASSERT_TRUE(loadedSigner("signer")->signFlightPlanDocument(*flightPlan()).ok());
    auto later = std::make_shared<base::ManualClock>(realNow().addingTimeInterval(2 * 365 * 86400.0));
    auto result = verify(*signer("", {"ca"}, later));
    ASSERT_TRUE(hasCode(result, CRBriefingSigning::kUntrustedCertificate));
    EXPECT_TRUE(result.error().underlyingError()->is(sec::CertificateTrust::kErrorDomain, sec::CertificateTrust::kExpired));

    // Without any authority configured nothing is trusted.
    EXPECT_TRUE(hasCode(verify(*signer("", {})), CRBriefingSigning::kUntrustedCertificate));
}

// Which file is taken, and what opening it answers.
TEST_F(BriefingSigning, CertificateFileAndPassword) {
    auto folder = dir / "certificates";
    fs::create_directories(folder);
    const auto p12 = s_ca->path() / "signer.p12";
    fs::copy_file(p12, folder / "a.p12");
    fs::copy_file(p12, folder / "c.PFX");
    CRBriefingSigning::Configuration configuration;
    configuration.certificatesFolderPath = folder.string();
    CRBriefingSigning none(configuration);
    EXPECT_FALSE(none.certificateFileURL());
    auto missing = none.loadCertificate(testsupport::kTestAuthorityPassphrase);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(signingErrorOf(missing.error()), CRSigningErrors::fileNotExists);
    // Remembered: a file added later is seen by a new object only.
    fs::copy_file(p12, folder / "b.pfx");
    EXPECT_FALSE(none.certificateFileURL());

    CRBriefingSigning crew(configuration);
    EXPECT_EQ(crew.certificateFileURL(), (folder / "b.pfx").string());
    auto wrong = crew.loadCertificate("not the password");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(signingErrorOf(wrong.error()), CRSigningErrors::wrongPassword);
    EXPECT_FALSE(crew.pkcs12());
    EXPECT_TRUE(hasCode(crew.signFlightPlanDocument(*flightPlan()), CRBriefingSigning::kNoCertificateLoaded));
    ASSERT_TRUE(crew.loadCertificate(testsupport::kTestAuthorityPassphrase).ok());
    ASSERT_TRUE(crew.pkcs12());
    // A failed second load keeps the identity loaded before.
    EXPECT_FALSE(crew.loadCertificate("wrong again").ok());
    EXPECT_TRUE(crew.pkcs12());
}

// The flight plan is found by its exact topic; its file only inside the
// briefing's folder; stored values that are no Base64 verify as false.
TEST_F(BriefingSigning, FlightPlanFileAndStoredValues) {
    auto* ofp = flightPlan();
    ASSERT_TRUE(ofp);
    EXPECT_EQ(ofp->arincDocument()->id(), "ofp1");
    ofp->arincDocument()->topic()->setName(std::string("FlightPlan/Operational/Old"));
    EXPECT_FALSE(flightPlan());
    ofp->arincDocument()->topic()->setName(std::string(CRBriefingSigning::kFlightPlanTopic));

    EXPECT_EQ(CRBriefingSigning::digestForDocument(paths, *ofp)->size(), 16u);
    std::ofstream(dir / "outside.xml") << "<x/>";
    for (const char* file : {"../../../../outside.xml", "/etc/hostname", "missing.xml", ""}) {
        ofp->arincDocument()->setFile(std::string(file));
        EXPECT_FALSE(CRBriefingSigning::digestForDocument(paths, *ofp)) << file;
    }
    auto crew = loadedSigner("signer");
    EXPECT_TRUE(hasCode(crew->signFlightPlanDocument(*ofp), CRBriefingSigning::kNoDocumentFile));
    EXPECT_EQ(signatures().size(), 2u);
    ofp->arincDocument()->setFile(std::string("ofp.xml"));

    // The fixture's own signature: a certificate text that is no certificate.
    auto fixture = CRBriefingSigning::certificateFromDocument(*ofp);
    ASSERT_TRUE(fixture);
    EXPECT_FALSE(fixture->certificate());
    EXPECT_FALSE(crew->varifySignatureWithDocument(*ofp, *fixture));

    ASSERT_TRUE(crew->signFlightPlanDocument(*ofp).ok());
    auto stored = CRBriefingSigning::certificateFromDocument(*ofp);
    EXPECT_TRUE(crew->varifySignatureWithDocument(*ofp, *stored));
    signatures().front()->legalSign()->setDigest(std::string("not base64!"));
    EXPECT_TRUE(hasCode(crew->verifySignatureOfDocument(*ofp, *stored), CRBriefingSigning::kNoSignature));
    signatures().front()->legalSign()->setCert(std::string("%%%"));
    EXPECT_FALSE(CRBriefingSigning::certificateFromDocument(*ofp));
}
