/*
 * Connects the briefings module to the app's services through two entry points: one registers the
 * module with its widget and alerts, the other returns a builder for the tab's root screen. The
 * builder's lists each get an action manager, whose work on the server, the finalisation and the
 * maintenance is done by the small adapter classes here. Those classes and closures hold the
 * synchronisation and the screens weakly and look them up at each use, so they must cope with
 * either being gone. The device hand-overs are made once, with the first list, and shared by the
 * later ones.
 */
#include "BriefingsAssembly.h"

#include <atomic>
#include <filesystem>
#include <optional>

#include "BrightnessPopover.h"
#include "SynchronizationWiring.h"
#include "TabBar/CRBugReporter.h"
#include "app/core/CRCoreServices.h"
#include "app/theme/CRThemeManager.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "briefings/actions/BriefingActionManager.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingSigning.h"
#include "briefings/model/CRBriefingUploadObject.h"
#include "briefings/model/CRBriefingValidation.h"
#include "briefings/module/CRModuleBriefing.h"
#include "briefings/open/CRBriefingSplitViewController.h"
#include "briefings/screens/BriefingListViewController.h"
#include "briefings/screens/BriefingScreenPrompts.h"
#include "briefings/screens/CRBriefingListSplitViewController.h"
#include "briefings/screens/CRBriefingWidgetViewController.h"
#include "briefings/services/CRBriefingDebugUpload.h"
#include "briefings/services/CRBriefingExports.h"
#include "briefings/services/CRBriefingRemoval.h"
#include "briefings/services/CRBriefingServicesPrompt.h"
#include "briefings/sync/CRBriefingSynchronizerUpload.h"
#include "briefings/web/CRBriefingAttachmentUploader.h"
#include "briefings/web/CRBriefingFinalizationViewController.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "log/Log.h"
#include "server/CRInternetReachability.h"
#include "server/CRSynchronizationManager.h"
#include "server/CRSynchronizeModule.h"
#include "signin/services/CRAuthenticationController.h"
#include "store/ManagedObjectContext.h"
#include "sync/engine/CRBriefingAutomatedSync.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeBriefings.h"
#include "transfer/handover/CRBriefingCustomProperties.h"
#include "transfer/handover/CRBriefingInterDeviceCommunication.h"
#include "transfer/handover/CRBriefingMultiPeerCommunication.h"
#include "transfer/handover/CRHandoverAlertPrompts.h"
#include "transfer/handover/CRWorkflowOverlayHost.h"
#include "transfer/messages/CRProtocolMessageHandler.h"
#include "transfer/nearby/CRMultiPeerHandler.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "web/HeadlessBrowser.h"

namespace corvane {

namespace {

// Looks the synchroniser up afresh at each call, because the synchronisation may have gone or have
// no engine. Callers must take null as "nothing to ask".
std::shared_ptr<CRSynchronizeModule> briefingsSynchronizer(const std::weak_ptr<CRAppSynchronization>& weak) {
    auto sync = weak.lock();
    return sync && sync->engine ? sync->engine->synchronizeModuleByName(CRSynchronizeBriefings::kClassName) : nullptr;
}

// Picks the task by its type, so the order of the automated tasks does not matter unless two of
// them are briefing uploads; then the first one is taken.
std::shared_ptr<CRBriefingAutomatedSync> automatedBriefingUpload(const std::weak_ptr<CRAppSynchronization>& weak) {
    auto sync = weak.lock();
    if (!sync) return nullptr;
    for (const auto& task : sync->automatedTasks)
        if (auto briefings = std::dynamic_pointer_cast<CRBriefingAutomatedSync>(task)) return briefings;
    return nullptr;
}

// The server's side of the list's actions. On the second generation the
// briefing service is asked directly; the classic back end has no call of
// its own for one briefing, so its upload is a run of the briefings
// synchroniser alone, which sends the finalised ones.
class AppBriefingServer : public BriefingServerActions {
public:
    AppBriefingServer(CRPreferences& preferences, std::shared_ptr<CRPersistency> persistency,
                      CRTransferServices transfer, std::weak_ptr<CRAppSynchronization> synchronization)
        : m_preferences(preferences), m_persistency(std::move(persistency)), m_transfer(std::move(transfer)),
          m_synchronization(std::move(synchronization)) {}

    // When no uploader can be made, done runs before this method returns, on the caller's thread.
    // Otherwise it runs later on the main queue.
    void activate(const store::ObjectID& briefing, Completion done) override {
        auto uploader = makeUploader();
        if (!uploader) return done(uploader.error());
        auto keep = *uploader;
        // The completion holds keep, so the uploader outlives this method and lasts until its
        // answer has been passed on.
        keep->activateBriefing(briefing, m_persistency->managedObjectContext(),
                               onMain([keep, done](std::optional<base::Error> error) { done(std::move(error)); }));
    }

    // Takes one of two routes by the back end's generation. The classic route uses neither the
    // packed file in upload nor progress: its caller hears only the end of the run.
    void uploadFinalized(Upload upload, Progress progress, Completion done) override {
        if (!m_preferences.isCorvane20()) return uploadClassic(std::move(done));
        auto uploader = makeUploader();
        if (!uploader) return done(uploader.error());
        auto keep = *uploader;
        // The uploader works on batches, and this is a batch of one. That is why the progress
        // closure below can ignore which briefing a report is about.
        CRBriefingSynchronizerUpload::Item item{upload.briefingID, upload.filePath, upload.fileName};
        keep->uploadBriefings(
            {item}, m_persistency->managedObjectContext(),
            [progress](const store::ObjectID&, std::int64_t sent, std::int64_t totalSent, std::int64_t expected) {
                // Progress goes to the main queue like the completion does, so the two reach the
                // screen on the same queue. The progress function may be empty, hence the test
                // inside.
                base::DispatchQueue::main().async([progress, sent, totalSent, expected] {
                    if (progress) progress(sent, totalSent, expected);
                });
            },
            onMain([keep, done](std::optional<base::Error> error) { done(std::move(error)); }));
    }

private:
    // Wraps a completion so that it runs in a later turn of the main queue, even when the call is
    // already made there. Code after the call therefore runs before done if both are on the main
    // queue.
    static Completion onMain(Completion done) {
        return [done](std::optional<base::Error> error) {
            base::DispatchQueue::main().async([done, error] { done(error); });
        };
    }

