#pragma once

// Shared by the layer's sources that work through qpdf; not for other layers.
// Only the sources that include qpdf's headers include this one, and they
// keep to C++17 headers of ours: clang cannot read qpdf's headers in C++20
// with libstdc++, so it compiles them as C++17.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Result.h"
#include "pdf/Types.h"

class QPDF;
class QPDFWriter;

namespace pdf::detail {

// Opens with warnings kept quiet. A wrong or missing password and a file
// qpdf cannot repair give this layer's errors.
base::Result<std::shared_ptr<QPDF>> openQPDF(const std::filesystem::path& path, const std::string& password);
base::Result<std::shared_ptr<QPDF>> openQPDFData(const char* data, std::size_t size, const std::string& password);

// Writes `qpdf` to a temporary file beside `target`, flushed to disk, and
// renames it over `target`; on any failure the temporary file is removed and
// `target` is untouched.
base::Result<void> writeQPDFAtomically(QPDF& qpdf, const std::filesystem::path& target,
                                       const std::function<void(QPDFWriter&)>& configure = {});

// The outline of `qpdf`, at most `maxDepth` levels and `maxItems` entries;
// `path` names the file in an error.
base::Result<std::vector<OutlineItem>> readOutline(QPDF& qpdf, int maxDepth, std::size_t maxItems,
                                                   const std::string& path);

} // namespace pdf::detail
