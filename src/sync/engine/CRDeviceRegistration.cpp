/*
 * Builds the RegisterDeviceXML payload from device facts and settings and sends it to the classic
 * server. The constructor gathers the facts once; registerDeviceWithCompletionHandler turns them
 * into a request and hands it to a PendingRegistration, which keeps itself alive until the
 * connection reports its end and then calls the completion. That object holds no reference to the
 * CRDeviceRegistration.
 */
#include "sync/engine/CRDeviceRegistration.h"

#include <sys/utsname.h>

#include "base/DispatchQueue.h"
#include "base/XMLElement.h"
#include "core/services/CRDeviceHelpers.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRSystemHelper.h"
#include "server/CRConnectionDelegate.h"
#include "server/CRRequestBuilder.h"
#include "server/CRSOAPConnection.h"

namespace corvane {

namespace {

std::optional<std::string> systemVersion() {
    struct utsname name {};
    // The kernel's name and release, not the product version of the system. If uname fails there
    // is no value, and OSVersion goes out empty.
    if (uname(&name) != 0) return std::nullopt;
    return std::string(name.sysname) + " " + name.release;
}

} // namespace

CRDeviceRegistration::CRDeviceRegistration(const CRPreferences& preferences, CRServerEndpoint endpoint,
                                           const CRContainerPaths& paths, std::optional<DeviceFacts> facts)
    : m_preferences(preferences), m_endpoint(std::move(endpoint)) {
    if (facts) {
        // Given facts are taken whole: a member left out is not filled in from the device. Facts
        // read from the device carry no build number or date, so those two elements are then
        // empty.
        m_facts = std::move(*facts);
    } else {
        m_facts.macAddress = CRDeviceHelpers::MACAddress();
        m_facts.freeMemory = CRSystemHelper::getFreeDiskspace(paths);
        m_facts.osVersion = systemVersion();
    }
}

base::XMLDocument CRDeviceRegistration::xmlElement() const {
    auto doc = base::XMLDocument::withRootElement("RegisterDeviceXML");
    auto root = doc.rootElement();
    auto add = [&](const char* name, const std::optional<std::string>& value) {
        // A missing or empty value still gives its element, without text, so the children and
        // their order stay the same.
        if (value && !value->empty())
            root.addChild(name, *value);
        else
            root.addChild(name);
    };
    const std::string deviceId = m_preferences.deviceId();
    add("WLANAddress", m_facts.macAddress);
    add("FreeMemory", m_facts.freeMemory);
    add("DeviceID", deviceId);
    add("DeviceType", std::string("iPad"));
    add("OSVersion", m_facts.osVersion);
    add("DeviceName", m_preferences.deviceName());
    add("TokenID", m_preferences.deviceToken());
    add("CorvaneDeviceID", deviceId);
    add("ClientBuildNumber", m_facts.buildNumber);
    add("ClientBuildDate", m_facts.buildDate);
    return doc;
}

namespace {

// Holds the connection and the completion until the connection tells it has
// finished; it is the one owner of both meanwhile.
class PendingRegistration : public CRConnectionDelegate, public std::enable_shared_from_this<PendingRegistration> {
public:
    explicit PendingRegistration(CRDeviceRegistration::Completion completion)
        : m_completion(std::move(completion)) {}

    void start(const net::URLRequest& request, const CRPreferences& preferences, std::string user) {
        // The caller keeps no reference and the connection gets a weak one, so without this
        // self-reference the object would die as soon as start returned.
        m_self = shared_from_this();
        m_connection = CRSOAPConnection::connectionWithRequest(request, weak_from_this(), preferences, std::move(user));
    }

    void crConnectionDidFinished(CRConnection& connection) override {
        auto error = connection.connectionError();
        // Completion and self-reference are moved into locals first: the object then lives through
        // the completion call, and the queued block holds it until the connection has been
        // released.
        auto completion = std::move(m_completion);
        // Let go of the connection on a later turn: it is still telling.
        auto self = std::move(m_self);
        base::DispatchQueue::main().async([self] { self->m_connection.reset(); });
        if (completion) completion(error);
    }

private:
    CRDeviceRegistration::Completion m_completion;
    std::shared_ptr<CRConnection> m_connection;
    std::shared_ptr<PendingRegistration> m_self;
};

} // namespace

void CRDeviceRegistration::registerDeviceWithCompletionHandler(Completion completion) const {
    auto payload = xmlElement();
    auto request = CRRequestBuilder(m_preferences, m_endpoint)
                       .setClassicCredentials(m_credentials)
                       .registerDeviceRequest(payload.rootElement());
    // The connection reads the settings as it is made, here; the answer needs none of them.
    auto user = CRClassicCredentials::from(m_credentials, m_preferences).user;
    std::make_shared<PendingRegistration>(std::move(completion))->start(request, m_preferences, std::move(user));
}

} // namespace corvane
