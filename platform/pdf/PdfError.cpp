/*
 * Builds the layer's errors: its own domain with the path added, or the file layer's.
 */
#include "pdf/PdfError.h"

#include "base/FileManager.h"

namespace pdf {

base::Error pdfError(long code, const std::string& description, const std::string& path) {
    base::Error error(kPDFErrorDomain, code, path.empty() ? description : description + ": " + path);
    // Without a path the key stays unset, so it never holds an empty string.
    if (!path.empty()) {
        error.setUserInfo(base::kFilePathErrorKey, path);
    }
    return error;
}

base::Error pdfFileError(int errnum, const std::filesystem::path& path, bool writing) {
    return base::FileManager::fileError(errnum, path, writing, writing ? "write" : "open");
}

} // namespace pdf
