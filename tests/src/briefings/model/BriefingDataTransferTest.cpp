/*
 * Tests how entered values, favourites and notes pass from one stored version of a briefing to
 * another. A test makes two versions from the same flight-plan fixture; the file tests then put
 * XML data files into their temporary folders and a dataTransferTable.xml into the target's, and
 * call a transfer method on a BriefingDescription. The table names the files and the element paths
 * to carry over. Results are read back from the target's folder and its favourite records. Making
 * a version also makes its folder, so that has to come before writing files for it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Reads bytes unchanged, so exact comparisons hold. A file that cannot be opened gives an empty
// string, not an error; comparing with a non-empty text therefore also proves that the file
// exists.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DataTransfer : public modeltest::StoreFixture {
protected:
    // Parses the fixture anew for each version, so the two have separate ARINC records listing the
    // same documents in the same order; tests rely on this when they pair documents by index. The
    // folder is created here because opening an output file does not create missing directories.
    Briefing* version(const std::string& hash) {
        auto* b = Briefing::insertNewObjectInContext(*context);
        b->setPackageHash(hash);
        b->setArincEFF(arincxml::readEFF(slurp(std::string(CORVANE_FIXTURES_DIR) + "/briefings/arinc/flightplan.xml"),
                                         *context));
        fs::create_directories(*b->temporaryFolderPath(paths));
        return b;
    }
    void write(Briefing* b, const std::string& name, const std::string& text) {
        std::ofstream(fs::path(*b->temporaryFolderPath(paths)) / name, std::ios::binary) << text;
    }
    std::string read(Briefing* b, const std::string& name) {
        return slurp(fs::path(*b->temporaryFolderPath(paths)) / name);
    }

    // Builds the chain a favourite hangs on: briefing, section with its mapping, document,
    // favourite. Each call makes a section of its own, even when two documents share a mapping.
    // The favourite's flag and note are left unset, so a test can tell an untouched record from
    // one set to false.
    BriefingDocument* document(Briefing* b, ArincDocument* arinc, ArincMappingSection* mapping) {
        auto* section = context->insertNewObject<BriefingSection>(BriefingSection::kEntityName);
        section->setMappingSection(mapping);
        section->setBriefing(b);
        b->addToMany("sections", section);
        auto* d = context->insertNewObject<BriefingDocument>(BriefingDocument::kEntityName);
        d->setArincDocument(arinc);
        d->setSection(section);
        auto* favourite = context->insertNewObject<BriefingDocumentFavorite>(BriefingDocumentFavorite::kEntityName);
        favourite->setBriefingDocument(d);
        d->setDocumentFavorite(favourite);
        return d;
    }
    ArincMappingSection* mapping(const std::string& filename) {
        auto* m = context->insertNewObject<ArincMappingSection>(ArincMappingSection::kEntityName);
        m->setFilename(filename);
        return m;
    }

};

} // namespace

// Entered values move into the new flight plan: an existing element gets
// the value, a missing one is added under its parent; values the source
// lacks are left alone.
TEST_F(DataTransfer, EnteredValuesMoveIntoTheNewVersion) {
    auto* from = version("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    auto* to = version("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    // Against the target below, block overwrites 0 with 12400, extra has to be added under fuel,
    // and the empty crew gets 4. The table also asks for an element called missing that neither
    // side has, which must not appear or fail the transfer.
    write(from, "ofp.xml", "<ofp xmlns=\"urn:ofp\"><fuel><block>12400</block><extra>300</extra></fuel><crew>4</crew></ofp>");
    write(to, "ofp.xml", "<ofp xmlns=\"urn:ofp\"><fuel><block>0</block></fuel><crew/><remark>new</remark></ofp>");
    write(from, "notes.xml", "<n><text>hello</text></n>");
    write(to, "notes.xml", "<n><text/></n>");
    // The first entry has both a topic and a file name, and the topic wins: it leads to ofp.xml
    // through the ARINC document with that topic, while ignored.xml is not looked for. The _def_ns
    // prefix in a path stands for the data file's default namespace; notes.xml has none and uses
    // plain names. The last entry sits inside a group, so entries are found at any depth shown
    // here.
    write(to, "dataTransferTable.xml",
          "<table><Document topic=\"FlightPlan/Operational\" file=\"ignored.xml\">"
          "<x>/_def_ns:ofp/_def_ns:fuel/_def_ns:block</x><x>/_def_ns:ofp/_def_ns:fuel/_def_ns:extra</x>"
          "<x>/_def_ns:ofp/_def_ns:crew</x><x>/_def_ns:ofp/_def_ns:missing</x></Document>"
          "<group><Document file=\"notes.xml\"><x>/n/text</x></Document></group></table>");
    auto* context = this->context.get();
    auto* owner = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    auto result = owner->transferOFPDataFromBriefingToBriefing(paths, *from, *to);
    ASSERT_TRUE(result.ok()) << result.error().debugDescription();
    const std::string ofp = read(to, "ofp.xml");
    // The added element may declare its namespace again; it is the same one.
    EXPECT_NE(ofp.find("<block>12400</block><extra"), std::string::npos) << ofp;
    // Picks up at the end of the extra start tag, so an attribute between the two searched parts
    // does not matter. The match also shows that the new element went in before the end of fuel
    // and that remark survived.
    EXPECT_NE(ofp.find(">300</extra></fuel><crew>4</crew><remark>new</remark>"), std::string::npos) << ofp;
    EXPECT_NE(read(to, "notes.xml").find("<text>hello</text>"), std::string::npos);
}

TEST_F(DataTransfer, FailuresAreReportedWithTheFilesConcerned) {
    auto* from = version("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    auto* to = version("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    auto* owner = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    struct Case { const char* table; const char* text; };
    // A null table means that no table file is written. In the second case the unknown topic stops
    // the run before the valid a.xml entry is reached. The third entry has neither topic nor file.
    // The last case goes through all its entries and lists the failed names in table order, one
    // per line: gone.xml exists on neither side, bad.xml does not parse in the target, and the
    // third name leaves the folder.
    const std::vector<Case> cases = {
        {nullptr, "Mapping table not found"},
        {"<t><Document topic=\"No/Such\"><x>/a</x></Document><Document file=\"a.xml\"><x>/a</x></Document></t>",
         "Source OFP file not found"},
        {"<t><Document><x>/a</x></Document></t>", "Wrong format of transfer table"},
        {"<t><Document file=\"gone.xml\"><x>/a</x></Document><Document file=\"bad.xml\"><x>/a</x></Document>"
         "<Document file=\"../../escape.xml\"><x>/a</x></Document></t>",
         "Could not transfer all the data\ngone.xml\nbad.xml\n../../escape.xml"},
    };
    write(from, "bad.xml", "<a>1</a>");
    write(to, "bad.xml", "<a>not closed");
    write(from, "a.xml", "<a>1</a>");
    write(to, "a.xml", "<a>0</a>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both versions are shared by the cases, so the previous table has to go or a case with a
        // null table would still find one. Removing a file that is not there is no error, which
        // covers the first round.
        fs::remove(fs::path(*to->temporaryFolderPath(paths)) / "dataTransferTable.xml");
        if (c.table) write(to, "dataTransferTable.xml", c.table);
        auto result = owner->transferOFPDataFromBriefingToBriefing(paths, *from, *to);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().localizedDescription(), "Transfer data error");
        EXPECT_EQ(result.error().failureReason(), c.text);
    }
    // After the source lookup failed nothing later was transferred.
    EXPECT_EQ(read(to, "a.xml"), "<a>0</a>");
    EXPECT_EQ(read(to, "bad.xml"), "<a>not closed");
}

// Favourites and notes go to the document with the same file in a section
// with the same mapping file name, and only there.
TEST_F(DataTransfer, NotesAndFavourites) {
    auto* from = version("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    auto* to = version("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    auto fromDocs = from->arincEFF()->subFolder()->documents();
    auto toDocs = to->arincEFF()->subFolder()->documents();
    auto* ofpSection = mapping("ofp.html");
    auto* otherSection = mapping("other.html");
    auto* marked = document(from, fromDocs[0], ofpSection);
    marked->documentFavorite()->setIsFavorite(true);
    marked->documentFavorite()->setNote(std::string("check fuel"));
    // The second document is a favourite under other.html, while its counterpart in the target
    // sits under fuel.html. The same file with a different mapping name must not match, so that
    // favourite stays unset.
    auto* elsewhere = document(from, fromDocs[1], otherSection);
    elsewhere->documentFavorite()->setIsFavorite(true);

    auto* same = document(to, toDocs[0], ofpSection);
    auto* otherMapping = document(to, toDocs[1], mapping("fuel.html"));
    auto* owner = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    owner->transferNotesAndFavoritesFromBriefingToBriefing(*from, *to);
    EXPECT_EQ(same->documentFavorite()->isFavorite(), true);
    EXPECT_EQ(same->documentFavorite()->note(), "check fuel");
    EXPECT_EQ(otherMapping->documentFavorite()->isFavorite(), std::nullopt);
}

// A transfer from an older version that is broken or hostile moves
// nothing: not the values that could be read, not the notes and
// favourites, and no file outside the target's folder is touched. The
// error names the files concerned.
TEST_F(DataTransfer, ABrokenOrHostileOlderVersionChangesNothing) {
    // The notes.xml entry is valid in each case. If files were written as they were read, its
    // value would arrive even though the flight plan failed.
    const std::string table = "<table><Document topic=\"FlightPlan/Operational\"><x>/ofp/fuel</x></Document>"
                              "<Document file=\"notes.xml\"><x>/n/text</x></Document></table>";
    struct Case {
        const char* name;
        const char* sourceOFP;  // the older version's flight plan data file
        const char* sourceFile; // its ARINC file name for the flight plan (none: as packed)
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"not XML", "<ofp><fuel>12400</fuel", nullptr, "Could not transfer all the data\nofp.xml"},
        {"a name leaving its folder", "<ofp><fuel>12400</fuel></ofp>", "../../outside.xml",
         "Could not transfer all the data\n../../outside.xml"},
        {"an entity", "<!DOCTYPE ofp [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><ofp><fuel>&e;</fuel></ofp>",
         nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* from = version("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
        auto* to = version("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
        write(from, "ofp.xml", c.sourceOFP);
        write(to, "ofp.xml", "<ofp><fuel>0</fuel></ofp>");
        write(from, "notes.xml", "<n><text>hello</text></n>");
        write(to, "notes.xml", "<n><text/></n>");
        write(to, "dataTransferTable.xml", table);
        fs::create_directories(fs::path(*from->temporaryFolderPath(paths)).parent_path().parent_path());
        // Two levels above the source's temporary folder is where ../../outside.xml leads: from
        // X/Y/Z it is X/outside.xml. The file is well formed and has the requested element, so
        // following the name would visibly succeed.
        const fs::path outside =
            fs::path(*from->temporaryFolderPath(paths)).parent_path().parent_path() / "outside.xml";
        std::ofstream(outside) << "<ofp><fuel>outside</fuel></ofp>";
        // Renames the flight plan in the source's records alone; the target's still point to
        // ofp.xml. Comparing with an optional lets a topic without a name simply not match.
        if (c.sourceFile)
            for (auto* d : from->arincEFF()->subFolder()->documents())
                if (d->topic() && d->topic()->name() == std::optional<std::string>("FlightPlan/Operational"))
                    d->setFile(std::string(c.sourceFile));
        // A favourite the crew set in the older version.
        auto* mappingSection = mapping("ofp.html");
        auto* marked = document(from, from->arincEFF()->subFolder()->documents()[0], mappingSection);
        marked->documentFavorite()->setIsFavorite(true);
        auto* same = document(to, to->arincEFF()->subFolder()->documents()[0], mappingSection);

        auto* owner = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        // This call covers data files and favourites together, so one failure can be checked
        // against both.
        auto result = owner->transferDataFromBriefingToBriefing(paths, *from, *to);
        if (!c.reason) {
            // The entity is not expanded: the value moves as the text the
            // parser kept, and no outside file's content arrives.
            EXPECT_EQ(read(to, "ofp.xml").find("outside"), std::string::npos);
            EXPECT_EQ(slurp(outside), "<ofp><fuel>outside</fuel></ofp>");
            context->rollback();
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().localizedDescription(), "Transfer data error");
        EXPECT_EQ(result.error().failureReason(), c.reason);
        EXPECT_EQ(read(to, "ofp.xml"), "<ofp><fuel>0</fuel></ofp>");
        EXPECT_EQ(read(to, "notes.xml"), "<n><text/></n>");
        EXPECT_EQ(slurp(outside), "<ofp><fuel>outside</fuel></ofp>");
        EXPECT_EQ(same->documentFavorite()->isFavorite(), std::nullopt);
        // No staged file is left beside the target's.
        for (const auto& entry : fs::directory_iterator(*to->temporaryFolderPath(paths)))
            EXPECT_EQ(entry.path().extension(), ".xml") << entry.path();
        // The next round inserts two versions with the same hashes, so this round's unsaved
        // records are dropped first. Files on disk are not undone; the next round overwrites them.
        context->rollback();
    }
}

// Two entries for one file both reach it; a value the table does not name
// stays as the new version has it.
TEST_F(DataTransfer, EntriesForOneFileAddUpAndUnnamedValuesStay) {
    auto* from = version("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    auto* to = version("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    write(from, "log.xml", "<log><a>1</a><b>2</b><c>old</c></log>");
    write(to, "log.xml", "<log><a/><b/><c>new</c></log>");
    // Handling each entry from the target's original file would let the second write lose a=1.
    // Finding both 1 and 2 shows that the entries build on one another, and c, which differs
    // between the versions, keeps the target's text.
    write(to, "dataTransferTable.xml",
          "<t><Document file=\"log.xml\"><x>/log/a</x></Document><Document "
          "file=\"log.xml\"><x>/log/b</x></Document></t>");
    auto* owner = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    auto result = owner->transferOFPDataFromBriefingToBriefing(paths, *from, *to);
    ASSERT_TRUE(result.ok()) << result.error().debugDescription();
    const auto text = read(to, "log.xml");
    EXPECT_NE(text.find("<a>1</a><b>2</b><c>new</c>"), std::string::npos) << text;
}