    // Makes a new uploader for each request, so preferences and reachability are read for that
    // request. The network closure owns the reachability object and keeps it as long as the
    // uploader keeps the closure.
    base::Result<std::shared_ptr<CRBriefingSynchronizerUpload>> makeUploader() const {
        CRBriefingSynchronizerUpload::Services services;
        services.preferences = &m_preferences;
        services.transfer = m_transfer;
        auto reachability = std::make_shared<CRInternetReachability>();
        services.isNetworkSatisfied = [reachability] {
            return reachability->status() == CRInternetReachabilityStatus::Reachable;
        };
        return CRBriefingSynchronizerUpload::create(std::move(services));
    }

    // Turns a run of the synchroniser into a single completion: it watches the engine's state,
    // starts the briefings module alone, and reports the first end state it sees.
    void uploadClassic(Completion done) {
        auto sync = m_synchronization.lock();
        // Checked before anything is observed, so a refused start leaves no observer behind.
        if (!sync || !sync->engine || !sync->engine->canSynchronize())
            return done(base::Error("Briefings", 1, base::localized("Synchronisation cannot start now.")));
        auto engine = sync->engine;
        // The observer has to give up its own registration, but the token exists only once
        // observeSyncState has returned. The shared holder lets the closure reach the token that
        // is assigned afterwards.
        auto token = std::make_shared<base::ObserverToken>();
        // Shared by every call of the observer, so that done runs once even if several end states
        // are reported. Being atomic, it also holds when reports come on different threads.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        *token = engine->stateFace()->observeSyncState([token, finished, done, weak = std::weak_ptr(engine)](
                                                           std::int64_t, std::int64_t state) {
            // States below CRSyncStateCancelled count as still running. The test stands before the
            // exchange, so a running state does not use up the one permitted report.
            if (state < CRSyncStateCancelled || finished->exchange(true)) return;
            base::DispatchQueue::main().async([token, done, state, weak] {
                // Ends the observation and breaks the circle in which the token holds the observer
                // and the observer holds the token. It is done in this later block, not inside the
                // observer's own call, and the block has its own hold on the token.
                token->reset();
                auto e = weak.lock();
                if (state == CRSyncStateFinished) return done(std::nullopt);
                // Every end state but CRSyncStateFinished comes here, a cancelled run included.
                // The engine's own error is preferred; the general text serves when it has none or
                // the engine has gone.
                done(e && e->error() ? *e->error() : base::Error("Briefings", 2, base::localized("The upload failed.")));
            });
        });
        // Started only after the observer is in place, so that even a run that ends at once is
        // reported.
        engine->synchronizeSynchronizeModulesByName({CRSynchronizeBriefings::kClassName});
    }

    // Held by reference, so the preferences must outlive the action manager that holds this
    // object.
    CRPreferences& m_preferences;
    std::shared_ptr<CRPersistency> m_persistency;
    CRTransferServices m_transfer;
    // Weak, so that a list kept on screen does not keep the synchronisation alive after the app
    // has dropped it.
    std::weak_ptr<CRAppSynchronization> m_synchronization;
};

// The operator's certificate authority that a crew certificate must chain
// to: the certificate files ("crt" or "pem") put beside the crew's
// certificate in the certificates folder. A file that cannot be read is
// left out, so signing then says the certificate is not trusted.
std::vector<sec::Certificate> signingAuthorities(const std::string& folder) {
    std::vector<sec::Certificate> anchors;
    std::error_code ec;
    // The error-code forms do not throw. A folder that is missing leaves the list empty, and a
    // failure part way through ends the loop with the certificates read so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // The comparison is by exact case: "ca.pem" is read, "ca.PEM" is passed over.
        const auto extension = it->path().extension().string();
        if (extension != ".crt" && extension != ".pem") continue;
        // One file can hold several certificates, and all of them become anchors.
        if (auto read = CRBriefingSigning::trustAnchorsFromFile(it->path()); read.ok())
            anchors.insert(anchors.end(), read->begin(), read->end());
    }
    return anchors;
}

// Reads the certificates folder each time it is called. AppFinalizationSteps calls it for the
// question and again for the sheet, so a certificate put there while the app runs counts from the
// next finalisation.
CRBriefingSigning::Configuration signingConfiguration(const CRContainerPaths& paths, const std::shared_ptr<base::Clock>& clock) {
    CRBriefingSigning::Configuration signing;
    signing.clock = clock;
    signing.certificatesFolderPath = paths.corvaneCertificatesFolderPath();
    signing.paths = paths;
    signing.trustAnchors = signingAuthorities(signing.certificatesFolderPath);
    return signing;
}

// The finalisation's validation and signing: the briefing's "finalize.html"
// runs the definition's rules in a page of the headless browser (nobody
// needs to see it), and the signing sheet is shown over the list when
// signing is on and the signer finds a certificate it can use.
class AppFinalizationSteps : public BriefingFinalizationSteps {
public:
    AppFinalizationSteps(CRPreferences& preferences, std::shared_ptr<CRPersistency> persistency, CRContainerPaths paths,
                         std::shared_ptr<web::HeadlessBrowser> browser, std::shared_ptr<base::Clock> clock,
                         std::shared_ptr<CRThemeManager> themes, std::weak_ptr<BriefingListViewController> screen)
        : m_preferences(preferences), m_persistency(std::move(persistency)), m_paths(std::move(paths)),
          m_browser(std::move(browser)), m_clock(std::move(clock)), m_themes(std::move(themes)),
          m_screen(std::move(screen)) {}

