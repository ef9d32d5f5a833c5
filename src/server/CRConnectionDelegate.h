#pragma once

namespace corvane {

class CRConnection;

// Told when a classic connection has finished, successfully or not.
class CRConnectionDelegate {
public:
    virtual ~CRConnectionDelegate() = default;
    virtual void crConnectionDidFinished(CRConnection& connection) = 0;
};

} // namespace corvane
