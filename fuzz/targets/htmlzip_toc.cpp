// fuzz-deps: corvane_viewers_formats platform_zip
// What an HTML-zip package brings to be read: its "manifest.xml" and its
// table of contents "CRTOC.xml". No file name the reader keeps may leave
// the package folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "viewers/formats/CRHTMLZipManifest.h"
#include "viewers/formats/CRXMLTOCManager.h"
#include "zip/Archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = corvane::CRHTMLZipManifest::fromData(text);
    (void)manifest.tocDocument();
    corvane::CRXMLTOCManager toc("", {});
    if (!toc.parseCRTOCData(text)) {
        return 0;
    }
    for (const std::string& file : toc.allHTMLFiles()) {
        if (!archive::isSafeEntryName(file)) {
            std::abort();
        }
        (void)toc.nodesForFile(file);
    }
    return 0;
}