    // Each validation gets a web view of its own. If the browser cannot make one, the result is
    // "not valid" with an empty section and the browser's error.
    void validate(Briefing& briefing, std::function<void(Validation)> done) override {
        auto webView = m_browser->makeWebView();
        if (!webView) return done({false, {}, webView.error()});
        auto validation = CRBriefingValidation::validationtWithBriefing(m_paths, briefing);
        // Read before the validation starts, and passed on with the result whether or not the
        // briefing is valid. A briefing without such a section gives the empty text.
        const auto section = validation->validationSection().value_or("");
        auto page = std::make_shared<CRHiddenValidationPage>(std::shared_ptr<web::WebView>(std::move(*webView)));
        // The validation keeps itself and its page until its completion has run.
        validation->validateWithCompletionHandler(
            page, [validation, done, section](bool valid, std::optional<base::Error> error) {
                // An error means the rules did not run to their end, which differs from a briefing
                // that breaks them. It is logged here and also handed to the caller with the
                // result.
                if (error) LOG_ERROR("The briefing's validation stopped: %@", error->localizedDescription());
                done({valid, section, std::move(error)});
            });
    }

    // Asks with a freshly built configuration, so both the user's setting and the certificates
    // present at this moment decide.
    bool needsSigning() override {
        return CRBriefingFinalizationViewController::shouldOfferSigning(signingConfiguration(m_paths, m_clock),
                                                                        m_preferences.briefingSigningEnabled());
    }

    // The answer's two flags are "signed" and "cancelled". Without a list to show the sheet over,
    // the answer is "cancelled"; a sheet that lacks a service gives neither, so the caller can
    // tell a failure from the user's choice.
    void sign(Briefing& briefing, std::function<void(bool, bool)> done) override {
        auto screen = m_screen.lock();
        if (!screen) return done(false, true);
        CRBriefingFinalizationViewController::Services services;
        services.signing = signingConfiguration(m_paths, m_clock);
        services.mainContext = m_persistency->managedObjectContext();
        services.icon = [](const std::string& name) { return ui::Image::named(name); };
        services.themeManager = m_themes;
        // Run after all services are set and before they are moved into the sheet. Only the first
        // missing one is logged.
        if (auto missing = services.verify(); !missing.empty()) {
            LOG_ERROR("The signing sheet lacks %@", missing.front());
            return done(false, false);
        }
        auto sheet = std::make_shared<CRBriefingFinalizationViewController>(std::move(services));
        // Hands over the briefing's address alone, so the briefing must stay alive while the sheet
        // may still use it.
        sheet->setActiveBriefing(&briefing);
        // The sheet closes itself once it has signed or was closed.
        sheet->setCompletionHandler([done](bool signedOK, bool cancelled) { done(signedOK, cancelled); });
        screen->presentViewController(std::make_shared<ui::NavigationController>(sheet), true);
    }

private:
    CRPreferences& m_preferences;
    std::shared_ptr<CRPersistency> m_persistency;
    const CRContainerPaths m_paths;
    std::shared_ptr<web::HeadlessBrowser> m_browser;
    std::shared_ptr<base::Clock> m_clock;
    std::shared_ptr<CRThemeManager> m_themes;
    // The list is given the action manager that holds these steps, so a strong pointer back to the
    // list would tie the two into a circle.
    std::weak_ptr<BriefingListViewController> m_screen;
};

// What the briefing services ask, through the list's prompts; a mail goes
// to the app's own composer, which saves it under "BugReports".
class ListServicesPrompt : public CRBriefingServicesPrompt {
public:
    ListServicesPrompt(std::weak_ptr<BriefingListViewController> screen, std::string bugReportsFolder)
        : m_screen(std::move(screen)), m_bugReportsFolder(std::move(bugReportsFolder)) {}
    // Without a list or its prompts the answer is no, so nothing that needs a confirmation goes
    // ahead unasked. Otherwise exactly one of the two closures given to the prompt stands for each
    // button.
    void ask(const Question& question, std::function<void(bool)> answer) override {
        auto screen = m_screen.lock();
        auto prompts = screen ? screen->prompts() : nullptr;
        if (!prompts) return answer(false);
        prompts->confirm(question.title, question.message, question.cancelTitle, [answer] { answer(false); },
                         {question.confirmTitle, true, [answer] { answer(true); }});
    }
    // Fails only when there is no list to show the composer over.
    void composeMail(CRBriefingMail mail, std::function<void(base::Result<void>)> done) override {
        auto screen = m_screen.lock();
        if (!screen) return done(base::Error("Briefings", 4, base::localized("The mail could not be shown.")));
        CRBugReporter::Mail composed;
        composed.recipients = mail.recipients;
        composed.subject = mail.subject;
        composed.body = mail.body;
        // The attachments' bytes are copied into strings, the form the composer's mail takes; a
        // zero byte survives, since the length comes from the range.
        for (auto& attachment : mail.attachments)
            composed.attachments.push_back({attachment.fileName, attachment.mimeType,
                                            std::string(attachment.data.begin(), attachment.data.end())});
        auto composer = std::make_shared<CRBugReportComposeViewController>(
            std::move(composed), m_bugReportsFolder);
        screen->presentViewController(std::make_shared<ui::NavigationController>(composer), true);
        // Reports success as soon as the composer has been presented. It does not wait for the
        // user, so it says nothing of whether the mail was then saved or closed.
        done({});
    }

private:
    std::weak_ptr<BriefingListViewController> m_screen;
    const std::string m_bugReportsFolder;
};

// Reset, deletion, sending and the troubleshooting exports of the list, by
// the briefing services.
class AppBriefingMaintenance : public BriefingMaintenance {
public:
    AppBriefingMaintenance(CRPreferences& preferences, std::shared_ptr<CRPersistency> persistency, CRContainerPaths paths,
                           CRTransferServices transfer, std::shared_ptr<CRLogger> log,
                           std::weak_ptr<BriefingListViewController> screen)
        : m_preferences(preferences), m_persistency(std::move(persistency)), m_paths(std::move(paths)),
          m_transfer(std::move(transfer)), m_log(std::move(log)),
          m_prompt(std::make_shared<ListServicesPrompt>(std::move(screen),
                                                        m_paths.corvanePrivateFolderPath() + "/BugReports")) {}

