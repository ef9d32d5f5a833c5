/*
 * Tests folding update packages into full versions, resetting versions, and the helpers that read
 * codes from server paths, name uploads and apply JSON metadata. The fixture puts expanded
 * versions, with files and EFF records, under one description. applyUUpdates then takes them by
 * modification date and creates a new merged version for a full version and the update after it,
 * to which both sources point through mergedBriefing. A later update is merged into that result,
 * not into the first full version.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/CRBriefingDebugUploadObject.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "core/services/CRLogger.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

std::string readMergeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The package says fullPackage="false" for full versions and updates alike, so a true value in a
// merged version must have been set by the merge. Text is pasted in without escaping, so arguments
// must already be valid XML.
std::string effWith(const std::string& folders) {
    return "<EFUSUB xmlns=\"http://aeec.aviation-ia.net/633\" fullPackage=\"false\"><SubFolder title=\"Root\">" +
           folders + "</SubFolder></EFUSUB>";
}

std::string doc(const std::string& id, const std::string& file, const std::string& title, const std::string& topic) {
    return "<Document id=\"" + id + "\" type=\"text/plain\" file=\"" + file + "\" title=\"" + title + "\"><Topic name=\"" +
           topic + "\"/></Document>";
}

const std::string kFullEff = effWith("<SubFolder title=\"Plan\">" + doc("o1", "ofp.txt", "OFP", "FlightPlan/Operational") +
                                     "</SubFolder><SubFolder title=\"Route\">" +
                                     doc("r1", "route.txt", "Route", "FlightPlan/Route") + "</SubFolder>");
// Shares title and topic with the full version's OFP but has another id and file name, so a match
// cannot rest on those. Route is absent and must survive; Weather is a new folder. The expected
// merged set is ofp2.txt, route.txt and wx.txt.
const std::string kUpdateEff = effWith("<SubFolder title=\"Plan\">" + doc("o2", "ofp2.txt", "OFP", "FlightPlan/Operational") +
                                       "</SubFolder><SubFolder title=\"Weather\">" +
                                       doc("w1", "wx.txt", "METAR", "Weather/METAR") + "</SubFolder>");

class Merge : public modeltest::StoreFixture {
protected:
    // The base set-up has to run first, because the description is inserted into the context it
    // provides.
    void SetUp() override {
        StoreFixture::SetUp();
        description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    }

    // A stored, expanded version: its eff folder holds the files and eff.xml.
    Briefing* version(const std::string& hash, const std::string& eff, const std::map<std::string, std::string>& files,
                      double minutes, bool update, const std::string& revision = "1") {
        auto* b = Briefing::insertNewObjectInContext(*context);
        b->setPackageHash(hash);
        b->setLocalURL_(*b->localPath(paths));
        b->setIsUUpdate(update);
        b->setRevision(revision);
        b->setState(BriefingState::Archived);
        // The offset sets the order of the versions: 10 minutes becomes 600 seconds after now. The
        // server path below carries the same digits for each version, so it gives no order.
        b->setModificationDate(base::Date::now().addingTimeInterval(minutes * 60));
        b->setServerPath("XY1234_" + std::string(update ? "U" : "F") + "240305120000.eff");
        b->setBriefingDescription(description);
        auto* records = arincxml::readEFF(eff, *context);
        b->setArincEFF(records);
        records->setBriefing_(b);
        fs::create_directories(*b->effWorkingFolderPath(paths));
        for (const auto& [name, text] : files) std::ofstream(fs::path(*b->effWorkingFolderPath(paths)) / name) << text;
        // Writes the parsed records back as eff.xml, which completes the folder. The folder had to
        // be created before the files, since output streams do not make directories.
        EXPECT_TRUE(b->persistEFFIntoWorkingFolder(paths));
        return b;
    }

    Briefing* full(const std::string& hash = "f0000000000000000000000000000000", double at = 0) {
        return version(hash, kFullEff, {{"ofp.txt", "old plan"}, {"route.txt", "route"}}, at, false);
    }
    Briefing* update(const std::string& hash, double at, const std::string& plan = "new plan") {
        return version(hash, kUpdateEff, {{"ofp2.txt", plan}, {"wx.txt", "METAR EDDF"}}, at, true);
    }

    BriefingDescription* description = nullptr;
};

} // namespace

// The update's documents replace those of the same title and topic, new ones
// join in their folders, and the merged version takes over as current.
TEST_F(Merge, UpdateIsFoldedIntoTheFullVersion) {
    auto* f = full();
    auto* u = update("u1000000000000000000000000000000", 10);
    f->setState(BriefingState::Active);
    description->setCurrentBriefing(f);

    description->applyUUpdates(paths, false);
    auto sorted = description->sortedBriefings();
    // Three versions: the full one, the update and the merged one. Merging adds a version and
    // keeps its sources.
    ASSERT_EQ(sorted.size(), 3u);
    auto* m = f->mergedBriefing();
    ASSERT_TRUE(m);
    EXPECT_EQ(u->mergedBriefing(), m);
    EXPECT_EQ(description->currentBriefing(), m);
    EXPECT_EQ(m->state(), BriefingState::Active);
    EXPECT_EQ(f->state(), BriefingState::Archived);
    EXPECT_EQ(m->isUUpdate(), false);
    EXPECT_EQ(m->serverPath(), "XY1234_F240305120000.eff");
    EXPECT_EQ(m->modificationDate(), u->modificationDate());
    ASSERT_TRUE(m->arincEFF());
    EXPECT_EQ(m->arincEFF()->fullPackage(), true);

    const fs::path folder(*m->effWorkingFolderPath(paths));
    EXPECT_EQ(readMergeFile(folder / "ofp2.txt"), "new plan");
    // Replacing the document also drops the old one's file, since no record refers to it any more.
    EXPECT_FALSE(fs::exists(folder / "ofp.txt"));
    EXPECT_EQ(readMergeFile(folder / "route.txt"), "route");
    EXPECT_EQ(readMergeFile(folder / "wx.txt"), "METAR EDDF");
    std::map<std::string, std::string> folderOf;
    for (auto* d : m->arincEFF()->allArincDocuments()) folderOf[*d->file()] = *d->subFolder()->title();
    EXPECT_EQ(folderOf, (std::map<std::string, std::string>{
                            {"ofp2.txt", "Plan"}, {"route.txt", "Route"}, {"wx.txt", "Weather"}}));
    // Written back, the merged records read as the merged package.
    EXPECT_NE(readMergeFile(folder / "eff.xml").find("wx.txt"), std::string::npos);
}

TEST_F(Merge, ChainsMergeOneUpdateAfterTheOther) {
    full();
    auto* u1 = update("u1000000000000000000000000000000", 10, "plan 1");
    auto* u2 = update("u2000000000000000000000000000000", 20, "plan 2");
    description->applyUUpdates(paths, false);
    // Five versions: one full, two updates and two merge results. The first result joins the full
    // version and u1, the second joins that result and u2. So route.txt, which no update contains,
    // reaches the last version by way of the first result, and the later plan wins.
    ASSERT_EQ(description->briefings().size(), 5u);
    auto* m1 = u1->mergedBriefing();
    auto* m2 = u2->mergedBriefing();
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(m2->mergedFromBriefings(), (std::vector<Briefing*>{m1, u2}));
    EXPECT_EQ(readMergeFile(fs::path(*m2->effWorkingFolderPath(paths)) / "ofp2.txt"), "plan 2");
    EXPECT_TRUE(fs::exists(fs::path(*m2->effWorkingFolderPath(paths)) / "route.txt"));
}

TEST_F(Merge, WhatIsNotMerged) {
    struct Case { const char* name; const char* fullRevision; const char* updateRevision; bool compare; bool updateFirst; bool merged; };
    const Case cases[] = {
        {"revisions equal ignoring case", "A", "a", true, false, true},
        {"revisions differ", "A", "B", true, false, false},
        {"revisions differ, no check", "A", "B", false, false, true},
        {"update before any full version", "A", "A", false, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        // A fresh description per case keeps the versions of earlier rounds out of the merge.
        description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        // The repeated letter gives each round its own 32-character hashes, so working folders do
        // not collide: round 1 uses f followed by 31 times b. With updateFirst the offsets swap,
        // which puts the update before the full version and leaves it nothing to merge into.
        auto* f = version("f" + std::string(31, char('a' + n)), kFullEff, {{"ofp.txt", "x"}}, c.updateFirst ? 10 : 0,
                          false, c.fullRevision);
        auto* u = version("u" + std::string(31, char('a' + n)), kUpdateEff, {{"ofp2.txt", "y"}}, c.updateFirst ? 0 : 10,
                          true, c.updateRevision);
        description->applyUUpdates(paths, c.compare);
        EXPECT_EQ(u->mergedBriefing() != nullptr, c.merged);
        EXPECT_EQ(f->mergedBriefing() != nullptr, c.merged);
    }
}

// A version from another device cannot be fetched again: reset removes it,
// and resets the updates just before it.
TEST_F(Merge, ResetOfWhatCannotBeFetchedAgainDeletesIt) {
    auto* f = full();
    auto* u = update("u1000000000000000000000000000000", 10);
    auto* received = version("d0000000000000000000000000000000", kFullEff, {{"ofp.txt", "z"}}, 20, false);
    received->setOrigin_(std::string(Briefing::kOriginDevice));
    description->setCurrentBriefing(received);
    auto log = CRLogger::make(paths.corvaneLogsFolderPath(), [] { return CRLogger::DeviceInfo{}; });
    // The versions stand at 0, 10 and 20 minutes. Removing the last makes f current again, not the
    // nearer update u. The update also loses its package and working folder, while f keeps its
    // package.
    description->resetBriefing(paths, *received, *log);
    EXPECT_TRUE(received->isDeleted());
    EXPECT_EQ(description->currentBriefing(), f);
    EXPECT_FALSE(u->localURL_());
    EXPECT_FALSE(fs::exists(*u->workingFolderPath(paths)));
    EXPECT_TRUE(f->localURL_());

    // This version did not come from another device, so the record stays and just its package and
    // EFF records are cleared.
    description->resetBriefing(paths, *f, *log);
    EXPECT_FALSE(f->isDeleted());
    EXPECT_FALSE(f->localURL_());
    EXPECT_FALSE(f->arincEFF());
}

TEST_F(Merge, ServerPathCodes) {
    // A code is a capital letter followed by twelve digits. A small u or a code with ten digits
    // does not count, and the type then falls back to F.
    EXPECT_EQ(CRBriefingUtilities::updateTypeFromServerPath("A_u240305120000.eff"), "F");
    EXPECT_EQ(CRBriefingUtilities::updateTypeFromServerPath("A_U240305120000.eff"), "U");
    EXPECT_EQ(CRBriefingUtilities::updateTypeFromServerPath("A_U2403051200.eff"), "F");
    // The first capital code supplies the digits, and each code in the path, small u included,
    // becomes F with those digits. That is why 250101000000 turns into 240305120000. Without a
    // capital code, the path stays as it is.
    EXPECT_EQ(CRBriefingUtilities::replaceUWithFInServerPath("A_U240305120000_u250101000000.eff"),
              "A_F240305120000_F240305120000.eff");
    EXPECT_EQ(CRBriefingUtilities::replaceUWithFInServerPath("U240305120000F111111111111"), "F240305120000F240305120000");
    EXPECT_EQ(CRBriefingUtilities::replaceUWithFInServerPath("no code u240305120000"), "no code u240305120000");
    EXPECT_TRUE(CRBriefingUtilities::isTypeTraining("X_E240305120000.eff"));
    EXPECT_FALSE(CRBriefingUtilities::isTypeTraining("X_e240305120000.eff"));
    EXPECT_FALSE(CRBriefingUtilities::modificationDateFromServerPath("plain.eff"));
    // The digits read as year, month, day, hour, minute, second, so month 13 and day 99 give no
    // date. The valid path below is 2024-12-31 23:59:00 UTC, one minute before 1735689600.
    EXPECT_FALSE(CRBriefingUtilities::modificationDateFromServerPath("A_F241399120000.eff"));
    auto date = CRBriefingUtilities::modificationDateFromServerPath("A_U241231235900.eff");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->timeIntervalSince1970(), 1735689540.0);

    // Numbers are compared by value: 12 is above 9 although it sorts lower as text, and 0009
    // counts as 9. A small ofp is not recognised, and the two ids then compare as equal. The last
    // id exceeds 64 bits and must still come out larger.
    EXPECT_EQ(CRBriefingUtilities::compareFlightPlanIdWithOtherFlightPlanId("XY OFP12", "XY OFP9"), 1);
    EXPECT_EQ(CRBriefingUtilities::compareFlightPlanIdWithOtherFlightPlanId("OFP0009", "OFP12"), -1);
    EXPECT_EQ(CRBriefingUtilities::compareFlightPlanIdWithOtherFlightPlanId("ofp12", "OFP9"), 0);
    EXPECT_EQ(CRBriefingUtilities::compareFlightPlanIdWithOtherFlightPlanId("OFP99999999999999999999999", "OFP1"), 1);
}

TEST_F(Merge, UploadNames) {
    auto* b = full();
    // The path is given a U code, yet the upload names show F: a file is uploaded under the code
    // of a full version. Once tlc is set, it takes the place of pilot as the prefix.
    b->setServerPath(std::string("XY1234_U240305120000.eff"));
    CRBriefingUploadObject::Naming naming{true, "", "pilot"};
    CRBriefingUploadObject upload(paths, b, naming);
    EXPECT_EQ(upload.type(), 2);
    EXPECT_EQ(upload.fileName, "pilot_XY1234_F240305120000.eff");
    EXPECT_EQ(fs::path(upload.filePath).filename(), "workingDir.zip");
    naming.tlc = "TLC";
    EXPECT_EQ(CRBriefingUploadObject::uploadFileName(*b, naming), "TLC_XY1234_F240305120000.eff");

    // The debug object keeps the same archive path but puts DEBUG_ in front of the name and uses
    // .zip in place of .eff.
    CRBriefingDebugUploadObject debug(paths, b, {});
    EXPECT_EQ(debug.type(), 3);
    EXPECT_EQ(debug.fileName, "DEBUG_XY1234_F240305120000.zip");
    EXPECT_EQ(fs::path(debug.filePath).filename(), "workingDir.zip");
    debug.setFilePath(std::string("/tmp/x/y.zip"));
    EXPECT_EQ(debug.filePath, "/tmp/x/y.zip");
    EXPECT_EQ(CRBriefingDebugUploadObject::debugFileName("ABC"), "DEBUG_ABC.zip");
}

// The second-generation metadata: values copied as they come, dates parsed,
// a null date left alone; a hash that cannot name a file refuses the object.
TEST_F(Merge, SecondGenerationMetadata) {
    auto* b = full();
    const auto created = b->creationDate();
    // The version starts as a full one, so the package type has to switch the update flag on. The
    // modified time is read as UTC: 2024-03-05 12:00:00 is 1709640000.
    EXPECT_TRUE(b->updateBriefingWithDictionary(
        R"({"guid":"g1","crID":"XY1","created_At":null,"modified_At":"2024-03-05 12:00:00","package_type":"update",)"
        R"("file_size":4096,"file_hash":"00112233445566778899AABBCCDDEEFF","file_name":"XY1_U240305120000.eff",)"
        R"("status":"Released","briefingDefinitionId":"defs/a.zip"})"));
    EXPECT_EQ(b->guid(), "g1");
    EXPECT_EQ(b->crID(), "XY1");
    EXPECT_EQ(b->creationDate(), created);
    ASSERT_TRUE(b->modificationDate());
    EXPECT_EQ(b->modificationDate()->timeIntervalSince1970(), 1709640000.0);
    EXPECT_EQ(b->isUUpdate(), true);
    EXPECT_EQ(b->packageSize(), 4096);
    EXPECT_EQ(b->serverStatus(), "Released");
    // An unknown package type is accepted but leaves the flag as it was.
    EXPECT_TRUE(b->updateBriefingWithDictionary(R"({"package_type":"other"})"));
    EXPECT_EQ(b->isUUpdate(), true);

    // The first object also carries a usable crID. That it stays XY1 shows that the hash is
    // checked before any value is applied. The others are an array, a cut-off object and a bare
    // string, none of which is a JSON object.
    for (const char* refused : {R"({"file_hash":"../../etc","crID":"changed"})", "[]", "{", "\"text\""}) {
        EXPECT_FALSE(b->updateBriefingWithDictionary(refused)) << refused;
    }
    EXPECT_EQ(b->crID(), "XY1");
    EXPECT_EQ(b->packageHash(), "00112233445566778899AABBCCDDEEFF");

    // Hidden beforehand to show that new metadata brings the description back into view. Here the
    // guid becomes the crID, whereas a briefing keeps the two apart.
    description->setIsHidden(true);
    EXPECT_TRUE(description->updateBriefingDescriptionWithDictionary(R"({"guid":"g1","masterUserName":"captain"})"));
    EXPECT_EQ(description->crID(), "g1");
    EXPECT_EQ(description->masterUser(), "captain");
    EXPECT_EQ(description->isHidden(), false);
}
