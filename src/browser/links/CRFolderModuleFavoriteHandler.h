#pragma once

#include <functional>
#include <memory>
#include <string>

#include "browser/links/CRDocumentFavoriteHandler.h"

namespace corvane {

// The favourites of the notices or the crew memo module's documents: it
// takes the favourites of its module's documents, groups them under its
// module's fixed type (Favorite::kNoticesType, Favorite::kCrewMemoType) and
// heads the group with the module's tab title. Opening one and its cell are
// the documentation module's. Main thread only.
class CRFolderModuleFavoriteHandler : public CRDocumentFavoriteHandler {
public:
    enum class Kind { Notices, CrewMemo };
    static constexpr const char* kNoticesClassName = "CRNoticesDocumentFavoriteHandler";
    static constexpr const char* kCrewMemoClassName = "CRMemoDocumentFavoriteHandler";

    // `tabTitle`: the current title of the module's tab (empty without one;
    // the module's localised name then heads the group). An error when
    // `services` or `tabTitle` lack a required one.
    static base::Result<std::shared_ptr<CRFolderModuleFavoriteHandler>> create(Kind kind, Services services,
                                                                               std::function<std::string()> tabTitle);
    // Makes the handler of `kind` whenever its module asks for one by its class name.
    static base::Result<void> registerClass(Kind kind, Services services, std::function<std::string()> tabTitle);

    bool canHandleFavorite(const Favorite& favorite) override;
    std::string favoriteTitle() override;
    std::string favoriteType() override;

private:
    CRFolderModuleFavoriteHandler(Kind kind, Services services, std::function<std::string()> tabTitle);

    Kind m_kind;
    std::function<std::string()> m_tabTitle;
};

} // namespace corvane