    // The work is done within the call, and done runs before the method returns.
    void resetBriefing(Briefing& briefing, Completion done) override {
        done(errorOf(CRBriefingRemoval::resetBriefing(m_paths, briefing, *m_log)));
    }
    void resetBriefingDefinition(Briefing& briefing, Completion done) override {
        auto* definition = briefing.briefingDefinition();
        // A briefing without a definition has nothing to reset, which counts as success.
        if (!definition) return done(std::nullopt);
        // The reset covers all versions under the definition, not just the briefing it was asked
        // for. The sections go first, then the definition itself, and one save takes in both.
        for (auto* version : definition->briefings()) version->resetSections();
        definition->reset(m_paths);
        auto* context = definition->managedObjectContext();
        if (context && context->hasChanges()) (void)context->save();
        done(std::nullopt);
    }
    void deleteBriefingDescription(BriefingDescription& description, Completion done) override {
        done(errorOf(CRBriefingRemoval::deleteBriefingDescription(m_paths, description, *m_log)));
    }
    // The export can go on after this method has returned, through questions and the mail
    // composer, so its completion holds the exports object until then.
    void sendBriefing(Briefing& briefing, Completion done) override {
        auto exports = makeExports();
        if (!exports) return done(exports.error());
        (*exports)->sendBriefing(briefing, *m_prompt, [keep = *exports, done](base::Result<void> r) { done(errorOf(r)); });
    }
    // Sends through the transfer services, unlike the exports below, which write into local
    // folders. The completion keeps the upload object alive while it runs.
    void uploadBriefingForTroubleshooting(Briefing& briefing, Completion done) override {
        CRBriefingDebugUpload::Services services;
        services.preferences = &m_preferences;
        services.transfer = m_transfer;
        services.paths = m_paths;
        auto upload = CRBriefingDebugUpload::create(std::move(services));
        if (!upload) return done(upload.error());
        (*upload)->uploadBriefing(briefing, [keep = *upload, done](base::Result<void> r) { done(errorOf(r)); });
    }
    // Writes the bundle within the call, so nothing has to be kept alive for later.
    void exportBriefingIntoTransfer(Briefing& briefing, Completion done) override {
        auto exports = makeExports();
        if (!exports) return done(exports.error());
        auto written = (*exports)->writeTroubleshootingBundle(briefing);
        done(written ? std::nullopt : std::optional<base::Error>(written.error()));
    }
    // The result may hold a text or none, and both count as success here; only an error is passed
    // on. The prompt is handed over as a shared pointer.
    void exportBriefingDatabaseToTransfer(Briefing& briefing, Completion done) override {
        auto exports = makeExports();
        if (!exports) return done(exports.error());
        (*exports)->exportBriefingDatabaseToTransfer(
            briefing, m_prompt, [keep = *exports, done](base::Result<std::optional<std::string>> r) {
                done(r ? std::nullopt : std::optional<base::Error>(r.error()));
            });
    }
    void copyBriefingToTransfer(Briefing& briefing, Completion done) override {
        auto exports = makeExports();
        if (!exports) return done(exports.error());
        auto copied = (*exports)->copyToTransferBriefing(briefing);
        done(copied ? std::nullopt : std::optional<base::Error>(copied.error()));
    }

private:
    // Changes a result into the form the list's completions take, where no error means success.
    static std::optional<base::Error> errorOf(const base::Result<void>& result) {
        return result ? std::nullopt : std::optional<base::Error>(result.error());
    }
    // Built anew for each action. What is exported goes to the documents folder, while the staging
    // folder lies under the private one, apart from what the user sees there.
    base::Result<std::shared_ptr<CRBriefingExports>> makeExports() const {
        CRBriefingExports::Services services;
        services.transferFolder = m_paths.applicationDocumentsFolderPath();
        services.stagingFolder = m_paths.corvanePrivateFolderPath() + "/BriefingExports";
        services.storeFilePath = m_persistency->storeFilePath();
        services.paths = m_paths;
        return CRBriefingExports::create(std::move(services));
    }

    CRPreferences& m_preferences;
    std::shared_ptr<CRPersistency> m_persistency;
    // Must stay declared before m_prompt: members are set up in the order of their declaration,
    // and the prompt's "BugReports" folder is worked out from this one.
    const CRContainerPaths m_paths;
    CRTransferServices m_transfer;
    std::shared_ptr<CRLogger> m_log;
    // Shared by all of this object's exports, so their questions go through the same list.
    std::shared_ptr<ListServicesPrompt> m_prompt;
};

// Prepares what uploadFinalized sends: it finds the path, packs the working folder there, then
// works out the name the server sees. The file's path and its upload name are separate values, and
// the name alone depends on the user's settings.
base::Result<BriefingServerActions::Upload> packForUpload(CRPreferences& preferences, const CRContainerPaths& paths,
                                                          Briefing& briefing) {
    auto path = CRBriefingUploadObject::uploadFilePath(paths, briefing);
    if (!path) return base::Error("Briefings", 3, base::localized("The briefing has no working folder to pack."));
    // Must come after the path is known and before the upload is returned, which names that packed
    // file. A failure here ends the preparation with the packing's own error.
    if (auto packed = briefing.compressWorkingFolderAtPath(paths, *path); !packed) return packed.error();
    CRBriefingUploadObject::Naming naming;
    naming.withTLC = preferences.isBriefingUploadWithTLC();
    naming.userName = preferences.user().value_or("");
    return BriefingServerActions::Upload{briefing.objectID(), *path,
                                         CRBriefingUploadObject::uploadFileName(briefing, naming)};
}

