/*
 * Maps a module identifier to one of four configurators that share a base class and hold their own
 * screen services. The getters ask those services at the time of the call and accept absent ones,
 * giving 0 for the view mode or null for the module. The synchronise actions post their work to
 * the main queue with copies of what they need, so the posted block does not touch the
 * configurator itself.
 */
#include "documents/screens/CRDocumentViewControllerConfigurator.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "core/services/CRModule.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRDocumentManager.h"
#include "documents/model/Favorite.h"
#include "documents/screens/CRContextMenuDocumentHandler.h"
#include "documents/screens/CRContextMenuFolderModuleHandler.h"
#include "ui/NavigationController.h"
#include "ui/ViewController.h"

namespace corvane {

CRDocumentViewControllerConfigurator::CRDocumentViewControllerConfigurator(CRDocumentScreenServices services)
    : m_services(std::move(services)) {}

// Null when no lookup function was supplied, so callers of module() must be ready for a null
// module.
std::shared_ptr<CRModule> CRDocumentViewControllerConfigurator::moduleNamed(const std::string& name) const {
    return m_services.moduleByName ? m_services.moduleByName(name) : nullptr;
}

std::string CRDocumentViewControllerConfigurator::title() const { return base::localized("Library"); }
std::shared_ptr<CRModule> CRDocumentViewControllerConfigurator::module() const { return moduleNamed("moduleDocumentation"); }
// Read from the preferences on each call and not cached, so a mode stored later shows up here.
// Without preferences the mode is 0.
std::int64_t CRDocumentViewControllerConfigurator::lastViewMode() const {
    return m_services.preferences ? m_services.preferences->documentationLastViewMode() : 0;
}

std::shared_ptr<CRContextMenuDefaultHandler> CRDocumentViewControllerConfigurator::contextMenuHandler() const {
    return std::make_shared<CRContextMenuDocumentHandler>(m_services);
}

// Notices and crew memo inherit this action unchanged; confirmations replace it.
void CRDocumentViewControllerConfigurator::synchronizeDocumentsFrom(ui::ViewController& presenting) {
    // The presenting screen must already be owned by a shared_ptr, or shared_from_this cannot
    // work. Holding it weakly keeps the queued block from prolonging the screen's life.
    std::weak_ptr<ui::ViewController> weakPresenting = presenting.shared_from_this();
    auto services = m_services;
    auto makeList = makeDownloadList;
    // The replacement goes into the local copy, so m_services and later calls to services() keep
    // the screens' own manager factory.
    if (makeSynchronizingDocumentManager) services.makeDocumentManager = makeSynchronizingDocumentManager;
    base::DispatchQueue::main().async([weakPresenting, services, makeList] {
        bool priority = services.preferences && services.preferences->documentDownloadPriorityEnabled();
        // With the priority setting on but no list factory, control falls through to the full
        // synchronisation below.
        if (priority && makeList) {
            auto presentingScreen = weakPresenting.lock();
            if (!presentingScreen) return;
            if (auto list = makeList(*presentingScreen)) {
                auto navigation = std::make_shared<ui::NavigationController>(list);
                navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
                navigation->setModalTransitionStyle(ui::ModalTransitionStyle::CrossDissolve);
                presentingScreen->presentViewController(navigation, true);
            }
            // Also reached when the factory gave no list: once the list path is taken, no
            // synchronisation starts from here.
            return;
        }
        if (!services.makeDocumentManager) return;
        if (auto manager = services.makeDocumentManager()) manager->startDocumentSynchronisationForDocuments({});
    });
}

std::string CRConfirmationViewControllerConfigurator::title() const { return base::localized("Confirmation"); }
std::shared_ptr<CRModule> CRConfirmationViewControllerConfigurator::module() const { return moduleNamed("moduleConfirmation"); }
std::int64_t CRConfirmationViewControllerConfigurator::lastViewMode() const {
    return services().preferences ? services().preferences->confirmationLastViewMode() : 0;
}
// Neither the presenting screen nor the download priority setting plays a part here, so no list is
// shown.
void CRConfirmationViewControllerConfigurator::synchronizeDocumentsFrom(ui::ViewController&) {
    auto services = this->services();
    if (makeSynchronizingDocumentManager) services.makeDocumentManager = makeSynchronizingDocumentManager;
    base::DispatchQueue::main().async([services] {
        if (!services.makeDocumentManager) return;
        if (auto manager = services.makeDocumentManager()) manager->synchronizeConfirmations();
    });
}

std::string CRNoticesViewControllerConfigurator::title() const { return base::localized("Notices"); }
std::shared_ptr<CRModule> CRNoticesViewControllerConfigurator::module() const { return moduleNamed("moduleNotices"); }
std::int64_t CRNoticesViewControllerConfigurator::lastViewMode() const {
    return services().preferences ? services().preferences->noticesLastViewMode() : 0;
}

std::shared_ptr<CRContextMenuDefaultHandler> CRNoticesViewControllerConfigurator::contextMenuHandler() const {
    // The type passed here is what separates the notices menu from the crew memo one, which uses
    // the same handler class.
    return std::make_shared<CRContextMenuFolderModuleHandler>(services(), Favorite::kNoticesType);
}

std::string CRMemoViewControllerConfigurator::title() const { return base::localized("Crew memo"); }
std::shared_ptr<CRModule> CRMemoViewControllerConfigurator::module() const { return moduleNamed("moduleMemo"); }
std::int64_t CRMemoViewControllerConfigurator::lastViewMode() const {
    return services().preferences ? services().preferences->memoLastViewMode() : 0;
}

std::shared_ptr<CRContextMenuDefaultHandler> CRMemoViewControllerConfigurator::contextMenuHandler() const {
    return std::make_shared<CRContextMenuFolderModuleHandler>(services(), Favorite::kCrewMemoType);
}

std::shared_ptr<CRDocumentViewControllerConfigurator>
CRDocumentViewControllerConfiguratorFactory::createDocumentViewControllerConfiguratorWithModule(
    const std::string& module, CRDocumentScreenServices services) {
    // The match is exact and case-sensitive, and these identifiers differ from the names given to
    // moduleNamed: "MemoModule" selects the configurator whose module is "moduleMemo". Any other
    // string, the empty one included, ends at the documentation configurator, so the result is not
    // null.
    if (module == "ConfirmationModule") return std::make_shared<CRConfirmationViewControllerConfigurator>(std::move(services));
    if (module == "NoticesModule") return std::make_shared<CRNoticesViewControllerConfigurator>(std::move(services));
    if (module == "MemoModule") return std::make_shared<CRMemoViewControllerConfigurator>(std::move(services));
    return std::make_shared<CRDocumentViewControllerConfigurator>(std::move(services));
}

} // namespace corvane
