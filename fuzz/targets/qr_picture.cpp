// fuzz-deps: corvane_signin_screens
// Pictures a user uploads to the QR-code scanner: any bytes read as a PNG
// and searched for a QR code. Checks that an answer is either a text or an
// error of the scanner's own domain, and never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "signin/screens/CRQRCodeImageScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto result = corvane::CRQRCodeImageScanner::decodeImageData(base::ByteView(data, size));
    if (!result && result.error().domain() != corvane::CRQRCodeImageScanner::kErrorDomain) std::abort();
    return 0;
}
