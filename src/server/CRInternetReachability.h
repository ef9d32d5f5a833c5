#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace base {
class DispatchQueue;
}
namespace net {
class PathMonitor;
struct NetworkPath;
}

namespace corvane {

enum class CRInternetReachabilityStatus : int {
    Reachable = 0,    // the current network path is satisfied
    NotReachable = 1, // no usable path
};

// The app's answer to "is there a network, and is it cellular or expensive",
// over a network-path monitor of its own. Each owner keeps its own instance.
// Change handlers run on the object's serial queue "CRPathMonitor"; the
// queries read the path at the moment of the call, from any thread.
class CRInternetReachability {
public:
    using ChangeHandler = std::function<void(CRInternetReachabilityStatus)>;

    static constexpr const char* kQueueLabel = "CRPathMonitor";

    // The monitor is created but not started; queries still answer the path now.
    CRInternetReachability();
    // Stores the handler and starts monitoring.
    explicit CRInternetReachability(ChangeHandler handler);
    // Over a given monitor; starts monitoring when a handler is given.
    explicit CRInternetReachability(std::unique_ptr<net::PathMonitor> monitor, ChangeHandler handler = nullptr);
    ~CRInternetReachability();
    CRInternetReachability(const CRInternetReachability&) = delete;
    CRInternetReachability& operator=(const CRInternetReachability&) = delete;

    static std::unique_ptr<CRInternetReachability> initWithReachabilityChangeHandler(ChangeHandler handler);

    // Starts the monitor. A monitor is started once: after stopMonitoring the
    // object stays stopped.
    void startMonitoring();
    void stopMonitoring();

    CRInternetReachabilityStatus status() const;
    bool isCellular() const;
    bool isExpensive() const;
    // Localised "disconnected", "cellular" or "wifi" (any other satisfied path).
    std::string stringForReachability() const;

    // The connection as the system information screen describes it, from one
    // reading of the interfaces: its kind (localised "disconnected",
    // "cellular", "wifi", "ethernet" or "other", the last three told apart
    // where stringForReachability says "wifi" for all) and the address of
    // the interface carrying it ("" without one).
    struct Connection {
        std::string type;
        std::string address;
        bool isWifi = false;
    };
    Connection currentConnection() const;

    ChangeHandler reachabilityChangeHandler() const;
    void setReachabilityChangeHandler(ChangeHandler handler);

    net::PathMonitor& pathMonitor() { return *m_pathMonitor; }
    base::DispatchQueue& queue() { return *m_queue; }

    static CRInternetReachabilityStatus statusForPath(const net::NetworkPath& path);

private:
    void pathUpdated(const net::NetworkPath& path);

    std::shared_ptr<base::DispatchQueue> m_queue;
    std::unique_ptr<net::PathMonitor> m_pathMonitor;
    mutable std::mutex m_handlerMutex;
    ChangeHandler m_reachabilityChangeHandler;
};

} // namespace corvane
