#pragma once

#include <vector>

#include "base/Data.h"
#include "base/Date.h"
#include "base/Result.h"
#include "sec/Certificate.h"

namespace sec {

// Whether a certificate was issued, directly or through intermediates, by one
// of a given set of authorities, and whether every certificate on the way is
// valid at a given moment. Only the anchors handed in are trusted: the
// system's store is never consulted, so an operator's own authority decides.
class CertificateTrust {
public:
    static constexpr const char* kErrorDomain = "sec.trust";
    enum Code : long {
        kNoAnchors = 1,       // nothing to check against
        kUntrusted = 2,       // no chain to an anchor, or a broken signature on the way
        kExpired = 3,         // a certificate on the chain ended before the moment asked about
        kNotYetValid = 4,     // a certificate on the chain starts after the moment asked about
        kNotForSigning = 5,   // the leaf's key usage does not allow signatures
        kFailed = 6,          // the check itself could not run
    };

    // Chains longer than this are refused.
    static constexpr int kMaxChainDepth = 8;

    // Success when `leaf` chains to one of `anchors` (an anchor may be an
    // intermediate authority), using `intermediates` where needed, with every
    // certificate valid at `at`, and the leaf usable for signatures.
    static base::Result<void> evaluate(const Certificate& leaf, const std::vector<Certificate>& intermediates,
                                       const std::vector<Certificate>& anchors, base::Date at);

    // The certificates of a PEM text (every "CERTIFICATE" block, other blocks
    // skipped) or of one DER certificate. Fails when none is found.
    static base::Result<std::vector<Certificate>> certificatesFromPEMOrDER(base::ByteView data);
};

} // namespace sec
