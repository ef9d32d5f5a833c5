/*
 * Turns counts of documents awaiting confirmation into a tab badge and an alert. Setup refreshes
 * the badge and starts two observers; the end of a synchronisation and the app becoming active
 * then lead to both the badge and the alert check, while logout and changes in the main context
 * refresh the badge alone. The counts are taken from the main context, so work that may begin on
 * another thread is sent to the main queue first. Callbacks hold the module weakly, and one flag
 * keeps a second alert from opening over the first.
 */
#include "documents/module/CRModuleConfirmation.h"

#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/RunLoop.h"
#include "core/services/CRModuleManager.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/model/DocumentQueries.h"
#include "documents/module/CRModuleDocumentation.h"
#include "server/CRSynchronizationManager.h"
#include "server/CRSynchronizeModule.h"
#include "store/ManagedObjectContext.h"
#include "ui/Application.h"
#include "ui/TabBarItem.h"
#include "ui/ViewController.h"

namespace corvane {

namespace {

// A failed count becomes zero, so a query error never blocks the badge or the alert. The result is
// signed on purpose of the subtractions below: 2 minus 3 gives -1, which the tests for at least
// one reject, where an unsigned value would wrap to a huge number.
std::int64_t countOf(const base::Result<std::size_t>& count) {
    return count.ok() ? static_cast<std::int64_t>(count.value()) : 0;
}

} // namespace

// Expects services that have passed verify, which both create and registerClass see to. Observers
// are not started here because weak_from_this yields nothing until a shared pointer owns the
// object; setupModuleWithAppUpdateState starts them.
CRModuleConfirmation::CRModuleConfirmation(CRPreferences& preferences, Services services,
                                           base::NotificationCenter& center)
    : CRModuleBase(center), m_preferences(preferences), m_services(std::move(services)) {
    setWidgetViewController(CRLibraryWidgetRegistry::make(kWidgetClassName));
    setSynchronizeModule(CRSynchronizeModuleRegistry::make(kSynchronizerClassName));
}

CRModuleConfirmation::~CRModuleConfirmation() = default;

base::Result<void> CRModuleConfirmation::Services::verify() const {
    return base::RequiredMembers(kClassName, "The confirmations module was made without")
        .require(persistency, "persistency")
        .require(synchronization, "synchronization")
        .require(moduleByName, "moduleByName")
        .require(showAlert, "showAlert")
        .require(switchToModuleTab, "switchToModuleTab")
        .result();
}

base::Result<std::shared_ptr<CRModuleConfirmation>> CRModuleConfirmation::create(CRPreferences& preferences,
                                                                                 Services services,
                                                                                 base::NotificationCenter& center) {
    if (auto complete = services.verify(); !complete) return complete.error();
    // The constructor is private, so make_shared could not reach it.
    return std::shared_ptr<CRModuleConfirmation>(new CRModuleConfirmation(preferences, std::move(services), center));
}

base::Result<void> CRModuleConfirmation::registerClass(CRPreferences& preferences, Services services,
                                                       base::NotificationCenter& center) {
    if (auto complete = services.verify(); !complete) return complete.error();
    // The factory keeps its own copy of the services for each module it makes, but only references
    // to the preferences and the notification centre, which must therefore outlive the
    // registration.
    CRModuleRegistry::registerFactory(kClassName, [&preferences, services, &center] {
        return std::shared_ptr<CRModuleConfirmation>(new CRModuleConfirmation(preferences, services, center));
    });
    return {};
}

std::shared_ptr<store::ManagedObjectContext> CRModuleConfirmation::mainContext() const {
    return m_services.persistency->managedObjectContext();
}

std::shared_ptr<CRModule> CRModuleConfirmation::moduleByName(const std::string& name) const {
    return m_services.moduleByName(name);
}

// A module that cannot be found counts as disabled.
bool CRModuleConfirmation::isModuleEnabled(const std::string& name) const {
    auto module = moduleByName(name);
    return module && module->isEnabled();
}

void CRModuleConfirmation::setTabItem(std::shared_ptr<ui::TabBarItem> item) {
    CRModuleBase::setTabItem(std::move(item));
    configureTabTitle();
}

// The title comes from the configured texts and is then localized. Without a tab item, a
// dictionary or a "tabTitle" entry the present title stays as it is.
void CRModuleConfirmation::configureTabTitle() {
    auto item = tabItem();
    if (!item) return;
    auto texts = m_preferences.confirmationTextDictionary();
    std::optional<std::string> title;
    if (texts) {
        if (auto it = texts->find("tabTitle"); it != texts->end()) title = it->second.stringValue();
    }
    if (title) item->setTitle(base::localized(*title));
}

void CRModuleConfirmation::setupModuleWithAppUpdateState(std::uint64_t appUpdateState) {
    CRModuleBase::setupModuleWithAppUpdateState(appUpdateState);
    updateBadge();
    setupObserver();
}

// Each token is tested first, so running setup again does not add a second observer. The callbacks
// hold a weak pointer and do nothing once the module is gone.
void CRModuleConfirmation::setupObserver() {
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    if (!m_syncStateObservation) {
        m_syncStateObservation = m_services.synchronization->observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
            if (auto self = weak.lock()) self->syncStateDidChange(oldValue, newValue);
        });
    }
    if (!m_becomeActiveObservation) {
        m_becomeActiveObservation = notificationCenter().addObserver(
            ui::Application::kDidBecomeActiveNotification, nullptr, nullptr, [weak] {
                if (auto self = std::static_pointer_cast<CRModuleConfirmation>(weak.lock())) self->appDidBecomeActive();
            });
    }
}

