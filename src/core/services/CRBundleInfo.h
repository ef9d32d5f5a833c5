#pragma once

#include <optional>
#include <string>

#include "base/Value.h"

namespace corvane {

// The app's information entries ("Info.plist" of the bundle's resources).
// The build date is the one entry that no file of the sources can know: when
// the file does not carry it, it is the date the program was built (linked),
// read off the program file itself.
class CRBundleInfo {
public:
    static constexpr const char* kBuildDateKey = "CFBuildDate";

    // The entries of `bundlePath`/Info.plist (the app's resources), the build
    // date added; an unreadable file gives the build date alone.
    static base::ValueDictionary infoDictionary(const std::string& bundlePath);
    // One text entry; none when it is absent or not a text.
    static std::optional<std::string> infoString(const std::string& key, const std::string& bundlePath);
    // "yyyy-MM-dd" (UTC) of the running program's file; none when it cannot be read.
    static std::optional<std::string> programBuildDate();
};

} // namespace corvane
