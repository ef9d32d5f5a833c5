/*
 * Finds and counts eReports by state, GUID, server path and index flag, and tells which of them
 * have no archive on disk. The counts per state all go through one function with a fixed state
 * string. The search for missing files joins two sources: it fetches every report from the store,
 * then looks for a matching zip file in the eReports folder.
 */
#include "core/services/EReportQueries.h"

#include <filesystem>
#include <system_error>

#include "base/FileUtils.h"
#include "core/services/CREntityNames.h"
#include "core/services/CRPathUtilities.h"
#include "core/services/CoreDataQuerySupport.h"
#include "store/ManagedObject.h"

namespace corvane::coredata {

namespace fs = std::filesystem;

namespace {

// The entities that these queries fetch.
constexpr const char* kEReport = CREntityNames::kEReport;

// The error_code overload turns a failed file check into false instead of an exception; a missing
// path gives false as well.
bool isFileAt(const std::optional<std::string>& path) {
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
}

// An eReport's archive: under its hash when it has a valid one, else under
// its local identity.
bool eReportHasFile(const Object& report) {
    fs::path folder = CRPathUtilities::corvaneEReportsFolderPath();
    auto hash = text(report, "fileHash");
    // The stored value becomes part of a path, so its form is checked before it is joined. A valid
    // hash whose zip file is absent does not settle the matter: the check goes on to the local
    // identity.
    if (hash && base::FileUtils::isHexHash(*hash) && isFileAt((folder / (*hash + ".zip")).string())) {
        return true;
    }
    auto id = text(report, "crUIID");
    return id && base::FileUtils::isPlainFileName(*id) && isFileAt((folder / (*id + ".zip")).string());
}

} // namespace

// ---- eReports ----------------------------------------------------------------------------------

Count EReportQueries::countEReportsWithStateInContext(const std::string& state, Context& context) {
    return count(kEReport, parse("(state == %@)", {state}), context);
}

Count EReportQueries::countEReportsTemplate(Context& context) {
    // The state strings are compared whole, so the leading digit is part of the value and must
    // match what is stored.
    return countEReportsWithStateInContext("0 definition", context);
}

Count EReportQueries::countEReportsDrafts(Context& context) {
    return countEReportsWithStateInContext("1 saved", context);
}

Count EReportQueries::countEReportsPending(Context& context) {
    return countEReportsWithStateInContext("2 submitted", context);
}

Count EReportQueries::countEReportsArchive(Context& context) {
    return countEReportsWithStateInContext("3 sent", context);
}

std::optional<Objects> EReportQueries::eReportsWithStateInManagedObjectContext(const std::string& state,
                                                                               Context& context) {
    return listOrNone(kEReport, parse("state==%@", {state}), context);
}

std::optional<Objects> EReportQueries::allEReportsInManagedObjectContext(Context& context) {
    return listOrNone(kEReport, std::nullopt, context);
}

Objects EReportQueries::allEReportsWithoutFilesInManagedObjectContext(Context& context) {
    Objects out;
    // A missing result is treated as an empty list, so an empty return does not prove that every
    // report has its file.
    for (auto* report : allEReportsInManagedObjectContext(context).value_or(Objects{})) {
        if (!eReportHasFile(*report)) {
            out.push_back(report);
        }
    }
    return out;
}

Object* EReportQueries::eFormFromRelativePathInContext(const std::string& serverPath, Context& context) {
    // [c] makes the comparison ignore letter case.
    return first(kEReport, parse("(serverPath == [c]%@)", {serverPath}), context);
}

Objects EReportQueries::eFormsIndexedInContext(bool indexed, Context& context) {
    // The empty prefix makes indexedFilter read the flag on the eReport itself; document queries
    // pass "lastVersion." instead.
    return list(kEReport, indexedFilter(indexed, ""), context, "displayName", true);
}

Object* EReportQueries::eReportWithGUIDSubmittedDateManagedObjectContext(const std::string& guid,
                                                                        const std::optional<base::Date>& submittedDate,
                                                                        Context& context) {
    return first(kEReport, parse("(submittedDate==%@) AND (guid==%@)", {Value(submittedDate), guid}), context);
}

Objects EReportQueries::eReportWithGUIDStateManagedObjectContext(const std::string& guid, const std::string& state,
                                                                 Context& context) {
    // The GUID alone does not single out a report, so the state narrows it here, as the submission
    // date does in the lookup above.
    return list(kEReport, parse("(guid==%@) AND (state==%@)", {guid, state}), context);
}

} // namespace corvane::coredata
