/*
 * Prepares a briefing's temporary folder, reads and rewrites the type codes in server names,
 * compares flight plan numbers and writes log entries. The folder work runs in a fixed order:
 * package files, definition links, then the app's scripts, style sheet and pages. The name
 * functions share one scanner, findCode, and differ in the letters they let it accept. The log
 * functions wrap one logger call in a start and logEnd pair. No state is kept here between calls.
 */
#include "briefings/model/CRBriefingUtilities.h"

#include <cctype>
#include <filesystem>

#include "base/FileManager.h"
#include "base/FileUtils.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDocument.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPathUtilities.h"
#include "core/services/CRResourceHelper.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCodeDigits = 12;

// Compares with the ASCII range directly, so the locale plays no part and a negative char is
// simply no digit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The position of the first `letter` + 12 digits at or after `from`.
std::optional<std::size_t> findCode(const std::string& path, std::string_view letters, std::size_t from = 0) {
    // The bound keeps path[i + 12] inside the text: a 13-character name is tried at index 0 only,
    // and a shorter one not at all. What follows the twelfth digit is not looked at, so a longer
    // run of digits still matches.
    for (std::size_t i = from; i + kCodeDigits < path.size(); ++i) {
        if (letters.find(path[i]) == std::string_view::npos) continue;
        bool digits = true;
        for (std::size_t k = 1; k <= kCodeDigits && digits; ++k) digits = isDigit(path[i + k]);
        if (digits) return i;
    }
    return std::nullopt;
}

// The number after the first "OFP", as digits without leading zeros.
std::optional<std::string> flightPlanNumber(const std::string& id) {
    for (std::size_t at = id.find("OFP"); at != std::string::npos; at = id.find("OFP", at + 1)) {
        std::size_t end = at + 3;
        while (end < id.size() && isDigit(id[end])) ++end;
        // An "OFP" with no digit behind it is passed over and the search goes on, so "OFP-OFP12"
        // gives "12".
        if (end == at + 3) continue;
        std::string digits = id.substr(at + 3, end - at - 3);
        // Keeps at least one digit: "007" loses two characters and becomes "7"; for "000" nothing
        // but zeros is found, the cap of size - 1 applies and "0" is left.
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        return digits;
    }
    return std::nullopt;
}

// start and logEnd nest: inside an open run the record joins it.
template <class Record>
void recordInRun(CRLogger& log, Record record) {
    log.start();
    record(log);
    log.logEnd();
}

} // namespace

void CRBriefingUtilities::updateTemporaryFolderForBriefing(const CRContainerPaths& paths, const Briefing& briefing,
                                                           const std::string& cssThemes) {
    auto folder = briefing.temporaryFolderPath(paths);
    if (!folder) return;
    // Copying replaces entries of the same name, so it must not run on a folder already in use,
    // where it would overwrite edits.
    if (CRPathUtilities::createFolderAtPath(*folder)) copyBriefingFilesToWorkingFolder(paths, briefing, *folder);
    std::error_code ec;
    // A false result above can also mean the folder could not be made, so its existence is tested
    // before anything is written into it.
    if (!fs::is_directory(*folder, ec)) return;
    // Linked after the copy, because the copy removes whatever stands under a package file's name,
    // links included.
    linkBriefingDefinitionFilesToWorkingFolder(paths, briefing.briefingDefinition(), *folder);
    CRResourceHelper::copyCorvaneJSHandlerToFolder(paths, *folder);
    CRResourceHelper::copyCorvaneJSToFolder(paths, *folder);
    CRResourceHelper::generateCorvaneCSSInFolder(*folder, cssThemes);
    CRResourceHelper::copyResourceOfTypeToFolder(paths, "updateBriefingValidation", "html", *folder);
    CRResourceHelper::copyResourceOfTypeToFolder(paths, "finalize", "html", *folder);
}

