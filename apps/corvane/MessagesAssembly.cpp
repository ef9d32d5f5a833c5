/*
 * Supplies the message screens with their factories and callbacks: a viewer for one message, the
 * message center's list, the classic status intake and the new-content banner. Nearly all the work
 * is wiring. Each function returns a closure, or a service object filled with closures, that asks
 * the preferences, the persistency or the main window when it is called, so the answers follow the
 * current state. The message center opens its messages through the viewer factory it is given.
 * Closures that capture the preferences or the persistency by reference need those objects to
 * outlive them.
 */
#include "MessagesAssembly.h"

#include "app/core/CRCorvaneAppCore.h"
#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "news/model/CRNews.h"
#include "news/model/Message.h"
#include "news/model/MessageAttachment.h"
#include "news/model/NewsQueries.h"
#include "log/Log.h"
#include "news/screens/CRMessageAlertViewController.h"
#include "news/screens/CRMessageCenterView.h"
#include "news/screens/CRMessageHTML.h"
#include "news/screens/CRMessageViewerViewController.h"
#include "news/sync/CRClassicStatusMessageIntake.h"
#include "server/CRServerStatus.h"
#include "store/ManagedObjectContext.h"
#include "ui/Application.h"
#include "ui/Window.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/model/WebLinkQueries.h"

