#include "MessagesAssembly.h"

#include "base/Localization.h"
#include "core/services/CRPersistency.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "news/model/CRNews.h"
#include "news/model/Message.h"
#include "news/model/MessageAttachment.h"
#include "news/model/NewsQueries.h"
#include "news/screens/CRMessageHTML.h"
#include "news/screens/CRMessageViewerViewController.h"
#include "store/ManagedObjectContext.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/model/WebLinkQueries.h"

namespace corvane {

namespace {

// The library item of an attachment in the main context, as the message's links name it.
std::optional<CRMessageAttachmentItem> resolveAttachment(store::ManagedObjectContext& context, const std::string& type,
                                                         const std::string& guid) {
    if (guid.empty()) return std::nullopt;
    if (type == "document") {
        auto* document = coredata::DocumentQueries::documentByIdAndContext(guid, context);
        if (!document) return std::nullopt;
        return CRMessageAttachmentItem{document->displayName().value_or(""), document->totalPath()};
    }
    if (type == "eform-definition") {
        auto forms = coredata::EReportQueries::eReportWithGUIDStateManagedObjectContext(guid, "0 definition", context);
        if (forms.empty() || !forms.front() || !forms.front()->serverPath()) return std::nullopt;
        return CRMessageAttachmentItem{forms.front()->displayName().value_or(""), *forms.front()->serverPath()};
    }
    if (type == "weblink") {
        auto links = coredata::WebLinkQueries::weblinkWithIDInContext(guid, context);
        if (links.empty() || !links.front() || !links.front()->linkEntryID()) return std::nullopt;
        return CRMessageAttachmentItem{links.front()->displayName().value_or(""), *links.front()->linkEntryID()};
    }
    if (type == "news") {
        auto* news = coredata::NewsQueries::newsByIdAndContext(guid, context);
        if (!news) return std::nullopt;
        return CRMessageAttachmentItem{news->title().value_or(""), {}};
    }
    return std::nullopt;
}

} // namespace

std::function<std::shared_ptr<ui::ViewController>(const Message& message)> makeMessageViewerFactory(
    CRWebFormServices web) {
    return [web](const Message& message) -> std::shared_ptr<ui::ViewController> {
        auto viewer = std::make_shared<CRMessageViewerViewController>(web);
        if (message.type() == Message::kTypePush) {
            viewer->setHtmlString(message.text());
        } else if (message.type() == Message::kTypeServerStatus) {
            std::vector<CRMessageAttachmentRef> attachments;
            for (auto* attachment : message.attachments())
                if (attachment) attachments.push_back({attachment->type(), attachment->guid()});
            std::shared_ptr<store::ManagedObjectContext> context;
            if (CRPersistency::hasSharedPersistency()) context = CRPersistency::sharedPersistency().managedObjectContext();
            CRMessageAttachmentResolver resolve = [context](const std::string& type, const std::string& guid) {
                return context ? resolveAttachment(*context, type, guid) : std::nullopt;
            };
            viewer->setHtmlString(CRMessageHTML::composeMessageHTML(
                message.text(), attachments, base::localized("Not all Attachments could not be loaded."), resolve, {}));
        }
        return viewer;
    };
}

} // namespace corvane