void CRBriefingUtilities::copyBriefingFilesToWorkingFolder(const CRContainerPaths& paths, const Briefing& briefing,
                                                           const std::string& folder) {
    auto source = briefing.effWorkingFolderPath(paths);
    if (!source) return;
    auto names = base::FileManager::contentsOfDirectory(*source);
    if (!names.ok()) return;
    for (const auto& name : *names) {
        const fs::path target = fs::path(folder) / name;
        std::error_code ec;
        // fs::copy without an overwrite option fails on an existing file and merges into an
        // existing directory, so the old entry goes first. Errors land in ec, and the loop carries
        // on with the next name.
        fs::remove_all(target, ec);
        // Links inside a package were refused when it was unpacked; copy none.
        fs::copy(fs::path(*source) / name, target, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
    }
}

void CRBriefingUtilities::linkBriefingDefinitionFilesToWorkingFolder(const CRContainerPaths& paths,
                                                                     const BriefingDefinition* definition,
                                                                     const std::string& folder) {
    BriefingDocument::linkBriefingDefinitionFilesToWorkingFolder(paths, definition, folder);
}

std::string CRBriefingUtilities::updateTypeFromServerPath(const std::string& path) {
    // A name without a code counts as "F". The search is case-sensitive, so a lower-case "u" code
    // is not seen here.
    auto at = findCode(path, "FU");
    return at && path[*at] == 'U' ? "U" : "F";
}

bool CRBriefingUtilities::isTypeTraining(const std::string& path) {
    return findCode(path, "E").has_value();
}

std::optional<base::Date> CRBriefingUtilities::modificationDateFromServerPath(const std::string& path) {
    auto at = findCode(path, "FU");
    if (!at) return std::nullopt;
    // findCode has checked that 12 digits follow the letter, so the substring has its full length.
    const std::string digits = path.substr(*at + 1, kCodeDigits);
    auto date = CRDateFormatter::briefingUploadDateFormatter().dateFromString(digits);
    // A lenient parse could roll "991399..." over into another time.
    if (!date || CRDateFormatter::briefingUploadDateFormatter().stringFromDate(*date) != digits) return std::nullopt;
    return date;
}

std::string CRBriefingUtilities::replaceUWithFInServerPath(const std::string& path) {
    // The digits come from the first upper-case code. A name that has only lower-case codes is
    // returned unchanged.
    auto first = findCode(path, "FU");
    if (!first) return path;
    const std::string replacement = "F" + path.substr(*first + 1, kCodeDigits);
    std::string out;
    std::size_t from = 0;
    // Here both cases match, and the text between codes is kept: "a_U250101120000_f240101120000"
    // becomes "a_F250101120000_F250101120000". The scan resumes 13 characters on, behind the code
    // just replaced.
    while (auto at = findCode(path, "FUfu", from)) {
        out += path.substr(from, *at - from) + replacement;
        from = *at + 1 + kCodeDigits;
    }
    return out + path.substr(from);
}

int CRBriefingUtilities::compareFlightPlanIdWithOtherFlightPlanId(const std::string& id, const std::string& other) {
    auto a = flightPlanNumber(id);
    auto b = flightPlanNumber(other);
    if (!a || !b) return 0;
    // Without leading zeros the longer number is the larger, and equal lengths compare correctly
    // as text. So no conversion can overflow: "OFP10" beats "OFP9" by length, and "OFP007" equals
    // "OFP7".
    if (a->size() != b->size()) return a->size() > b->size() ? 1 : -1;
    const int c = a->compare(*b);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
}

void CRBriefingUtilities::logBriefingWithOldStateNewState(CRLogger& log, const Briefing& briefing,
                                                          const std::optional<std::string>& oldState,
                                                          const std::optional<std::string>& newState) {
    // Capturing by reference is fine because recordInRun calls the lambda before it returns.
    recordInRun(log, [&](CRLogger& logger) { logger.logBriefingWithOldStateNewState(briefing, oldState, newState); });
}

void CRBriefingUtilities::logBriefingReset(CRLogger& log, const Briefing& briefing) {
    recordInRun(log, [&](CRLogger& logger) { logger.logBriefingReset(briefing); });
}

void CRBriefingUtilities::logBriefingSendWithStatusMessageStartTimeEndTime(CRLogger& log, const Briefing& briefing,
                                                                           const std::string& status, base::Date start,
                                                                           base::Date end) {
    recordInRun(log, [&](CRLogger& logger) {
        logger.logBriefingSendWithStatusMessageStartTimeEndTime(briefing, status, start, end);
    });
}

} // namespace corvane
