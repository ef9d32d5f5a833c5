/*
 * Shows a handler's menu entries as an action sheet anchored to a table cell or another content
 * view, and reports choices and closing back to the handler. A factory ties menu and handler
 * together; each show then builds a new alert, remembers the presenter and presents. Closing from
 * code relies on that remembered alert and presenter.
 */
#include "app/ui/CRContextMenuController.h"

#include "app/ui/CRTableViewCell.h"
#include "base/Localization.h"
#include "log/Log.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/PopoverPresentationController.h"
#include "ui/View.h"
#include "ui/ViewController.h"

namespace corvane {

std::shared_ptr<CRContextMenuController> CRContextMenuController::contextMenuWithMenuHandlerForCell(
    const std::shared_ptr<CRContextMenuDelegate>& handler, const std::shared_ptr<CRTableViewCell>& cell) {
    auto menu = std::make_shared<CRContextMenuController>();
    menu->m_delegate = handler;
    menu->m_cell = cell;
    // Comes after the fields are set, so the handler gets a menu that already knows its cell.
    if (handler) handler->setContextMenu(menu);
    return menu;
}

std::shared_ptr<CRContextMenuController> CRContextMenuController::contextMenuWithMenuHandlerForBaseItemAndContentView(
    const std::shared_ptr<CRContextMenuDelegate>& handler, const std::shared_ptr<CRFavoritesItem>& item,
    const std::shared_ptr<ui::View>& contentView) {
    auto menu = std::make_shared<CRContextMenuController>();
    menu->m_delegate = handler;
    menu->m_entity = item;
    menu->m_collectionViewCellContentView = contentView;
    if (handler) handler->setContextMenu(menu);
    return menu;
}

void CRContextMenuController::showContextMenuWithPresenter(ui::ViewController& presenter) {
    std::shared_ptr<ui::View> anchor;
    // The cell wins; the content view, held weakly, serves menus made without one. If neither is
    // left, nothing is shown.
    if (auto c = cell()) anchor = c->contentView().shared_from_this();
    else anchor = m_collectionViewCellContentView.lock();
    if (!anchor) {
        LOG_WARN("CRContextMenuController: nothing to anchor the context menu in");
        return;
    }
    showContextMenuWithPresenterInView(presenter, anchor);
}

void CRContextMenuController::configureContextMenu() {
    // Kept out of the stored entries, so showing again with the earlier entries does not add a
    // second Cancel.
    auto cancel = CRContextMenuItem::make(kCancelItemId, base::localized("Cancel"));
    m_alert = ui::AlertController::make(base::localized("Context Menu"), "", ui::AlertControllerStyle::ActionSheet);
    // A handler without a list keeps the entries of an earlier show.
    if (auto d = delegate())
        if (auto items = d->contextMenuItems()) m_items = std::move(*items);
    std::weak_ptr<CRContextMenuController> weak = weak_from_this();
    auto addAction = [&](const std::shared_ptr<CRContextMenuItem>& item) {
        auto style = item->itemId() == kCancelItemId ? ui::AlertActionStyle::Cancel : ui::AlertActionStyle::Default;
        // The menu owns the alert and the alert its actions, so the menu is captured weakly to
        // avoid a cycle. The entry is captured by shared pointer and outlives a replaced list.
        m_alert->addAction(ui::AlertAction::make(item->title(), style, [weak, item](ui::AlertAction&) {
            if (auto self = weak.lock()) self->choose(item);
        }));
    };
    for (auto& item : m_items) addAction(item);
    addAction(cancel);
}

// Cancel arrives here too, so the handler is also given the entry with the cancel id. The choice
// is delivered before the closing notice, and the local pointer keeps the handler alive across
// both calls.
void CRContextMenuController::choose(const std::shared_ptr<CRContextMenuItem>& item) {
    if (auto d = delegate()) {
        d->didSelectContextMenuItem(*item);
        d->willCloseMenu();
    }
}

void CRContextMenuController::showContextMenuWithPresenterInView(ui::ViewController& presenter,
                                                                 const std::shared_ptr<ui::View>& anchor) {
    // Must come first, as it creates the alert that the lines below set up and present.
    configureContextMenu();
    m_presenter = presenter.weak_from_this();
    m_alert->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    if (auto* popover = m_alert->popoverPresentationController()) {
        popover->setSourceView(anchor);
        ui::Rect b = anchor->bounds();
        // A 10 by 10 rectangle for the popover to point at: bounds of 320 by 44 at the origin give
        // (160, 22).
        popover->setSourceRect(ui::Rect((b.x() + b.width()) / 2, (b.y() + b.height()) / 2, 10, 10));
    }
    presenter.presentViewController(m_alert, true);
}

void CRContextMenuController::closeContextMenu() {
    auto presenter = m_presenter.lock();
    if (!m_alert || !presenter) return;
    // Dismissing with nothing presented would close the presenter itself.
    if (presenter->presentedViewController() != m_alert.get()) return;
    // Told only once the checks above have passed, so no closing is announced when there is
    // nothing to dismiss.
    auto handler = delegate();
    if (handler) handler->willCloseMenu();
    // The completion may run later; a handler gone by then is skipped rather than kept alive for
    // it.
    std::weak_ptr<CRContextMenuDelegate> weakHandler = handler;
    presenter->dismissViewController(true, [weakHandler] {
        if (auto h = weakHandler.lock()) h->didCloseMenu();
    });
}

// Identifiers other than "Close" are ignored.
void CRContextMenuController::handleAction(const std::string& identifier) {
    if (identifier == "Close") closeContextMenu();
}

} // namespace corvane
