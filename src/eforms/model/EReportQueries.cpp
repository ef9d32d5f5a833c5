/*
 * Answers the recurring questions about stored eReports by building a predicate and passing it to
 * shared count and list helpers. The named counts all go through countEReportsWithStateInContext
 * with a fixed state string. The search for reports without files differs: it fetches the eReports
 * first and then checks the disk for each, since the store does not record whether a file exists.
 * The caller supplies the context for each query, and nothing is cached here.
 */
#include "eforms/model/EReportQueries.h"

#include <filesystem>
#include <system_error>

#include "base/FileUtils.h"
#include "core/services/CoreDataQuerySupport.h"
#include "eforms/model/EReport.h"
#include "store/ManagedObject.h"

namespace corvane::coredata {

namespace fs = std::filesystem;

namespace {

// The entity that these queries count.
constexpr const char* kEReport = EReport::kEntityName;

bool isFileAt(const std::optional<std::string>& path) {
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
}

// An eReport's archive: under its hash when it has a valid one, else under
// its local identity.
bool eReportHasFile(const fs::path& folder, const Object& report) {
    // Follows the naming rules of EReport::localURL_ and zipFilePath, so a change to either must
    // be repeated here. A valid hash without a file under it is not final: the crUIID name is
    // tried next.
    auto hash = text(report, "fileHash");
    if (hash && base::FileUtils::isHexHash(*hash) && isFileAt((folder / (*hash + ".zip")).string())) {
        return true;
    }
    auto id = text(report, "crUIID");
    // The name check comes before the path is built, so an unsuitable crUIID counts as having no
    // file.
    return id && base::FileUtils::isPlainFileName(*id) && isFileAt((folder / (*id + ".zip")).string());
}

} // namespace

// ---- eReports ----------------------------------------------------------------------------------

Count EReportQueries::countEReportsWithStateInContext(const std::string& state, Context& context) {
    // The state is passed as an argument, not pasted into the format, so quotes in it cannot alter
    // the predicate.
    return count(kEReport, parse("(state == %@)", {state}), context);
}

Count EReportQueries::countEReportsTemplate(Context& context) {
    // The literals in these four counts repeat the EReport::kState constants. Changing a constant
    // without its literal here would make the count look for the old state.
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

std::optional<std::vector<EReport*>> EReportQueries::eReportsWithStateInManagedObjectContext(const std::string& state,
                                                                                             Context& context) {
    return listOrNoneOf<EReport>(parse("state==%@", {state}), context);
}

std::optional<std::vector<EReport*>> EReportQueries::allEReportsInManagedObjectContext(Context& context) {
    // No predicate is given, so trashed reports and templates are included.
    return listOrNoneOf<EReport>(std::nullopt, context);
}

std::vector<EReport*> EReportQueries::allEReportsWithoutFilesInManagedObjectContext(const CRContainerPaths& paths,
                                                                                     Context& context) {
    const fs::path folder = paths.corvaneEReportsFolderPath();
    std::vector<EReport*> out;
    // A fetch that yields none is treated as an empty list, so the caller cannot tell it from a
    // result where no files are missing.
    for (auto* report : allEReportsInManagedObjectContext(context).value_or(std::vector<EReport*>{})) {
        if (!eReportHasFile(folder, *report)) {
            out.push_back(report);
        }
    }
    return out;
}

EReport* EReportQueries::eFormFromRelativePathInContext(const std::string& serverPath, Context& context) {
    // The [c] modifier makes the path comparison ignore letter case, unlike the plain == used for
    // guid and state.
    return firstOf<EReport>(parse("(serverPath == [c]%@)", {serverPath}), context);
}

std::vector<EReport*> EReportQueries::eFormsIndexedInContext(bool indexed, Context& context) {
    return listOf<EReport>(indexedFilter(indexed, ""), context, "displayName", true);
}

EReport* EReportQueries::eReportWithGUIDSubmittedDateManagedObjectContext(
    const std::string& guid, const std::optional<base::Date>& submittedDate, Context& context) {
    // Both conditions stay in the predicate even without a date: the empty optional is wrapped in
    // Value and compared, rather than dropping the date test.
    return firstOf<EReport>(parse("(submittedDate==%@) AND (guid==%@)", {Value(submittedDate), guid}), context);
}

std::vector<EReport*> EReportQueries::eReportWithGUIDStateManagedObjectContext(const std::string& guid,
                                                                               const std::string& state,
                                                                               Context& context) {
    // Returns a list, since more than one report may share a guid and state, whereas the look-up
    // by date above takes just the first match.
    return listOf<EReport>(parse("(guid==%@) AND (state==%@)", {guid, state}), context);
}

} // namespace corvane::coredata
