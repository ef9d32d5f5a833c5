// fuzz-deps: corvane_viewers_formats corvane_core_services platform_zip
// A package's own table of contents turned by the app's outline style
// sheet: whatever the package holds, the transformation ends with the
// target written whole or not at all, and the result reads as a table of
// contents whose files stay inside the package.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "viewers/formats/CRXMLTOCManager.h"
#include "viewers/formats/CRXSLT.h"
#include "zip/Archive.h"
#include "ScratchFolder.h"

#ifndef CORVANE_RESOURCES_DIR
#define CORVANE_RESOURCES_DIR "resources"
#endif

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path folder = fuzz::scratchFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path source = folder / "outline.xml";
    const fs::path target = folder / "CRTOC.xml";
    fs::remove(target, ec);
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    corvane::CRXSLT transformation(source.string(), std::string(CORVANE_RESOURCES_DIR) + "/HTMLZipStyles/outline.xsl",
                                   target.string());
    const bool ok = transformation.transform().ok();
    if (!ok && fs::exists(target, ec)) std::abort(); // a failed run leaves no target
    if (ok) {
        corvane::CRXMLTOCManager toc(target.string(), {});
        if (toc.parseCRTOC()) {
            for (const std::string& file : toc.allHTMLFiles())
                if (!archive::isSafeEntryName(file)) std::abort();
        }
    }
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().find(".part-") != std::string::npos) std::abort();
    return 0;
}
