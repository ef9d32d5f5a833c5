/*
 * Runs briefings through their life against a test store: sections are generated from a mapping,
 * crew marks are saved, packed and read back, and definitions are unpacked or updated. The fixture
 * builds one definition with mapping groups and one briefing whose sections come from it. Most
 * tests put notes or anchors on its documents, write them out with saveNotes or
 * compressWorkingFolderAtPath, and load them with readNotes, sometimes into a second briefing.
 * Context, paths and folders are shared by everything within a test. Sections have to be generated
 * before a document can be looked up, because the lookup goes from section to document.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/XMLDocument.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMapping.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "src/app/model/ModelTestSupport.h"
#include "zip/Archive.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Reads in binary mode so the bytes compare as written. A file that cannot be opened gives an
// empty string, so a wrong path shows up as a failed comparison and not as an exception.
std::string readNotesFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Section 4 has two topics, so one section collects two documents, while the topic of section 5
// occurs in no document. The ids and file names come back in the names the tests expect: section 9
// gives CRComment_9_route.xml, and filename "plan" gives plan.xml.
constexpr const char* kMapping =
    "<Mapping><Groups><Group groupID=\"1\" name=\"Flight\"><Sections>"
    "<Section sectionID=\"4\" name=\"Plan\" filename=\"plan\" type=\"application/xml\" crViewer=\"Web\">"
    "<Files><File name=\"plan.xsl\" type=\"xsl/application\"/></Files>"
    "<Topics><Topic name=\"FlightPlan/Operational\"/><Topic name=\"FlightPlan/Fuel\"/></Topics></Section>"
    "<Section sectionID=\"9\" name=\"Route\" filename=\"route\" type=\"application/pdf\" crViewer=\"PDF\">"
    "<Topics><Topic name=\"FlightPlan/Route\"/></Topics></Section>"
    "<Section sectionID=\"5\" name=\"Nothing\" filename=\"none\" type=\"application/pdf\">"
    "<Topics><Topic name=\"No/Such\"/></Topics></Section>"
    "</Sections></Group></Groups></Mapping>";

// Documents sit in folders below the root, where the sections look for them.
constexpr const char* kEff =
    "<EFUSUB xmlns=\"http://aeec.aviation-ia.net/633\" fullPackage=\"true\"><SubFolder title=\"Root\">"
    "<SubFolder title=\"Plan\"><Document id=\"o'1\" type=\"application/xml\" file=\"ofp.xml\" title=\"OFP\">"
    "<Topic name=\"FlightPlan/Operational\"/></Document>"
    "<Document id=\"fuel1\" type=\"text/html\" file=\"fuel.html\" title=\"Fuel\"><Topic name=\"FlightPlan/Fuel\"/>"
    "</Document></SubFolder>"
    "<SubFolder title=\"Route\"><Document id=\"route1\" type=\"application/pdf\" file=\"route.pdf\" title=\"Route\">"
    "<Topic name=\"FlightPlan/Route\"/></Document></SubFolder></SubFolder></EFUSUB>";

// Gives each test a definition and a briefing that are already linked, with folders on disk and
// sections generated. Tests that need another briefing call version() again or insert one by hand.
class Notes : public modeltest::StoreFixture {
protected:
    // The base SetUp has to run first, since the next line already inserts into the context. The
    // definition must hold its mapping groups before version() is called, because that call
    // generates sections from them.
    void SetUp() override {
        StoreFixture::SetUp();
        definition = BriefingDefinition::insertNewObjectInContext(*context);
        // A definition without a hash has no working folder path, so the hash is set before any
        // path is asked for.
        definition->setPackageHash(std::string("dddddddddddddddddddddddddddddddd"));
        auto mapping = ArincMapping::initWithDataInContext(kMapping, *context);
        // A fatal failure here leaves SetUp, and GoogleTest then skips the test body, so no test
        // runs with a null briefing.
        ASSERT_TRUE(mapping);
        // The range constructor turns the group pointers into base class pointers, the element
        // type setToMany is given.
        std::vector<store::ManagedObject*> groups(mapping->mappingGroups().begin(), mapping->mappingGroups().end());
        definition->setToMany("mappingGroups", groups);
        briefing = version("0123456789abcdef0123456789abcdef");
    }

    // Parses kEff anew for each call, so two briefings share no document objects. Two calls with
    // the same hash are meant to meet in the same folders, which is how the round trip test lets a
    // second briefing read what the first one saved.
    Briefing* version(const std::string& hash) {
        auto* b = Briefing::insertNewObjectInContext(*context);
        b->setPackageHash(hash);
        b->setLocalURL_(std::string("x"));
        b->setArincEFF(arincxml::readEFF(kEff, *context));
        b->arincEFF()->setBriefing_(b);
        b->setBriefingDefinition(definition);
        // The paths are optional and are dereferenced unchecked, so the hash must already be set.
        // The folders are created here because an ofstream does not create missing parent folders.
        fs::create_directories(*b->temporaryFolderPath(paths));
        fs::create_directories(*b->effWorkingFolderPath(paths));
        // This is the style sheet the mapping lists for section "Plan". The unnamed stream is
        // closed at the end of the statement, so the file is complete before sections are
        // generated.
        std::ofstream(fs::path(*b->temporaryFolderPath(paths)) / "plan.xsl")
            << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/>";
        // Comes last because it needs both the documents from the EFF and the definition.
        b->generateSectionsWithBriefingDefinition(definition);
        return b;
    }

    // Matches the section by its mapping name and the document by its file name. Returns null when
    // either is not found, for example when "Route" is asked for after the mapping has renamed
    // that section to "Routing".
    BriefingDocument* documentIn(Briefing* b, const std::string& sectionName, const std::string& file) {
        for (auto* s : b->sections()) {
            if (s->mappingSection()->name() != sectionName) continue;
            for (auto* d : s->documents()) {
                if (d->arincDocument()->file() == file) return d;
            }
        }
        return nullptr;
    }

    // Adds a named mark inside the document, which is found again through favoriteAnchors(). The
    // mark on the document as a whole is a different object, reached through documentFavorite().
    // The new object goes into the document's own context, so both ends of the link live together.
    static void anchor(BriefingDocument* d, const std::string& name, const std::string& note) {
        auto* a = BriefingDocumentFavorite::insertNewObjectInContext(*d->managedObjectContext());
        a->setName(name);
        a->setNote(note);
        a->setIsFavorite(true);
        a->setBriefingDocument(d);
    }

    // Counts instead of searching, so that a file listed twice gives 2 and fails a check for 1.
    static int listed(const ArincDocument* arinc, const std::string& file) {
        int n = 0;
        for (auto* c : arinc->commentDocuments()) n += c->file() == file;
        return n;
    }

    // Plain pointers to objects inserted into the context; the fixture does not delete them
    // itself.
    BriefingDefinition* definition = nullptr;
    Briefing* briefing = nullptr;
};

} // namespace

TEST_F(Notes, SectionsFollowTheMappingInOrder) {
    auto sections = briefing->sections();
    ASSERT_EQ(sections.size(), 2u); // "Nothing" matches no document
    EXPECT_EQ(sections[0]->mappingSection()->name(), "Plan");
    EXPECT_EQ(sections[1]->mappingSection()->name(), "Route");
    // ofp.xml matches through FlightPlan/Operational and fuel.html through FlightPlan/Fuel, and
    // both topics belong to section 4.
    EXPECT_EQ(sections[0]->documents().size(), 2u);
    EXPECT_EQ(sections[1]->documents().size(), 1u);
}

// Marks of a PDF section travel as comment files, those of an XML section in
// the section file; both are listed once and read back as they were.
TEST_F(Notes, MarksRoundTripThroughThePackage) {
    auto* route = documentIn(briefing, "Route", "route.pdf");
    auto* ofp = documentIn(briefing, "Plan", "ofp.xml");
    auto* fuel = documentIn(briefing, "Plan", "fuel.html");
    ASSERT_TRUE(route && ofp && fuel);
    // The document's own note is empty but not null, so the mark with text in this section is the
    // anchor added next. Reading back must yield one anchor, so this empty note must not turn up
    // as a second one.
    route->documentFavorite()->setNote(std::string(""));
    anchor(route, "p2", "page two");
    ofp->documentFavorite()->setIsFavorite(true);
    ofp->documentFavorite()->setNote(std::string("fuel ok"));
    anchor(ofp, "wp1", "first");
    // fuel.html shares its section, and so plan.xml, with ofp.xml. The anchors wp1 and f1
    // therefore travel in one file and have to be sorted back to their documents.
    anchor(fuel, "f1", "fuel only");
    // The web form leaves the section file in the temporary folder.
    auto* plan = ofp->section();
    // Must run before saveNotes, which is then expected to leave plan.xml with the marks in the
    // EFF folder.
    ASSERT_TRUE(plan->createFileInWorkingFolder(paths, *briefing->temporaryFolderPath(paths)));

    // Saving twice is deliberate: the counts of 1 below would become 2 if a second save listed the
    // files again.
    briefing->saveNotes(paths);
    briefing->saveNotes(paths);
    const std::string comment = "CRComment_9_route.xml";
    const fs::path eff(*briefing->effWorkingFolderPath(paths));
    ASSERT_TRUE(fs::exists(eff / comment));
    ASSERT_TRUE(fs::exists(eff / "plan.xml"));
    EXPECT_EQ(listed(route->arincDocument(), comment), 1);
    EXPECT_EQ(listed(ofp->arincDocument(), "plan.xml"), 1);
    EXPECT_EQ(listed(ofp->arincDocument(), "CRComment_4_ofp.xml"), 0); // XML sections get no comment file
    auto xml = base::XMLDocument::parseFile((eff / comment).string());
    ASSERT_TRUE(xml.ok());
    // The comment file names its section and its document by id, here "9" and "route1", which ties
    // the marks to their place.
    EXPECT_EQ(xml->rootElement().firstChildElement("Section").stringValue(), "9");
    EXPECT_EQ(xml->rootElement().firstChildElement("Document").stringValue(), route->arincDocument()->id());

    // A new version of the same package reads the marks back.
    auto* again = version("0123456789abcdef0123456789abcdef");
    // The new briefing was parsed from kEff, which lists no comment files. The entries the first
    // briefing gained while saving are therefore carried over by file name, before readNotes is
    // called.
    for (auto* a : again->arincEFF()->allArincDocuments()) {
        for (auto* b : briefing->arincEFF()->allArincDocuments()) {
            if (a->file() == b->file()) {
                for (auto* c : b->commentDocuments())
                    a->insertCommentDocumentForFileWithIDMimeType(*c->file(), *c->id(), c->type().value_or(""));
            }
        }
    }
    again->readNotes(paths);
    auto* route2 = documentIn(again, "Route", "route.pdf");
    ASSERT_EQ(route2->favoriteAnchors().size(), 1u);
    EXPECT_EQ(route2->favoriteAnchors()[0]->note(), "page two");
    // These marks came through plan.xml, since the check above showed that ofp.xml has no comment
    // file of its own.
    auto* ofp2 = documentIn(again, "Plan", "ofp.xml");
    EXPECT_EQ(ofp2->documentFavorite()->isFavorite(), true);
    EXPECT_EQ(ofp2->documentFavorite()->note(), "fuel ok");
    ASSERT_EQ(ofp2->favoriteAnchors().size(), 1u);
    EXPECT_EQ(ofp2->favoriteAnchors()[0]->name(), "wp1");
    // Each document of the section file reads only its own anchors.
    auto* fuel2 = documentIn(again, "Plan", "fuel.html");
    ASSERT_EQ(fuel2->favoriteAnchors().size(), 1u);
    EXPECT_EQ(fuel2->favoriteAnchors()[0]->name(), "f1");
}

// The package itself carries the crew's marks: another device that takes the
// packed version (a hand-over, or the package a peer publishes) reads them back.
TEST_F(Notes, APackedVersionCarriesItsMarks) {
    auto* route = documentIn(briefing, "Route", "route.pdf");
    ASSERT_TRUE(route);
    route->documentFavorite()->setIsFavorite(true);
    route->documentFavorite()->setNote(std::string("check the alternate"));
    anchor(route, "p2", "page two");

    // Inserted by hand and not through version(), so that its documents can come from the package
    // alone. The different hash gives it folders of its own, apart from those of the first
    // briefing.
    auto* other = Briefing::insertNewObjectInContext(*context);
    other->setPackageHash(std::string("fedcba9876543210fedcba9876543210"));
    other->setLocalURL_(std::string("x"));
    other->setBriefingDefinition(definition);
    // The archive is written straight to the path where the second briefing looks for its own
    // package, so no copying is needed before it expands.
    const std::string package = *other->localPath(paths);
    fs::create_directories(fs::path(package).parent_path());
    // saveNotes is not called beforehand, so packing itself has to bring the current marks into
    // the package.
    ASSERT_TRUE(briefing->compressWorkingFolderAtPath(paths, package).ok());
    ASSERT_TRUE(other->expandArchiveWithError(paths).ok());
    // Sections can be generated once the unpacking has supplied the documents, and readNotes needs
    // them in place to have somewhere to put the marks.
    other->generateSectionsWithBriefingDefinition(definition);
    other->readNotes(paths);

    auto* taken = documentIn(other, "Route", "route.pdf");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->documentFavorite()->isFavorite(), true);
    EXPECT_EQ(taken->documentFavorite()->note(), "check the alternate");
    ASSERT_EQ(taken->favoriteAnchors().size(), 1u);
    EXPECT_EQ(taken->favoriteAnchors()[0]->name(), "p2");
    EXPECT_EQ(taken->favoriteAnchors()[0]->note(), "page two");
}

// Notes deleted by the crew stay deleted in the package.
TEST_F(Notes, RemovedMarksDoNotComeBack) {
    auto* route = documentIn(briefing, "Route", "route.pdf");
    route->documentFavorite()->setNote(std::string("temporary"));
    briefing->saveNotes(paths);
    // Null means no note at all. The second save has to take "temporary" out of what the first
    // save wrote.
    route->documentFavorite()->setNote(std::nullopt);
    briefing->saveNotes(paths);
    // Set in memory and not saved. Reading must clear it although the package holds no note to
    // overwrite it with; a reader that assigned just the values it finds would leave "stale"
    // standing.
    route->documentFavorite()->setNote(std::string("stale"));
    briefing->readNotes(paths);
    EXPECT_FALSE(route->documentFavorite()->note());
}

TEST_F(Notes, DocumentsWithoutMarksGetNoCommentFile) {
    briefing->saveNotes(paths);
    // This is the name under which the round trip test finds the file once route.pdf carries a
    // mark.
    EXPECT_FALSE(fs::exists(fs::path(*briefing->effWorkingFolderPath(paths)) / "CRComment_9_route.xml"));
}

TEST_F(Notes, StateEntryIsAddedOnce) {
    // Taken before the first call, so the size check shows that two calls add one entry between
    // them. The return value tells an addition from a repeat.
    const auto before = briefing->arincEFF()->allArincDocuments().size();
    EXPECT_TRUE(briefing->createCorvaneTopic(paths));
    EXPECT_FALSE(briefing->createCorvaneTopic(paths));
    auto all = briefing->arincEFF()->allArincDocuments();
    ASSERT_EQ(all.size(), before + 1);
    // The iterator points into the local list, so that list has to outlive the checks below.
    auto found = std::find_if(all.begin(), all.end(), [](auto* d) { return d->file() == "BriefingState.xml"; });
    ASSERT_NE(found, all.end());
    EXPECT_EQ((*found)->subFolder()->title(), "Corvane");
    EXPECT_TRUE(fs::exists(fs::path(*briefing->temporaryFolderPath(paths)) / "eff.xml"));
}

namespace {

// A definition package holding the mapping, stored where the downloader puts it.
void storeDefinitionPackage(const CRContainerPaths& paths, BriefingDefinition* d, const std::string& mapping,
                            const fs::path& scratch) {
    // The scratch folder's content becomes the package. Both streams close with their statements,
    // so createArchive reads complete files.
    fs::create_directories(scratch);
    std::ofstream(scratch / "mapping.xml") << mapping;
    std::ofstream(scratch / "plan.xsl") << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/>";
    fs::create_directories(fs::path(*d->localPath(paths)).parent_path());
    // A failure here returns from this helper and not from the test, leaving the local URL unset.
    ASSERT_TRUE(archive::createArchive(scratch, *d->localPath(paths)).ok());
    d->setLocalURL_(*d->localPath(paths));
}

} // namespace

// A new mapping rebuilds this definition's briefings only, and the crew's
// marks survive it.
TEST_F(Notes, RereadingTheMappingKeepsMarksAndOtherBriefings) {
    auto* other = BriefingDefinition::insertNewObjectInContext(*context);
    other->setPackageHash(std::string("eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"));
    // Parsing the mapping again gives the second definition its own groups and sections, so
    // nothing is shared with the definition about to be re-read.
    auto copied = ArincMapping::initWithDataInContext(kMapping, *context);
    other->setToMany("mappingGroups", std::vector<store::ManagedObject*>(copied->mappingGroups().begin(),
                                                                          copied->mappingGroups().end()));
    auto* bystander = version("fedcba9876543210fedcba9876543210");
    // version() has tied the bystander to the fixture's definition, so it is moved to the other
    // one and its sections are generated again.
    bystander->setBriefingDefinition(other);
    bystander->generateSectionsWithBriefingDefinition(other);
    const auto bystanderSections = bystander->sections();
    ASSERT_EQ(bystanderSections.size(), 2u);

    auto* route = documentIn(briefing, "Route", "route.pdf");
    route->documentFavorite()->setNote(std::string("keep me"));
    anchor(route, "p4", "page four");

    std::string renamed = kMapping;
    // The text name="Route" is 12 characters long and first occurs at section 9. Its topic and id
    // stay as they are, so route.pdf still matches the renamed section.
    renamed.replace(renamed.find("name=\"Route\""), 12, "name=\"Routing\"");
    storeDefinitionPackage(paths, definition, renamed, dir / "scratch");
    // Nothing below generates sections, so expandArchive must do that for the definition's
    // briefings itself.
    ASSERT_TRUE(definition->expandArchive(paths));
    EXPECT_TRUE(definition->isExpanded(paths));
    EXPECT_TRUE(fs::exists(*definition->mappingFilePath(paths)));

    // Finding the document under the new section name shows that the sections were rebuilt.
    auto* again = documentIn(briefing, "Routing", "route.pdf");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->documentFavorite()->note(), "keep me");
    ASSERT_EQ(again->favoriteAnchors().size(), 1u);
    EXPECT_EQ(again->favoriteAnchors()[0]->note(), "page four");
    // Compares pointers, so rebuilt sections with equal content would fail too.
    EXPECT_EQ(bystander->sections(), bystanderSections);
    EXPECT_FALSE(bystanderSections[0]->isDeleted());
}

TEST_F(Notes, DefinitionPackagesThatCannotBeReadChangeNothing) {
    auto* missing = BriefingDefinition::insertNewObjectInContext(*context);
    missing->setPackageHash(std::string("abababababababababababababababab"));
    // Has a hash, and so a path, but no package was stored there.
    EXPECT_FALSE(missing->expandArchiveWithError(paths).ok());
    EXPECT_FALSE(missing->isExpanded(paths));

    auto* unnamed = BriefingDefinition::insertNewObjectInContext(*context);
    EXPECT_FALSE(unnamed->workingFolderPath(paths));
    EXPECT_FALSE(unnamed->expandArchive(paths));

    // A ".." entry refuses the whole package.
    auto* hostile = BriefingDefinition::insertNewObjectInContext(*context);
    hostile->setPackageHash(std::string("cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"));
    fs::create_directories(fs::path(*hostile->localPath(paths)).parent_path());
    // A valid mapping.xml comes first, so the refusal must come from the second entry and not from
    // a package without a mapping.
    ASSERT_TRUE(
        archive::writeArchive(*hostile->localPath(paths), {{"mapping.xml", kMapping}, {"../evil.txt", "x"}}).ok());
    hostile->setLocalURL_(*hostile->localPath(paths));
    EXPECT_FALSE(hostile->expandArchive(paths));
    EXPECT_FALSE(hostile->isExpanded(paths));
    // "../evil.txt" seen from the working folder would land in its parent, so that is where the
    // check looks.
    EXPECT_FALSE(fs::exists(fs::path(*hostile->workingFolderPath(paths)).parent_path() / "evil.txt"));
    EXPECT_EQ(briefing->sections().size(), 2u);

    hostile->reset(paths);
    EXPECT_FALSE(hostile->localURL_());
    EXPECT_EQ(hostile->packageSize(), 0);
    // The path can still be asked for after reset, so reset keeps the hash while it drops the
    // local URL, the size and the file.
    EXPECT_FALSE(fs::exists(*hostile->localPath(paths)));
}

TEST_F(Notes, DefinitionFromTheListsOfBothServers) {
    auto xml = base::XMLDocument::parse(
        "<BriefingDefinition><CR_ID>d1</CR_ID><FileServerPath>defs/a.zip</FileServerPath>"
        "<PackageHash>00112233445566778899aabbccddeeff</PackageHash>"
        "<CreationDate>2024-03-05T12:00:00+0000</CreationDate></BriefingDefinition>");
    ASSERT_TRUE(xml.ok());
    auto* d = BriefingDefinition::insertNewObjectWithXMLElementInContext(xml->rootElement(), *context);
    EXPECT_EQ(d->crID(), "d1");
    // The XML carries neither a name nor a size, which leaves this text and 0 as the values shown.
    EXPECT_EQ(d->displayName(), "<Definition>");
    EXPECT_EQ(d->packageSize(), 0);
    EXPECT_TRUE(d->creationDate());
    EXPECT_FALSE(d->modificationDate());

    // Kept because the JSON below sends null for the creation date, and null must leave the known
    // date alone while guid and name replace the old values.
    const auto created = d->creationDate();
    EXPECT_TRUE(d->updateBriefingDefinitionWithDictionary(
        R"({"guid":"g-1","name":"Ops","created_At":null,"modified_At":"2024-04-01 10:00:00"})"));
    EXPECT_EQ(d->crID(), "g-1");
    EXPECT_EQ(d->displayName(), "Ops");
    EXPECT_EQ(d->creationDate(), created);
    EXPECT_TRUE(d->modificationDate());

    // A hash that cannot name a file refuses the version whole.
    EXPECT_FALSE(d->updateBriefingDefinitionVersionWithDictionary(R"({"file_hash":"../../x","file_name":"n.zip"})"));
    EXPECT_EQ(d->serverPath(), "defs/a.zip");
    // Valid JSON, but an array and not an object, so it is refused as well.
    EXPECT_FALSE(d->updateBriefingDefinitionVersionWithDictionary("[1,2]"));
    EXPECT_TRUE(d->updateBriefingDefinitionVersionWithDictionary(
        R"({"file_hash":"FFEEDDCCBBAA99887766554433221100","file_name":"n.zip","versionGuid":null})"));
    // The hash keeps the upper case in which it was sent.
    EXPECT_EQ(d->packageHash(), "FFEEDDCCBBAA99887766554433221100");
    EXPECT_EQ(d->serverPath(), "n.zip");
    EXPECT_FALSE(d->versionGuid());
}

// The temporary folder gets the package's files once; later calls keep the
// crew's edits and renew only the definition's links.
TEST_F(Notes, TemporaryFolderKeepsTheCrewsEdits) {
    // SetUp has already created this folder with a plan.xsl in it. Removing it makes the first
    // update start from nothing.
    fs::remove_all(*briefing->temporaryFolderPath(paths));
    const fs::path eff(*briefing->effWorkingFolderPath(paths));
    std::ofstream(eff / "ofp.xml") << "<ofp>from the package</ofp>";
    fs::create_directories(*definition->workingFolderPath(paths));
    std::ofstream(fs::path(*definition->workingFolderPath(paths)) / "plan.xsl") << "v1";

    CRBriefingUtilities::updateTemporaryFolderForBriefing(paths, *briefing);
    const fs::path temporary(*briefing->temporaryFolderPath(paths));
    EXPECT_EQ(readNotesFile(temporary / "ofp.xml"), "<ofp>from the package</ofp>");
    std::ofstream(temporary / "ofp.xml") << "<ofp>edited</ofp>";
    // The definition's file is replaced by a new one (a new unpack).
    fs::remove(fs::path(*definition->workingFolderPath(paths)) / "plan.xsl");
    // Removing the file before writing matters if the temporary folder holds a hard link: that
    // link would still lead to "v1", and renewing it is what brings "v2".
    std::ofstream(fs::path(*definition->workingFolderPath(paths)) / "plan.xsl") << "v2";

    CRBriefingUtilities::updateTemporaryFolderForBriefing(paths, *briefing);
    EXPECT_EQ(readNotesFile(temporary / "ofp.xml"), "<ofp>edited</ofp>");
    EXPECT_EQ(readNotesFile(temporary / "plan.xsl"), "v2");
}

// A web document's copy for the viewer points at the section's style sheet,
// whatever the case of the viewer type.
TEST_F(Notes, ViewerCopyOfAWebDocument) {
    auto* ofp = documentIn(briefing, "Plan", "ofp.xml");
    // The mapping says "Web"; the lower case spelling has to select the same treatment.
    ofp->mappingSection()->setCrViewer(std::string("web"));
    std::ofstream(fs::path(*briefing->effWorkingFolderPath(paths)) / "ofp.xml") << "<ofp/>";
    ofp->createTempForViewer(paths);
    auto folder = ofp->workingFolderPath(paths);
    ASSERT_TRUE(folder);
    auto copied = base::XMLDocument::parseFile((fs::path(*folder) / "ofp.xml").string());
    ASSERT_TRUE(copied.ok());
    // The name comes from the Files list of section "Plan" in the mapping, as the source document
    // has no style sheet reference.
    EXPECT_EQ(copied->xsltHref(), "plan.xsl");
    ofp->removeTemp(paths);
    EXPECT_FALSE(fs::exists(*folder));
    // Removing one document's copy must leave the briefing's temporary folder standing.
    EXPECT_TRUE(fs::exists(*briefing->temporaryFolderPath(paths)));
}
