#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <vector>

#include "base/Date.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CoreDataQueries.h"

namespace corvane {
class EReport;
} // namespace corvane

namespace corvane::coredata {

// The fixed queries of eForms and eReports: counts by state, reports whose
// archive is missing, look-ups by server path, GUID and submission date.
// Each query answers objects of class EReport.
class EReportQueries : public CoreDataQueries {
public:
    // ---- eReports
    static Count countEReportsWithStateInContext(const std::string& state, Context& context);
    static Count countEReportsTemplate(Context& context);
    static Count countEReportsDrafts(Context& context);
    static Count countEReportsPending(Context& context);
    static Count countEReportsArchive(Context& context);
    static std::optional<std::vector<EReport*>> eReportsWithStateInManagedObjectContext(const std::string& state,
                                                                                        Context& context);
    static std::optional<std::vector<EReport*>> allEReportsInManagedObjectContext(Context& context);
    // Those whose archive is not in the eForms folder of `paths`.
    static std::vector<EReport*> allEReportsWithoutFilesInManagedObjectContext(const CRContainerPaths& paths,
                                                                               Context& context);
    static EReport* eFormFromRelativePathInContext(const std::string& serverPath, Context& context);
    static std::vector<EReport*> eFormsIndexedInContext(bool indexed, Context& context);
    static EReport* eReportWithGUIDSubmittedDateManagedObjectContext(const std::string& guid,
                                                                     const std::optional<base::Date>& submittedDate,
                                                                     Context& context);
    static std::vector<EReport*> eReportWithGUIDStateManagedObjectContext(const std::string& guid,
                                                                          const std::string& state, Context& context);
};

} // namespace corvane::coredata
