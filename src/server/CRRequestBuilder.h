#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Data.h"
#include "net/URLRequest.h"
#include "server/CRClassicCredentials.h"
#include "server/CRServerEndpoint.h"
#include "server/SOAPRequest.h"

namespace base {
class XMLElement;
}

namespace corvane {

class CRPreferences;

// Builds every request the app sends to the content server, for both server
// generations, to the endpoint it is given (the server and the service
// version it reported), with the settings' device and testing flags and the
// credentials of the moment. It never reads the server from the settings.
// Requests are plain values: nothing here sends them.
class CRRequestBuilder {
public:
    // To `endpoint`, whatever the settings remember.
    CRRequestBuilder(const CRPreferences& preferences, CRServerEndpoint endpoint);

    const CRServerEndpoint& endpoint() const { return m_endpoint; }
    // Classic requests carry the credentials of `source` (by default those
    // of the settings store).
    CRRequestBuilder& setClassicCredentials(CRClassicCredentials::Source source) {
        m_credentials = std::move(source);
        return *this;
    }
    CRClassicCredentials classicCredentials() const;

    // The credentials that open every classic argument list.
    std::vector<SOAPArgument> credentialsArray() const;
    // The name followed by "_Tenant" when the endpoint's back-end version is known.
    std::string properFunctionName(const std::string& functionName) const;

    // The SOAP functions.
    net::URLRequest backendVersionRequest() const;
    net::URLRequest registerDeviceRequest(const base::XMLElement& device) const;
    net::URLRequest getUpdatesRequest() const;
    net::URLRequest getWebLinksRequest() const;
    net::URLRequest getDefinitionsAndReportsXMLRequest() const;
    net::URLRequest getEnvironmentVars() const;
    // `connectionID`: the synchronisation log's connection id (empty when none).
    net::URLRequest getMenuXmlRequest(const std::string& connectionID = {}) const;
    net::URLRequest getMenuXmlWithOAuthToken(const std::string& token, const std::string& connectionID = {}) const;
    net::URLRequest getBriefingsRequest() const;
    std::optional<net::URLRequest> getFinalizeBriefingRequestForCRIdWithFilePackageSizePackageHashRevision(
        const std::string& briefingID, const std::string& fileServerPath, const std::string& packageSize,
        const std::string& packageHash, const std::string& revision) const;
    std::optional<net::URLRequest> removeBriefingRequestForCRId(const std::string& briefingID) const;
    std::optional<net::URLRequest> getBriefingHistoryRequestForCRId(const std::string& briefingID) const;
    std::optional<net::URLRequest> getBriefingRequestForCRId(const std::string& briefingID) const;
    net::URLRequest checkUserRequest() const;
    net::URLRequest checkStatusRequest() const;
    net::URLRequest getNewsRequest() const;
    net::URLRequest updateConfirmationRequest(const base::XMLElement& confirmations) const;

    // Classic file transfer.
    net::URLRequest uploadOperationRequestForFileFileContentWithUType(const std::string& fileName,
                                                                      const base::Data& content,
                                                                      const std::string& uploadType) const;
    net::URLRequest downloadRequestWithURL(const std::string& url) const;
    // None when no server URL is stored or the path cannot form a URL.
    std::optional<net::URLRequest> getFileRequestWithFilePath(const std::string& serverFilePath) const;

    // Second generation.
    std::optional<std::string> prependServiceNameToURL(const std::string& serviceName, const std::string& url) const;
    static std::optional<std::string> prependServiceNameToURLWithTenant(const std::string& serviceName,
                                                                        const std::string& url,
                                                                        const std::string& tenant);
    net::URLRequest getTokenRequest() const;
    static net::URLRequest getBaseRequestWithToken(const std::string& token);

private:
    net::URLRequest soapRequest(const std::string& function, bool tenantVariant, const std::string& servicePath,
                                const std::string& context, std::vector<SOAPArgument> arguments,
                                bool withCredentials = true) const;
    SOAPArgument isTestingArgument() const;
    void setClassicHeaders(net::URLRequest& request, const CRClassicCredentials& credentials) const;

    const CRPreferences& m_preferences;
    CRServerEndpoint m_endpoint;
    CRClassicCredentials::Source m_credentials;
};

} // namespace corvane
