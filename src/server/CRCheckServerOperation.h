#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/Error.h"
#include "base/Localization.h"
#include "core/services/CRPreferences.h"
#include "net/URLError.h"
#include "server/CRAsynchronousOperation.h"
#include "server/CRRequestBuilder.h"
#include "server/CRRequestManager.h"
#include "core/services/CRXMLDocument.h"

namespace corvane {

// Asks a classic server for its service version ("GetServiceVersion"). When
// that fails, the identity service's token request tells whether a
// second-generation server is there instead. Calls its completion once with
// the checked URL, the version (or none) and the error (or none).
// Both requests are built by the caller, so the operation, which may run
// after its caller is gone, holds no reference to the settings.
// Header-only: it is built into the server connection that runs it.
class CRCheckServerOperation : public CRAsynchronousOperation {
public:
    using Completion = std::function<void(std::optional<std::string> url, std::optional<std::string> version,
                                          std::optional<base::Error> error)>;

    static std::shared_ptr<CRCheckServerOperation> create(std::string serverURL, net::URLRequest versionRequest,
                                                          net::URLRequest tokenRequest, Completion completion);
    // The two requests of a check of `serverURL` for `tenant`, as the settings make them now.
    static std::pair<net::URLRequest, net::URLRequest> requestsFor(const std::string& serverURL,
                                                                   const std::string& tenant,
                                                                   const CRPreferences& preferences);

protected:
    void main() override;

private:
    CRCheckServerOperation(std::string serverURL, net::URLRequest versionRequest, net::URLRequest tokenRequest,
                           Completion completion);
    void end(std::optional<std::string> version, std::optional<base::Error> error);

    std::string m_serverURL;
    net::URLRequest m_versionRequest;
    net::URLRequest m_tokenRequest;
    Completion m_completion;
    std::shared_ptr<CRDataTransferManager> m_manager;
};



inline std::shared_ptr<CRCheckServerOperation> CRCheckServerOperation::create(std::string serverURL,
                                                                              net::URLRequest versionRequest,
                                                                              net::URLRequest tokenRequest,
                                                                              Completion completion) {
    return std::shared_ptr<CRCheckServerOperation>(new CRCheckServerOperation(
        std::move(serverURL), std::move(versionRequest), std::move(tokenRequest), std::move(completion)));
}

inline std::pair<net::URLRequest, net::URLRequest> CRCheckServerOperation::requestsFor(const std::string& serverURL,
                                                                                      const std::string& tenant,
                                                                                      const CRPreferences& preferences) {
    // The server under test, handed to the builder as a value: the stored one plays no part.
    CRServerEndpoint endpoint;
    endpoint.baseURL = serverURL;
    while (!endpoint.baseURL.empty() && endpoint.baseURL.back() == '/') endpoint.baseURL.pop_back();
    endpoint.tenant = tenant;
    CRRequestBuilder builder(preferences, endpoint);
    return {builder.backendVersionRequest(), builder.getTokenRequest()};
}

inline CRCheckServerOperation::CRCheckServerOperation(std::string serverURL, net::URLRequest versionRequest,
                                                      net::URLRequest tokenRequest, Completion completion)
    : m_serverURL(std::move(serverURL)), m_versionRequest(std::move(versionRequest)),
      m_tokenRequest(std::move(tokenRequest)), m_completion(std::move(completion)) {}

inline void CRCheckServerOperation::end(std::optional<std::string> version, std::optional<base::Error> error) {
    setError(error);
    auto completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion) completion(m_serverURL, std::move(version), std::move(error));
    m_manager.reset();
    finish();
}

inline void CRCheckServerOperation::main() {
    if (isCancelled()) {
        end(std::nullopt, base::Error(net::kURLErrorDomain, net::URLErrorCode::kCancelled, "cancelled"));
        return;
    }
    auto self = std::static_pointer_cast<CRCheckServerOperation>(shared_from_this());
    m_manager = CRRequestManager::create();
    m_manager->addWithRequestCompletionBlock(m_versionRequest, [self](std::shared_ptr<CRResponse> response) {
        auto error = response ? response->error() : std::optional<base::Error>(base::Error("CRCheckServer", -1));
        if (!error) {
            std::optional<std::string> version;
            if (auto doc = CRXMLDocument::initWithData(response->data().value_or(base::Data()))) {
                auto nodes = doc->nodesForXPath("//*[local-name()='GetServiceVersionResult']");
                if (nodes && !nodes->empty()) version = nodes->front().stringValue.value_or("");
            }
            if (!version) {
                self->end(std::nullopt, base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"),
                                                    base::localized("Check Server version. Error while parsing "
                                                                    "server response")));
                return;
            }
            self->end(version, std::nullopt);
            return;
        }
        // Not a classic server: a second-generation server answers the identity service.
        const auto& tokenRequest = self->m_tokenRequest;
        if (tokenRequest.url().empty()) {
            self->end(std::nullopt, error);
            return;
        }
        auto first = *error;
        self->m_manager->addWithRequestCompletionBlock(tokenRequest, [self, first](std::shared_ptr<CRResponse> r) {
            auto tokenError = r ? r->error() : std::optional<base::Error>(base::Error("CRCheckServer", -1));
            if (!tokenError)
                self->end(std::nullopt, std::nullopt);
            else if (tokenError->domain() == net::kURLErrorDomain && tokenError->code() == net::URLErrorCode::kCannotFindHost)
                self->end(std::nullopt, first);
            else
                self->end(std::nullopt, tokenError);
        });
    });
}

} // namespace corvane
