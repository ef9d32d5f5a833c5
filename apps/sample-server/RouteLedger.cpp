/*
 * Keeps scripted replies, call counts and recorded queries in maps keyed by route name, which one
 * mutex guards for readers and request handlers alike.
 */
#include "RouteLedger.h"

#include <httplib.h>

namespace corvane::sampleserver {

void RouteLedger::setFault(const std::string& route, ScriptedReply reply) {
    std::lock_guard lock(m_mutex);
    // Replaces an earlier script of the route and starts its use count at zero, so setting the
    // same reply again renews its uses.
    m_faults[route] = Fault{std::move(reply), 0};
}

void RouteLedger::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

int RouteLedger::callCount(const std::string& route) const {
    std::lock_guard lock(m_mutex);
    auto it = m_calls.find(route);
    return it == m_calls.end() ? 0 : it->second;
}

std::vector<std::map<std::string, std::string>> RouteLedger::queriesOf(const std::string& route) const {
    std::lock_guard lock(m_mutex);
    auto it = m_queries.find(route);
    return it == m_queries.end() ? std::vector<std::map<std::string, std::string>>{} : it->second;
}

std::optional<ScriptedReply> RouteLedger::takeFault(const std::string& route) {
    std::lock_guard lock(m_mutex);
    // Counted before the script is looked up, so scripted and normal answers both show in
    // callCount.
    ++m_calls[route];
    auto it = m_faults.find(route);
    if (it == m_faults.end()) return std::nullopt;
    auto& fault = it->second;
    // With `times` 2 the calls that find `used` at 0 and 1 get the reply, and the third gets none.
    if (fault.reply.times > 0 && fault.used >= fault.reply.times) return std::nullopt;
    ++fault.used;
    return fault.reply;
}

void RouteLedger::recordQuery(const std::string& route, std::map<std::string, std::string> query) {
    std::lock_guard lock(m_mutex);
    m_queries[route].push_back(std::move(query));
}

void RouteLedger::recordQuery(const std::string& route, const httplib::Request& request) {
    std::map<std::string, std::string> query;
    for (const auto& [name, value] : request.params) query[name] = value;
    // The other overload takes the lock; holding the non-recursive mutex here as well would
    // deadlock.
    recordQuery(route, std::move(query));
}

} // namespace corvane::sampleserver
