/*
 * Decides which favourites belong to the notices or the crew memo module and under which title and
 * type they are grouped. One class serves both modules: the kind given at construction selects the
 * document test, the fallback title, the type and the registered class name. The rest comes from
 * the base class, which also holds the services.
 */
#include "browser/links/CRFolderModuleFavoriteHandler.h"

#include "base/FactoryRegistry.h"
#include "base/Localization.h"
#include "documents/model/Document.h"
#include "documents/model/Favorite.h"

namespace corvane {

namespace {

// A tab title without the blanks the crew memo tab appends to its own.
std::string trimmed(std::string text) {
    // When the text is blank or empty nothing is found and all of it is erased, so favoriteTitle
    // can test for an empty title. "Memo  " keeps its first four characters; leading blanks stay.
    const auto end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

} // namespace

CRFolderModuleFavoriteHandler::CRFolderModuleFavoriteHandler(Kind kind, Services services,
                                                             std::function<std::string()> tabTitle)
    : CRDocumentFavoriteHandler(std::move(services)), m_kind(kind), m_tabTitle(std::move(tabTitle)) {}

base::Result<std::shared_ptr<CRFolderModuleFavoriteHandler>> CRFolderModuleFavoriteHandler::create(
    Kind kind, Services services, std::function<std::string()> tabTitle) {
    if (auto complete = services.verify(); !complete) return complete.error();
    // favoriteTitle calls this function without testing it, and calling an empty std::function
    // throws, so it is refused here.
    if (!tabTitle)
        return base::Error(kind == Kind::Notices ? kNoticesClassName : kCrewMemoClassName, -1,
                           "The favourites handler was made without tabTitle");
    return std::shared_ptr<CRFolderModuleFavoriteHandler>(
        new CRFolderModuleFavoriteHandler(kind, std::move(services), std::move(tabTitle)));
}

base::Result<void> CRFolderModuleFavoriteHandler::registerClass(Kind kind, Services services,
                                                                std::function<std::string()> tabTitle) {
    // Builds one handler just to learn whether the arguments are complete, so a missing one is
    // reported now and nothing is registered. The factory below can only answer with null.
    auto probe = create(kind, services, tabTitle);
    if (!probe) return probe.error();
    base::FactoryRegistry<CRModuleFavoritesHandlerProtocol>::registerFactory(
        kind == Kind::Notices ? kNoticesClassName : kCrewMemoClassName,
        [kind, services, tabTitle]() -> std::shared_ptr<CRModuleFavoritesHandlerProtocol> {
            auto made = create(kind, services, tabTitle);
            return made ? *made : nullptr;
        });
    return {};
}

bool CRFolderModuleFavoriteHandler::canHandleFavorite(const Favorite& favorite) {
    // The cast gives null for a missing entity as well as for one that is not a document, so both
    // are declined.
    const auto* document = dynamic_cast<const Document*>(favorite.refEntity());
    if (!document) return false;
    return m_kind == Kind::Notices ? document->isNoticesDocument()
                                   : document->isMemoDocument(services().memoFolderName());
}

std::string CRFolderModuleFavoriteHandler::favoriteTitle() {
    // The title is asked for on each call, so a renamed tab shows up without making a new handler.
    std::string title = trimmed(m_tabTitle());
    if (!title.empty()) return title;
    return base::localized(m_kind == Kind::Notices ? "Notices" : "Crew memo");
}

std::string CRFolderModuleFavoriteHandler::favoriteType() {
    return m_kind == Kind::Notices ? Favorite::kNoticesType : Favorite::kCrewMemoType;
}

} // namespace corvane
