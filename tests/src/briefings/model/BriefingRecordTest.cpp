/*
 * Exercises briefing records end to end: metadata written to XML and read back, state changes and
 * their effect on the owning description, badges and colours, packing and expanding of packages,
 * file locations, and the choice of a successor when the current version is deleted. The record
 * tests share a store fixture that supplies the context, container paths, settable clock and
 * scratch directory. File tests depend on order: the package hash comes first, because paths are
 * built from it, then the EFF and the working folder, and then the packing. File-name decoding and
 * building is tested apart from the store.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/XMLDocument.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincEFFFileName.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingPackage.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/model/CRBriefingStates.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Times in the tests are this midnight plus seconds: 14 * 3600 + 15 * 60 = 51300 gives 14:15:00
// UTC on the same day.
constexpr double kMarch5 = 1709596800.0; // 2024-03-05T00:00:00Z

// Reads the file unchanged in binary mode. A file that cannot be opened gives an empty string
// rather than an error here, so the failure shows up later, in the check on what was parsed.
std::string recordFixture(const std::string& name) {
    std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/briefings/arinc/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Adds two shorthands to the store fixture. The context, paths, clock, dir and coordinator used in
// the tests are inherited.
class BriefingRecord : public modeltest::StoreFixture {
protected:
    // The ID doubles as the display name, so a test about either must set or read its own. The
    // default state "1" is the one the tests treat as ready. Callers don't free the pointer;
    // records are removed through the context or their description.
    Briefing* make(const std::string& id, const std::string& state = "1") {
        auto* b = Briefing::insertNewObjectInContext(*context);
        b->setCrID(id);
        b->setDisplayName(id);
        b->setStateText(state);
        return b;
    }
    base::Date at(double seconds) const { return base::Date::fromTimeIntervalSince1970(seconds); }
};

} // namespace

// The state file written from a record reads back into the same metadata;
// a size and hash it does not carry read as 0 and none.
TEST_F(BriefingRecord, StateFileRoundTrip) {
    // The same path is set as the record's definition ID further down, and the record read back
    // must end up linked to this very object.
    auto* definition = context->insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
    definition->setServerPath(std::string("defs/OFP.zip"));
    auto* description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    description->setMasterUser(std::string("captain"));
    auto* b = make("CR-1", "2");
    b->setFlightID(std::string("XY1234"));
    b->setScheduledTimeOfDeparture(at(kMarch5 + 14 * 3600 + 15 * 60));
    b->setCreationDate(at(kMarch5));
    b->setModificationDate(at(kMarch5 + 60));
    b->setServerPath(std::string("D-ABCD_XY1234_240305_FRA_MAD_F240305141530.eff"));
    b->setRevision(std::string("3"));
    // The angle brackets and the ampersand have to be escaped in the XML and restored on reading;
    // unescaped they would break the parse or change the text.
    b->setComment(std::string("a <comment> & more"));
    // Size and hash get values other than their defaults, so that 0 and none on the record read
    // back show that the XML left them out.
    b->setPackageSize(std::int64_t(99));
    b->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
    b->setBriefingDefinitionId(std::string("defs/OFP.zip"));
    b->setBriefingDefinition(definition);
    b->setBriefingDescription(description);

    const std::string xml = b->generateBriefingXml();
    EXPECT_NE(xml.find("<ScheduledTimeOfDeparture>2024-03-05T14:15:00+0000</ScheduledTimeOfDeparture>"), std::string::npos);
    EXPECT_NE(xml.find("<MasterUser>captain</MasterUser>"), std::string::npos);
    auto doc = base::XMLDocument::parse(std::string_view(xml));
    // Stops the test before the parse result is dereferenced for its root element.
    ASSERT_TRUE(doc.ok());
    auto* back = Briefing::insertNewObjectWithXMLElementInContext(doc->rootElement(), *context);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->crID(), "CR-1");
    EXPECT_EQ(back->flightID(), "XY1234");
    // The dates can be compared exactly because the chosen times are whole seconds, which is as
    // fine as the written form 2024-03-05T14:15:00+0000 goes.
    EXPECT_EQ(back->scheduledTimeOfDeparture(), b->scheduledTimeOfDeparture());
    EXPECT_EQ(back->modificationDate(), b->modificationDate());
    EXPECT_EQ(back->serverPath(), b->serverPath());
    EXPECT_EQ(back->comment(), "a <comment> & more");
    EXPECT_EQ(back->stateText(), "2");
    EXPECT_EQ(back->revision(), "3");
    EXPECT_EQ(back->packageSize(), 0);
    EXPECT_EQ(back->packageHash(), std::nullopt);
    EXPECT_EQ(back->briefingDefinition(), definition);

    // Read again from an element without children: everything is cleared.
    auto empty = base::XMLDocument::parse(std::string_view("<Briefing/>"));
    back->readFromXMLElement(empty->rootElement());
    EXPECT_EQ(back->crID(), std::nullopt);
    EXPECT_EQ(back->stateText(), std::nullopt);
}

TEST_F(BriefingRecord, StateChangesAndTheActiveBriefing) {
    auto* description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    auto* b = make("A", "1");
    b->setBriefingDescription(description);
    // The description follows the state of its current version only, so this link must exist
    // before the state changes below.
    description->setCurrentBriefing(b);
    // 7 is an order that no state in these tests yields, so reading 1 afterwards proves that the
    // order was rewritten.
    description->setSortOrder(7);

    // The state change date is taken from this clock, so it has to be set before the change that
    // is to be stamped.
    clock.clock().setWallClock(at(kMarch5));
    // The record was made in state "1", which is Ready already. The call therefore leaves the date
    // empty, yet still moves the description's order from 7 to 1.
    b->changeBriefingState(BriefingState::Ready);
    EXPECT_EQ(b->stateChangeDate(), std::nullopt); // same state: not stamped
    EXPECT_EQ(description->sortOrder(), 1);        // but the order is kept in step
    // A real change this time: "1" becomes "2", the date is stamped and the order drops to 0.
    b->activate();
    EXPECT_EQ(b->stateText(), "2");
    EXPECT_EQ(b->stateChangeDate(), at(kMarch5));
    EXPECT_EQ(description->sortOrder(), 0);
    EXPECT_EQ(Briefing::activeBriefingInContext(*context), b);

    // A version that is not current leaves the description alone.
    auto* other = make("B", "7");
    other->setBriefingDescription(description);
    other->changeBriefingState(BriefingState::Active);
    EXPECT_EQ(description->sortOrder(), 0);
    EXPECT_EQ(Briefing::activeBriefingInContext(*context), nullptr); // two are active

    // The folder prefix and the old timestamp are both there to be replaced: finalizing keeps the
    // file name only, with its flight date 240305 and its kind letter U.
    other->setServerPath(std::string("folder/D-ABCD_XY1_240305_FRA_MAD_U240305141530.eff"));
    // One day plus 3661 seconds is 2024-03-06 01:01:01, which appears in the new name as
    // 240306010101.
    clock.clock().setWallClock(at(kMarch5 + 86400 + 3661));
    other->finalize(paths);
    EXPECT_EQ(other->stateText(), "5");
    EXPECT_EQ(other->serverPath(), "D-ABCD_XY1_240305_FRA_MAD_U240306010101.eff");
    // This name has no timestamp part to replace, so the result is no name at all rather than a
    // malformed one.
    other->setServerPath(std::string("short.eff"));
    EXPECT_EQ(other->serverPathWithNowTimestamp(), std::nullopt);
}

TEST_F(BriefingRecord, StateTitlesAndColours) {
    // A null title colour means that no theme colour is expected: state "5" then has a fixed
    // colour value and "x" has no colour. A null icon colour means that no theme name is expected
    // for the icon.
    struct Row { std::string state; std::int32_t order; const char* badge; const char* titleColour; const char* iconColour; };
    const std::vector<Row> rows = {
        {"0", 1, "info", "textColor", "textColor"},
        {"1", 1, "ready", "readyColor", "textColor"},
        {"2", 0, "active", "activeColor", "activeColor"},
        {"3", 0, "active", "activeColor", "activeColor"},
        {"4", 0, "failover copy", "activeColor", "textColor"},
        {"5", 2, "finalized", nullptr, "textColor"},
        {"6", 3, "", "textColor", "textColor"},
        {"7", 4, "archived", "textColor", "textColor"},
        {"x", 0, "", nullptr, nullptr},
    };
    // One description serves the whole table. Each row makes its own record the current one,
    // because the badge depends on that.
    auto* description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        auto* b = make("S" + row.state, row.state);
        b->setBriefingDescription(description);
        description->setCurrentBriefing(b);
        // The text "x" matches no state, and still has to give an order, 0, without failing.
        EXPECT_EQ(CRBriefingStates::sortOrderForState(briefingStateFromText(row.state)), row.order);
        EXPECT_EQ(CRBriefingUtilities::stateTitleForBriefing(*b, ""), row.badge);
        auto title = CRBriefingUtilities::stateTitleColorForBriefing(*b);
        auto icon = CRBriefingUtilities::stateIconColorForBriefing(*b);
        if (row.titleColour) {
            EXPECT_EQ(title, (CRBriefingStateColor{std::string(row.titleColour), std::nullopt}));
        } else if (row.state == "5") {
            EXPECT_EQ(title, (CRBriefingStateColor{std::nullopt, 0xFCC200FFu}));
        } else {
            EXPECT_EQ(title, std::nullopt);
        }
        // A missing colour and a colour without a theme name both become nullopt here. The test on
        // the right-hand side is needed because a std::string must not be built from a null
        // pointer.
        EXPECT_EQ(icon ? icon->themeColorName : std::nullopt,
                  row.iconColour ? std::optional<std::string>(row.iconColour) : std::nullopt);
    }
    auto* failover = make("F", "4");
    failover->setBriefingDescription(description);
    description->setCurrentBriefing(failover);
    // The second argument replaces the built-in "failover copy" badge when it is not empty.
    EXPECT_EQ(CRBriefingUtilities::stateTitleForBriefing(*failover, "backup"), "backup");
    // Not the current version: no badge, but colours.
    auto* old = make("O", "1");
    old->setBriefingDescription(description);
    // The failover record is still the current one, so this ready record, though it belongs to the
    // same description, gets an empty badge.
    EXPECT_EQ(CRBriefingUtilities::stateTitleForBriefing(*old, ""), "");
    EXPECT_EQ(CRBriefingUtilities::stateTitleColorForBriefing(*old)->themeColorName, "readyColor");
    // Stored but never read: an error, current or not.
    old->setLocalURL_(std::string("/somewhere.zip"));
    // The same record had an empty badge a moment ago. A local URL on a record without an EFF is
    // enough to switch both badge and icon to the error look.
    EXPECT_EQ(CRBriefingUtilities::stateTitleForBriefing(*old, ""), "error");
    EXPECT_EQ(CRBriefingUtilities::stateIconColorForBriefing(*old)->themeColorName, "errorColor");

    // The key is a sort order as text, not a state. The second argument replaces the title for "1"
    // but is ignored for "4", and an order without a title gives an empty string.
    EXPECT_EQ(CRBriefingStates::titleForSortOrder("1", ""), "Recent Briefings");
    EXPECT_EQ(CRBriefingStates::titleForSortOrder("1", "Mine"), "Mine");
    EXPECT_EQ(CRBriefingStates::titleForSortOrder("4", "Mine"), "Archived Briefings");
    EXPECT_EQ(CRBriefingStates::titleForSortOrder("9", ""), "");
}

TEST_F(BriefingRecord, MetadataFromTheArincRecords) {
    // The ID and display name set here must be overwritten by the attributes read from the EFF.
    auto* b = make("ignored");
    b->setArincEFF(arincxml::readEFF(recordFixture("flightplan.xml"), *context));
    ASSERT_TRUE(b->arincEFF());
    b->readAttributesFromEFF();
    EXPECT_EQ(b->flightID(), "1234");
    EXPECT_EQ(b->displayName(), "FRA - MAD");
    // The ID joins flight and departure, "1234" and "2024-03-05 14:15", so the same flight number
    // on another day gets a different one.
    EXPECT_EQ(b->crID(), "1234_2024-03-05 14:15");
    EXPECT_EQ(b->revision(), "2.1");
    EXPECT_EQ(b->scheduledTimeOfDeparture(), at(kMarch5 + 14 * 3600 + 15 * 60));
    EXPECT_EQ(b->documentTitle(), "FRA - MAD/1234/240305 1415") << "the name its files are made with";
    // The two escaped bytes are the middle dot in UTF-8. The space after them also ends the
    // escape: a hexadecimal digit placed directly there would be read as part of it.
    EXPECT_EQ(b->displayTitle(), "FRA - MAD \xC2\xB7 1234 \xC2\xB7 2024-03-05 14:15") << "the name the crew reads";
    // What is missing leaves no empty place between separators.
    b->setFlightID(std::nullopt);
    b->setScheduledTimeOfDeparture(std::nullopt);
    EXPECT_EQ(b->displayTitle(), "FRA - MAD");
}

// The record packs its eff folder, and a record of a stored package
// expands, verifies and reads it; deleting the record removes its files.
TEST_F(BriefingRecord, PackageOnTheDevice) {
    auto* b = make("P");
    // Must come before any path is asked for, since the package file and the folders are named
    // after the hash.
    b->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
    b->setArincEFF(arincxml::readEFF(recordFixture("flightplan.xml"), *context));
    auto* doc = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
    doc->setFile(std::string("BriefingState.xml"));
    b->arincEFF()->subFolder()->addToMany("documents", doc);
    const fs::path eff = *b->effWorkingFolderPath(paths);
    // Opening an output stream does not create directories, so the folder has to exist before
    // ofp.xml is written.
    fs::create_directories(eff);
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before the packing starts.
    std::ofstream(eff / "ofp.xml") << "<ofp/>";
    ASSERT_TRUE(b->compressWorkingFolderAtPath(paths, *b->localPath(paths)).ok());
    // The test wrote ofp.xml only; the state file was put into the folder by the packing itself.
    EXPECT_TRUE(fs::exists(eff / "BriefingState.xml"));
    // With the folder gone, the ofp.xml found after expanding can only have come out of the
    // package.
    b->removeWorkingFolder(paths);
    EXPECT_FALSE(fs::exists(eff));

    auto* copy = make("P2");
    // The same hash leads to the same paths, which is why the eff path worked out for the first
    // record can be used to check the second.
    copy->setPackageHash(b->packageHash());
    copy->setLocalURL_(b->localPath(paths));
    auto expanded = copy->expandArchiveWithError(paths);
    // The message is evaluated only when the check fails, so error() is not called on a successful
    // result.
    ASSERT_TRUE(expanded.ok()) << expanded.error().debugDescription();
    ASSERT_TRUE(copy->canBeOpened());
    // Expanding also sets the link from the EFF back to the record that read it.
    EXPECT_EQ(copy->arincEFF()->briefing_(), copy);
    EXPECT_EQ(copy->arincEFF()->subFolder()->documents().size(), 3u);
    EXPECT_TRUE(fs::exists(eff / "ofp.xml"));

    ASSERT_TRUE(context->deleteObject(copy).ok());
    ASSERT_TRUE(context->save().ok());
    // The files are gone although the first record still exists with the same hash: records that
    // share a hash share their files, and deleting one removes them for both.
    EXPECT_FALSE(fs::exists(*b->localPath(paths)));
    EXPECT_FALSE(fs::exists(eff));
}

// Two packings of one version's working folder at once (the hand-over on
// the main queue, the peer publisher on its own queue, each with its own
// context) each give a package that verifies: what a packing writes into the
// folder (the state file, eff.xml, the inner archive and its hash list) is
// never the other's halfway.
TEST_F(BriefingRecord, PackingsOfOneWorkingFolderAtOnceEachVerify) {
    auto* b = make("P");
    b->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
    b->setArincEFF(arincxml::readEFF(recordFixture("flightplan.xml"), *context));
    auto* doc = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
    doc->setFile(std::string("BriefingState.xml"));
    b->arincEFF()->subFolder()->addToMany("documents", doc);
    const fs::path eff = *b->effWorkingFolderPath(paths);
    fs::create_directories(eff);
    std::ofstream(eff / "ofp.xml") << "<ofp/>";
    // The packing contexts fetch the record through the shared coordinator, so it must be saved
    // before they look for it.
    ASSERT_TRUE(context->save().ok());
    // Only the ID crosses to the other contexts; each side uses it to obtain its own object.
    const store::ObjectID id = b->objectID();

    constexpr int kRounds = 12;
    // Each side's version differs in its state, so that its state file, and
    // with it its inner archive, differs from the other's.
    auto packs = [&](const std::string& state, const std::string& side) {
        // Runs on two threads at once. What it captures is only read, while the result list and
        // the context belong to the one call.
        std::vector<fs::path> made;
        auto own = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        own->setPersistentStoreCoordinator(coordinator);
        own->performAndWait([&] {
            auto found = own->existingObjectWithID(id);
            auto* mine = found ? dynamic_cast<Briefing*>(*found) : nullptr;
            // Returns an empty list when the record is not found; the count checks after the join
            // then fail. A fatal gtest assertion cannot be used in a lambda that returns a value.
            if (!mine) return;
            // Changed in this side's own context and not saved, so the other side keeps its own
            // state.
            mine->setStateText(state);
            for (int i = 0; i < kRounds; ++i) {
                // Targets such as first-0.zip and second-0.zip never collide, which leaves the
                // working folder as the place where the two sides meet.
                const fs::path target = dir / (side + "-" + std::to_string(i) + ".zip");
                if (mine->compressWorkingFolderAtPath(paths, target.string()).ok()) made.push_back(target);
            }
        });
        return made;
    };
    std::vector<fs::path> first;
    // The thread writes this list, so it must not be read before the join.
    std::thread other([&] { first = packs("2", "first"); });
    const std::vector<fs::path> second = packs("3", "second");
    // Must come before the assertions: one that returned early would destroy a thread still
    // joinable, which ends the process.
    other.join();
    ASSERT_EQ(first.size(), std::size_t(kRounds));
    ASSERT_EQ(second.size(), std::size_t(kRounds));
    for (const auto& list : {first, second}) {
        for (const auto& package : list) {
            // Each package gets a folder of its own, check/first-0 for example, so files left by
            // one cannot make another seem complete.
            auto expanded = BriefingPackage::expand(package, dir / "check" / package.stem(), "P");
            EXPECT_TRUE(expanded.ok()) << package.filename() << ": " << expanded.error().debugDescription();
        }
    }
}

TEST_F(BriefingRecord, PackageHashesThatCannotNameFiles) {
    auto* b = make("H");
    // Empty text, separators of either kind and ".." are refused, since the hash becomes part of a
    // path. Upper-case letters and hyphens are accepted.
    for (const char* hash : {"", "../../etc", "a/b", "x\\y", "..", "9F9E6F3A-1C2B-4D5E-8F90-123456789ABC"}) {
        b->setPackageHash(std::string(hash));
        // Converted to std::string because comparing two C strings with == compares addresses, not
        // text.
        const bool usable = std::string(hash) == "9F9E6F3A-1C2B-4D5E-8F90-123456789ABC";
        EXPECT_EQ(b->localPath(paths).has_value(), usable) << hash;
        EXPECT_EQ(b->workingFolderPath(paths).has_value(), usable) << hash;
        EXPECT_EQ(b->temporaryFolderPath(paths).has_value(), usable) << hash;
    }
    b->setPackageHash(std::string("../x"));
    b->setLocalURL_(std::string("/x.zip"));
    // Without a usable hash both operations have to report failure through their result.
    EXPECT_FALSE(b->expandArchiveWithError(paths).ok());
    EXPECT_FALSE(b->packEFFBriefingToPath(paths, (dir / "out.zip").string()).ok());
}

// A version's and a definition's files lie in the container they are handed,
// whatever container the process started with; writing one leaves the other
// untouched.
TEST_F(BriefingRecord, FilesLieInTheContainerHandedIn) {
    const CRContainerPaths other((dir / "other-container").string());
    // Version and definition share one hash on purpose: the table expects the same package and
    // working folder paths for both.
    const std::string hash = "0123456789abcdef0123456789abcdef";
    auto* b = make("C");
    b->setPackageHash(hash);
    auto* definition = BriefingDefinition::insertNewObjectInContext(*context);
    definition->setPackageHash(hash);
    const fs::path working = fs::path(other.corvaneTmpBriefingsFolderPath()) / hash;
    const struct {
        const char* name;
        std::optional<std::string> path;
        fs::path expected;
    } cases[] = {
        {"package", b->localPath(other), fs::path(other.corvaneBriefingsFolderPath()) / (hash + ".zip")},
        {"working folder", b->workingFolderPath(other), working},
        {"eff folder", b->effWorkingFolderPath(other), working / BriefingPackage::kEffFolderName},
        {"temporary folder", b->temporaryFolderPath(other),
         fs::path(other.corvaneTmpBriefingsTemporaryFolderPath()) / hash},
        {"definition package", definition->localPath(other),
         fs::path(other.corvaneBriefingsFolderPath()) / (hash + ".zip")},
        {"definition folder", definition->workingFolderPath(other), working},
        {"mapping", definition->mappingFilePath(other), working / BriefingDefinition::kMappingFileName},
    };
    for (const auto& c : cases) {
        // Ends the test at a missing path, before it is dereferenced.
        ASSERT_TRUE(c.path) << c.name;
        // Compared as paths, element by element, so a doubled separator in the text would make no
        // difference.
        EXPECT_EQ(fs::path(*c.path), c.expected) << c.name;
    }

    b->setArincEFF(arincxml::readEFF(recordFixture("flightplan.xml"), *context));
    // The folder is created in the other container only, so the last check shows whether anything
    // was written to the fixture's own.
    fs::create_directories(*b->temporaryFolderPath(other));
    ASSERT_TRUE(b->persistEFFIntoTempFolder(other));
    EXPECT_TRUE(fs::exists(fs::path(*b->temporaryFolderPath(other)) / "eff.xml"));
    EXPECT_FALSE(fs::exists(*b->temporaryFolderPath(paths)));
}

TEST(ArincEFFFileNameTest, DecodeAndBuild) {
    // The directory is dropped and the rest is split at the underscores, so the hyphen in D-ABCD
    // stays. The last part holds the kind letter U and the timestamp 240305141530, that is
    // 14:15:30 on 5 March.
    auto name = ArincEFFFileName::effFileWithFilePath("/var/x/D-ABCD_XY1234_240305_FRA_MAD_U240305141530.eff");
    EXPECT_EQ(name.aircraftRegistration, "D-ABCD");
    EXPECT_EQ(name.flightIdentification, "XY1234");
    EXPECT_EQ(name.departureDate, base::Date::fromTimeIntervalSince1970(kMarch5));
    EXPECT_EQ(name.departureAirport, "FRA");
    EXPECT_EQ(name.arrivalAirport, "MAD");
    EXPECT_TRUE(name.isEFFUpdate());
    EXPECT_FALSE(name.isFullEFF());
    EXPECT_EQ(name.dateTimestamp, base::Date::fromTimeIntervalSince1970(kMarch5 + 14 * 3600 + 15 * 60 + 30));
    EXPECT_EQ(name.fileName(), "D-ABCD_XY1234_240305_FRA_MAD_U240305141530.eff");

    // The calendar year, also in the days where the week-based year differs.
    ArincEFFFileName late;
    late.aircraftRegistration = "D-X";
    late.flightIdentification = "1";
    // This Tuesday lies in ISO week 1 of 2025, so a week-based year would give 251231 where 241231
    // is expected.
    late.departureDate = base::Date::fromTimeIntervalSince1970(1735603200.0);   // 2024-12-31
    late.dateTimestamp = base::Date::fromTimeIntervalSince1970(1735689599.0);   // 2024-12-31T23:59:59Z
    late.departureAirport = "A";
    late.arrivalAirport = "B";
    late.eFFUpdateOrFulleFF = "F";
    EXPECT_EQ(late.fileName(), "D-X_1_241231_A_B_F241231235959.eff");
    // Decoding a built name and building it again must give the same text.
    EXPECT_EQ(ArincEFFFileName::effFileWithFilePath(late.fileName()).fileName(), late.fileName());

    // Parts that cannot be read are left unset instead of failing the whole name: "notadate" gives
    // no date, and "E24" is neither full nor update and has no complete timestamp.
    auto odd = ArincEFFFileName::effFileWithFilePath("REG_FL_notadate_A_B_E24.eff");
    EXPECT_FALSE(odd.isFullEFF());
    EXPECT_FALSE(odd.isEFFUpdate());
    EXPECT_EQ(odd.departureDate, std::nullopt);
    EXPECT_EQ(odd.dateTimestamp, std::nullopt);
    // Parts are filled from the left and the rest stay unset. The extension is removed first, so
    // the second part reads "FL".
    auto shortName = ArincEFFFileName::effFileWithFilePath("REG_FL.eff");
    EXPECT_EQ(shortName.flightIdentification, "FL");
    EXPECT_EQ(shortName.departureAirport, std::nullopt);
    EXPECT_EQ(shortName.eFFUpdateOrFulleFF, std::nullopt);
}

// Which version becomes current when the current one is deleted, by the
// kinds of the versions in their order ("F" full, "U" update) and the
// place of the deleted one.
TEST_F(BriefingRecord, DeletingTheCurrentVersion) {
    // One letter in kinds stands for one version; the other two members are positions in that
    // string, with no successor meaning that nothing becomes current.
    struct Case { std::string kinds; std::size_t deleted; std::optional<std::size_t> successor; };
    // In "FUU" with 2 deleted, the update at 1 is passed over and the full version at 0 is chosen;
    // in "UUU" there is no full version, so 1 follows.
    const std::vector<Case> cases = {
        {"FUF", 2, 0},           // nearest full version before it
        {"FUU", 2, 0},
        {"UUF", 1, 2},           // none before: the first full one after
        {"UUU", 2, 1},           // none at all: the one directly before
        {"FF", 0, 1},            // the first: the first full one after
        {"FU", 0, std::nullopt}, // the first, no full one after: none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kinds + " deleting " + std::to_string(c.deleted));
        // A new description for each case keeps the versions of earlier cases out of the choice.
        auto* description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        std::vector<Briefing*> versions;
        for (std::size_t i = 0; i < c.kinds.size(); ++i) {
            auto* b = make(c.kinds + std::to_string(i), "1");
            b->setIsUUpdate(c.kinds[i] == 'U');
            // Dates one second apart make the order by modification the same as the order of
            // insertion, so position i means the same in both.
            b->setModificationDate(at(kMarch5 + double(i)));
            b->setBriefingDescription(description);
            versions.push_back(b);
        }
        description->setCurrentBriefing(versions[c.deleted]);
        // Only the version about to be deleted is active; the others start at "1". A successor
        // that reads "2" has therefore taken over its state.
        versions[c.deleted]->setStateText(std::string("2"));
        description->deleteBriefing(versions[c.deleted]);
        EXPECT_TRUE(versions[c.deleted]->isDeleted());
        if (c.successor) {
            EXPECT_EQ(description->currentBriefing(), versions[*c.successor]);
            EXPECT_EQ(versions[*c.successor]->stateText(), "2");
        } else {
            // In the "FU" case the update still exists, but it is not made current.
            EXPECT_EQ(description->currentBriefing(), nullptr);
        }
    }
    // The last version takes its description with it.
    auto* lonely = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    auto* only = make("only");
    only->setBriefingDescription(lonely);
    // The record was never set as current: having no versions left is enough for the description
    // to be deleted.
    lonely->deleteBriefing(only);
    EXPECT_TRUE(lonely->isDeleted());
    EXPECT_TRUE(only->isDeleted());
}
