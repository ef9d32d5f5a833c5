#pragma once

#include <string>

#include "base/Result.h"

namespace corvane::sampleserver {

// Certificates for TLS tests, made fresh in a folder (PEM files, one PKCS#12).
struct TestPKI {
    std::string caCertificate;        // the test CA that issued the good certificates
    std::string serverCertificate;    // for 127.0.0.1 and localhost, valid now
    std::string serverKey;
    std::string expiredCertificate;   // same names, expired yesterday
    std::string expiredKey;
    std::string untrustedCertificate; // same names, self-signed
    std::string untrustedKey;
    std::string ipOnlyCertificate;        // only 127.0.0.1, valid now, server key
    std::string localhostOnlyCertificate; // only localhost, valid now, server key
    std::string clientCertificateP12; // a client identity issued by the test CA
    std::string clientP12Password;
    std::string strangerClientP12;    // a client identity from an unknown CA
};

// Writes a new test CA and its certificates into `folder`.
base::Result<TestPKI> generateTestPKI(const std::string& folder);

} // namespace corvane::sampleserver
