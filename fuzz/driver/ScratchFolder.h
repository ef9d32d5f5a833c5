#pragma once
// A scratch folder for a fuzz target's files: made once per process and
// removed when the process ends normally (a crash leaves it for a look).

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace fuzz {

inline const std::filesystem::path& scratchFolder() {
    // Never destroyed, so the clean-up at exit still finds it.
    static const std::filesystem::path* folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        auto* made = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*folder, ec);
        });
        return made;
    }();
    return *folder;
}

} // namespace fuzz
