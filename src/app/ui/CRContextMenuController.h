#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/CRContextMenu.h"

namespace ui {
class AlertController;
class View;
} // namespace ui

namespace corvane {

// A long press on a list item opens this: an action sheet anchored in the
// pressed cell, listing the handler's entries and a cancel entry, and the
// choice reported to the handler. The menu and the handler refer to each
// other weakly; the screen owns both.
class CRContextMenuController : public CRContextMenu, public std::enable_shared_from_this<CRContextMenuController> {
public:
    static constexpr const char* kCancelItemId = "Cancel";

    static std::shared_ptr<CRContextMenuController> contextMenuWithMenuHandlerForCell(
        const std::shared_ptr<CRContextMenuDelegate>& handler, const std::shared_ptr<CRTableViewCell>& cell);
    static std::shared_ptr<CRContextMenuController> contextMenuWithMenuHandlerForBaseItemAndContentView(
        const std::shared_ptr<CRContextMenuDelegate>& handler, const std::shared_ptr<CRFavoritesItem>& item,
        const std::shared_ptr<ui::View>& contentView);

    // Anchors in the cell's content view, or else in the collection cell's
    // content view; with neither the menu is not shown.
    void showContextMenuWithPresenter(ui::ViewController& presenter) override;
    void showContextMenuWithPresenterInView(ui::ViewController& presenter, const std::shared_ptr<ui::View>& anchor);
    void closeContextMenu() override;
    // "Close" closes the menu; other identifiers do nothing.
    void handleAction(const std::string& identifier);

    std::shared_ptr<CRTableViewCell> cell() const override { return m_cell.lock(); }
    std::shared_ptr<CRFavoritesItem> cellEntityObject() const override { return m_entity; }
    std::shared_ptr<CRContextMenuDelegate> delegate() const override { return m_delegate.lock(); }
    const std::string& title() const override { return m_title; }
    void setTitle(std::string title) override { m_title = std::move(title); }
    const std::shared_ptr<ui::AlertController>& alertController() const { return m_alert; }
    const std::vector<std::shared_ptr<CRContextMenuItem>>& contextMenuItems() const { return m_items; }

private:
    void configureContextMenu();
    void choose(const std::shared_ptr<CRContextMenuItem>& item);

    std::weak_ptr<CRContextMenuDelegate> m_delegate;
    std::weak_ptr<ui::ViewController> m_presenter;
    std::weak_ptr<CRTableViewCell> m_cell;
    std::shared_ptr<CRFavoritesItem> m_entity;
    std::weak_ptr<ui::View> m_collectionViewCellContentView;
    std::string m_title;
    std::shared_ptr<ui::AlertController> m_alert;
    std::vector<std::shared_ptr<CRContextMenuItem>> m_items;
};

} // namespace corvane
