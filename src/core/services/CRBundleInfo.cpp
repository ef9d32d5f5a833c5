/*
 * Reads the bundle's property list afresh on each call and fills in a build date from the running
 * program's file when the list has no usable one.
 */
#include "core/services/CRBundleInfo.h"

#include <sys/stat.h>

#include <ctime>

#include "base/PropertyList.h"

namespace corvane {

base::ValueDictionary CRBundleInfo::infoDictionary(const std::string& bundlePath) {
    auto info = base::PropertyList::readDictionaryFile(bundlePath + "/Info.plist").valueOr(base::ValueDictionary{});
    // A build date that is present but not a string is replaced too.
    if (auto it = info.find(kBuildDateKey); it == info.end() || !it->second.isString())
        if (auto date = programBuildDate()) info[kBuildDateKey] = base::Value(*date);
    return info;
}

std::optional<std::string> CRBundleInfo::infoString(const std::string& key, const std::string& bundlePath) {
    auto info = infoDictionary(bundlePath);
    auto it = info.find(key);
    if (it == info.end() || !it->second.isString()) return std::nullopt;
    return *it->second.asString();
}

std::optional<std::string> CRBundleInfo::programBuildDate() {
    struct stat program {};
    // On Linux this path links to the running executable, and stat follows the link to the file
    // itself.
    if (::stat("/proc/self/exe", &program) != 0) return std::nullopt;
    std::tm utc{};
    if (!::gmtime_r(&program.st_mtime, &utc)) return std::nullopt;
    char text[16];
    if (std::strftime(text, sizeof text, "%Y-%m-%d", &utc) == 0) return std::nullopt;
    return std::string(text);
}

} // namespace corvane