// What an open briefing's sections are shown with: the document viewers'
// frames for pages and PDF files, the briefing bridge on the main context,
// the attachment uploads to the briefing service and the list's loader and
// actions.
CRBriefingOpenServices openBriefingServices(CRPreferences& preferences, const std::shared_ptr<CRPersistency>& persistency,
                                            const CRContainerPaths& paths, const CRTransferServices& transfer, CRViewerServices viewer,
                                            CREnvironmentVars* environment, const std::shared_ptr<base::Clock>& clock,
                                            const std::shared_ptr<CRThemeManager>& themes,
                                            const std::shared_ptr<BriefingListViewController>& list) {
    // Filled anew for each briefing that is opened. Values assigned directly are fixed for that
    // opening; those given as closures are asked again at each use, so a changed setting reaches
    // an open briefing only through the latter.
    CRBriefingOpenServices open;
    open.mainContext = persistency->managedObjectContext();
    open.paths = paths;
    open.web.makeWebView = viewer.makeWebView;
    open.web.iconImageWithName = viewer.iconImageWithName;
    open.web.themeManager = viewer.themeManager;
    open.web.setFolders(paths);
    open.web.transferFolder = paths.applicationDocumentsFolderPath();
    open.bridge.documentsFolder = paths.applicationDocumentsFolderPath();
    open.bridge.weatherTilesFolder = paths.corvaneWeatherTileSetFolderPath();
    // A plain pointer: the environment values are owned by the builder's closures and must outlive
    // the open briefing.
    open.bridge.environment = environment;
    // Fixed at opening. A change of back end while the briefing is open does not reach it.
    open.briefing.corvane20 = preferences.isCorvane20();
    open.briefing.mainContext = open.mainContext;
    open.briefing.paths = paths;
    open.briefing.notifications = &base::NotificationCenter::defaultCenter();
    auto reachability = std::make_shared<CRInternetReachability>();
    // The closure owns the reachability object, so one object answers for as long as the briefing
    // keeps this service.
    open.briefing.networkAvailable = [reachability] {
        return reachability->status() == CRInternetReachabilityStatus::Reachable;
    };
    open.briefing.makeAttachmentUploader = [transfer] { return CRBriefingAttachmentUploader::create(transfer); };
    // The open briefing's closures hold the list weakly, so an open briefing does not keep its
    // list alive. Each of them does nothing, or gives null, once the list has gone.
    std::weak_ptr<BriefingListViewController> weakList = list;
    open.briefing.showLoader = [weakList](const std::string& text) {
        auto screen = weakList.lock();
        if (!screen) return;
        auto prompts = screen->prompts();
        // A second text while the loader is up changes the text in place instead of putting
        // another loader over it.
        if (prompts->isLoaderShown())
            prompts->updateLoader(text);
        else
            prompts->showLoader(text);
    };
    open.briefing.hideLoader = [weakList] {
        if (auto screen = weakList.lock()) screen->prompts()->hideLoader();
    };
    // Moves the viewer services away, so it must stay below the lines that copy single members out
    // of them.
    open.viewer = std::move(viewer);
    open.dittoPDFSyncEnabled = [&preferences] { return preferences.dittoPDFSyncEnabled(); };
    // The list gets its action manager as the last step of its making, so this may run only for a
    // finished list.
    open.actionManager = list->actionManager();
    // The open briefing's more button: the list's sheet of a list not on screen.
    open.actionsAlertForBriefing = [weakList](Briefing& briefing) -> std::shared_ptr<ui::AlertController> {
        auto screen = weakList.lock();
        return screen ? screen->actionsAlertForBriefingForSender(briefing, nullptr) : nullptr;
    };
    // The section toolbar's buttons: the main window's brightness popover,
    // and the list opening the briefing that is active now.
    open.brightnessPopover = brightnessPopoverFactory(themes);
    open.cssThemes = [themes] { return themes->cssThemesString(); };
    // The active briefing is looked up when the button is used, not when the briefing was opened,
    // so a briefing activated in between is the one that opens.
    open.openActiveBriefing = [weakList, persistency] {
        auto screen = weakList.lock();
        auto context = persistency->managedObjectContext();
        if (!screen || !context) return;
        if (auto* active = coredata::BriefingQueries::activeBriefingInContext(*context)) screen->openBriefing(*active);
    };
    // Until the crew picks the section pages' own style they follow the app's.
    open.briefingViewerTheme = [&preferences, themes] {
        // A stored choice wins over the app's theme. With none stored, the value follows isDayMode
        // at each call.
        return preferences.briefingViewerTheme().value_or(themes->isDayMode() ? "day" : "night");
    };
    open.setBriefingViewerTheme = [&preferences](const std::string& theme) { preferences.setBriefingViewerTheme(theme); };
    open.signing = signingConfiguration(paths, clock);
    open.masterUserTitle = [&preferences] { return preferences.masterUserTitle().value_or(""); };
    open.deviceName = [&preferences] { return CRUtilities::generatedDeviceName(preferences); };
    open.showBriefingPDFInQuicklook = [&preferences] { return preferences.showBriefingPDFInQuicklook(); };
    return open;
}

} // namespace

// Hands the module closures instead of the synchronisation's objects, so they are looked up when
// needed and may come or go after the registration. The preferences are captured by reference and
// must outlive the module.
base::Result<void> registerBriefingsModule(CRPreferences& preferences, CRCoreServices& core,
                                           const std::shared_ptr<CRAppSynchronization>& synchronization) {
    std::weak_ptr<CRAppSynchronization> weak = synchronization;
    auto persistency = core.persistencyShared();
    CRModuleBriefing::Services services;
    // The module gets a plain pointer. The widget closure below holds the shared one, which keeps
    // the same store object alive as long as that closure exists.
    services.persistency = persistency.get();
    services.paths = core.containerPaths();
    services.makeWidget = [&preferences, weak, persistency,
                           themes = core.themeManager()]() -> std::shared_ptr<ui::ViewController> {
        CRBriefingWidgetViewController::Sources sources;
        sources.themeManager = themes;
        // Each call makes a new context on a private queue with the main context as its parent, so
        // the widget can fetch without working in the main context itself.
        sources.makeChildContext = [persistency] {
            auto main = persistency->managedObjectContext();
            auto child = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
            child->setParentContext(main);
            return child;
        };
        sources.observeBriefingsSync = [weak](std::function<void()> changed) {
            auto synchronizer = briefingsSynchronizer(weak);
            // The empty token means that nothing is observed. The closure does not try again by
            // itself if a synchroniser appears later.
            if (!synchronizer) return base::ObserverToken();
            return synchronizer->observeSyncState([changed](std::int64_t, std::int64_t) { changed(); });
        };
        sources.observeStoreChanges = [persistency](std::function<void()> changed) {
            auto main = persistency->managedObjectContext();
            // Watches the main context's saves. Without a main context the caller gets an empty
            // token, as above.
            return main ? main->observeDidSave([changed](const auto&) { changed(); }) : base::ObserverToken();
        };
        return std::make_shared<CRBriefingWidgetViewController>(preferences, std::move(sources));
    };
    services.showAlert = [](const std::string& title, const std::string& message, std::function<void()> dismissed) {
        auto ok = ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel, [dismissed](ui::AlertAction&) {
            // The caller may pass no function for the dismissal, so it is tested before the call.
            if (dismissed) dismissed();
        });
        CRUtilitiesUI::showAlertWithTitleMessageActions(title, message, {ok});
    };
    // Asked at each use, so the module finds the upload task even if it was added to the
    // synchronisation after this registration.
    services.briefingsAutomatedSync = [weak] { return automatedBriefingUpload(weak); };
    return CRModuleBriefing::registerClass(preferences, std::move(services));
}

