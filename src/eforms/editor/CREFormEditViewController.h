#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "ui/Image.h"
#include "ui/ViewController.h"

namespace ui {
class BarButtonItem;
class Button;
class Label;
class TextField;
} // namespace ui

namespace corvane {

class CRThemeManager;

// The small sheet in which a crew member edits one eForm's remark. The opener
// sets the remark and a completion; the sheet hands the edited text back on
// saving (an emptied field gives "", never none) and stores nothing itself.
class CREFormEditViewController : public ui::ViewController {
public:
    // `icon`: the app's icon of a name (the close button's "closeIcon");
    // the sheet takes the colours of `themeManager`'s current theme (none:
    // the platform's).
    CREFormEditViewController(std::function<ui::Image(const std::string&)> icon,
                              std::shared_ptr<CRThemeManager> themeManager);
    ~CREFormEditViewController() override;
    const char* typeName() const override { return "CREFormEditViewController"; }

    const std::optional<std::string>& remarkText() const { return m_remarkText; }
    void setRemarkText(std::optional<std::string> text) { m_remarkText = std::move(text); }
    void setCompletionHandler(std::function<void(std::optional<std::string>)> handler) {
        m_completionHandler = std::move(handler);
    }

    const std::shared_ptr<ui::Label>& userRemarkPromptLabel() const { return m_label; }
    const std::shared_ptr<ui::TextField>& userRemearkTextField() const { return m_textField; }
    const std::shared_ptr<ui::Button>& saveButton() const { return m_saveButton; }
    const std::shared_ptr<ui::BarButtonItem>& closeButton() const { return m_closeButton; }

    void viewDidLoad() override;
    virtual void configureView();
    virtual void closeAction();
    virtual void saveAction();
    virtual void applyTheme();

private:
    std::function<ui::Image(const std::string&)> m_icon;
    std::shared_ptr<ui::Label> m_label;
    std::shared_ptr<ui::TextField> m_textField;
    std::shared_ptr<ui::Button> m_saveButton;
    std::shared_ptr<ui::BarButtonItem> m_closeButton;
    std::optional<std::string> m_remarkText;
    std::function<void(std::optional<std::string>)> m_completionHandler;
    base::ObserverToken m_themeObserver;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
