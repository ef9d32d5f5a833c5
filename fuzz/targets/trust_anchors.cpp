// fuzz-deps: platform_sec
// The operator's certificate authority file: any bytes read as PEM
// certificates or one DER certificate, and each certificate found checked as
// a leaf against itself. Either a list or an error; never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sec/CertificateTrust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto certificates = sec::CertificateTrust::certificatesFromPEMOrDER(base::ByteView(data, size));
    if (!certificates.ok()) return 0;
    if (certificates->empty()) std::abort();
    for (const auto& certificate : *certificates) {
        (void)certificate.subjectCommonName();
        (void)sec::CertificateTrust::evaluate(certificate, {}, *certificates, base::Date::fromTimeIntervalSince1970(1.7e9));
    }
    return 0;
}
