#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/modules/CRModuleProtocols.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "ui/Image.h"

namespace corvane {

class CRDocumentTypes;
class Document;

// The favourites of the documentation module's documents: which it takes
// (plain documents, not notices or crew memos), the section title and cell
// of each in the favourites popover, and opening one in the module's root
// screen when its file is on the device (otherwise an alert says it must be
// downloaded first). The notices and crew memo modules derive their own,
// changing which documents they take and their title. Main thread only.
class CRDocumentFavoriteHandler : public CRModuleFavoritesHandlerProtocol {
public:
    static constexpr const char* kClassName = "CRDocumentFavoriteHandler";

    // What the handler reaches outside itself; all required (`verify` names
    // those missing).
    struct Services {
        // The tab title of the module "moduleDocumentation" (empty without one).
        std::function<std::string()> documentationTabTitle;
        // The setting `memoFolderName`.
        std::function<std::optional<std::string>()> memoFolderName;
        std::function<void(const std::string& title, const std::string& message)> showAlert;
        // An icon by logical name (answers none when there is no such icon).
        std::function<std::optional<ui::Image>(const std::string& name)> iconImageWithName;
        // The document types the app declares, which name the type icons.
        std::shared_ptr<const CRDocumentTypes> documentTypes;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // An error when `services` lack a required one.
    static base::Result<std::shared_ptr<CRDocumentFavoriteHandler>> create(Services services);

    // Makes the documentation module's handler whenever the module asks for
    // one by this class name; an error, and nothing registered, when
    // `services` lack a required one.
    static base::Result<void> registerClass(Services services);

    bool canHandleFavorite(const Favorite& favorite) override;
    bool canHandleFavoriteType(const std::string& type) override { return type == favoriteType(); }
    std::string titleForFavoriteType(const std::string& type) override {
        return type == favoriteType() ? favoriteTitle() : std::string();
    }
    bool canOpenFavorite(const Favorite& favorite) override;
    void openFavorite(Favorite& favorite) override;
    void openFavoriteInRoot(Favorite& favorite, const std::shared_ptr<ui::ViewController>& root) override;
    std::optional<CRFavoritesCellDescriptor> cellDescriptorForFavorite(const Favorite* favorite) override;

    virtual std::string favoriteTitle();
    virtual std::string favoriteType() { return "Document"; }
    // The icon of the document's file type: the last icon its declared
    // type names, else "docTypeDefault".
    virtual std::optional<ui::Image> iconImage(const Document& document);

protected:
    // For the handlers that derive from this one, with services already checked.
    explicit CRDocumentFavoriteHandler(Services services);
    const Services& services() const { return m_services; }

private:
    Services m_services;
    base::SequenceChecker m_sequence{"CRDocumentFavoriteHandler"};
};

} // namespace corvane
