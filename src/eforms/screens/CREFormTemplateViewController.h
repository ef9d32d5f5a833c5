#pragma once

#include <functional>
#include <memory>

#include "eforms/screens/CREFormsListViewController.h"

namespace corvane {

// The picker of a new form's template, presented by the eForms list's add
// button: the templates without headers or search, titled "eForm
// Templates", with a close button. Choosing one tells the list (when it is
// still there) and closes the picker on the next turn. Main thread.
class CREFormTemplateViewController : public CREFormsListViewController {
public:
    static base::Result<std::shared_ptr<CREFormTemplateViewController>> create(CREFormsListServices services);
    const char* typeName() const override { return "CREFormTemplateViewController"; }

    void setDidSelectEForm(std::function<void(const store::ObjectID&)> chosen) { m_didSelect = std::move(chosen); }
    void setDidClose(std::function<void()> closed) { m_didClose = std::move(closed); }
    void cancelAction();

protected:
    using CREFormsListViewController::CREFormsListViewController;
    bool listsEReport(const std::string& state, const std::optional<std::string>& guid) const override;
    bool showsSectionHeaders() const override { return false; }
    bool showsSearch() const override { return false; }
    void didSelectEReport(const store::ObjectID& report) override;
    void configureToolbarItems() override;
    void updateTitle() override;

private:
    void close();

    std::function<void(const store::ObjectID&)> m_didSelect;
    std::function<void()> m_didClose;
};

} // namespace corvane
