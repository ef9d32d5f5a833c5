/*
 * Opens a popover from a bar button. make ties the button to its screen and content factory, and a
 * tap runs brightnessPopoverAction, which gets the kept content, wraps it in a navigation
 * controller and presents that from the screen. The action ends without a word when the screen or
 * the content is missing, or when the content is still on show.
 */
#include "TabBar/CRBrightnessPopUpButton.h"

#include "core/screens/CRUtilitiesUI.h"
#include "ui/NavigationController.h"
#include "ui/PopoverPresentationController.h"
#include "ui/ViewController.h"

namespace corvane {

std::shared_ptr<CRBrightnessPopUpButton> CRBrightnessPopUpButton::make(
    const std::shared_ptr<ui::ViewController>& controller, ContentFactory makeContent,
    const CRThemeManager* themeManager) {
    auto button = std::make_shared<CRBrightnessPopUpButton>();
    button->m_controller = controller;
    button->m_makeContent = std::move(makeContent);
    if (auto image = CRUtilitiesUI::iconImageWithName(themeManager, kIconName)) button->setImage(*image);
    button->setStyle(ui::BarButtonItemStyle::Plain);
    button->setAccessibilityLabel("Brightness");
    // The button owns its action, so a strong pointer in the block would keep the button alive for
    // good.
    std::weak_ptr<ui::BarButtonItem> weak = button;
    button->setAction([weak](ui::BarButtonItem&) {
        if (auto self = std::static_pointer_cast<CRBrightnessPopUpButton>(weak.lock())) self->brightnessPopoverAction();
    });
    return button;
}

std::shared_ptr<ui::ViewController> CRBrightnessPopUpButton::brightnessPopUpViewController() {
    // A factory that returns nothing leaves m_content empty and is therefore asked again at the
    // next tap.
    if (!m_content && m_makeContent) m_content = m_makeContent();
    return m_content;
}

void CRBrightnessPopUpButton::brightnessPopoverAction() {
    auto presenter = m_controller.lock();
    auto content = brightnessPopUpViewController();
    if (!presenter || !content) return;
    // A content still shown from an earlier opening leaves its old wrapper first.
    if (auto* old = content->navigationController(); old && old->presentingViewController()) return;
    content->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    auto navigation = std::make_shared<ui::NavigationController>(content);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    navigation->setNavigationBarHidden(true, false);
    if (auto* popover = navigation->popoverPresentationController())
        popover->setBarButtonItem(std::static_pointer_cast<ui::BarButtonItem>(shared_from_this()));
    // Held weakly, so this button does not keep the wrapper alive after it is dismissed.
    m_lastPresented = navigation;
    presenter->presentViewController(navigation, true);
}

} // namespace corvane
