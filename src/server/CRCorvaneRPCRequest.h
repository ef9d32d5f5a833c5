#pragma once

#include <string>

#include "base/Value.h"
#include "net/URLRequest.h"

namespace corvane {

// The remote call that the web-form bridge reads out of a navigation request:
// the method name and its parameters. The bridge fills both fields itself.
class CRCorvaneRPCRequest {
public:
    explicit CRCorvaneRPCRequest(const net::URLRequest&) {}

    std::string jsonMethod;
    base::ValueDictionary parameterDictionary;
};

} // namespace corvane
