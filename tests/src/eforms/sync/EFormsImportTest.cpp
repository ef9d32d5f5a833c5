/*
 * Feeds server replies to the two template importers and compares the counts they return with what
 * is then in the store and on disk. Both treat a reply as the full list: entries create or update
 * templates, bad entries are refused one by one, and templates it doesn't name are withdrawn. A
 * reply that can't be read as a list fails as a whole. The last test covers the other direction,
 * the file name under which a form is uploaded.
 */
#include "src/app/model/ModelTestSupport.h"

#include <filesystem>

#include "base/Data.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "eforms/sync/CREFormsSynchronizer.h"
#include "eforms/sync/CRSynchronizeEReportsDownload.h"
#include "eforms/sync/EReportUploadObject.h"
#include "support/TempDir.h"

using corvane::CREFormsSynchronizer;
using corvane::CRSynchronizeEReportsDownload;
using corvane::EReport;
using corvane::EReportUploadObject;
using namespace modeltest;
namespace fs = std::filesystem;
using Q = corvane::coredata::EReportQueries;

namespace {

base::Data data(const std::string& text) { return base::Data(text.begin(), text.end()); }

// Two valid hashes of 32 hex digits, different so that a swapped hash or archive shows.
const std::string kHashA = "0123456789abcdef0123456789abcdef";
const std::string kHashB = "fedcba9876543210fedcba9876543210";

// The values go into the XML unescaped, so callers must pass text without characters such as < or
// &.
std::string definition(const std::string& guid, const std::string& name, const std::string& hash) {
    return "<Definition><GUID>" + guid + "</GUID><Name>" + name + "</Name><FileServerPath>" + name +
           ".zip</FileServerPath><FileHash>" + hash + "</FileHash></Definition>";
}

std::string list(const std::string& definitions) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><R xmlns=\"http://corvane.example.com/\"><Definitions>" +
           definitions + "</Definitions></R></soap:Body></soap:Envelope>";
}

class EFormsImport : public StoreFixture {
protected:
    // Gives "GUID:hash" for each template, read through reopened() and not through the context the
    // import worked on. Sorting makes the result independent of the order of the query. A failed
    // query gives an empty list, the same as a store without templates.
    std::vector<std::string> templates() {
        std::vector<std::string> out;
        auto c = reopened();
        for (auto* r : Q::eReportsWithStateInManagedObjectContext(EReport::kStateDefinition, *c).value_or(std::vector<EReport*>{}))
            out.push_back(r->guid().value_or("") + ":" + r->fileHash().value_or(""));
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path eReports() const { return paths.corvaneEReportsFolderPath(); }
};

} // namespace

TEST_F(EFormsImport, ClassicListMergesTemplatesOnly) {
    // A draft made from G1 and a template that the server withdraws.
    auto* draft = EReport::insertNewObjectInContext(*context);
    // The draft shares its GUID with a template the server is about to send. The import must match
    // on templates alone, or it would take this draft for the existing G1.
    draft->setGuid(std::string("G1"));
    draft->setState(std::string(EReport::kStateSaved));
    auto* old = EReport::insertNewObjectInContext(*context);
    old->setGuid(std::string("G9"));
    old->setState(std::string(EReport::kStateDefinition));
    old->setFileHash(kHashB);
    testsupport::writeFile(eReports() / (kHashB + ".zip"), "old archive");
    ASSERT_TRUE(context->save().ok());

    // Of the four entries G1, G2 and G4 are created. G3 is refused because its hash is a path and
    // not hex digits, so it can't become a file name. G9 is not in the list and is deleted, which
    // gives 3 created, 1 refused and 1 deleted.
    auto first = CRSynchronizeEReportsDownload::importDefinitions(
        paths, data(list(definition("G1", "Fuel", kHashA) + definition("G2", "Cabin", kHashB) +
                  definition("G3", "Bad", "../../../etc/passwd") + definition("G4", "Upper", "0123456789ABCDEF0123456789ABCDEF"))),
        *context);
    ASSERT_TRUE(first.ok()) << first.error().debugDescription();
    EXPECT_EQ(first->created, 3u);
    EXPECT_EQ(first->deleted, 1u);
    ASSERT_EQ(first->refused.size(), 1u);
    // G4 keeps its hash in capitals, as the server sent it.
    EXPECT_EQ(templates(), (std::vector<std::string>{"G1:" + kHashA, "G2:" + kHashB, "G4:0123456789ABCDEF0123456789ABCDEF"}));
    // The withdrawn template went with its archive; the draft is untouched.
    EXPECT_FALSE(fs::exists(eReports() / (kHashB + ".zip")));
    EXPECT_EQ(reopened()->existingObjectWithID(draft->objectID()).ok(), true);
    EXPECT_EQ(Q::countEReportsDrafts(*reopened()).valueOr(0), 1u);

    // A changed hash drops the old archive; a refused entry keeps what is there.
    testsupport::writeFile(eReports() / (kHashA + ".zip"), "fuel v1");
    // G1 moves from kHashA to kHashB. G2 comes with a hash that is refused, yet it is still named
    // in the list, so it is not withdrawn and keeps kHashB.
    auto second = CRSynchronizeEReportsDownload::importDefinitions(
        paths, data(list(definition("G1", "Fuel", kHashB) + definition("G2", "Cabin", "nothex") +
                  definition("G4", "Upper", "0123456789ABCDEF0123456789ABCDEF"))),
        *context);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(fs::exists(eReports() / (kHashA + ".zip")));
    EXPECT_EQ(templates(), (std::vector<std::string>{"G1:" + kHashB, "G2:" + kHashB, "G4:0123456789ABCDEF0123456789ABCDEF"}));

    // An empty list withdraws every template; a reply that is no XML changes nothing.
    EXPECT_FALSE(CRSynchronizeEReportsDownload::importDefinitions(paths, data("<not xml"), *context).ok());
    // The three templates survive a reply that can't be parsed. Without this difference from an
    // empty list, a garbled answer would wipe them all.
    EXPECT_EQ(templates().size(), 3u);
    auto empty = CRSynchronizeEReportsDownload::importDefinitions(paths, data(list("")), *context);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(templates().empty());
    // Withdrawing every template still leaves the draft, though it was made from one of them.
    EXPECT_EQ(Q::countEReportsDrafts(*reopened()).valueOr(0), 1u);
}

