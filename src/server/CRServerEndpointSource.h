#pragma once

#include <memory>

#include "server/CRServerEndpoint.h"

namespace corvane {

// Where a service reads the server of the moment when it builds a request.
// The server changes (a check of another address, a sign-in, a sign-out), so
// services that outlive one request hold the source, not a copy. The start-up
// makes the one implementation (CRCurrentServer) and hands it down. Safe to
// read on any thread.
class CRServerEndpointSource {
public:
    virtual ~CRServerEndpointSource() = default;
    virtual CRServerEndpoint currentEndpoint() const = 0;

    // The endpoint of `source`; an empty one (no server: every request
    // fails as unaddressed) when none was handed down.
    static CRServerEndpoint endpointOf(const std::shared_ptr<const CRServerEndpointSource>& source) {
        return source ? source->currentEndpoint() : CRServerEndpoint{};
    }
};

} // namespace corvane
