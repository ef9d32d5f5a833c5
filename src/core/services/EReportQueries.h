/*
 * Declares static queries that each run against the Context the caller passes in, so the caller
 * decides which one is searched. The return types tell the outcomes apart: a count, a list, an
 * optional list where having no list differs from an empty one, and a pointer where a single
 * object is looked up.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/Date.h"
#include "core/services/CoreDataQueries.h"

namespace corvane::coredata {

// The fixed queries of eForms and eReports: counts by state, reports whose
// archive is missing, look-ups by server path, GUID and submission date.
class EReportQueries : public CoreDataQueries {
public:
    // ---- eReports
    static Count countEReportsWithStateInContext(const std::string& state, Context& context);
    static Count countEReportsTemplate(Context& context);
    static Count countEReportsDrafts(Context& context);
    static Count countEReportsPending(Context& context);
    static Count countEReportsArchive(Context& context);
    static std::optional<Objects> eReportsWithStateInManagedObjectContext(const std::string& state, Context& context);
    static std::optional<Objects> allEReportsInManagedObjectContext(Context& context);
    static Objects allEReportsWithoutFilesInManagedObjectContext(Context& context);
    static Object* eFormFromRelativePathInContext(const std::string& serverPath, Context& context);
    static Objects eFormsIndexedInContext(bool indexed, Context& context);
    // A caller without a submission date passes std::nullopt. This look-up yields one object,
    // while the one by GUID and state returns a list.
    static Object* eReportWithGUIDSubmittedDateManagedObjectContext(const std::string& guid,
                                                                   const std::optional<base::Date>& submittedDate,
                                                                   Context& context);
    static Objects eReportWithGUIDStateManagedObjectContext(const std::string& guid, const std::string& state,
                                                            Context& context);
};

} // namespace corvane::coredata
