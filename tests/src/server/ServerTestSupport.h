#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/services/CRPreferences.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRCurrentServer.h"
#include "server/CRDataTransferManager.h"
#include "src/core/services/CRPreferencesTestSupport.h"

namespace corvane::testing {

// The sign-in as the services see it in a test: it answers, at once, the
// access token the test stored in the settings (none stored: an error).
class StoredTokenSource : public CRAccessTokenSource {
public:
    explicit StoredTokenSource(const CRPreferences& preferences) : m_preferences(preferences) {}
    void acquireTokenWithCompletionHandler(Completion completion) override {
        auto token = m_preferences.accessToken();
        if (!token || token->empty()) return completion(std::nullopt, base::Error("StoredTokenSource", -1, "Not signed in"));
        completion(token, std::nullopt);
    }

private:
    const CRPreferences& m_preferences;
};

// A settings store of its own with the classic server's credential cipher
// settings and a signed-in classic user, and the owner of the current server
// (as the start-up makes it) holding the server URL.
class ServerPreferences {
public:
    static constexpr const char* kKey = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY="; // 32 bytes
    static constexpr const char* kIV = "MDEyMzQ1Njc4OWFiY2RlZg==";                      // 16 bytes

    explicit ServerPreferences(const std::string& serverURL = "http://server.example:8080") {
        m_preferences = m_env.start();
        auto& p = *m_preferences;
        p.setStringForKey(std::string(kKey), "classicCredentialKey");
        p.setStringForKey(std::string(kIV), "classicCredentialIV");
        p.setDefaultServerUrl(serverURL);
        p.setUser(std::string("pilot"));
        p.setSignedInUser(std::string("pilot"));
        p.setPassword(std::string("secret"));
        m_currentServer = std::make_shared<CRCurrentServer>(p);
        m_tokenSource = std::make_shared<StoredTokenSource>(p);
        setServer(serverURL);
    }
    // Makes `serverURL` the current server (classic, no version reported).
    void setServer(const std::string& serverURL, std::optional<std::string> backendVersion = std::string()) {
        CRServerEndpoint endpoint;
        endpoint.baseURL = serverURL;
        endpoint.backendVersion = std::move(backendVersion);
        m_currentServer->setEndpoint(endpoint);
    }
    const std::shared_ptr<CRCurrentServer>& currentServer() const { return m_currentServer; }
    CRServerEndpoint endpoint() const { return m_currentServer->currentEndpoint(); }
    // Transfer services whose requests go to the current server, with the
    // stored access token.
    CRTransferServices transfer() const {
        CRTransferServices services;
        services.endpoint = m_currentServer;
        services.tokenSource = m_tokenSource;
        return services;
    }
    const std::shared_ptr<StoredTokenSource>& tokenSource() const { return m_tokenSource; }
    CRPreferences& operator*() { return *m_preferences; }
    CRPreferences* operator->() { return m_preferences.get(); }
    CRPreferences& get() { return *m_preferences; }
    PreferencesEnvironment& env() { return m_env; }
    CRContainerPaths paths() const { return m_env.paths(); }

private:
    PreferencesEnvironment m_env;
    std::unique_ptr<CRPreferences> m_preferences;
    std::shared_ptr<CRCurrentServer> m_currentServer;
    std::shared_ptr<StoredTokenSource> m_tokenSource;
};

} // namespace corvane::testing
