/*
 * Assembles the classic SOAP and file-transfer requests as well as the token and bearer requests,
 * from an endpoint fixed at construction and from settings and credentials read at each call. The
 * SOAP methods choose a function name, service path and arguments, and soapRequest joins these
 * with the credentials into one envelope. File transfers carry the credentials in HTTP headers
 * instead, through setClassicHeaders. Whether the endpoint's back-end version is known decides the
 * tenant parts of both forms, so a builder made before the version was learned keeps producing the
 * older form.
 */
#include "server/CRRequestBuilder.h"

#include <nlohmann/json.hpp>

#include "base/URLComponents.h"
#include "core/services/CRPreferences.h"

namespace corvane {

// The settings are held by reference and must outlive the builder, while the endpoint is the
// builder's own value.
CRRequestBuilder::CRRequestBuilder(const CRPreferences& preferences, CRServerEndpoint endpoint)
    : m_preferences(preferences), m_endpoint(std::move(endpoint)) {}

// Nothing is cached: the credentials are worked out again for each request, so two requests of one
// builder differ if the credentials change in between.
CRClassicCredentials CRRequestBuilder::classicCredentials() const {
    return CRClassicCredentials::from(m_credentials, m_preferences);
}

std::string CRRequestBuilder::properFunctionName(const std::string& functionName) const {
    return m_endpoint.backendVersionKnown() ? functionName + "_Tenant" : functionName;
}

// Gives tenantName, userName and password, in that order. The tenant needs both the setting and a
// known version, whereas the "_Tenant" suffix depends on the version alone. An empty tenant is
// sent as "default".
std::vector<SOAPArgument> CRRequestBuilder::credentialsArray() const {
    auto credentials = classicCredentials();
    std::vector<SOAPArgument> list;
    if (m_preferences.tenantEnabled() && m_endpoint.backendVersionKnown())
        list.push_back(SOAPArgument::text("tenantName", credentials.tenant.empty() ? "default" : credentials.tenant));
    list.push_back(SOAPArgument::text("userName", credentials.user));
    list.push_back(SOAPArgument::text("password", credentials.hashedCredentials));
    return list;
}

// The same flag travels as a header in file transfers, see setClassicHeaders.
SOAPArgument CRRequestBuilder::isTestingArgument() const {
    return SOAPArgument::text("isTesting", m_preferences.stringForIsTesting());
}

// The common path of the SOAP methods. With a known version, "GetUpdates" and tenantVariant true,
// the element is "GetUpdates_Tenant", the action is the context followed by that name, and the
// arguments are the credentials and then isTesting. With tenantVariant false the name stays plain
// whatever the version, though the credentials may still include the tenant.
net::URLRequest CRRequestBuilder::soapRequest(const std::string& function, bool tenantVariant,
                                              const std::string& servicePath, const std::string& context,
                                              std::vector<SOAPArgument> arguments, bool withCredentials) const {
    // Element name and action always agree: both carry "_Tenant" or neither.
    std::string name = tenantVariant ? properFunctionName(function) : function;
    std::vector<SOAPArgument> list;
    if (withCredentials) list = credentialsArray();
    for (auto& a : arguments) list.push_back(std::move(a));
    auto request = SOAPRequest::initWithURLAndAction(m_endpoint.urlForPath(servicePath), context + name);
    SOAPRequest::setSOAPBodyForFunctionWithArguments(request, name, list);
    return request;
}

// Sent without credentials and without the suffix, so the request has the same form whether or not
// the version is already known.
net::URLRequest CRRequestBuilder::backendVersionRequest() const {
    return soapRequest("GetServiceVersion", false, CRPreferences::iPadManagementServicePath(),
                       CRPreferences::iPadManagementContextPath(), {}, false);
}

net::URLRequest CRRequestBuilder::registerDeviceRequest(const base::XMLElement& device) const {
    return soapRequest("RegisterDeviceXML", true, CRPreferences::iPadManagementServicePath(),
                       CRPreferences::iPadManagementContextPath(), {SOAPArgument::element("xml", device)});
}

net::URLRequest CRRequestBuilder::getUpdatesRequest() const {
    return soapRequest("GetUpdates", true, CRPreferences::iPadManagementServicePath(),
                       CRPreferences::iPadManagementContextPath(), {isTestingArgument()});
}

net::URLRequest CRRequestBuilder::getWebLinksRequest() const {
    return soapRequest("GetWebLinks", true, CRPreferences::iPadManagementServicePath(),
                       CRPreferences::iPadManagementContextPath(), {});
}

net::URLRequest CRRequestBuilder::getDefinitionsAndReportsXMLRequest() const {
    return soapRequest("GetDefinitionsAndReportsXML", true, CRPreferences::eReportingServicePath(),
                       CRPreferences::eReportingContextPath(), {isTestingArgument()});
}

net::URLRequest CRRequestBuilder::getEnvironmentVars() const {
    return soapRequest("GetEnvironmentVars", true, CRPreferences::iPadManagementServicePath(),
                       CRPreferences::iPadManagementContextPath(), {});
}

// An empty connection id is still sent as an argument, unlike an empty revision in the
// FinalizeBriefing request, which is left out.
net::URLRequest CRRequestBuilder::getMenuXmlRequest(const std::string& connectionID) const {
    return soapRequest("GetMenuXml_ConnID", true, CRPreferences::iPadManagementServicePathNew(),
                       CRPreferences::iPadManagementContextPath(),
                       {isTestingArgument(), SOAPArgument::text("connectionID", connectionID)});
}

// The token is added to the user name and password, not put in their place, since soapRequest
// includes the credentials by default.
net::URLRequest CRRequestBuilder::getMenuXmlWithOAuthToken(const std::string& token,
                                                           const std::string& connectionID) const {
    return soapRequest("GetMenuXml_ConnID_OAuth", true, CRPreferences::iPadManagementServicePathNew(),
                       CRPreferences::iPadManagementContextPath(),
                       {isTestingArgument(), SOAPArgument::text("connectionID", connectionID),
                        SOAPArgument::text("oauthToken", token)});
}

net::URLRequest CRRequestBuilder::getBriefingsRequest() const {
    return soapRequest("GetBriefings", true, CRPreferences::iPadManagementServicePath(),
                       CRPreferences::iPadManagementContextPath(), {isTestingArgument()});
}

std::optional<net::URLRequest> CRRequestBuilder::getFinalizeBriefingRequestForCRIdWithFilePackageSizePackageHashRevision(
    const std::string& briefingID, const std::string& fileServerPath, const std::string& packageSize,
    const std::string& packageHash, const std::string& revision) const {
    // These four values are required, and without one of them no request is built. The revision is
    // optional: left empty it gives five arguments after the credentials, otherwise six.
    if (briefingID.empty() || fileServerPath.empty() || packageSize.empty() || packageHash.empty())
        return std::nullopt;
    std::vector<SOAPArgument> args{isTestingArgument(), SOAPArgument::text("corvaneID", briefingID),
                                   SOAPArgument::text("fileServerPath", fileServerPath),
                                   SOAPArgument::text("packageSize", packageSize),
                                   SOAPArgument::text("packageHash", packageHash)};
    if (!revision.empty()) args.push_back(SOAPArgument::text("revision", revision));
    // Goes to the main service although the other briefing functions use the briefing service.
    return soapRequest("FinalizeBriefing", false, CRPreferences::iPadManagementServicePath(),
                       CRPreferences::iPadManagementContextPath(), std::move(args));
}

// An empty id yields no request, so a removal always names a briefing. The history and
// single-briefing requests below keep the same rule, and all three use the plain function name on
// the briefing service.
std::optional<net::URLRequest> CRRequestBuilder::removeBriefingRequestForCRId(const std::string& briefingID) const {
    if (briefingID.empty()) return std::nullopt;
    return soapRequest("RemoveBriefing", false, CRPreferences::iPadManagementBriefingServicePath(),
                       CRPreferences::iPadManagementBriefingContextPath(),
                       {SOAPArgument::text("corvaneID", briefingID)});
}

std::optional<net::URLRequest> CRRequestBuilder::getBriefingHistoryRequestForCRId(const std::string& briefingID) const {
    if (briefingID.empty()) return std::nullopt;
    return soapRequest("GetBriefingHistory", false, CRPreferences::iPadManagementBriefingServicePath(),
                       CRPreferences::iPadManagementBriefingContextPath(),
                       {SOAPArgument::text("corvaneID", briefingID)});
}

std::optional<net::URLRequest> CRRequestBuilder::getBriefingRequestForCRId(const std::string& briefingID) const {
    if (briefingID.empty()) return std::nullopt;
    return soapRequest("GetBriefing", false, CRPreferences::iPadManagementBriefingServicePath(),
                       CRPreferences::iPadManagementBriefingContextPath(),
                       {SOAPArgument::text("corvaneID", briefingID)});
}

net::URLRequest CRRequestBuilder::checkUserRequest() const {
    return soapRequest("CheckUser", true, CRPreferences::iPadManagementServicePath(),
                       CRPreferences::iPadManagementContextPath(), {});
}

net::URLRequest CRRequestBuilder::checkStatusRequest() const {
    return soapRequest("CheckStatus", true, CRPreferences::iPadManagementServicePath(),
                       CRPreferences::iPadManagementContextPath(),
                       {isTestingArgument(), SOAPArgument::text("deviceID", m_preferences.deviceId())});
}

// Keeps the plain function name even when the version is known, unlike the status and user checks
// above.
net::URLRequest CRRequestBuilder::getNewsRequest() const {
    return soapRequest("GetNews", false, CRPreferences::iPadManagementServicePath(),
                       CRPreferences::iPadManagementContextPath(), {isTestingArgument()});
}

net::URLRequest CRRequestBuilder::updateConfirmationRequest(const base::XMLElement& confirmations) const {
    return soapRequest("UpdateConfirmation", true, CRPreferences::iPadManagementServicePathNew(),
                       CRPreferences::iPadManagementContextPath(), {SOAPArgument::element("xml", confirmations)});
}

// The header counterpart of credentialsArray, for requests whose body is not a SOAP envelope. Here
// the tenant follows the known version alone, without regard to the tenant setting.
void CRRequestBuilder::setClassicHeaders(net::URLRequest& request, const CRClassicCredentials& credentials) const {
    request.setValueForHTTPHeaderField(credentials.user, "user");
    request.setValueForHTTPHeaderField(credentials.hashedCredentials, "password");
    if (m_endpoint.backendVersionKnown()) request.setValueForHTTPHeaderField(credentials.tenant, "tenant");
    request.setValueForHTTPHeaderField(m_preferences.stringForIsTesting(), "isTesting");
}

net::URLRequest CRRequestBuilder::uploadOperationRequestForFileFileContentWithUType(const std::string& fileName,
                                                                                   const base::Data& content,
                                                                                   const std::string& uploadType) const {
    // No URL is set here, so the caller must supply one before sending. The file name and upload
    // type go in headers, which leaves the body as the bare file content.
    net::URLRequest request;
    request.setHTTPMethod("PUT");
    setClassicHeaders(request, classicCredentials());
    request.setValueForHTTPHeaderField(uploadType, "PutType");
    request.setValueForHTTPHeaderField(fileName, "FileName");
    request.setHTTPBody(content);
    request.setTimeoutInterval(180.0);
    return request;
}

net::URLRequest CRRequestBuilder::downloadRequestWithURL(const std::string& url) const {
    // Local caches are bypassed, so a file replaced on the server is not answered with an older
    // stored copy.
    net::URLRequest request(url, net::CachePolicy::ReloadIgnoringLocalCacheData, 180.0);
    request.setHTTPMethod("GET");
    setClassicHeaders(request, classicCredentials());
    return request;
}

std::optional<net::URLRequest> CRRequestBuilder::getFileRequestWithFilePath(const std::string& serverFilePath) const {
    if (m_endpoint.isEmpty()) return std::nullopt;
    auto components = base::URLComponents::fromString(m_endpoint.urlForPath("/CorvaneDownload/GetFile"));
    if (!components) return std::nullopt;
    std::string path = components->path();
    // Walks the parts between slashes: "/a//../b/" appends "/a/b". A ".." is merely skipped and
    // does not remove the part before it. An empty path appends nothing and leaves the URL at
    // GetFile itself.
    for (std::size_t start = 0; start <= serverFilePath.size();) {
        auto end = serverFilePath.find('/', start);
        if (end == std::string::npos) end = serverFilePath.size();
        std::string part = serverFilePath.substr(start, end - start);
        // The path stays below GetFile: empty, "." and ".." parts are dropped.
        if (!part.empty() && part != "." && part != "..") path += "/" + part;
        // After the last part this is size + 1, which ends the loop; a trailing slash gives one
        // more, empty part first.
        start = end + 1;
    }
    components->setPath(path);
    return downloadRequestWithURL(components->string());
}

// Puts the service and tenant in front of the host: "identity" and "acme" turn the host
// "server.example" into "identity.acme.server.example". Gives nothing when the URL is empty,
// cannot be parsed or has no host, as there is then nothing to prefix.
std::optional<std::string> CRRequestBuilder::prependServiceNameToURLWithTenant(const std::string& serviceName,
                                                                               const std::string& url,
                                                                               const std::string& tenant) {
    if (url.empty()) return std::nullopt;
    auto components = base::URLComponents::fromString(url);
    if (!components) return std::nullopt;
    auto host = components->host();
    if (!host || host->empty()) return std::nullopt;
    components->setHost(serviceName + "." + tenant + "." + *host);
    return components->string();
}

std::optional<std::string> CRRequestBuilder::prependServiceNameToURL(const std::string& serviceName,
                                                                     const std::string& url) const {
    // The tenant is the endpoint's, which is separate from the one in the classic credentials.
    return prependServiceNameToURLWithTenant(serviceName, url, m_endpoint.tenant);
}

// A request is returned even when no identity address can be formed; its URL then stays unset, so
// callers should check it before sending.
net::URLRequest CRRequestBuilder::getTokenRequest() const {
    net::URLRequest request;
    if (!m_endpoint.isEmpty()) {
        if (auto identity = prependServiceNameToURL("identity", m_endpoint.baseURL)) {
            std::string url = *identity;
            // A base URL with or without a trailing slash leads to the same "/tokens" address.
            if (url.empty() || url.back() != '/') url += "/";
            request.setURL(url + "tokens");
        }
    }
    request.setHTTPMethod("POST");
    request.setValueForHTTPHeaderField("application/json", "Content-Type");
    auto credentials = classicCredentials();
    nlohmann::json body = nlohmann::json::object();
    body["user"] = credentials.user;
    // Uses the password field, not the hashedCredentials of the classic requests, and omits the
    // key when the credentials hold none.
    if (credentials.password) body["password"] = *credentials.password;
    std::string text;
    try {
        text = body.dump(2);
    } catch (const std::exception&) {
        // Text that is not UTF-8 cannot be written as JSON: the body stays empty.
        text.clear();
    }
    request.setHTTPBody(base::Data(text.begin(), text.end()));
    return request;
}

// Needs neither endpoint nor credentials, hence static. The caller adds the URL.
net::URLRequest CRRequestBuilder::getBaseRequestWithToken(const std::string& token) {
    net::URLRequest request;
    request.setHTTPMethod("GET");
    request.setValueForHTTPHeaderField("Bearer " + token, "Authorization");
    request.setValueForHTTPHeaderField("gzip, deflate", "Accept-Encoding");
    return request;
}

} // namespace corvane
