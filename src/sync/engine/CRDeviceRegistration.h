#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/OnceCallback.h"
#include "base/XMLDocument.h"
#include "core/services/CRContainerPaths.h"
#include "server/CRClassicCredentials.h"
#include "server/CRServerEndpoint.h"

namespace corvane {

class CRPreferences;

// Tells the classic server which device, app build and push token belong to
// the signed-in user ("RegisterDeviceXML").
class CRDeviceRegistration {
public:
    // What the payload says about the device and the app.
    struct DeviceFacts {
        std::optional<std::string> macAddress;
        std::optional<std::string> freeMemory;
        std::optional<std::string> osVersion;
        std::optional<std::string> buildNumber;
        std::optional<std::string> buildDate;
    };

    // `endpoint`: the server the device registers with; `paths`: the
    // container whose free space is reported, unless `facts` are given.
    CRDeviceRegistration(const CRPreferences& preferences, CRServerEndpoint endpoint, const CRContainerPaths& paths,
                         std::optional<DeviceFacts> facts = std::nullopt);

    // The "RegisterDeviceXML" element with its ten children.
    base::XMLDocument xmlElement() const;
    // Sends the request; the completion gets the request's error (none on
    // success) on this thread's run loop (call it on the main thread). What
    // the request needs from the settings is read now: the registration and
    // the settings may be gone before the answer comes.
    using Completion = base::OnceCallback<void(std::optional<base::Error>)>;
    void registerDeviceWithCompletionHandler(Completion completion) const;

    std::optional<base::Error> error;
    // Where the classic user and password come from (none: the settings).
    void setClassicCredentials(CRClassicCredentials::Source source) { m_credentials = std::move(source); }

private:
    const CRPreferences& m_preferences;
    CRServerEndpoint m_endpoint;
    CRClassicCredentials::Source m_credentials;
    DeviceFacts m_facts;
};

} // namespace corvane
