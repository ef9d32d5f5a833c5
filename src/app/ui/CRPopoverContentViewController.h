#pragma once

#include <memory>
#include <string>

#include "base/ObserverToken.h"
#include "ui/Size.h"
#include "ui/ViewController.h"

namespace corvane {

class CRThemeManager;

// The base of the small screens shown in popovers: a title and the size the
// popover asks for, re-themed on "colorSchemaChanged".
class CRPopoverContentViewController : public ui::ViewController {
public:
    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    explicit CRPopoverContentViewController(std::shared_ptr<CRThemeManager> themeManager)
        : m_themeManager(std::move(themeManager)) {}
    const char* typeName() const override { return "CRPopoverContentViewController"; }
    void viewDidLoad() override;

    virtual void updateColorScheme();
    // The view's size in whole points; subclasses compute their own.
    virtual ui::Size contentSizeForPopover();

    virtual std::string titleText() const { return m_titleText; }
    void setTitleText(std::string text) { m_titleText = std::move(text); }
    const std::shared_ptr<CRThemeManager>& themeManager() const { return m_themeManager; }

private:
    std::shared_ptr<CRThemeManager> m_themeManager;
    std::string m_titleText;
    base::ObserverToken m_themeObserver;
};

} // namespace corvane
