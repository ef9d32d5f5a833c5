/*
 * Sorts file names into kinds by their extension and turns byte counts into short texts with a
 * unit. Names that match no listed extension, or have none, fall to webPreview.
 */
#include "transfer/screens/CRTransferFileKinds.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/Unicode.h"

namespace corvane {

CRTransferFileKind CRTransferFileKinds::kindForFileName(const std::string& name) {
    // Only the part from the last dot counts: "a.pdf.zip" is a zip. A bare ".pdf" has no extension
    // by the library's rules.
    std::string extension = std::filesystem::path(name).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    extension = base::foldedString(extension, true, false);
    if (extension == "pdf") return CRTransferFileKind::pdf;
    if (extension == "crb") return CRTransferFileKind::backup;
    if (extension == "epub") return CRTransferFileKind::epub;
    if (extension == "zip") return CRTransferFileKind::htmlZip;
    if (extension == "erp") return CRTransferFileKind::eReport;
    if (extension == "eff") return CRTransferFileKind::effBriefing;
    for (const char* image : {"png", "jpg", "jpeg", "gif", "bmp", "webp", "svg", "tif", "tiff", "heic"})
        if (extension == image) return CRTransferFileKind::image;
    for (const char* text : {"txt", "xml", "json", "csv", "log"})
        if (extension == text) return CRTransferFileKind::text;
    return CRTransferFileKind::webPreview;
}

std::string CRTransferFileKinds::humanReadableSize(std::int64_t bytes) {
    static constexpr std::array<const char*, 9> kUnits{"Byte", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Stops at the last unit, however large the value. 1023 stays in bytes and 1536 becomes 1.5
    // with unit 1, "KB".
    while (std::fabs(value) >= 1024 && unit + 1 < kUnits.size()) {
        value /= 1024;
        ++unit;
    }
    // One fraction digit at most, half to even, no grouping: "0.#".
    const double tenths = std::nearbyint(value * 10);
    char text[64];
    // Whole values drop the fraction: 2048 bytes give 20 tenths and "2 KB". 2304 bytes are 2.25
    // KB, so 22.5 tenths round to 22 and give "2.2 KB".
    if (std::fmod(tenths, 10) == 0)
        std::snprintf(text, sizeof text, "%.0f", tenths / 10);
    else
        std::snprintf(text, sizeof text, "%.1f", tenths / 10);
    return std::string(text) + " " + kUnits[unit];
}

} // namespace corvane
