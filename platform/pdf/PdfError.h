#pragma once

#include <filesystem>
#include <string>

#include "base/Error.h"

namespace pdf {

// Domain and codes of the PDF layer's errors. File errors keep the file
// layer's domain and codes.
inline constexpr const char* kPDFErrorDomain = "PDFErrorDomain";
inline constexpr long kPDFDamagedError = 1;          // not a PDF, or damaged beyond repair
inline constexpr long kPDFPasswordRequiredError = 2; // encrypted and no password given
inline constexpr long kPDFWrongPasswordError = 3;    // encrypted and the password does not open it
inline constexpr long kPDFPageRangeError = 4;        // page index outside the document
inline constexpr long kPDFRenderError = 5;           // page could not be drawn, or picture too large
inline constexpr long kPDFWriteError = 6;            // the new file could not be made
inline constexpr long kPDFInvalidArgumentError = 7;  // a caller's value cannot be used

// An error of this domain; `path`, when given, is named in the description
// and stored under base::kFilePathErrorKey.
base::Error pdfError(long code, const std::string& description, const std::string& path = {});

// The file layer's error for `errnum` met while reading or writing `path`.
base::Error pdfFileError(int errnum, const std::filesystem::path& path, bool writing);

} // namespace pdf
