/*
 * Checks that EFF documents survive the way from XML into records, through the store and back to
 * XML, and that records can also be built, copied and merged in code. Comparison uses two helpers
 * that complement each other: a canonical form that ignores the order of siblings, and a list of
 * folders and documents that keeps it. Further tests cover single fields, unreadable input,
 * writing to a file and topic masks. The records live in the context supplied by the test fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/XMLDocument.h"
#include "briefings/model/ArincAircraft.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincFlight.h"
#include "briefings/model/ArincLegalSign.h"
#include "briefings/model/ArincM633Header.h"
#include "briefings/model/ArincM633SupplementaryHeader.h"
#include "briefings/model/ArincParameter.h"
#include "briefings/model/ArincSignature.h"
#include "briefings/model/ArincSimpleSign.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/ArincXML.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;

namespace {

// Binary mode keeps the bytes as they are, line ends included. A file that cannot be opened gives
// an empty string, which is why the round trip asserts that the text is not empty.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/briefings/arinc/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A form of an element in which every element, attribute and text shows,
// independent of sibling order and of where namespaces are declared:
// {namespace}name, sorted attributes, then the sorted forms of the children.
std::string canonical(const base::XMLElement& e) {
    if (e.kind() == base::XMLElement::Kind::Text || e.kind() == base::XMLElement::Kind::CData) {
        return "text(" + e.stringValue() + ")";
    }
    if (e.kind() == base::XMLElement::Kind::Comment) {
        return "comment(" + e.stringValue() + ")";
    }
    // The namespace is written out as its URI with the local name, so the choice of an element's
    // prefix makes no difference. An element a with attributes y=2 and x=1 and an empty child b
    // becomes {}a[x=1;y=2;]({}b[](),).
    std::string out = "{" + e.namespaceURI().value_or("") + "}" + e.localName() + "[";
    auto attributes = e.attributes();
    std::sort(attributes.begin(), attributes.end());
    for (const auto& [name, value] : attributes) {
        out += name + "=" + value + ";";
    }
    out += "](";
    std::vector<std::string> children;
    for (const auto& child : e.childNodes()) {
        children.push_back(canonical(child));
    }
    // The finished forms of the children are sorted, not the nodes, so equal subtrees end up side
    // by side wherever they stood. Repeated children are all kept, and a lost duplicate still
    // shows.
    std::sort(children.begin(), children.end());
    for (const auto& c : children) {
        out += c + ",";
    }
    return out + ")";
}

std::string canonical(const std::string& xml) {
    auto doc = base::XMLDocument::parse(std::string_view(xml));
    EXPECT_TRUE(doc.ok());
    // Unparsable text gives an empty string. Two such texts would compare equal, but the EXPECT
    // above has already failed the test by then.
    return doc.ok() ? canonical(doc->rootElement()) : "";
}

// The ids of documents and titles of folders in document order.
std::vector<std::string> order(const std::string& xml) {
    // Neither the parse nor the query is checked before use, so this must be given text that
    // parses and declares the EFF namespace.
    auto doc = base::XMLDocument::parse(std::string_view(xml));
    std::vector<std::string> out;
    auto nodes = doc->nodesForXPath("//_def_ns:SubFolder/@title | //_def_ns:Document/@id");
    for (const auto& n : *nodes) out.push_back(n.stringValue());
    return out;
}

class ArincRecords : public modeltest::StoreFixture {};

} // namespace

// Each fixture read into records and written back keeps every element,
// attribute and text of the original (the fixtures use the written forms
// of dates, numbers and truth values), and the order of folders and
// documents. A second read and write changes nothing.
TEST_F(ArincRecords, FixturesRoundTripWithoutLosingData) {
    for (const char* name : {"flightplan.xml", "weather.xml", "notams.xml", "loads.xml", "large.xml"}) {
        SCOPED_TRACE(name);
        const std::string original = fixture(name);
        ASSERT_FALSE(original.empty());
        auto* eff = arincxml::readEFF(original, *context);
        ASSERT_TRUE(eff);
        // The save has to come before the context is reopened: the second context reads from the
        // store and would not find records that exist only in the first.
        ASSERT_TRUE(context->save().ok());
        // Written from a fresh context over the saved store, so that what
        // is kept went through the store too.
        auto fresh = reopened();
        // The ID is the link between the two contexts. Success of the lookup and the object itself
        // are checked separately before the record is used.
        auto storedResult = fresh->existingObjectWithID(eff->objectID());
        ASSERT_TRUE(storedResult.ok());
        auto* stored = *storedResult;
        ASSERT_TRUE(stored);
        const std::string written = arincxml::writeEFF(*dynamic_cast<ArincEFF*>(stored));
        std::string want = original;
        // Written with "true"/"false"; fullPackage="1" reads as true.
        if (std::string(name) == "notams.xml") {
            // 15 is the length of the text being replaced: eleven letters, the equals sign, two
            // quotes and the digit. Only the expected text is adjusted; the order check below
            // still uses the original.
            want.replace(want.find("fullPackage=\"1\""), 15, "fullPackage=\"true\"");
        }
        if (std::string(name) == "weather.xml") {
            EXPECT_NE(written.find("fullPackage=\"false\""), std::string::npos);
        }
        EXPECT_EQ(canonical(written), canonical(want));
        // Needed beside the canonical comparison, which sorts siblings and would accept folders or
        // documents that had changed places.
        EXPECT_EQ(order(written), order(original));
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix: declaration, line break and root element with its namespace, in that order.
        EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EFUSUB xmlns=\"http://aeec.aviation-ia.net/633\"", 0), 0u);

        auto* again = arincxml::readEFF(written, *fresh);
        ASSERT_TRUE(again);
        // Plain string equality this time. Once the writer has chosen the form, reading and
        // writing again must reproduce it byte for byte.
        EXPECT_EQ(arincxml::writeEFF(*again), written);
    }
}

TEST_F(ArincRecords, FieldsReadFromTheFlightPlan) {
    auto* eff = arincxml::readEFF(fixture("flightplan.xml"), *context);
    ASSERT_TRUE(eff);
    EXPECT_EQ(eff->fullPackage(), true);
    EXPECT_EQ(eff->state(), "Released");
    EXPECT_EQ(eff->m633Header()->versionNumber(), 2.1);
    EXPECT_EQ(eff->m633SupplementaryHeader()->aircraft()->aircraftRegistration(), "D-ABCD");
    auto* root = eff->subFolder();
    // Words in the XML are held as numbers in these fields. RecordsMadeByCode shows the other
    // direction, where 0 is written as "New".
    EXPECT_EQ(root->changed(), 2);
    EXPECT_EQ(root->resetContraint(), 4);
    EXPECT_EQ(root->resetReadStatus(), 2);
    // Two separate links lead from a folder to the EFF. The root folder uses eff() and leaves
    // eff_() null, while a folder below it is reached through eff_(), so code looking for the EFF
    // has to know which kind of folder it holds.
    EXPECT_EQ(root->eff(), eff);
    EXPECT_EQ(root->eff_(), nullptr);
    ASSERT_EQ(root->subFolders().size(), 1u);
    EXPECT_EQ(root->subFolders()[0]->eff_(), eff);
    auto docs = root->documents();
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0]->priority(), 3);
    EXPECT_EQ(docs[0]->topic()->name(), "FlightPlan/Operational");
    EXPECT_EQ(docs[0]->parameters().size(), 2u);
    EXPECT_EQ(docs[0]->signatures().size(), 2u);
    EXPECT_EQ(docs[0]->commentDocuments().size(), 1u);
    // Documents directly in the root folder point back to it by this link.
    EXPECT_EQ(docs[0]->rootFolder(), root);
    // Only documents below the root folder are listed, sorted by file.
    auto all = eff->allArincDocuments();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->file(), "route.pdf");
}

// Records made by code are written in the document's vocabulary; a flight
// without an origin date takes the day of its departure.
TEST_F(ArincRecords, RecordsMadeByCode) {
    auto* eff = context->insertNewObject<ArincEFF>(ArincEFF::kEntityName);
    auto* supplementary = context->insertNewObject<ArincM633SupplementaryHeader>(ArincM633SupplementaryHeader::kEntityName);
    auto* flight = context->insertNewObject<ArincFlight>(ArincFlight::kEntityName);
    // Half an hour before midnight UTC, so that taking the day in a zone east of UTC would give 6
    // March and fail the check of the origin date.
    flight->setScheduledTimeOfDeparture(base::Date::fromTimeIntervalSince1970(1709681400.0)); // 2024-03-05T23:30Z
    supplementary->setFlight(flight);
    eff->setM633SupplementaryHeader(supplementary);
    auto* folder = context->insertNewObject<ArincSubFolder>(ArincSubFolder::kEntityName);
    folder->setResetContraint(5); // outside the table: no attribute
    // Zero is a value of its own and not a sign for unset: the folder is written with
    // changed="New".
    folder->setChanged(0);
    eff->setSubFolder(folder);
    auto* doc = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
    doc->setId("n1");
    doc->setMandatory(true);
    folder->addToMany("documents", doc);
    auto* signature = context->insertNewObject<ArincSignature>(ArincSignature::kEntityName);
    auto* legal = context->insertNewObject<ArincLegalSign>(ArincLegalSign::kEntityName);
    legal->setDigest("abc");
    signature->setLegalSign(legal);
    // The link is set from the signature's side only. The writer starts from the document and
    // still has to find the signature, so the opposite side must be kept up as well.
    signature->setDocument(doc);

    const std::string xml = arincxml::writeEFF(*eff);
    // The origin date was never set on the flight. The day 2024-03-05 is derived from the
    // departure, and the time is written with the offset +0000.
    EXPECT_NE(xml.find("<Flight flightOriginDate=\"2024-03-05\" scheduledTimeOfDeparture=\"2024-03-05T23:30:00+0000\"/>"),
              std::string::npos) << xml;
    EXPECT_NE(xml.find("<SubFolder title=\"\" changed=\"New\">"), std::string::npos) << xml;
    // Type and file were not set but are written as empty attributes, not left out. The truth
    // value is "1" here, whereas fullPackage is written as a word.
    EXPECT_NE(xml.find("<Document id=\"n1\" type=\"\" file=\"\" mandatory=\"1\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<LegalSign><Digest>abc</Digest></LegalSign>"), std::string::npos) << xml;
    // Never set on this record, so an unset value is written as "false" and the attribute is still
    // present.
    EXPECT_NE(xml.find("fullPackage=\"false\""), std::string::npos);
}

// What is not an EFF: nothing is inserted for bytes that do not parse or
// nest too deep; a root in no namespace gives empty records.
TEST_F(ArincRecords, UnreadableDocuments) {
    // Counts again at each call. Comparing with the number taken before the failed reads reveals
    // any record left by a read that stopped halfway.
    auto count = [&] { return context->insertedObjects().size(); };
    const auto before = count();
    EXPECT_EQ(arincxml::readEFF("<EFUSUB xmlns=\"http://aeec.aviation-ia.net/633\"><SubFolder>", *context), nullptr);
    EXPECT_EQ(arincxml::readEFF("", *context), nullptr);
    std::string deep = "<EFUSUB xmlns=\"http://aeec.aviation-ia.net/633\">";
    // Seventy folders, all properly closed again, so the text is well formed and its depth is the
    // only reason for the null result.
    for (int i = 0; i < 70; ++i) deep += "<SubFolder>";
    for (int i = 0; i < 70; ++i) deep += "</SubFolder>";
    deep += "</EFUSUB>";
    EXPECT_EQ(arincxml::readEFF(deep, *context), nullptr);
    EXPECT_EQ(count(), before);
    EXPECT_EQ(ArincEFF::arincEFFWithContentsOfURLInContext((dir / "missing.xml").string(), *context), nullptr);

    auto* plain = arincxml::readEFF("<EFUSUB fullPackage=\"true\"><SubFolder title=\"x\"/></EFUSUB>", *context);
    ASSERT_TRUE(plain);
    // The attribute says "true", yet the field reads false: without the namespace the content is
    // not taken over. The title is missing for the same reason, although the folder record itself
    // exists.
    EXPECT_EQ(plain->fullPackage(), false);
    ASSERT_TRUE(plain->subFolder());
    EXPECT_EQ(plain->subFolder()->title(), std::nullopt);
    // Header and flight are created even though the document has neither, so this result can be
    // followed down to the flight without meeting null.
    ASSERT_TRUE(plain->m633SupplementaryHeader());
    EXPECT_TRUE(plain->m633SupplementaryHeader()->flight());
}

TEST_F(ArincRecords, WriteToURLReplacesTheFile) {
    auto* eff = arincxml::readEFF(fixture("weather.xml"), *context);
    ASSERT_TRUE(eff);
    const auto path = (dir / "eff.xml").string();
    { std::ofstream(path) << "old"; }
    // The path already holds other text at this point, so success must mean that the old content
    // is gone; the read that follows would fail on any remainder.
    ASSERT_TRUE(eff->writeToURL(path));
    auto* back = ArincEFF::arincEFFWithContentsOfURLInContext(path, *context);
    ASSERT_TRUE(back);
    // Reading back creates a second set of records in the same context, so the two are compared by
    // their written form and not by pointer.
    EXPECT_EQ(arincxml::writeEFF(*back), arincxml::writeEFF(*eff));
    // Missing folders are not created on the way: the call reports failure by its result.
    EXPECT_FALSE(eff->writeToURL((dir / "no-such-folder" / "eff.xml").string()));
}

TEST_F(ArincRecords, CopiesAndMerges) {
    auto* eff = arincxml::readEFF(fixture("loads.xml"), *context);
    ASSERT_TRUE(eff);
    auto docs = eff->subFolder()->documents();
    ASSERT_EQ(docs.size(), 3u);
    ArincDocument* ls1 = docs[0];
    ArincDocument* ls2 = docs[1];

    // An update brings its fields; identity, title and topic stay.
    ls1->copyDataFromUPackageArincDocument(*ls2);
    // The update comes from ls2, whose own id is "ls2". File, priority and author are taken over
    // while the receiving document keeps its identity.
    EXPECT_EQ(ls1->id(), "ls1");
    EXPECT_EQ(ls1->title(), "Preliminary Load Sheet");
    EXPECT_EQ(ls1->file(), "loadsheet-2.xml");
    EXPECT_EQ(ls1->priority(), 2);
    EXPECT_EQ(ls1->authorName(), "Load Controller");

    auto* copy = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
    copy->copyDataFromArincDocument(*ls2);
    // The full copy, unlike the update above, does take the id.
    EXPECT_EQ(copy->id(), "ls2");
    EXPECT_EQ(copy->topic()->name(), "Loads/LoadSheet");
    // Same topic name but a different record, so renaming the topic of the copy leaves the source
    // alone. Parameters are not carried over.
    EXPECT_NE(copy->topic(), ls2->topic());
    EXPECT_TRUE(copy->parameters().empty());

    ls2->insertCommentDocumentForFileWithIDMimeType("n.xml", "n.xml", "application/xml");
    ls2->insertCommentDocumentForFileWithIDMimeType("n.xml", "n.xml", "application/xml");
    // The same file was added twice with the same id, and the second call must not add another
    // document.
    ASSERT_EQ(ls2->commentDocuments().size(), 1u);
    // No topic was passed in; the comment document has the same topic name as the document it
    // belongs to.
    EXPECT_EQ(ls2->documentForFileId("n.xml")->topic()->name(), "Loads/LoadSheet");

    auto* folder = context->insertNewObject<ArincSubFolder>(ArincSubFolder::kEntityName);
    folder->copyDataFromArincSubFolder(*eff->subFolder());
    // A folder copy brings the active document's id and the topics but no documents, so the id
    // names a document that this folder does not contain.
    EXPECT_EQ(folder->activeDocument(), "ls2");
    EXPECT_EQ(folder->topics().size(), 1u);
    folder->mergeTopicsFromArincSubFolder(*eff->subFolder());
    // The topic is already there from the copy, so merging the same source again must leave the
    // count at one.
    EXPECT_EQ(folder->topics().size(), 1u);
    EXPECT_TRUE(folder->documents().empty());
}

TEST_F(ArincRecords, TopicMasks) {
    auto* topic = context->insertNewObject<ArincTopic>(ArincTopic::kEntityName);
    struct Case { const char* name; const char* mask; bool want; };
    // A mask is a regular expression searched for anywhere in the name: "FlightPlan" finds
    // "FlightPlan/Operational", whereas "^Weather$" demands the whole name and misses
    // "Weather/Charts". An invalid pattern such as "([" counts as no match and does not throw, and
    // an empty mask matches.
    for (const auto& c : std::vector<Case>{{"FlightPlan/Operational", "FlightPlan", true},
                                          {"Weather/Charts", "^Weather$", false},
                                          {"Weather/Charts", "^Weather/", true},
                                          {"Weather/Charts", "([", false},
                                          {"NOTAM", "", true}}) {
        topic->setName(std::string(c.name));
        EXPECT_EQ(topic->matchesTopicMask(c.mask), c.want) << c.name << " ~ " << c.mask;
    }
    // A topic without a name does not match this mask, and asking is allowed: the missing name
    // must not raise an error.
    topic->setName(std::nullopt);
    EXPECT_FALSE(topic->matchesTopicMask("x"));
}
