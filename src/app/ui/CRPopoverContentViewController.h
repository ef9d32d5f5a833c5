#pragma once

#include <string>

#include "base/ObserverToken.h"
#include "ui/Size.h"
#include "ui/ViewController.h"

namespace corvane {

// The base of the small screens shown in popovers: a title and the size the
// popover asks for, re-themed on "colorSchemaChanged".
class CRPopoverContentViewController : public ui::ViewController {
public:
    const char* typeName() const override { return "CRPopoverContentViewController"; }
    void viewDidLoad() override;

    virtual void updateColorScheme();
    // The view's size in whole points; subclasses compute their own.
    virtual ui::Size contentSizeForPopover();

    virtual std::string titleText() const { return m_titleText; }
    void setTitleText(std::string text) { m_titleText = std::move(text); }

private:
    std::string m_titleText;
    base::ObserverToken m_themeObserver;
};

} // namespace corvane