namespace {

// The hand-over of the active briefing over the device link, with its
// overlay and questions over the key window; none without a link.
// What every hand-over shows goes through one overlay host and one queue of
// questions, so that hand-overs over different links take turns on screen.
struct HandoverScreen {
    // Both members come from the same builder call and are copied into each hand-over's services,
    // which is how the links share one overlay and one line of questions.
    std::shared_ptr<CRWorkflowOverlayHost> host;
    std::shared_ptr<CRHandoverAlertPrompts> prompts;
};

// Fills the part that the hand-over over protocol messages and the nearby exchange have in common.
// Only the link, the notification centre and the prompts are then added by each maker.
CRBriefingTransferHandler::Services handoverBaseServices(CRPreferences& preferences,
                                                         std::shared_ptr<store::ManagedObjectContext> context,
                                                         const CRContainerPaths& paths, std::shared_ptr<CRLogger> log,
                                                         std::weak_ptr<CRAuthenticationController> auth,
                                                         const HandoverScreen& screen) {
    CRBriefingTransferHandler::Services services;
    services.context = std::move(context);
    services.paths = paths;
    services.deviceName = [&preferences] { return CRUtilities::generatedDeviceName(preferences); };
    // Asks at each use, so a sign-out or a change of user shows in the next hand-over. If the
    // controller has gone, nobody is signed in.
    services.signedInUser = [auth] {
        auto a = auth.lock();
        return a ? a->signedInUser() : std::nullopt;
    };
    // The host lives as long as the hand-over.
    services.overlays = [host = screen.host, factory = screen.host->factory()] { return factory(); };
    services.log = std::move(log);
    return services;
}

// Gives null both for a link that is not there and for one whose hand-over cannot be made. The
// list works without it: the action closure tests each hand-over before using it.
std::shared_ptr<CRBriefingInterDeviceCommunication> makeBriefingHandover(
    CRPreferences& preferences, std::function<std::shared_ptr<CRProtocolMessageHandler>()> handler,
    base::NotificationCenter* center, std::shared_ptr<store::ManagedObjectContext> context,
    const CRContainerPaths& paths, std::shared_ptr<CRLogger> log, std::weak_ptr<CRAuthenticationController> auth,
    const HandoverScreen& screen) {
    // The test is for the function itself, not for what it returns: a link whose message handler
    // comes later still gets its hand-over.
    if (!handler || !center) return nullptr;
    CRBriefingInterDeviceCommunication::Services services;
    services.base = handoverBaseServices(preferences, std::move(context), paths, std::move(log), std::move(auth), screen);
    services.link = makeProtocolHandoverLink(std::move(handler));
    services.notificationCenter = center;
    services.prompts = screen.prompts;
    auto made = CRBriefingInterDeviceCommunication::create(std::move(services));
    // A failed hand-over is logged and left out, so it costs the app that one route and not the
    // whole briefing list.
    if (!made) {
        LOG_ERROR("%@", made.error().localizedDescription());
        return nullptr;
    }
    return *made;
}

std::shared_ptr<CRBriefingMultiPeerCommunication> makeNearbyBriefingExchange(
    CRPreferences& preferences, const BriefingDeviceLinks& links, std::shared_ptr<store::ManagedObjectContext> context,
    const CRContainerPaths& paths, std::shared_ptr<CRLogger> log, std::weak_ptr<CRAuthenticationController> auth,
    const HandoverScreen& screen) {
    // Without a live peer handler or its notification centre there is no exchange, and the peer
    // handler's settings stay as they were.
    if (links.multiPeer.expired() || !links.multiPeerNotificationCenter) return nullptr;
    // A package sent as one protocol message carries the active briefing's
    // catalogue data, which the receiving hand-over checks it against.
    if (auto multiPeer = links.multiPeer.lock()) {
        // Must come before the context is moved into the services below, since the weak pointer is
        // taken from it here. The closure looks for the active briefing at each send and gives
        // none when there is no such briefing or the context has gone.
        multiPeer->setActiveBriefingProperties(
            [weak = std::weak_ptr<store::ManagedObjectContext>(context)]() -> std::optional<base::ValueDictionary> {
                auto alive = weak.lock();
                auto* active = alive ? coredata::BriefingQueries::activeBriefingInContext(*alive) : nullptr;
                if (!active) return std::nullopt;
                return CRBriefingCustomProperties::customPropertiesForBriefing(*active);
            });
    }
    CRBriefingMultiPeerCommunication::Services services;
    services.base = handoverBaseServices(preferences, std::move(context), paths, std::move(log), std::move(auth), screen);
    services.multiPeer = links.multiPeer;
    services.notificationCenter = links.multiPeerNotificationCenter;
    services.prompts = screen.prompts;
    // A folder of its own under the temporary briefings folder, so packages on their way out stay
    // apart from the other files there.
    services.outgoingFolder = paths.corvaneTmpBriefingsTemporaryFolderPath() + "/Nearby";
    auto made = CRBriefingMultiPeerCommunication::create(std::move(services));
    if (!made) {
        LOG_ERROR("%@", made.error().localizedDescription());
        return nullptr;
    }
    return *made;
}

// Any of the three may be null, each for a link that is missing or failed. The struct being
// present says only that the making has been tried.
struct BriefingHandovers {
    std::shared_ptr<CRBriefingInterDeviceCommunication> overTCP;
    std::shared_ptr<CRBriefingInterDeviceCommunication> overNearby;
    std::shared_ptr<CRBriefingMultiPeerCommunication> exchange;
};

// Fetches the handler at each call, because the connection can change between two hand-overs. No
// function, no handler and no accepted connection all give false.
bool linkAccepted(const std::function<std::shared_ptr<CRProtocolMessageHandler>()>& handler) {
    auto h = handler ? handler() : nullptr;
    return h && h->connectionAccepted();
}

} // namespace

