/*
 * Runs the command line's server steps one after another, turning each asynchronous service call
 * into a blocking one. Each step starts its call, lets the main loop turn until the callback sets
 * a shared flag, and prints its result. Reaching the back end and signing in are needed by all
 * that follows, so a failure there ends the steps without a count. The status check, the downloads
 * and the synchronisation each add at most one failure and let the next step run.
 */
#include "ServerSteps.h"

#include <atomic>
#include <memory>
#include <string>

#include "StartUpReport.h"
#include "SynchronizationWiring.h"
#include "app/core/CRCoreServices.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "server/CRBackendConnectivity.h"
#include "server/CRCurrentServer.h"
#include "server/CRDataTransferManager.h"
#include "server/CRRequestBuilder.h"
#include "server/CRServerEndpoint.h"
#include "server/CRServerStatusCheck.h"
#include "server/CRServerStatusManager.h"
#include "signin/services/CRAuthenticationController.h"

namespace corvane {

ServerStepsOutcome runServerSteps(const ServerStepsInputs& inputs) {
    const AppArguments& options = inputs.arguments;
    CRPreferences& preferences = inputs.preferences;
    CRCoreServices& services = inputs.services;
    int failures = 0;

    // What a user would type into the login screen.
    auto& auth = *services.authenticationController();
    // The tenant set here is read back through the authentication below, so the connectivity check
    // and the sign-in use the same one.
    auth.setUser(options.user);
    auth.setPassword(options.password);
    auth.setTenant(options.tenant);

    // The back-end check is handed the server to try; the endpoint it accepts
    // is where the sign-in goes, and it becomes the current server when the
    // sign-in succeeds. The address given is the user's choice, as if typed,
    // and is kept as such once a server answers there.
    std::atomic<bool> done = false;
    // The callbacks write into these locals by reference, and the main loop must turn for their
    // answers to arrive.
    std::optional<base::Error> failure;
    CRServerEndpoint endpoint;
    CRBackendConnectivity connectivity(preferences);
    connectivity.configureConnectionWithServerURLTenantCompletionHandler(
        options.server.value_or(""), auth.tenant(),
        [&](std::optional<CRServerEndpoint> found, std::optional<base::Error> error) {
            failure = error;
            if (found) endpoint = *found;
            done = true;
        });
    // The endpoint stays empty when the check found none, so an answer without an error still does
    // not count as reached unless it brought an address.
    bool reached = waitUntilDone(done) && !failure && !endpoint.isEmpty();
    reportStep("back end reached", reached,
               reached ? endpoint.baseURL : (failure ? failure->localizedDescription() : std::string()));
    // No count together with the unreachable mark tells the caller that a later retry may help. A
    // refused sign-in below answers no count without that mark.
    if (!reached) return {std::nullopt, true};
    services.currentServer()->setChosenServerURL(endpoint.baseURL);

    // The flag is shared by the steps and has to be lowered before each new call, or the wait
    // would end at once on the previous step's answer.
    done = false;
    bool signedIn = false;
    auth.authenticateAtEndpointWithUserPasswordTenantCompletionHandler(
        endpoint, options.user.value_or(""), options.password.value_or(""), auth.tenant(),
        [&](bool success, std::optional<base::Error> error) {
            signedIn = success;
            failure = error;
            done = true;
        });
    waitUntilDone(done);
    reportStep("signed in", signedIn, signedIn ? auth.signedInUser().value_or("") : "");
    if (!signedIn) return {};

    done = false;
    // What this check answered, not what the settings hold by the time it is read.
    CRServerStatusCheck check;
    auto& statusManager = services.serverStatusManager();
    statusManager->checkStatusWithCompletionHandler([&](CRServerStatusCheck answered) {
        check = std::move(answered);
        done = true;
    });
    waitUntilDone(done);
    // A check that did not answer in time is a failure too, whatever the untouched default value
    // says.
    const bool statusOk = done && check.succeeded();
    std::string counts;
    if (statusOk && check.status)
        counts = "library " + std::to_string(check.status->newContentLibrary) + ", eForms " +
                 std::to_string(check.status->newContentEForms) + ", news " +
                 std::to_string(check.status->newContentNewsTicker);
    reportStep("server status", statusOk, counts);
    if (!statusOk) ++failures;

    if (!options.files.empty()) {
        done = false;
        std::optional<base::Error> batchError;
        // This handler is told about the batch as a whole and ends the wait, while the handler
        // given with each file below only counts and reports that file.
        auto manager = services.makeDataTransferManager([&](std::optional<base::Error> error) {
            batchError = error;
            done = true;
        });
        CRRequestBuilder builder = services.requestBuilder(endpoint);
        int fetched = 0;
        for (const auto& path : options.files) {
            auto request = builder.getFileRequestWithFilePath(path);
            // The last path component names the local file: "a/b/c.pdf" becomes "c.pdf". Without a
            // slash the search answers npos, and adding 1 wraps to 0, which keeps the whole path.
            // A path ending in a slash leaves an empty name and is skipped.
            std::string name = path.substr(path.find_last_of('/') + 1);
            if (!request || name.empty()) continue;
            std::string destination = services.containerPaths().corvaneDocumentsFolderPath() + "/" + name;
            manager->downloadOperation(*request, destination, nullptr,
                                       [&fetched, destination, path](std::shared_ptr<CRDownloadResult> result) {
                                           bool ok = result && !result->error();
                                           if (ok) ++fetched;
                                           reportStep(("fetched " + path).c_str(), ok,
                                                      ok ? "md5 " + CRUtilities::md5FromFileAtPath(destination).value_or("?")
                                                         : (result && result->error() ? result->error()->localizedDescription()
                                                                                      : std::string("no result")));
                                       });
        }
        waitUntilDone(done, 120);
        // Skipped files never raise the count, so they fail this step as well. With three files
        // asked for and two fetched, the line reads "2 of 3" and the whole step adds one failure,
        // not one for each file.
        bool allFetched = fetched == static_cast<int>(options.files.size()) && !batchError;
        if (!allFetched) ++failures;
        reportStep("downloads", allFetched, std::to_string(fetched) + " of " + std::to_string(options.files.size()));
    }

    // The status just read is the run's: nothing between it and the run
    // (the files fetched above) changes what the server would answer.
    if (options.synchronize &&
        !runSynchronizationAndReport(inputs.synchronization, inputs.services.persistency(), 300, statusOk))
        ++failures;
    // A run that could not read the status, missed a file and did not finish its synchronisation
    // answers 3.
    return {failures};
}

} // namespace corvane
