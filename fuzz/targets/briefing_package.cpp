// fuzz-deps: corvane_briefings_model
// A briefing package expanded and verified. Whatever the bytes, nothing is
// written outside the working folder, no link lands in it, and a refused
// package leaves neither a working folder nor a staging folder behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "briefings/model/BriefingPackage.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

fs::path root() {
    static const fs::path path = [] {
        const std::string pattern = fuzz::scratchFolder().string();
        return fs::path(pattern);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path base = root();
    std::error_code ec;
    fs::remove_all(base / "area", ec);
    fs::create_directories(base / "area" / "Extracted", ec);
    const fs::path package = base / "area" / "package.zip";
    {
        std::ofstream out(package, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const fs::path working = base / "area" / "Extracted" / "0123456789abcdef0123456789abcdef";
    auto result = corvane::BriefingPackage::expand(package, working, "fuzz");

    // Only the package and the Extracted folder are in the area.
    std::size_t top = 0;
    for (auto it = fs::directory_iterator(base / "area", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        ++top;
    }
    require(top == 2);
    std::size_t extracted = 0;
    for (auto it = fs::directory_iterator(base / "area" / "Extracted", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++extracted;
    }
    if (!result.ok()) {
        require(extracted == 0);
        require(result.error().domain() == corvane::BriefingPackage::kUnpackErrorDomain ||
                result.error().domain() == "ZipErrorDomain");
        return 0;
    }
    require(extracted == 1);
    require(fs::is_regular_file(working / "eff.dat") && fs::is_regular_file(working / "eff.lst"));
    for (auto it = fs::recursive_directory_iterator(working, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        require(!it->is_symlink());
    }
    return 0;
}
