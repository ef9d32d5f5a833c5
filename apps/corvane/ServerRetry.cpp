/*
 * Keeps trying a server that did not answer at start-up, with a timer and the network path as its
 * two triggers. Both lead to check(), which runs one connectivity check at a time and hands the
 * outcome to answered(). A miss schedules the next check with a longer pause, while a hit ends the
 * retrying, keeps the address and signs in the given user if nobody is signed in. The callbacks
 * hold the object weakly, so the caller must keep the returned pointer for the retry to go on.
 */
#include "ServerRetry.h"

#include <algorithm>

#include "StartUpReport.h"
#include "base/Timer.h"
#include "base/WeakHandle.h"
#include "core/services/CRPreferences.h"
#include "server/CRBackendConnectivity.h"
#include "server/CRCurrentServer.h"
#include "server/CRInternetReachability.h"
#include "server/CRServerEndpoint.h"
#include "signin/services/CRAuthenticationController.h"

namespace corvane {

std::shared_ptr<ServerRetry> ServerRetry::start(ServerRetryInputs inputs) {
    auto retry = std::shared_ptr<ServerRetry>(new ServerRetry(std::move(inputs)));
    retry->m_sequence.check();
    // A change of the network path (a cable back in, Wi-Fi joined) is the
    // likeliest moment for the server to answer again: check at once then.
    base::WeakHandle<ServerRetry> weak(retry);
    // The monitor starts only once the shared pointer exists, because its handler needs a weak
    // handle to the object.
    retry->m_reachability =
        CRInternetReachability::initWithReachabilityChangeHandler([weak](CRInternetReachabilityStatus status) {
            if (status != CRInternetReachabilityStatus::Reachable) return;
            weak.post([](ServerRetry& self) {
                // A path change during a running check is dropped, since that check will answer
                // anyway. Otherwise the pause starts over, so a miss after a long wait is followed
                // by a check 10 seconds later and not 300.
                if (self.m_reached || self.m_checking) return;
                self.m_pause = kFirstPause;
                self.check();
            });
        });
    retry->schedule(retry->m_pause);
    return retry;
}

ServerRetry::ServerRetry(ServerRetryInputs inputs)
    : m_inputs(std::move(inputs)), m_connectivity(std::make_unique<CRBackendConnectivity>(m_inputs.preferences)) {}

ServerRetry::~ServerRetry() {
    // The monitor is already gone when the server has answered, hence the test.
    if (m_reachability) m_reachability->stopMonitoring();
}

void ServerRetry::schedule(double pause) {
    // A new timer replaces the one held before, so at most one check is pending.
    base::WeakHandle<ServerRetry> weak(weak_from_this());
    m_timer = base::performAfter(base::Duration(pause), [weak] { weak.post([](ServerRetry& self) { self.check(); }); });
}

void ServerRetry::check() {
    m_sequence.check();
    if (m_reached || m_checking) return;
    m_checking = true;
    // A check brought on by a path change drops the pending timer, which would otherwise start a
    // second round.
    m_timer.reset();
    base::WeakHandle<ServerRetry> weak(weak_from_this());
    std::string tenant = m_inputs.authentication ? m_inputs.authentication->tenant() : std::string("default");
    m_connectivity->configureConnectionWithServerURLTenantCompletionHandler(
        m_inputs.server, tenant, [weak](std::optional<CRServerEndpoint> found, std::optional<base::Error> error) {
            bool reached = !error && found && !found->isEmpty();
            std::string baseURL = found ? found->baseURL : std::string();
            weak.post([reached, baseURL](ServerRetry& self) { self.answered(reached, baseURL); });
        });
}

void ServerRetry::answered(bool reached, std::string baseURL) {
    m_sequence.check();
    m_checking = false;
    if (!reached) {
        // Doubling before scheduling gives pauses of 5, 10, 20, 40, 80 and 160 seconds, then 300,
        // as 320 is over the limit.
        m_pause = std::min(m_pause * 2, kLongestPause);
        schedule(m_pause);
        return;
    }
    m_reached = true;
    m_reachability.reset();
    if (m_inputs.currentServer) m_inputs.currentServer->setChosenServerURL(baseURL);
    reportStep("back end reached", true, baseURL + " (after an offline start)");
    auto auth = m_inputs.authentication;
    bool signedIn = auth && auth->signedInUser() && !auth->signedInUser()->empty();
    // Without a complete user and password, or with somebody signed in already, there is nothing
    // to wait for and the owner is told at once. Otherwise it is told after the sign-in, whether
    // that succeeded or not.
    if (signedIn || !auth || !m_inputs.user || !m_inputs.password) {
        if (m_inputs.reached) m_inputs.reached();
        return;
    }
    CRServerEndpoint endpoint;
    endpoint.baseURL = baseURL;
    endpoint.tenant = auth->tenant();
    base::WeakHandle<ServerRetry> weak(weak_from_this());
    auth->authenticateAtEndpointWithUserPasswordTenantCompletionHandler(
        endpoint, *m_inputs.user, *m_inputs.password, auth->tenant(),
        [weak](bool success, std::optional<base::Error> error) {
            weak.post([success, error](ServerRetry& self) {
                reportStep("signed in", success, error ? error->localizedDescription() : std::string());
                if (self.m_inputs.reached) self.m_inputs.reached();
            });
        });
}

} // namespace corvane
