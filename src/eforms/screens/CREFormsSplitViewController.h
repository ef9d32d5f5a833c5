#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/modules/CRModuleProtocols.h"
#include "app/ui/CRCustomSplitViewController.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "core/services/CRContainerPaths.h"
#include "store/ObjectID.h"

namespace ui {
class BarButtonItem;
}

namespace corvane {

class CREFormsListViewController;
class CREFormsManager;
class CREFormsMasterViewController;
class CRPreferences;
class CRUTCTimeView;

// The eForms tab's root: the template list in the contents pane (shown in
// the view "Grouped eForms" only) and the eForms list in the details pane,
// sharing one active template. It follows the view mode of the settings
// ("eFormsCurrentView", changed by the filter sheet or a link), titles
// itself by it, and selects and deletes forms from its bar (edit, then
// cancel and delete, which asks first). On a phone held upright one pane
// shows at a time: the template list fills the screen and gives way to the
// chosen template's forms, whose contents button leads back; its bar keeps
// to the defaults (no selecting: a row's swipe deletes there). It answers the
// app's links to the eForms: eforms/editor?serverid=<template GUID>,
// eforms/editor/<server path>.erp and eforms/view/<mode number>. Main thread.
class CREFormsSplitViewController : public CRCustomSplitViewController,
                                    public CRModuleURLHandler,
                                    public CRModuleFavoritesHandlerProtocol {
public:
    // A view mode by its number in links (eforms/view/<n>): 1 grouped, 2
    // drafts, 3 outbox, anything else all.
    static std::string viewModeForNumber(std::int64_t number);

    struct Services {
        CRCustomSplitViewController::Services split;
        // Required.
        CRPreferences* preferences = nullptr;
        // Required: the container's folders, where a favourite form's files lie.
        CRContainerPaths paths;
        // Required: the two lists, made once when the panes are set up.
        std::function<std::shared_ptr<CREFormsMasterViewController>()> makeMaster;
        std::function<std::shared_ptr<CREFormsListViewController>()> makeDetails;
        // Whether this device is linked to another crew device, for the title (none: never).
        std::function<bool()> isConnected;

        base::Result<void> verify() const;
    };

    static base::Result<std::shared_ptr<CREFormsSplitViewController>> create(Services services);
    ~CREFormsSplitViewController() override;
    const char* typeName() const override { return "CREFormsSplitViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateTraitCollection() override;
    void updateColorScheme() override;
    // The template list opens 300 points wide, the whole screen on a phone held upright.
    void showContentsViewAnimation() override;
    // A window that turns compact keeps the chosen template's forms in view
    // rather than bringing the template list back over them.
    bool keepsDetailsWhenCompact() const override;

    void setupSplitView();
    // Shows the view mode (none: all eForms). Chosen: asked for by a link,
    // never just the mode shown again.
    void switchView(const std::optional<std::string>& mode, bool chosen = false);
    void switchViewToViewMode(std::int64_t number);
    void updateToolbarButtons();
    void updateTitleView();
    // The details list's selection changed.
    void updateSelection();

    // The app's links (resource: host and path, lower case; query keys lower case).
    bool canOpenResource(const std::string& resource) override;
    bool openResourceWithQueryDictionary(const std::string& resource, const CRQueryDictionary& query,
                                         std::optional<base::Error>& error) override;
    bool openFileURLWithOptions(const base::URL&, const CRURLOptions&, std::optional<base::Error>&) override { return false; }
    bool canOpenFileURL(const base::URL&) override { return false; }
    void showCannotOpenEFormAlert();

    // The favourites of eForms: listed with the form's name, icon and last
    // opening, opened in the editor (once no other form is open there).
    bool canHandleFavorite(const Favorite& favorite) override;
    bool canHandleFavoriteType(const std::string& type) override { return type == "EReport"; }
    std::string titleForFavoriteType(const std::string& type) override;
    bool canOpenFavorite(const Favorite& favorite) override;
    void openFavorite(Favorite& favorite) override;
    std::optional<CRFavoritesCellDescriptor> cellDescriptorForFavorite(const Favorite* favorite) override;
    std::shared_ptr<ui::ViewController> moduleRootController() const override {
        return CRModuleURLHandler::moduleRootController();
    }
    void setModuleRootController(const std::shared_ptr<ui::ViewController>& controller) override {
        CRModuleURLHandler::setModuleRootController(controller);
        CRModuleFavoritesHandlerProtocol::setModuleRootController(controller);
    }

    void editAction();
    void cancelAction();
    void deleteAction();

    const std::shared_ptr<CREFormsMasterViewController>& masterViewController() const { return m_master; }
    const std::shared_ptr<CREFormsListViewController>& detailViewController() const { return m_details; }
    const std::shared_ptr<CREFormsManager>& eFormsManager() const { return m_manager; }
    const std::shared_ptr<ui::BarButtonItem>& editButton() const { return m_editButton; }
    const std::shared_ptr<ui::BarButtonItem>& cancelButton() const { return m_cancelButton; }
    const std::shared_ptr<ui::BarButtonItem>& deleteButton() const { return m_deleteButton; }

private:
    explicit CREFormsSplitViewController(Services services);
    std::string currentViewMode() const;
    // Opens a form as a link or a favourite asks: the editor, or a word why not.
    void openEFormFromOutside(const store::ObjectID& form);
    void openContentsAtItsWidth();

    Services m_services;
    std::shared_ptr<CREFormsManager> m_manager;
    std::shared_ptr<CREFormsMasterViewController> m_master;
    std::shared_ptr<CREFormsListViewController> m_details;
    std::shared_ptr<CRUTCTimeView> m_utcTimeView;
    std::shared_ptr<ui::BarButtonItem> m_utcTimeButton, m_editButton, m_cancelButton, m_deleteButton;
    // The view mode switchView showed last (none before the first).
    std::optional<std::string> m_shownMode;
    base::ObserverToken m_viewModeObservation, m_activeObservation;
    base::SequenceChecker m_sequence{"CREFormsSplitViewController"};
};

} // namespace corvane
