/*
 * Turns a function name and its arguments into an HTTP POST that carries a SOAP envelope. The init
 * functions build on one another: the context form joins the action, the path form resolves the
 * address, and the URL form makes the request with its method, time-out and headers. The body is
 * set in a separate step on the finished request, so a caller needs both. No state is kept between
 * calls.
 */
#include "server/SOAPRequest.h"

#include "base/XMLElement.h"
#include "base/XMLWriter.h"
#include "server/CRServerEndpoint.h"

namespace corvane {

SOAPArgument SOAPArgument::element(std::string name, const base::XMLElement& element) {
    // A null element becomes empty text, so the argument is still written, as an element without
    // content.
    return SOAPArgument{std::move(name), Kind::XML, element.isNull() ? std::string() : element.xmlString(false)};
}

std::string SOAPRequest::soapURLForServicePath(const CRServerEndpoint& endpoint, const std::string& path) {
    return endpoint.urlForPath(path);
}

net::URLRequest SOAPRequest::initWithServicePathAndAction(const CRServerEndpoint& endpoint,
                                                          const std::string& servicePath,
                                                          const std::string& action) {
    return initWithURLAndAction(soapURLForServicePath(endpoint, servicePath), action);
}

net::URLRequest SOAPRequest::initWithURLAndAction(const std::string& url, const std::string& action) {
    net::URLRequest request(url, net::CachePolicy::UseProtocolCachePolicy, kTimeout);
    request.setHTTPMethod("POST");
    request.setValueForHTTPHeaderField("text/xml; charset=utf-8", "Content-Type");
    request.setValueForHTTPHeaderField(action, "Soapaction");
    return request;
}

net::URLRequest SOAPRequest::initWithServicePathInContextAndAction(const CRServerEndpoint& endpoint,
                                                                   const std::string& servicePath,
                                                                   const std::string& context,
                                                                   const std::string& functionName) {
    // The two parts are joined without a separator: "ctx/" and "GetItem" give "ctx/GetItem", so
    // the context must bring its own slash.
    return initWithServicePathAndAction(endpoint, servicePath, context + functionName);
}

void SOAPRequest::setSOAPBodyForFunctionWithArguments(net::URLRequest& request, const std::string& functionName,
                                                      const std::vector<SOAPArgument>& arguments) {
    request.setHTTPBody(soapBodyDataForFunctionWithArguments(functionName, arguments));
}

base::Data SOAPRequest::soapBodyDataForFunctionWithArguments(const std::string& functionName,
                                                             const std::vector<SOAPArgument>& arguments) {
    base::XMLWriter writer;
    writer.writeDeclaration("1.0", "utf-8");
    writer.startElement("soap:Envelope");
    writer.writeAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    writer.writeAttribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    writer.writeAttribute("xmlns:soap", "http://schemas.xmlsoap.org/soap/envelope/");
    // The function and argument elements carry no prefix, so this default namespace is what places
    // them in the service contract.
    writer.writeAttribute("xmlns", kContractNamespace);
    writer.startElement("soap:Body");
    writer.startElement(functionName);
    for (const auto& argument : arguments) {
        writer.startElement(argument.name);
        // Raw XML goes in unescaped and must be well formed, or it breaks the whole envelope.
        if (argument.kind == SOAPArgument::Kind::XML)
            writer.writeRaw(argument.value);
        else
            // Escaped: a value can never end its element or open another.
            writer.writeText(argument.value);
        writer.endElement();
    }
    // The function, body and envelope elements are still open when finish() is called; the bytes
    // are copied before the writer goes away.
    const std::string& text = writer.finish();
    return base::Data(text.begin(), text.end());
}

} // namespace corvane
