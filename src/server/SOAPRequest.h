#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "net/URLRequest.h"

namespace base {
class XMLElement;
}

namespace corvane {

struct CRServerEndpoint;

// One argument of a SOAP function: its element name and its value, which is
// either text (written escaped) or a serialised XML element (nested as is).
struct SOAPArgument {
    enum class Kind { Text, XML };

    std::string name;
    Kind kind = Kind::Text;
    std::string value;

    static SOAPArgument text(std::string name, std::string value) {
        return SOAPArgument{std::move(name), Kind::Text, std::move(value)};
    }
    static SOAPArgument number(std::string name, std::int64_t value) {
        return SOAPArgument{std::move(name), Kind::Text, std::to_string(value)};
    }
    // The element with its whole subtree.
    static SOAPArgument element(std::string name, const base::XMLElement& element);
};

// Builds SOAP 1.1 requests to the classic content server: a POST to the
// service path under the endpoint's base URL, with the action header and
// the envelope around the function element.
class SOAPRequest {
public:
    // The namespace of the classic service contract (the envelope's default
    // namespace and the start of every action context).
    static constexpr const char* kContractNamespace = "http://corvane.example.com/";
    static constexpr double kTimeout = 180.0;

    // A POST whose "Soapaction" is the context followed by the function name.
    static net::URLRequest initWithServicePathInContextAndAction(const CRServerEndpoint& endpoint,
                                                                 const std::string& servicePath,
                                                                 const std::string& context,
                                                                 const std::string& functionName);
    static net::URLRequest initWithServicePathAndAction(const CRServerEndpoint& endpoint,
                                                        const std::string& servicePath, const std::string& action);
    // A POST to `url` with the "Soapaction" `action`.
    static net::URLRequest initWithURLAndAction(const std::string& url, const std::string& action);
    // The endpoint's base URL followed directly by the path; empty when the
    // endpoint has none.
    static std::string soapURLForServicePath(const CRServerEndpoint& endpoint, const std::string& path);

    static void setSOAPBodyForFunctionWithArguments(net::URLRequest& request, const std::string& functionName,
                                                    const std::vector<SOAPArgument>& arguments);
    // The envelope bytes: declaration line (version "1.0", encoding "utf-8"),
    // a line feed, then the envelope without added whitespace.
    static base::Data soapBodyDataForFunctionWithArguments(const std::string& functionName,
                                                           const std::vector<SOAPArgument>& arguments);
};

} // namespace corvane
