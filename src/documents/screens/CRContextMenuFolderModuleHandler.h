#pragma once

#include <string>

#include "documents/screens/CRContextMenuDocumentHandler.h"

namespace corvane {

// The context menu of a document in the notices or the crew memo tab: the
// documentation module's menu, with the document's favourite record filed
// under the module's fixed type (Favorite::kNoticesType or
// Favorite::kCrewMemoType) before and after each action, so that a
// favourite added from this menu is grouped with its module's. Main thread.
class CRContextMenuFolderModuleHandler : public CRContextMenuDocumentHandler {
public:
    CRContextMenuFolderModuleHandler(CRDocumentScreenServices services, std::string favoriteType);

    void handleAction(const std::string& identifier) override;
    const std::string& favoriteType() const { return m_favoriteType; }

private:
    void fileFavoriteUnderType();

    std::string m_favoriteType;
};

} // namespace corvane
