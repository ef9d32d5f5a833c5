/*
 * Turns one submitted form into an upload: the constructor builds the classic file name, finds the
 * form's archive and hands both to the base class, keeping the form's id beside them. A form
 * without a usable name or archive path still constructs, with an empty string in that place.
 */
#include "eforms/sync/EReportUploadObject.h"

#include <algorithm>
#include <filesystem>

#include "core/services/CRDateFormatter.h"
#include "eforms/model/EReport.h"

namespace corvane {

namespace {

std::string withoutSeparators(std::string text) {
    std::erase_if(text, [](char c) { return c == '/' || c == '\\' || c == '\0'; });
    return text;
}

} // namespace

EReportUploadObject::EReportUploadObject(const CRContainerPaths& paths, const EReport& report,
                                         const std::string& userName, const std::string& vendorID)
    : CRUploadObject(uploadFileName(report, userName, vendorID).value_or(""), report.zipFilePath(paths).value_or("")),
      m_eReport(report.objectID()) {
    setType(0);
}

std::optional<std::string> EReportUploadObject::uploadFileName(const EReport& report, const std::string& userName,
                                                               const std::string& vendorID) {
    auto last = EReport::plainLastComponent(report.serverPath().value_or(""));
    if (!last) return std::nullopt;
    std::string stem = std::filesystem::path(*last).stem().string();
    if (stem.empty()) stem = *last;
    const auto submitted = report.submittedDate();
    const std::string date = submitted ? CRDateFormatter::eReportUploadDateFormatter().stringFromDate(*submitted) : "";
    std::string vendor = vendorID;
    std::erase(vendor, ':');
    // Server path "a/Trip.xml", user "ann", vendor "AA:01" and no submitted date give
    // "Trip##ann#AA01.erp": the date's place stays, but empty.
    return withoutSeparators(stem) + "#" + date + "#" + withoutSeparators(userName) + "#" + withoutSeparators(vendor) +
           ".erp";
}

} // namespace corvane
