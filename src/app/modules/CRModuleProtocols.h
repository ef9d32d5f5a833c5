#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/modules/CRAppLinkParser.h"
#include "app/modules/CRFavoritesCellDescriptor.h"
#include "base/Error.h"
#include "base/URL.h"

namespace ui {
class ViewController;
}

namespace corvane {

class CRModuleObject;
class Favorite;

// The options the system hands over with a URL (none here but a source app name, ...).
using CRURLOptions = std::map<std::string, std::string>;

// Opens app links and files for one module. `error` receives what went
// wrong with a link the handler accepted.
class CRModuleURLHandler {
public:
    virtual ~CRModuleURLHandler() = default;
    virtual bool openResourceWithQueryDictionary(const std::string& resource, const CRQueryDictionary& query,
                                                 std::optional<base::Error>& error) = 0;
    virtual bool canOpenResource(const std::string& resource) = 0;
    virtual bool openFileURLWithOptions(const base::URL& url, const CRURLOptions& options,
                                        std::optional<base::Error>& error) = 0;
    virtual bool canOpenFileURL(const base::URL& url) = 0;
    virtual std::shared_ptr<ui::ViewController> moduleRootController() const { return m_rootController.lock(); }
    virtual void setModuleRootController(const std::shared_ptr<ui::ViewController>& controller) {
        m_rootController = controller;
    }

private:
    // The screen owns the handler more often than the other way round.
    std::weak_ptr<ui::ViewController> m_rootController;
};

// Answers for the favourites of one module's items.
class CRModuleFavoritesHandlerProtocol {
public:
    virtual ~CRModuleFavoritesHandlerProtocol() = default;
    virtual bool canHandleFavorite(const Favorite& favorite) = 0;
    virtual bool canHandleFavoriteType(const std::string& type) = 0;
    virtual std::string titleForFavoriteType(const std::string& type) = 0;
    virtual bool canOpenFavorite(const Favorite& favorite) = 0;
    virtual void openFavorite(Favorite& favorite) = 0;
    // Opens the favourite in `root`, this module's root screen in another
    // scene (a further page's); none opens it where the module is wired.
    virtual void openFavoriteInRoot(Favorite& favorite, const std::shared_ptr<ui::ViewController>& root) {
        (void)root;
        openFavorite(favorite);
    }
    // What the popover's cell shows; none when the handler has nothing to show.
    virtual std::optional<CRFavoritesCellDescriptor> cellDescriptorForFavorite(const Favorite*) { return std::nullopt; }
    virtual std::shared_ptr<ui::ViewController> moduleRootController() const { return m_rootController.lock(); }
    virtual void setModuleRootController(const std::shared_ptr<ui::ViewController>& controller) {
        m_rootController = controller;
    }

private:
    std::weak_ptr<ui::ViewController> m_rootController;
};

// What the home screen's pager needs of a module's widget.
class CRWidgetViewControllerProtocol {
public:
    virtual ~CRWidgetViewControllerProtocol() = default;
    virtual std::int64_t sortID() const = 0;
    virtual void setSortID(std::int64_t sortID) = 0;
};

// A module's root screen that can be sent to a target (a folder, a page, a search).
class CRModuleRootControllerProtocol {
public:
    virtual ~CRModuleRootControllerProtocol() = default;
    virtual void openWithModuleObject(const std::shared_ptr<CRModuleObject>& moduleObject) = 0;
};

// A module's root screen that hides its module chrome when it is the only tab left.
class CRModuleRootViewController {
public:
    virtual ~CRModuleRootViewController() = default;
    virtual bool isStandaloneMode() const = 0;
    virtual void setIsStandaloneMode(bool standalone) = 0;
};

} // namespace corvane
