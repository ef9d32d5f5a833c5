/*
 * Runs the stored eForm queries against four records and compares names or counts with a table.
 * Each row holds a label, a call and the expected answers, and runTable is handed the live context
 * together with a function that reopens the store. The records have to be inserted and the one
 * archive written before the table runs.
 */
#include "src/app/model/ModelTestSupport.h"

#include <filesystem>

#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"

using corvane::EReport;
using namespace modeltest;
using H = corvane::coredata::EReportQueries;

namespace {

// TEST_F needs the fixture's name as the suite name, and this one shares its name with the queries
// under test; those are reached through H.
class EReportQueries : public StoreFixture {};

} // namespace

TEST_F(EReportQueries, EReports) {
    auto report = [&](const std::string& name, const std::string& state, const std::string& guid) {
        auto* r = context->insertNewObject<EReport>(EReport::kEntityName);
        r->setDisplayName(name);
        r->setState(state);
        r->setGuid(guid);
        return r;
    };
    // The template and both drafts share the guid G1, so the queries by guid have to tell them
    // apart by date or state.
    auto* t = report("tmpl", EReport::kStateDefinition, "G1");
    t->setServerPath(std::string("Forms/Fuel.zip"));
    t->setIsIndexed(true);
    t->setFileHash(std::string("0123456789abcdef0123456789abcdef"));
    auto* d1 = report("draft-b", EReport::kStateSaved, "G1");
    d1->setSubmittedDate(base::Date::fromTimeIntervalSince1970(1000));
    // Only the template is indexed. This draft says false, while draft-a and outbox leave the
    // value unset, and the row for false expects all three: unset counts as not indexed.
    d1->setIsIndexed(false);
    report("draft-a", EReport::kStateSaved, "G1");
    report("outbox", EReport::kStateSubmitted, "G2");
    // The template's archive is on disk; the others have none.
    std::filesystem::path folder = paths.corvaneEReportsFolderPath();
    // The file name is the template's hash plus .zip, which is what keeps tmpl out of the answer
    // for forms without files.
    testsupport::writeFile(folder / "0123456789abcdef0123456789abcdef.zip", "zip");

    // One definition, two saved and one submitted record give the counts 1, 2 and 1; the archive
    // count is 0 because no record was sent.
    std::vector<QueryCase> table = {
        {"countEReportsWithState", [](auto& c) { return counted(H::countEReportsWithStateInContext("1 saved", c)); },
         {"2"}},
        {"countEReportsTemplate", [](auto& c) { return counted(H::countEReportsTemplate(c)); }, {"1"}},
        {"countEReportsDrafts", [](auto& c) { return counted(H::countEReportsDrafts(c)); }, {"2"}},
        {"countEReportsPending", [](auto& c) { return counted(H::countEReportsPending(c)); }, {"1"}},
        {"countEReportsArchive", [](auto& c) { return counted(H::countEReportsArchive(c)); }, {"0"}},
        {"eReportsWithState", [](auto& c) { return names(H::eReportsWithStateInManagedObjectContext("1 saved", c)); },
         {"draft-a", "draft-b"}},
        {"eReportsWithState none", [](auto& c) {
             return names(H::eReportsWithStateInManagedObjectContext("3 sent", c)); }, {"<none>"}},
        {"allEReports", [](auto& c) { return names(H::allEReportsInManagedObjectContext(c)); },
         {"tmpl", "draft-b", "draft-a", "outbox"}},
        {"allEReportsWithoutFiles",
         [this](auto& c) { return names(H::allEReportsWithoutFilesInManagedObjectContext(paths, c)); },
         {"draft-b", "draft-a", "outbox"}},
        {"eFormFromRelativePath ignores case", [](auto& c) {
             return one(H::eFormFromRelativePathInContext("forms/FUEL.zip", c)); }, {"tmpl"}},
        {"eFormsIndexed", [](auto& c) { return names(H::eFormsIndexedInContext(true, c)); }, {"tmpl"}},
        {"eFormsIndexed false, by name", [](auto& c) { return names(H::eFormsIndexedInContext(false, c)); },
         {"draft-a", "draft-b", "outbox"}, true},
        {"eReportWithGUID submittedDate", [](auto& c) {
             // Of the three records with G1 only draft-b has this submitted date.
             return one(H::eReportWithGUIDSubmittedDateManagedObjectContext(
                 "G1", base::Date::fromTimeIntervalSince1970(1000), c)); }, {"draft-b"}},
        {"eReportWithGUID state", [](auto& c) {
             return names(H::eReportWithGUIDStateManagedObjectContext("G1", "1 saved", c)); },
         {"draft-a", "draft-b"}},
    };
    runTable(table, *context, [this] { return reopened(); });
}

TEST_F(EReportQueries, EReportsWithoutAnyAnswerEmptyNotNone) {
    // On an empty store the two list queries differ: this one answers nullopt, the next an empty
    // list, so a caller has to test only the first for a value.
    EXPECT_EQ(H::allEReportsInManagedObjectContext(*context), std::nullopt);
    EXPECT_TRUE(H::allEReportsWithoutFilesInManagedObjectContext(paths, *context).empty());
}