TEST_F(EFormsImport, SecondGenerationListMatchesByIdAndCreation) {
    // This entry also carries fileSize and lastVersionId, which the second one leaves out. Both
    // are accepted, so these two are optional.
    const std::string entry1 = R"({"id":"E1","displayName":"Fuel","fileHash":")" + kHashA +
                               R"(","fileGuid":"F1","sourceFileName":"Fuel.zip","fileSize":10,"createdAt":"2026-01-01T08:00:00.000Z","lastVersionId":"V1"})";
    const std::string entry2 = R"({"id":"E2","displayName":"Cabin","fileHash":")" + kHashB +
                               R"(","fileGuid":"F2","sourceFileName":"Cabin.zip","createdAt":"2026-01-01T08:00:00.000Z"})";
    auto first = CREFormsSynchronizer::importMetadata(paths, data(R"({"eforms":[)" + entry1 + "," + entry2 + "]}"), *context);
    ASSERT_TRUE(first.ok()) << first.error().debugDescription();
    EXPECT_EQ(first->created, 2u);
    // The same entries again: updated, not duplicated.
    auto again = CREFormsSynchronizer::importMetadata(paths, data(R"({"eforms":[)" + entry1 + "," + entry2 + "]}"), *context);
    ASSERT_TRUE(again.ok());
    // The entries are found again by what the first import stored: 0 created, 2 updated, and still
    // two templates.
    EXPECT_EQ(again->created, 0u);
    EXPECT_EQ(again->updated, 2u);
    EXPECT_EQ(templates().size(), 2u);

    // Refusals and replies that are no list.
    const std::vector<std::pair<std::string, bool>> table = {
        {R"({"eforms":[{"id":"E3","fileHash":"../x"}, {"displayName":"no id","fileHash":")" + kHashA + R"("}, 7]})", true},
        {"[]", false},
        {R"({"eforms":{}})", false},
        {"not json", false},
        {std::string(100, '[') + std::string(100, ']'), false},
    };
    // The first reply is a proper list whose three entries are all bad: a hash that is a path, an
    // entry without an id, and a bare number. It succeeds with three refusals. The others fail as
    // a whole: an array at the top, an object where the list belongs, plain text, and a hundred
    // nested arrays.
    for (const auto& [reply, parses] : table) {
        // The nested reply is 200 characters long, so the trace shows just the beginning.
        SCOPED_TRACE(reply.substr(0, 40));
        auto imported = CREFormsSynchronizer::importMetadata(paths, data(reply), *context);
        EXPECT_EQ(imported.ok(), parses);
        if (imported.ok()) {
            EXPECT_EQ(imported->refused.size(), 3u);
        }
    }
    // The refusing list named neither template: both were withdrawn by it.
    EXPECT_TRUE(templates().empty());
}

TEST_F(EFormsImport, UploadNameOfAForm) {
    auto* r = EReport::insertNewObjectInContext(*context);
    r->setServerPath(std::string("forms/Fuel Report.xml"));
    r->setSubmittedDate(base::Date::fromTimeIntervalSince1970(1772600767.0)); // 2026-03-04 05:06:07 UTC
    // The parts are the file name without folder and ending, the submission time in UTC, the user
    // and the last argument without its colons, joined by # and ended by .erp.
    EXPECT_EQ(EReportUploadObject::uploadFileName(*r, "jdoe", "AB:CD:EF"), "Fuel Report#20260304050607#jdoe#ABCDEF.erp");
    // Nothing a name holds makes the upload a path.
    r->setServerPath(std::string("..\\..\\evil.xml"));
    // Backslashes separate folders too, so just "evil" is left of the server path. In the user
    // name the slashes are dropped and the dots stay: "../j/doe" becomes "..jdoe".
    EXPECT_EQ(EReportUploadObject::uploadFileName(*r, "../j/doe", "V"), "evil#20260304050607#..jdoe#V.erp");
    r->setServerPath(std::string("forms/.."));
    // Nothing usable remains of "..", so no name is given at all.
    EXPECT_FALSE(EReportUploadObject::uploadFileName(*r, "jdoe", "V"));
    r->setCrUIID(std::string("ID-1"));
    r->setServerPath(std::string("Fuel.zip"));
    // The file to read is found in the eReports folder by the form's crUIID, while the name it is
    // sent under comes from its server path. The two need not match.
    EReportUploadObject object(paths, *r, "jdoe", "V");
    EXPECT_EQ(object.type(), 0);
    EXPECT_EQ(object.filePath, (eReports() / "ID-1.zip").string());
    EXPECT_EQ(object.fileName, "Fuel#20260304050607#jdoe#V.erp");
}
