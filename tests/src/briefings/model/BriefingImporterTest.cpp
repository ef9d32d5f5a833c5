/*
 * Tests bringing a package file into the store as a briefing version. Packages are built on the
 * spot from the flight-plan fixture and handed either to the transfer import, which reports
 * through a callback and may ask for a definition, or to the direct import, which returns a
 * result. The checks then cover the version, its description and current version, where the file
 * ended up, and what was saved. Refused files must leave no version and no working folder behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "briefings/model/ArincEFF.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingPackage.h"
#include "briefings/model/CRBriefingImporter.h"
#include "core/services/CRPathUtilities.h"
#include "sec/Digest.h"
#include "src/app/model/ModelTestSupport.h"
#include "zip/Archive.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

class BriefingImport : public modeltest::StoreFixture {
protected:
    // A package of the flight-plan fixture; `variant` changes its bytes
    // (and so its hash) without changing the flight.
    fs::path package(const std::string& name, const std::string& variant = "") {
        // Each package name gets a source folder of its own, so the contents of two packages built
        // in one test do not mix.
        const fs::path eff = dir / ("src-" + name) / "eff";
        fs::create_directories(eff);
        std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/briefings/arinc/flightplan.xml", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::ofstream(eff / "eff.xml", std::ios::binary) << s.str();
        std::ofstream(eff / "ofp.xml") << "<ofp>" << variant << "</ofp>";
        const fs::path out = dir / "inbox" / name;
        fs::create_directories(out.parent_path());
        // An EXPECT is used because the fatal ASSERT form cannot stand in a function that returns
        // a value; a failed pack is reported, and the path is returned all the same.
        EXPECT_TRUE(BriefingPackage::pack(eff, dir / ("src-" + name), out).ok());
        return out;
    }
    BriefingDefinition* definition(const std::string& name) {
        auto* d = context->insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
        d->setDisplayName(name);
        d->setServerPath(name + ".zip");
        return d;
    }
    // Counts through reopened() instead of the test's own context, so that unsaved versions do not
    // pass as stored. A failed fetch gives 999, which cannot be mistaken for the 0 or 1 that tests
    // expect.
    std::size_t briefingCount() {
        auto all = reopened()->fetchObjectsForEntityNameWithPredicate(Briefing::kEntityName);
        return all.ok() ? all->size() : 999;
    }
    // The call count tells a callback that has not come yet (0) from one that came once or was
    // repeated; the other two fields alone could not show that.
    struct Outcome {
        Briefing* briefing = nullptr;
        std::optional<base::Error> error;
        int calls = 0;
    };
    Outcome importFromTransfer(const fs::path& path, const CRBriefingImporter::DefinitionChooser& chooser = {}) {
        Outcome outcome;
        CRBriefingImporter::importBriefingFromTransferAtPath(
            paths, path.string(), *context, chooser, [&](Briefing* b, std::optional<base::Error> e) {
                outcome.briefing = b;
                outcome.error = e;
                ++outcome.calls;
            });
        return outcome;
    }
};

} // namespace

TEST_F(BriefingImport, ImportThenTheSameFileAgain) {
    auto* only = definition("OFP");
    const fs::path file = package("XY1234.eff");
    // The hash and the copy below have to be taken before the import, because a successful import
    // moves the file away.
    const std::string hash = *sec::md5HexOfFile(file);
    // The same bytes under another name: a second pack could differ in its
    // entries' times.
    const fs::path again = dir / "inbox" / "again.eff";
    fs::copy_file(file, again);
    auto first = importFromTransfer(file);
    ASSERT_EQ(first.calls, 1);
    ASSERT_TRUE(first.briefing) << first.error->debugDescription();
    Briefing* b = first.briefing;
    EXPECT_EQ(b->stateText(), "1");
    EXPECT_EQ(b->origin_(), "import");
    EXPECT_EQ(b->serverPath(), "XY1234.eff");
    EXPECT_EQ(b->packageHash(), hash);
    // The stored file is named after the package hash, not after the name it was handed in under;
    // that name lives on in serverPath.
    EXPECT_EQ(b->localURL_(), paths.corvaneBriefingsFolderPath() + "/" + hash + ".zip");
    EXPECT_GT(b->packageSize().value_or(0), 0);
    EXPECT_EQ(b->crID(), "1234_2024-03-05 14:15");
    EXPECT_EQ(b->briefingDefinition(), only);
    ASSERT_TRUE(b->briefingDescription());
    EXPECT_EQ(b->briefingDescription()->currentBriefing(), b);
    EXPECT_TRUE(b->canBeOpened());
    EXPECT_FALSE(fs::exists(file)); // moved into the briefings folder
    EXPECT_EQ(briefingCount(), 1u);

    // Confirms that the copy really has the same hash, so that the refusal below comes from the
    // content being known already and not from its name. No hash is passed to the import.
    ASSERT_EQ(*sec::md5HexOfFile(again), hash);
    auto second = CRBriefingImporter::importEFFFromPathAndPackageHashWithContext(paths, again.string(), std::nullopt, *context);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code(), CRBriefingImporter::kErrorAlreadyExists);
    EXPECT_EQ(second.error().failureReason(), "Briefing FRA - MAD already exists!");
    EXPECT_TRUE(fs::exists(again)); // the handed file stays where it was
}

// A newer package of the same flight becomes current and takes over the
// active state; the old current version is archived.
TEST_F(BriefingImport, NewVersionOfAnActiveBriefing) {
    definition("OFP");
    // Both packages hold the same eff.xml and differ in ofp.xml, <ofp>1</ofp> against
    // <ofp>2</ofp>. The hashes therefore differ, which avoids the refusal for a known package,
    // while the flight is the same and leads to one description. The state has to be set between
    // the imports, since the second one takes it over.
    auto first = importFromTransfer(package("v1.eff", "1"));
    ASSERT_TRUE(first.briefing);
    first.briefing->changeBriefingState(BriefingState::Active);
    auto second = importFromTransfer(package("v2.eff", "2"));
    ASSERT_TRUE(second.briefing);
    EXPECT_EQ(second.briefing->briefingDescription(), first.briefing->briefingDescription());
    EXPECT_EQ(second.briefing->briefingDescription()->currentBriefing(), second.briefing);
    EXPECT_EQ(second.briefing->stateText(), "2");
    EXPECT_EQ(first.briefing->stateText(), "7");
}

// A package whose hash a stored version has, and whose package that
// version lacks, goes to that version, not to the description's current one.
TEST_F(BriefingImport, PackageGoesToTheVersionItMatches) {
    const fs::path file = package("match.eff");
    const std::string hash = *sec::md5HexOfFile(file);
    auto* description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    auto* matching = Briefing::insertNewObjectInContext(*context);
    // This version has the hash but no local package, so the import may fill it instead of
    // refusing a duplicate. The current version gets a different hash; it must come out unchanged,
    // without a local file. No definition exists in this test, and the direct import succeeds
    // without one.
    matching->setPackageHash(hash);
    matching->setBriefingDescription(description);
    matching->setDisplayName(std::string("old"));
    auto* current = Briefing::insertNewObjectInContext(*context);
    current->setPackageHash(std::string("ffffffffffffffffffffffffffffffff"));
    current->setBriefingDescription(description);
    description->setCurrentBriefing(current);

    auto result = CRBriefingImporter::importEFFFromPathAndPackageHashWithContext(paths, file.string(), std::nullopt, *context);
    ASSERT_TRUE(result.ok()) << result.error().debugDescription();
    EXPECT_EQ(*result, matching);
    EXPECT_TRUE(matching->canBeOpened());
    EXPECT_EQ(current->localURL_(), std::nullopt);
    EXPECT_EQ(current->packageHash(), "ffffffffffffffffffffffffffffffff");
}

TEST_F(BriefingImport, RefusedFiles) {
    // With a definition present, the failures below cannot come from a missing one.
    definition("OFP");
    // Not a package at all, a package without an EFF, a tampered package.
    const fs::path notZip = dir / "inbox" / "notes.eff";
    fs::create_directories(notZip.parent_path());
    std::ofstream(notZip) << "hello";
    const fs::path noEff = dir / "inbox" / "noeff.eff";
    {
        const fs::path eff = dir / "noeff-src" / "eff";
        fs::create_directories(eff);
        std::ofstream(eff / "readme.txt") << "no eff.xml here";
        ASSERT_TRUE(BriefingPackage::pack(eff, dir / "noeff-src", noEff).ok());
    }
    const fs::path tampered = dir / "inbox" / "tampered.eff";
    // The outer archive opens and has both expected entries, but the check code does not belong to
    // the data, so the refusal comes at a later step than for notes.eff.
    ASSERT_TRUE(archive::writeArchive(tampered, {{"eff.lst", "<hashfilelist><checkcode>AA==</checkcode></hashfilelist>"},
                                                 {"eff.dat", "not the zip the list describes"}})
                    .ok());
    for (const auto& file : {notZip, noEff, tampered}) {
        SCOPED_TRACE(file.filename().string());
        auto outcome = importFromTransfer(file);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.briefing, nullptr);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->failureReason(), "Failed to expand briefing");
        // Inserted objects may be of several kinds, hence the cast. No Briefing may be among them,
        // or a later save would store a version for a refused file.
        const auto inserted = context->insertedObjects();
        EXPECT_TRUE(std::none_of(inserted.begin(), inserted.end(),
                                 [](auto* o) { return dynamic_cast<Briefing*>(o) != nullptr; }));
    }
    // The package itself is good; the hash passed in is what gets it refused. Stored files are
    // named after the hash, so this one would lead out of the briefings folder.
    auto badHash = CRBriefingImporter::importEFFFromPathAndPackageHashWithContext(
        paths, package("h.eff").string(), std::string("../../escape"), *context);
    EXPECT_FALSE(badHash.ok());
    EXPECT_EQ(briefingCount(), 0u);
    // No working folder is left of any of them.
    std::error_code ec;
    const fs::path extracted = paths.corvaneTmpBriefingsFolderPath();
    std::size_t left = 0;
    // Uses the error-code forms, so a folder that was never created ends the loop at once and
    // counts as empty instead of throwing.
    for (auto it = fs::directory_iterator(extracted, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++left;
    EXPECT_EQ(left, 0u);
}

TEST_F(BriefingImport, Definitions) {
    // None: the version is not kept.
    auto none = importFromTransfer(package("a.eff", "a"));
    ASSERT_TRUE(none.error);
    EXPECT_NE(none.error->failureReason().find("No Briefing Definition found"), std::string::npos);
    EXPECT_EQ(briefingCount(), 0u);

    // Two: saved without one while the user chooses, then linked.
    definition("A");
    auto* b = definition("B");
    ASSERT_TRUE(context->save().ok());
    // Keeps the chooser's reply function, so the choice can be made after the import has returned,
    // as when a user takes time to answer. Until then the version is already saved, but the
    // completion has not been called.
    std::function<void(BriefingDefinition*)> answer;
    std::size_t offered = 0;
    auto outcome = importFromTransfer(package("b.eff", "b"), [&](const auto& definitions, auto chosen) {
        offered = definitions.size();
        answer = chosen;
    });
    EXPECT_EQ(offered, 2u);
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(briefingCount(), 1u);
    ASSERT_TRUE(answer);
    answer(b);
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.briefing);
    EXPECT_EQ(outcome.briefing->briefingDefinition(), b);
    // The link to the chosen definition must be saved as well, not just set on the record.
    EXPECT_FALSE(context->hasChanges());
}
