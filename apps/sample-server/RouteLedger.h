#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SampleServer.h"

namespace httplib {
struct Request;
}

namespace corvane::sampleserver {

// The book a service of the sample server keeps of its routes, by the route
// names its header gives: the replies a test scripted in place of the
// service's own, how often each route was asked, and the query items of the
// requests it recorded. A service derives from it; tests read and script it
// through the service. Safe to use from the server's threads.
class RouteLedger {
public:
    // The scripted reply of one route; `times` 0 answers every request so.
    void setFault(const std::string& route, ScriptedReply reply);
    void clearFaults();
    int callCount(const std::string& route) const;
    // The query items of the requests to a route, in order of arrival.
    std::vector<std::map<std::string, std::string>> queriesOf(const std::string& route) const;

protected:
    // Counts a call of `route`; answers the reply scripted for it while it
    // has uses left.
    std::optional<ScriptedReply> takeFault(const std::string& route);
    void recordQuery(const std::string& route, std::map<std::string, std::string> query);
    void recordQuery(const std::string& route, const httplib::Request& request);

private:
    struct Fault {
        ScriptedReply reply;
        int used = 0;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Fault> m_faults;
    std::map<std::string, int> m_calls;
    std::map<std::string, std::vector<std::map<std::string, std::string>>> m_queries;
};

} // namespace corvane::sampleserver
