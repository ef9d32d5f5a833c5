#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Data.h"
#include "base/DispatchQueue.h"

namespace net {

// What a server presented in the TLS handshake, handed to the trust hook.
struct ServerTrustChallenge {
    std::string host;
    std::vector<base::Data> certificateChainDER; // leaf first
    bool defaultEvaluationPassed = false;        // chain and host name checked against the anchors
    long defaultVerifyResult = 0;                // the TLS library's verification code
};

enum class ServerTrustDisposition {
    PerformDefaultHandling, // accept exactly when the default evaluation passed
    UseCredential,          // accept this server although the default evaluation failed
    Reject,                 // refuse even when the default evaluation passed
};

// A client certificate with its private key, offered when a server asks for one.
struct ClientIdentity {
    base::Data pkcs12;      // PKCS#12 (.p12/.pfx) bytes
    std::string passphrase; // never logged
};

// Settings shared by all tasks of a session.
struct URLSessionConfiguration {
    static URLSessionConfiguration defaultSessionConfiguration() { return {}; }

    // Seconds without progress before a task fails; a request's own interval wins when shorter.
    double timeoutIntervalForRequest = 60.0;
    // Seconds a whole task may take.
    double timeoutIntervalForResource = 7 * 24 * 3600.0;
    std::vector<std::pair<std::string, std::string>> httpAdditionalHeaders;
    // Extra trust anchors (a PEM file); the system's anchors when absent.
    std::optional<std::string> caFile;
    std::optional<ClientIdentity> clientIdentity;
    // Asked during every TLS handshake on the transfer thread; must not block.
    std::function<ServerTrustDisposition(const ServerTrustChallenge&)> serverTrustHandler;
    bool allowHTTP2 = true;
    // Connections a session opens to one host at a time (0: no limit). Its
    // transfers beyond them wait on the transfer thread and start there the
    // moment a connection is free, without a turn through the delegate queue.
    long httpMaximumConnectionsPerHost = 0;
    // Where download tasks write their files; the system's temporary folder when empty.
    std::string downloadDirectory;
    // A label for the session's delegate thread.
    std::string delegateQueueLabel = "net.session";
    // A serial queue for the delegate's events (a concurrent one is ignored) instead of a thread of the
    // session's own: an owner that starts its next transfer from an event
    // saves a hand-off between threads when it starts it on the same queue.
    std::shared_ptr<base::DispatchQueue> delegateQueue;
};

} // namespace net
