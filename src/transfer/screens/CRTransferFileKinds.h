#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// How a file of the transfer area opens, from its extension (any case).
enum class CRTransferFileKind { pdf, backup, epub, htmlZip, eReport, effBriefing, image, text, webPreview };

class CRTransferFileKinds {
public:
    CRTransferFileKinds() = delete;

    static CRTransferFileKind kindForFileName(const std::string& name);
    // "0 Byte", "1023 Byte", "1 KB", "1.5 KB", "2.2 KB" (half to even), "1 MB", ...
    static std::string humanReadableSize(std::int64_t bytes);
};

} // namespace corvane
