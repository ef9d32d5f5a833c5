#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "briefings/screens/CRSelectBriefingTableViewController.h"
#include "core/services/CRContainerPaths.h"
#include "eforms/web/CRWebFormViewController.h"

namespace corvane {

class BriefingPrompts;
class CRTransferBriefingDataWebFormController;

// Carrying the crew's work over from another OFP version: the other
// versions of the briefing (the target itself is not offered), of which
// the one tapped becomes the source; "Transfer" copies the entered OFP
// values, then the notes and favourites, into the target and, once saved,
// opens the target's validation page so that it rebuilds its table. An
// error closes the flow and is shown; nothing of a failed copy is kept.
class CRTransferBriefingDataViewController : public CRSelectBriefingTableViewController {
public:
    struct Services {
        CRBriefingUpdatesViewController::Services list;
        // Optional: the web views of the validation page (none: the page is not shown).
        std::function<CRWebFormServices()> webFormServices;
        // Required: where an error is shown once the flow has closed.
        std::shared_ptr<BriefingPrompts> prompts;
        // Required: the container's folders, where the versions' files are.
        CRContainerPaths paths;
    };

    explicit CRTransferBriefingDataViewController(Services services);
    const char* typeName() const override { return "CRTransferBriefingDataViewController"; }

    Briefing* sourceBriefing() const;
    void setSourceBriefing(Briefing* briefing);
    Briefing* targetBriefing() const;
    void setTargetBriefing(Briefing* briefing);

    std::string pickerTitle() const override;
    void configureDoneButton() override;
    void doneAction() override;
    void cancelAction();
    void transferData();

    std::pair<std::string, std::vector<store::Value>> fetchedResultsPredicate() override;
    void configureUpdateCell(CRBriefingUpdateCell& cell, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

    // ARINC topic → file of the two versions' documents (source first, so
    // the target's own files win); a document without a file takes its
    // topic out again. Other briefings in the store play no part.
    static std::map<std::string, std::string> documentFilesByTopic(Briefing& source, Briefing& target);
    // The document map as JSON, Base64.
    static std::optional<std::string> documentMapBase64(const std::map<std::string, std::string>& map);
    // The target's validation table template, Base64; none when the
    // configuration names none or it cannot be read as UTF-8 text.
    static std::optional<std::string> validationTableTemplate(const CRContainerPaths& paths, Briefing& target);
    void updateValidationTable(CRTransferBriefingDataWebFormController& page);

    const std::shared_ptr<ui::BarButtonItem>& cancelButton() const { return m_cancelButton; }
    const std::shared_ptr<CRTransferBriefingDataWebFormController>& webFormViewController() const { return m_page; }

private:
    Services m_transferServices;
    std::optional<store::ObjectID> m_source, m_target;
    std::shared_ptr<ui::BarButtonItem> m_cancelButton;
    std::shared_ptr<CRTransferBriefingDataWebFormController> m_page;
    bool m_transferring = false;
};

} // namespace corvane
