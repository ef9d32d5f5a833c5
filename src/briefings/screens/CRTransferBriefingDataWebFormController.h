#pragma once

#include <functional>
#include <optional>

#include "base/Error.h"
#include "eforms/web/CRWebFormViewController.h"

namespace corvane {

// The target version's "updateBriefingValidation.html" after data was
// carried over to it, so that the page rebuilds its validation table. Its
// load completion runs once, whether the page loaded or failed; "Done" (the
// only way on: there is no way back to the list) closes the whole flow.
class CRTransferBriefingDataWebFormController : public CRWebFormViewController {
public:
    using LoadCompletion = std::function<void(CRTransferBriefingDataWebFormController&, std::optional<base::Error>)>;

    explicit CRTransferBriefingDataWebFormController(CRWebFormServices services);
    const char* typeName() const override { return "CRTransferBriefingDataWebFormController"; }

    void setLoadCompletionBlock(LoadCompletion block) { m_loadCompletion = std::move(block); }
    void viewDidLoad() override;
    void didFinishNavigation() override;
    void didFailNavigation(const base::Error& error) override;
    void configureBarButtons();
    void doneAction();

    // Hands the page the two versions' document map and the validation
    // table template (both Base64), as literals of the call.
    void updateValidationTableEx(const std::string& documentMapBase64, const std::string& templateBase64);

    const std::shared_ptr<ui::BarButtonItem>& doneButton() const { return m_doneButton; }

private:
    void runLoadCompletion(std::optional<base::Error> error);

    LoadCompletion m_loadCompletion;
    std::shared_ptr<ui::BarButtonItem> m_doneButton;
};

} // namespace corvane
