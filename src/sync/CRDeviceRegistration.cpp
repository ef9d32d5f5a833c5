/*
 * Collects facts about the device, writes them into a RegisterDeviceXML document and sends that to
 * the server as a SOAP request. The facts are fixed at construction, while the device id, name and
 * token are read from the preferences each time the document is built.
 */
#include "sync/CRDeviceRegistration.h"

#include <sys/utsname.h>

#include "base/DispatchQueue.h"
#include "base/XMLElement.h"
#include "core/CRDeviceHelpers.h"
#include "core/CRPreferences.h"
#include "core/CRSystemHelper.h"
#include "server/CRRequestBuilder.h"
#include "server/CRSOAPConnection.h"

namespace corvane {

namespace {

// Kernel name and release joined by a space, such as "Darwin 23.1.0"; none when uname fails, which
// leaves OSVersion empty.
std::optional<std::string> systemVersion() {
    struct utsname name {};
    if (uname(&name) != 0) return std::nullopt;
    return std::string(name.sysname) + " " + name.release;
}

} // namespace

// Facts handed in replace the device readings as a whole; the two are not merged.
CRDeviceRegistration::CRDeviceRegistration(const CRPreferences& preferences, std::optional<DeviceFacts> facts)
    : m_preferences(preferences) {
    if (facts) {
        m_facts = std::move(*facts);
    } else {
        m_facts.macAddress = CRDeviceHelpers::MACAddress();
        m_facts.freeMemory = CRSystemHelper::getFreeDiskspace();
        m_facts.osVersion = systemVersion();
    }
}

base::XMLDocument CRDeviceRegistration::xmlElement() const {
    auto doc = base::XMLDocument::withRootElement("RegisterDeviceXML");
    auto root = doc.rootElement();
    // A missing or empty value still adds its element, without text, so the document has the same
    // ten children in the same order.
    auto add = [&](const char* name, const std::optional<std::string>& value) {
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

void CRDeviceRegistration::registerDeviceWithCompletionHandler(
    std::function<void(std::optional<base::Error>)> completion) const {
    // The document and request are built on the caller's thread; just the blocking send moves to
    // the global queue, where the completion runs too.
    auto payload = xmlElement();
    auto request = CRRequestBuilder(m_preferences).setClassicCredentials(m_credentials).registerDeviceRequest(payload.rootElement());
    // The block holds a bare pointer, so the preferences must outlive the send.
    const CRPreferences* preferences = &m_preferences;
    base::DispatchQueue::global().async([request, preferences, completion] {
        auto connection = CRSOAPConnection::synchronousConnectionWithRequest(request, *preferences);
        std::optional<base::Error> error;
        if (connection) error = connection->connectionError();
        if (completion) completion(error);
    });
}

} // namespace corvane