// Does the shared set-up once and returns a closure that makes a root screen at each call. The
// preferences are held by reference throughout, so they must outlive that closure and every screen
// it makes.
std::function<std::shared_ptr<ui::ViewController>()> makeBriefingsRootScreenBuilder(
    CRPreferences& preferences, CRCoreServices& core, const std::shared_ptr<CRAppSynchronization>& synchronization,
    std::function<std::shared_ptr<CRModuleBase>()> module, std::function<CRViewerServices()> viewer,
    std::shared_ptr<web::HeadlessBrowser> validationBrowser, CRCustomSplitViewController::Services bar,
    BriefingDeviceLinks links) {
    std::weak_ptr<CRAppSynchronization> weak = synchronization;
    auto transfer = core.transferServices();
    auto persistency = core.persistencyShared();
    const CRContainerPaths paths = core.containerPaths();
    std::weak_ptr<CRAuthenticationController> auth = core.authenticationController();
    // One set of environment values for every section page.
    auto environment = std::make_shared<CREnvironmentVars>(preferences, paths);
    // The hand-overs hear every link's arrivals: one set for the app, shared
    // by the list of every page, or each list would take each package again.
    auto handovers = std::make_shared<std::optional<BriefingHandovers>>();
    // Makes a list in a fixed order: its services, the list, the action manager's services that
    // point back to the list, then the manager, which is given to the list. Null comes back if the
    // list or the manager cannot be made.
    auto makeList = [&preferences, weak, transfer, auth, module, validationBrowser, viewer, environment, persistency, paths,
                     briefingLog = synchronization->briefingLog, clock = core.clock(), themes = core.themeManager(),
                     links, handovers]() -> std::shared_ptr<BriefingListViewController> {
        auto context = persistency->managedObjectContext();
        BriefingListViewController::Services list;
        list.context = context;
        list.paths = paths;
        list.preferences = &preferences;
        list.themeManager = themes;
        list.briefingsSyncState = [weak] {
            auto synchronizer = briefingsSynchronizer(weak);
            // Zero stands in for the state when there is no synchroniser to ask.
            return synchronizer ? synchronizer->syncState() : std::int64_t(0);
        };
        list.observeSyncState = [weak](std::function<void(std::int64_t, std::int64_t)> changed) {
            auto sync = weak.lock();
            if (!sync || !sync->engine) return base::ObserverToken();
            return sync->engine->stateFace()->observeSyncState([changed](std::int64_t oldValue, std::int64_t newValue) {
                // Carries both values by copy to the main queue, so the list sees each change as
                // it was reported even if the state has moved on by then.
                base::DispatchQueue::main().async([changed, oldValue, newValue] { changed(oldValue, newValue); });
            });
        };
        // The list opens a briefing through its action manager, set once both are made.
        auto openedFrom = std::make_shared<std::weak_ptr<BriefingListViewController>>();
        // This closure is made before the list exists, so it reaches the list through openedFrom,
        // which is filled once create has succeeded. The viewer services are asked for at each
        // opening, not once for the list.
        list.makeBriefingSplitView = [&preferences, persistency, paths, transfer, viewer, environment, clock, themes,
                                      openedFrom](
                                         Briefing& briefing) -> base::Result<std::shared_ptr<ui::ViewController>> {
            auto screen = openedFrom->lock();
            if (!screen) return base::Error("Briefings", 5, base::localized("The briefing list has gone."));
            auto split = CRBriefingSplitViewController::create(
                openBriefingServices(preferences, persistency, paths, transfer, viewer(), environment.get(), clock,
                                     themes, screen),
                briefing);
            if (!split) return split.error();
            return std::shared_ptr<ui::ViewController>(*split);
        };
        // The validation page of a data transfer between versions, in the
        // document viewers' frames like the section pages.
        list.webFormServices = [viewer, paths] {
            // Built at each call from the viewer's current services. It takes only the members a
            // web form needs, as the open briefing's section pages do.
            CRWebFormServices web;
            auto services = viewer();
            web.makeWebView = services.makeWebView;
            web.iconImageWithName = services.iconImageWithName;
            web.themeManager = services.themeManager;
            web.setFolders(paths);
            web.transferFolder = paths.applicationDocumentsFolderPath();
            return web;
        };
        auto screen = BriefingListViewController::create(std::move(list));
        if (!screen) {
            LOG_ERROR("%@", screen.error().localizedDescription());
            return nullptr;
        }
        // From here on the manager's closures take the list weakly, because the list is about to
        // hold the manager and a strong pointer would close a circle.
        std::weak_ptr<BriefingListViewController> weakScreen = *screen;
        *openedFrom = weakScreen;
        BriefingActionManager::Services actions;
        actions.context = context;
        actions.paths = paths;
        actions.preferences = &preferences;
        actions.prompts = [weakScreen]() -> std::shared_ptr<BriefingPrompts> {
            auto s = weakScreen.lock();
            return s ? s->prompts() : nullptr;
        };
        actions.after = [](double seconds, std::function<void()> block) {
            base::DispatchQueue::main().after(base::Duration(seconds), std::move(block));
        };
        actions.deviceName = [&preferences] { return CRUtilities::generatedDeviceName(preferences); };
        actions.log = briefingLog;
        // Gets the weak synchronisation as it is, and locks it only when a classic upload starts.
        actions.server = std::make_shared<AppBriefingServer>(preferences, persistency, transfer, weak);
        actions.finalization = std::make_shared<AppFinalizationSteps>(preferences, persistency, paths,
                                                                      validationBrowser, clock, themes, weakScreen);
        // Called through the manager before an upload; the preferences are read at that moment, so
        // the name follows the current settings.
        actions.packForUpload = [&preferences, paths](Briefing& briefing) {
            return packForUpload(preferences, paths, briefing);
        };
        actions.canSynchronize = [weak] {
            auto sync = weak.lock();
            return sync && sync->engine && sync->engine->canSynchronize();
        };
        actions.canSynchronizeState = [weak] {
            // A missing synchronisation or engine is reported as "not signed in", so the caller
            // still gets a state it knows.
            auto sync = weak.lock();
            return sync && sync->engine ? sync->engine->canSynchronizeState() : std::int64_t(CRCanSyncStateNotSignedIn);
        };
        actions.setAutomatedUploadPaused = [module](bool paused) {
            // The module is fetched at each call and may be missing, or be of another type. In
            // those cases, and when there is no upload task, the pause does nothing.
            auto briefings = std::dynamic_pointer_cast<CRModuleBriefing>(module ? module() : nullptr);
            if (auto task = briefings ? briefings->briefingsAutomatedSync() : nullptr) task->setIsPaused(paused);
        };
        actions.synchronizeBriefings = [weak] {
            auto sync = weak.lock();
            // Runs the briefings module alone. Without an engine the request is dropped and nobody
            // is told.
            if (sync && sync->engine) sync->engine->synchronizeSynchronizeModulesByName({CRSynchronizeBriefings::kClassName});
        };
        actions.maintenance =
            std::make_shared<AppBriefingMaintenance>(preferences, persistency, paths, transfer, briefingLog, weakScreen);
        actions.signedInUser = [auth] {
            auto a = auth.lock();
            return a ? a->signedInUser() : std::nullopt;
        };
        // These functions are copied as they come and may be empty, so whoever calls them has to
        // test them first, as the hand-over below does with its peer count.
        actions.connectedPeerCount = links.connectedPeerCount;
        actions.peerSyncPeerCount = links.peerSyncPeerCount;
        actions.tcpConnected = links.tcpConnected;
        actions.transferBriefingToAllPeers = links.transferBriefingToAllPeers;
        // Each link has its own hand-over: one bound to a link never takes
        // the other link's answers for its own.
        if (!*handovers) {
            // Reached for the first list only: the shared optional is empty until then, and all
            // copies of makeList share it. The key window is looked up when it is needed, so
            // overlays go over the window in front at that time.
            const auto keyWindow = [] { return ui::Application::shared().keyWindow(); };
            const HandoverScreen screen{CRWorkflowOverlayHost::make(keyWindow), CRHandoverAlertPrompts::make(keyWindow)};
            *handovers = BriefingHandovers{
                makeBriefingHandover(preferences, links.protocolHandler, links.notificationCenter, context, paths,
                                     briefingLog, auth, screen),
                makeBriefingHandover(preferences, links.nearbyProtocolHandler, links.nearbyNotificationCenter,
                                     context, paths, briefingLog, auth, screen),
                makeNearbyBriefingExchange(preferences, links, context, paths, briefingLog, auth, screen)};
        }
        // Copies of the shared pointers, so the action closures below keep the hand-overs alive by
        // themselves and do not reach into the shared optional.
        const auto overTCP = (*handovers)->overTCP;
        const auto overNearby = (*handovers)->overNearby;
        const auto exchange = (*handovers)->exchange;
        // A transfer function that came with the links has precedence; the nearby exchange only
        // fills the gap.
        if (exchange && !actions.transferBriefingToAllPeers) {
            actions.transferBriefingToAllPeers = [exchange](Briefing& briefing) {
                exchange->transferBriefingToAllPeers(briefing);
            };
        }
        // With no route at all the action stays empty, which lets the manager tell "cannot hand
        // over" from a hand-over that fails.
        if (overTCP || overNearby || exchange || links.handOverThroughPeerStore) {
            actions.handOverActiveBriefing = [overTCP, overNearby, exchange, tcp = links.protocolHandler,
                                              nearby = links.nearbyProtocolHandler,
                                              peers = links.connectedPeerCount, &preferences,
                                              peerStore = links.handOverThroughPeerStore](Briefing&) {
                // Tries the routes in order and uses just one. An accepted protocol link comes
                // first, TCP before nearby. With neither accepted, two nearby peers and the
                // protocol-message setting off, the call passes both link tests and the setting's
                // test and ends at the exchange. The briefing passed in is ignored: what goes is
                // the active one.
                if (overTCP && linkAccepted(tcp)) return overTCP->sendActiveBriefing();
                if (overNearby && linkAccepted(nearby)) return overNearby->sendActiveBriefing();
                // An empty count function is the same as no peers.
                const bool nearbyPeer = peers && peers() > 0;
                // With files going as protocol messages the package goes at
                // once with its custom properties and waits for the answer:
                // the hand-over over protocol messages does that; it says so
                // when the peer's link is not accepted yet.
                if (nearbyPeer && overNearby && preferences.transferringDataViaProtocolMessageEnabled())
                    return overNearby->sendActiveBriefing();
                if (exchange && nearbyPeer) return exchange->handOverActiveBriefing();
                // The peer store comes after every direct link. It returns true when it has taken
                // the hand-over; on false the search goes on.
                if (peerStore && peerStore()) return;
                // No link: the hand-over says so at once.
                if (overTCP) return overTCP->sendActiveBriefing();
                if (overNearby) return overNearby->sendActiveBriefing();
                // The last resort, reached only when there is neither of the two protocol
                // hand-overs. It runs even with no peer counted.
                if (exchange) exchange->handOverActiveBriefing();
            };
        }
        auto manager = BriefingActionManager::create(std::move(actions));
        // A list without its manager would have no working actions, so it is dropped and null
        // returned. The hand-overs made above stay for the next attempt.
        if (!manager) {
            LOG_ERROR("%@", manager.error().localizedDescription());
            return nullptr;
        }
        (*screen)->setActionManager(*manager);
        return *screen;
    };
    // The tab's root: the list in the details pane of the module's split view.
    return [&preferences, makeList, bar = std::move(bar), peerSyncPeerCount = links.peerSyncPeerCount,
            showPeerSyncPeers = links.showPeerSyncPeers]() -> std::shared_ptr<ui::ViewController> {
        // Filled at each call, since the builder may run more than once. The bar's services are
        // therefore copied here and not moved, or a second root screen would get emptied ones.
        CRBriefingListSplitViewController::Services services;
        services.preferences = &preferences;
        // Passed on as a function and not called here: the split view makes the list when it needs
        // one, and must expect null.
        services.makeList = makeList;
        services.split = bar;
        services.connections.peerSyncPeerCount = peerSyncPeerCount;
        services.connections.showPeerSyncPeers = showPeerSyncPeers;
        return std::make_shared<CRBriefingListSplitViewController>(std::move(services));
    };
}

} // namespace corvane