namespace corvane {

namespace {

// The library item of an attachment in the main context, as the message's links name it.
std::optional<CRMessageAttachmentItem> resolveAttachment(store::ManagedObjectContext& context, const std::string& type,
                                                         const std::string& guid) {
    // An attachment without an identifier cannot be looked up, so it ends here before any query
    // runs.
    if (guid.empty()) return std::nullopt;
    if (type == "document") {
        auto* document = coredata::DocumentQueries::documentByIdAndContext(guid, context);
        if (!document) return std::nullopt;
        return CRMessageAttachmentItem{document->displayName().value_or(""), document->totalPath()};
    }
    if (type == "eform-definition") {
        // Only forms in the "0 definition" state are asked for, and the first one found is used.
        // The server path is the link's target, so a form without one counts as not found, which
        // also makes the dereference below valid.
        auto forms = coredata::EReportQueries::eReportWithGUIDStateManagedObjectContext(guid, "0 definition", context);
        if (forms.empty() || !forms.front() || !forms.front()->serverPath()) return std::nullopt;
        return CRMessageAttachmentItem{forms.front()->displayName().value_or(""), *forms.front()->serverPath()};
    }
    if (type == "weblink") {
        auto links = coredata::WebLinkQueries::weblinkWithIDInContext(guid, context);
        // The same rule as for forms: the link entry ID is the target, so a web link lacking it
        // gives no item, while a missing display name merely becomes empty text.
        if (links.empty() || !links.front() || !links.front()->linkEntryID()) return std::nullopt;
        return CRMessageAttachmentItem{links.front()->displayName().value_or(""), *links.front()->linkEntryID()};
    }
    if (type == "news") {
        auto* news = coredata::NewsQueries::newsByIdAndContext(guid, context);
        if (!news) return std::nullopt;
        // A news item has a title but no target, so the second field stays empty.
        return CRMessageAttachmentItem{news->title().value_or(""), {}};
    }
    // A type other than the four above resolves to nothing, just like an item that is not in the
    // store.
    return std::nullopt;
}

} // namespace

std::function<std::shared_ptr<ui::ViewController>(const Message& message)> makeMessageViewerFactory(
    CRWebFormServices web, std::shared_ptr<CRPersistency> persistency) {
    // Both captures are copies, so the factory keeps the persistency alive for as long as it
    // exists itself.
    return [web, persistency](const Message& message) -> std::shared_ptr<ui::ViewController> {
        auto viewer = std::make_shared<CRMessageViewerViewController>(web);
        // Only push and server status messages get HTML set here; for another type the viewer is
        // returned without any.
        if (message.type() == Message::kTypePush) {
            viewer->setHtmlString(message.text());
        } else if (message.type() == Message::kTypeServerStatus) {
            std::vector<CRMessageAttachmentRef> attachments;
            for (auto* attachment : message.attachments())
                if (attachment) attachments.push_back({attachment->type(), attachment->guid()});
            auto context = persistency->managedObjectContext();
            // The resolver holds the context itself, and without a context every attachment
            // resolves to none.
            CRMessageAttachmentResolver resolve = [context](const std::string& type, const std::string& guid) {
                return context ? resolveAttachment(*context, type, guid) : std::nullopt;
            };
            viewer->setHtmlString(CRMessageHTML::composeMessageHTML(
                message.text(), attachments, base::localized("Not all Attachments could not be loaded."), resolve, {}));
        }
        return viewer;
    };
}

std::function<std::shared_ptr<ui::ViewController>()> makeMessageCenterViewFactory(
    CRPreferences& preferences, CRPersistency& persistency,
    std::function<std::shared_ptr<ui::ViewController>(const Message& message)> viewer,
    std::shared_ptr<CRThemeManager> themes) {
    // The preferences and the persistency are held by reference here, unlike in the viewer
    // factory, so both must outlive the returned closure.
    return [&preferences, &persistency, viewer, themes]() -> std::shared_ptr<ui::ViewController> {
        CRMessageCenterViewServices services;
        services.themeManager = themes;
        services.model.context = persistency.managedObjectContext();
        services.model.isCorvane20 = [&preferences] { return preferences.isCorvane20(); };
        // The last server status as it stands when asked.
        services.model.listedMessageIDs = [&preferences] {
            // With no stored status the list is empty, so no message counts as still listed.
            std::vector<std::optional<std::string>> ids;
            if (auto status = CRServerStatus::lastServerStatus(preferences))
                for (const auto& message : status->statusMessages) ids.push_back(message.messageID);
            return ids;
        };
        services.makeMessageViewer = viewer;
        services.iconNamed = CRUtilitiesUI::iconLookup(themes);
        auto made = CRMessageCenterView::create(std::move(services));
        // Callers must be ready for a null view; the reason is only found in the log.
        if (!made) {
            LOG_ERROR("%@", made.error().localizedDescription());
            return nullptr;
        }
        return *made;
    };
}

base::Result<std::shared_ptr<CRClassicStatusMessageIntake>> makeClassicStatusMessageIntake(
    CRPreferences& preferences, CRPersistency& persistency) {
    CRClassicStatusMessageIntake::Services services;
    services.context = persistency.managedObjectContext();
    // On the second-generation back end no status reaches the intake: its
    // synchroniser owns the messages and deletes those the server drops.
    services.lastServerStatus = [&preferences]() -> std::optional<CRServerStatus> {
        // The back end is checked at each request, so a change of the preference takes effect
        // without making the intake again.
        if (preferences.isCorvane20()) return std::nullopt;
        return CRServerStatus::lastServerStatus(preferences);
    };
    services.save = [&persistency] { persistency.saveContext(); };
    return CRClassicStatusMessageIntake::create(std::move(services));
}

std::function<void(const CRServerStatus&)> makeMessageAlertPresenter(CRPreferences& preferences,
                                                                    std::shared_ptr<CRPersistency> persistency,
                                                                    std::shared_ptr<CRThemeManager> themes) {
    // The status passed in is not read: the banner gets its figures through the services below.
    return [&preferences, persistency, themes](const CRServerStatus&) {
        CRMessageAlertServices services;
        services.themeManager = themes;
        services.rootViewController = []() -> std::shared_ptr<ui::ViewController> {
            auto window = CRUtilitiesUI::mainWindow();
            return window ? window->rootViewController() : nullptr;
        };
        services.iconBadgeNumber = [] { return ui::Application::shared().applicationIconBadgeNumber(); };
        services.newMessageCount = [persistency]() -> std::int64_t {
            auto context = persistency->managedObjectContext();
            // Both a missing context and a failed count are taken as zero new messages.
            if (!context) return 0;
            auto count = coredata::NewsQueries::countNewMessages(*context);
            return count.ok() ? static_cast<std::int64_t>(*count) : 0;
        };
        services.isAppUpdateAvailable = [&preferences] { return CRCorvaneAppCore::isAppUpdateAvailable(preferences); };
        // Nothing here keeps the controller: after this statement it lives only if showing it made
        // something else hold it.
        std::make_shared<CRMessageAlertViewController>(std::move(services))->showMessageAlertOnTop();
    };
}

std::function<void()> makeMessageAlertRefresher() {
    return [] {
        auto window = CRUtilitiesUI::mainWindow();
        // Without a main window, or with a window that has no root controller, there is no banner
        // to tell and nothing happens.
        if (auto root = window ? window->rootViewController() : nullptr)
            CRMessageAlertViewController::contentChangedInShownBanner(*root);
    };
}

} // namespace corvane
