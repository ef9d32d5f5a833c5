/*
 * Builds an eForm row's menu from the list's entries for that form, followed by those of the
 * default handler, and sends a chosen entry back the same way: remark and export to the list, the
 * others to the base class. The list is locked anew on each call, so an open menu does not keep it
 * alive.
 */
#include "eforms/screens/CRPContextMenuEFormsHandler.h"

#include "eforms/screens/CREFormsListViewController.h"

namespace corvane {

CRPContextMenuEFormsHandler::CRPContextMenuEFormsHandler(std::weak_ptr<CREFormsListViewController> list,
                                                         store::ObjectID report)
    : m_list(std::move(list)), m_report(std::move(report)) {}

std::optional<std::vector<std::shared_ptr<CRContextMenuItem>>> CRPContextMenuEFormsHandler::contextMenuItems() {
    auto items = eFormsMenuItems();
    if (auto base = CRContextMenuDefaultHandler::contextMenuItems()) items.insert(items.end(), base->begin(), base->end());
    return items;
}

std::vector<std::shared_ptr<CRContextMenuItem>> CRPContextMenuEFormsHandler::eFormsMenuItems() const {
    std::vector<std::shared_ptr<CRContextMenuItem>> items;
    if (auto list = m_list.lock())
        for (const auto& [id, title] : list->eFormsMenuItems(m_report)) items.push_back(CRContextMenuItem::make(id, title));
    return items;
}

void CRPContextMenuEFormsHandler::handleAction(const std::string& identifier) {
    if (identifier == CREFormsListViewController::kRemarkMenuItem ||
        identifier == CREFormsListViewController::kExportMenuItem) {
        if (auto list = m_list.lock()) list->handleMenuAction(m_report, identifier);
        // Returns even when the list is gone, so that these two identifiers never reach the
        // default handler.
        return;
    }
    CRContextMenuDefaultHandler::handleAction(identifier);
}

} // namespace corvane
