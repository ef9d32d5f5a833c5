#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/CRContextMenuDefaultHandler.h"
#include "store/ObjectID.h"

namespace corvane {

class CREFormsListViewController;

// The context menu of an eForm row: add or edit the remark (any form but a
// template), copy the form into the transfer area for troubleshooting
// (drafts, outbox and archive), then the favourite item. The list performs
// the entries; the handler holds it and the form by identity, so a menu
// left open over a form a synchronisation removed does nothing. Main thread.
class CRPContextMenuEFormsHandler : public CRContextMenuDefaultHandler {
public:
    CRPContextMenuEFormsHandler(std::weak_ptr<CREFormsListViewController> list, store::ObjectID report);

    std::optional<std::vector<std::shared_ptr<CRContextMenuItem>>> contextMenuItems() override;
    std::vector<std::shared_ptr<CRContextMenuItem>> eFormsMenuItems() const;
    void handleAction(const std::string& identifier) override;

private:
    std::weak_ptr<CREFormsListViewController> m_list;
    store::ObjectID m_report;
};

} // namespace corvane
