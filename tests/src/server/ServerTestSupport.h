#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/services/CRPreferences.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRCurrentServer.h"
#include "server/CRDataTransferManager.h"
#include "src/core/services/CRPreferencesTestSupport.h"

namespace corvane::testing {

// The sign-in as the services see it in a test: it answers, at once, the
// access token the test signed in with (none, or an empty one: an error).
class StoredTokenSource : public CRAccessTokenSource {
public:
    explicit StoredTokenSource(std::optional<std::string> token = std::nullopt) : m_token(std::move(token)) {}
    // Signs in with `token`, or out with none.
    void setToken(std::optional<std::string> token) {
        std::lock_guard lock(m_mutex);
        m_token = std::move(token);
    }
    void acquireTokenWithCompletionHandler(Completion completion) override {
        std::optional<std::string> token;
        {
            std::lock_guard lock(m_mutex);
            token = m_token;
        }
        if (!token || token->empty()) return completion(std::nullopt, base::Error("StoredTokenSource", -1, "Not signed in"));
        completion(token, std::nullopt);
    }

private:
    std::mutex m_mutex;
    std::optional<std::string> m_token;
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
        m_tokenSource = std::make_shared<StoredTokenSource>();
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
    // token source's access token (none until the test signs in).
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
