/*
 * Lets the favourites list show and open documents of the documentation module. `create` and
 * `registerClass` check the services first, so the methods call them without testing again. Each
 * method starts by resolving the favourite to its document, and the latest version then decides
 * whether it can be opened and what its cell says.
 */
#include "browser/links/CRDocumentFavoriteHandler.h"

#include <typeinfo>

#include "base/FactoryRegistry.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "browser/links/CRModuleObjectDocumentation.h"
#include "core/services/CRDateFormatter.h"
#include "documents/model/CRDocumentTypes.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"
#include "ui/ViewController.h"

namespace corvane {

namespace {

// Null both when the favourite refers to nothing and when it refers to something other than a
// document; callers test for that one answer.
Document* documentOf(const Favorite& favorite) {
    return dynamic_cast<Document*>(favorite.refEntity());
}

// A document without a version, or whose flag is unset, counts as not downloaded.
bool isDownloaded(const Document& document) {
    const DocumentVersion* version = document.lastVersion();
    return version && version->isDownloaded().value_or(false);
}

} // namespace

CRDocumentFavoriteHandler::CRDocumentFavoriteHandler(Services services) : m_services(std::move(services)) {}

base::Result<void> CRDocumentFavoriteHandler::Services::verify() const {
    return base::RequiredMembers(kClassName, "The document favourites were made without")
        .require(documentationTabTitle, "documentationTabTitle")
        .require(memoFolderName, "memoFolderName")
        .require(showAlert, "showAlert")
        .require(iconImageWithName, "iconImageWithName")
        .require(documentTypes, "documentTypes")
        .result();
}

base::Result<std::shared_ptr<CRDocumentFavoriteHandler>> CRDocumentFavoriteHandler::create(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    // The constructor is protected, which `make_shared` cannot reach, hence the plain `new`.
    return std::shared_ptr<CRDocumentFavoriteHandler>(new CRDocumentFavoriteHandler(std::move(services)));
}

base::Result<void> CRDocumentFavoriteHandler::registerClass(Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    // The factory keeps its own copy of the services and copies it again for each handler, so it
    // can run any number of times after this call has returned.
    base::FactoryRegistry<CRModuleFavoritesHandlerProtocol>::registerFactory(kClassName, [services] {
        return std::shared_ptr<CRDocumentFavoriteHandler>(new CRDocumentFavoriteHandler(services));
    });
    return {};
}

bool CRDocumentFavoriteHandler::canHandleFavorite(const Favorite& favorite) {
    const Document* document = documentOf(favorite);
    // The cast in `documentOf` also lets classes derived from Document through; comparing the
    // exact type turns those away.
    if (!document || typeid(*document) != typeid(Document)) {
        return false;
    }
    // Asked on each call, so a changed folder setting takes effect at once.
    const auto memoFolder = m_services.memoFolderName();
    return !document->isNoticesDocument() && !document->isMemoDocument(memoFolder);
}

bool CRDocumentFavoriteHandler::canOpenFavorite(const Favorite& favorite) {
    const Document* document = documentOf(favorite);
    return document && isDownloaded(*document);
}

void CRDocumentFavoriteHandler::openFavorite(Favorite& favorite) { openFavoriteInRoot(favorite, nullptr); }

void CRDocumentFavoriteHandler::openFavoriteInRoot(Favorite& favorite, const std::shared_ptr<ui::ViewController>& root) {
    m_sequence.check();
    Document* document = documentOf(favorite);
    // Checked here again because a caller may open without asking `canOpenFavorite`. A favourite
    // with no document behind it gets the same alert.
    if (!document || !isDownloaded(*document)) {
        m_services.showAlert(base::localized("Download document"),
                             base::localized("Document cannot be opened, it has to be downloaded first"));
        return;
    }
    // The module's own root stands in only when no root is given. A given root that does not
    // implement the protocol is not replaced, and then nothing opens.
    auto target = std::dynamic_pointer_cast<CRModuleRootControllerProtocol>(root ? root : moduleRootController());
    if (target) {
        target->openWithModuleObject(std::make_shared<CRModuleObjectDocumentation>(
            document, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    }
}

std::optional<CRFavoritesCellDescriptor> CRDocumentFavoriteHandler::cellDescriptorForFavorite(const Favorite* favorite) {
    const Document* document = favorite ? documentOf(*favorite) : nullptr;
    const DocumentVersion* version = document ? document->lastVersion() : nullptr;
    // Covers a null favourite, one without a document and a document without a version. Past this
    // point both `favorite` and `document` are known to be set.
    if (!version) {
        return std::nullopt;
    }
    CRFavoritesCellDescriptor descriptor;
    descriptor.title = document->displayName().value_or("");
    descriptor.icon = iconImage(*document);
    // A favourite never opened leaves both the text and the clock at their defaults.
    if (const auto opened = favorite->lastOpened()) {
        descriptor.lastOpenedText = CRDateFormatter::utcDateFormatter().stringFromDate(*opened);
        descriptor.lastOpenedImage = ui::Image::systemNamed("clock");
    }
    descriptor.revisionText = version->revisionNumber().value_or("");
    descriptor.revisionImage = m_services.iconImageWithName("revisiontagIcon");
    // The same condition as `canOpenFavorite`, so an enabled cell is one that opens without the
    // alert.
    descriptor.enabled = version->isDownloaded().value_or(false);
    return descriptor;
}

std::string CRDocumentFavoriteHandler::favoriteTitle() { return m_services.documentationTabTitle(); }

std::optional<ui::Image> CRDocumentFavoriteHandler::iconImage(const Document& document) {
    const std::string uti = CRDocumentTypes::utiForFileExtension(document.fileExtension());
    const auto icons = uti.empty() ? std::vector<std::string>{} : m_services.documentTypes->typeIconFilesForUTI(uti);
    // Only the last name is tried: with icons "a" and "b", a missing "b" leads to the default icon
    // and not to "a". An extension without a known type ends at the default too.
    if (!icons.empty()) {
        if (auto icon = m_services.iconImageWithName(icons.back())) {
            return icon;
        }
    }
    return m_services.iconImageWithName("docTypeDefault");
}

} // namespace corvane