void CRModuleConfirmation::syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) {
    // Only the step out of Running matters: Running to any other state goes on, while a start, or
    // a change between two other states, returns here.
    if (oldValue != CRSynchronizationManager::Running || newValue == CRSynchronizationManager::Running) return;
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    // Holds the module weakly, since the closure may wait in the main queue after the module has
    // been released.
    auto work = [weak] {
        if (auto self = std::static_pointer_cast<CRModuleConfirmation>(weak.lock())) {
            self->updateBadge();
            self->checkForExpiredConfirmationsAndShowAlert();
        }
    };
    // On the main thread the work runs before this method returns; from another thread it is
    // queued, and the caller must not expect a new badge yet.
    if (base::RunLoop::isMainThread())
        work();
    else
        base::DispatchQueue::main().async(work);
}

void CRModuleConfirmation::appDidBecomeActive() {
    updateBadge();
    checkForExpiredConfirmationsAndShowAlert();
}

// The user name is not needed, and no alert check follows a logout.
void CRModuleConfirmation::userDidLogoutNotification(const std::optional<std::string>&) { updateBadge(); }

void CRModuleConfirmation::handleDataModelChange(const store::ObjectsDidChangeNotification& change) {
    auto context = mainContext();
    // Changes reported by other contexts are ignored, because the counts below read the main
    // context alone.
    if (!context || change.context != context.get()) return;
    // A save of the main context reports from inside the save; the count
    // waits for the next turn, when the store is settled.
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    base::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock()) self->updateBadge();
    });
}

void CRModuleConfirmation::updateBadge() {
    // Callable from any thread: off the main thread it queues itself there and returns, so the
    // context and the tab are touched on the main thread.
    if (!base::RunLoop::isMainThread()) {
        std::weak_ptr<CRModuleBase> weak = weak_from_this();
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->updateBadge();
        });
        return;
    }
    // A disabled module, or one without a context, keeps the badge it had; it is not cleared.
    if (!isEnabled()) return;
    auto context = mainContext();
    if (!context) return;
    const std::string memo = m_preferences.memoFolderName().value_or("");
    // Documents in the memo folder leave both counts only when a folder name is set and the memo
    // module is enabled; otherwise they stay in this badge.
    const bool subtractMemos = !memo.empty() && isModuleEnabled(kModuleMemo);
    std::int64_t overdue = countOf(coredata::DocumentQueries::countDocumentsConfirmByDateForNoticesDocumentsInContext(false, *context));
    if (subtractMemos) overdue -= countOf(coredata::DocumentQueries::countDocumentsConfirmByDateInMemoFolderInContext(memo, *context));

    if (m_services.themeColor) setBadgeColor(m_services.themeColor("errorColor"));
    // A single overdue document replaces the number, and the pending count is not queried. With 5
    // overdue outside the notices and 2 of them in the memo folder, 3 remain and the badge reads
    // WARNING; with 2 and 2 it goes on to the pending count.
    if (overdue >= 1) {
        setBadgeValue(base::localized("WARNING"));
        return;
    }
    // Notices are counted here only while the notices module is missing or disabled.
    const bool withNotices = !isModuleEnabled(kModuleNotices);
    std::int64_t pending = countOf(coredata::DocumentQueries::countDocumentsToConfirmWithNoticesDocuments(*context, withNotices));
    if (subtractMemos) pending -= countOf(coredata::DocumentQueries::countDocumentToConfirmInMemoFolderInContext(memo, *context));
    // Zero, or a negative result of the subtraction, clears the badge.
    setBadgeValue(pending > 0 ? std::optional<std::string>(std::to_string(pending)) : std::nullopt);
}

