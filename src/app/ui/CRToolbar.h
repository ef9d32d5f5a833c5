#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ui/Toolbar.h"

namespace ui {
class BarButtonItem;
}

namespace corvane {

class CRToolbarDelegate {
public:
    virtual ~CRToolbarDelegate() = default;
    virtual void CRToolBarClose() {}
};

// The two-button toolbar over a document: a camera button on the left and an
// action button on the right that asks the owner to close the toolbar.
class CRToolbar : public ui::Toolbar {
public:
    static std::shared_ptr<CRToolbar> make(ui::Rect frame = {});
    explicit CRToolbar(ui::Rect frame);
    const char* typeName() const override { return "CRToolbar"; }

    void setupToolbarItems();
    // The action button does not print: it asks the delegate to close the toolbar.
    void hideCRToolBar();

    std::shared_ptr<CRToolbarDelegate> crToolBarDelegate() const { return m_delegate.lock(); }
    void setCrToolBarDelegate(const std::shared_ptr<CRToolbarDelegate>& d) { m_delegate = d; }
    bool isToolBarHidden() const { return m_hidden; }
    void setIsToolBarHidden(bool hidden) { m_hidden = hidden; }

    std::shared_ptr<ui::BarButtonItem> printButton() const;
    std::shared_ptr<ui::BarButtonItem> pickerButton() const;
    std::optional<std::string> imageURL() const;
    void setImageURL(std::optional<std::string> url);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<ui::BarButtonItem> m_printButton, m_pickerButton;
    std::optional<std::string> m_imageURL;
    std::weak_ptr<CRToolbarDelegate> m_delegate;
    bool m_hidden = false;
};

} // namespace corvane