// Splits the overdue documents into three groups that do not overlap, so that the total counts
// each once. Without a context all three stay zero, which the alert check takes as nothing to
// report.
CRModuleConfirmation::OverdueCounts CRModuleConfirmation::overdueCounts() {
    OverdueCounts counts;
    auto context = mainContext();
    if (!context) return counts;
    const std::string memo = m_preferences.memoFolderName().value_or("");
    counts.notices = countOf(coredata::DocumentQueries::countDocumentsConfirmByDateForNoticesDocumentsInContext(true, *context));
    if (!memo.empty())
        counts.memos = countOf(coredata::DocumentQueries::countDocumentsConfirmByDateInMemoFolderInContext(memo, *context));
    const std::int64_t outsideNotices =
        countOf(coredata::DocumentQueries::countDocumentsConfirmByDateForNoticesDocumentsInContext(false, *context));
    // The count outside the notices still includes the memos, so they are taken off: 5 less 2
    // leaves 3 documents. If that count fails and gives 0 while the memos give 2, the limit keeps
    // the result at 0 and not -2, which would spoil the total.
    counts.documents = std::max<std::int64_t>(0, outsideNotices - counts.memos);
    return counts;
}

void CRModuleConfirmation::checkForExpiredConfirmationsAndShowAlert() {
    // While an alert is open, further triggers are dropped, not queued; the next trigger after it
    // closes counts afresh.
    if (m_alertShown || m_preferences.isTesting()) return;
    const OverdueCounts counts = overdueCounts();
    const std::int64_t total = counts.total();
    if (total == 0) return;
    auto message = [total](const char* key) { return base::format(base::localized(key), total); };
    // Documents come first, then notices, then memos. With 3 documents and nothing else the alert
    // offers the confirmation tab; with 3 documents and 1 notice no single tab holds them all, so
    // it has no target. With 1 notice and 2 memos it leads to the notices. The last branch needs
    // no test, since a total above zero then leaves only memos.
    if (counts.documents >= 1) {
        const char* key = "Number of Documents which have exceeded the confirmation deadline: %0ld. Please read and "
                          "confirm immediately";
        if (counts.notices >= 1 || counts.memos >= 1)
            showAlert(message(key), std::nullopt);
        else
            showAlert(message(key), std::string(kModuleConfirmation));
    } else if (counts.notices >= 1) {
        showAlert(message("Number of Notices which have exceeded the confirmation deadline: %0ld. Please read and "
                          "confirm immediately"),
                  std::string(kModuleNotices));
    } else {
        showAlert(message("Number of Crew memos which have exceeded the confirmation deadline: %0ld. Please read and "
                          "confirm immediately"),
                  std::string(kModuleMemo));
    }
}

void CRModuleConfirmation::showAlert(const std::string& message, std::optional<std::string> targetModule) {
    // Set before the alert service is called, so a check that arrives while the alert is being put
    // up already finds it.
    m_alertShown = true;
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    // This is what lets alerts appear again, so each way of closing the alert has to reach it: the
    // action handler calls it, and the service receives it as the dismissal callback.
    auto forget = [weak] {
        if (auto self = std::static_pointer_cast<CRModuleConfirmation>(weak.lock())) self->m_alertShown = false;
    };
    std::vector<AlertAction> actions;
    if (targetModule) {
        // The service function and the target are copied into the handler, which can thus switch
        // tabs even if the module has gone. The flag is dropped after the switch, so a check set
        // off by the switch itself opens no second alert.
        auto switchTab = m_services.switchToModuleTab;
        actions.push_back({base::localized("Confirm"), [forget, switchTab, target = *targetModule] {
                               switchTab(target);
                               forget();
                           }});
    }
    m_services.showAlert(base::localized("Confirmation Required"), message, std::move(actions), forget);
}

} // namespace corvane
