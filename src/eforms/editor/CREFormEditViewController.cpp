/*
 * Shows a sheet with a prompt, a text field holding the remark, and a save button, and hands the
 * edited text to the opener's completion. The field is filled from the remark when the view loads,
 * so the opener sets the remark before showing the sheet. Saving copies the field back into the
 * remark, calls the completion and dismisses; closing dismisses without calling it, so the edit is
 * dropped.
 */
#include "eforms/editor/CREFormEditViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/TextField.h"

namespace corvane {

CREFormEditViewController::CREFormEditViewController(std::function<ui::Image(const std::string&)> icon,
                                                     std::shared_ptr<CRThemeManager> themeManager)
    : m_icon(std::move(icon)), m_themeManager(std::move(themeManager)) {}

CREFormEditViewController::~CREFormEditViewController() = default;

void CREFormEditViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    m_label = std::make_shared<ui::Label>();
    m_label->setAccessibilityIdentifier("eformRemark.prompt");
    m_textField = std::make_shared<ui::TextField>();
    m_textField->setAccessibilityIdentifier("eformRemark.text");
    m_saveButton = std::make_shared<ui::Button>();
    m_saveButton->setAccessibilityIdentifier("eformRemark.save");
    // The controller owns the button, so a strong capture in its action would form a cycle that
    // keeps both alive.
    std::weak_ptr<CREFormEditViewController> weak =
        std::static_pointer_cast<CREFormEditViewController>(shared_from_this());
    m_saveButton->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) self->saveAction();
    });
    view()->addSubview(m_label);
    view()->addSubview(m_textField);
    view()->addSubview(m_saveButton);
    configureView();
    applyTheme();
    m_themeObserver = observeColorSchemeChanges<CREFormEditViewController>(
        std::static_pointer_cast<CREFormEditViewController>(shared_from_this()),
        [](CREFormEditViewController& self) { self.applyTheme(); });
}

// Running this again puts the stored remark back into the field over anything typed since, while
// the close button is made once and reused.
void CREFormEditViewController::configureView() {
    m_label->setText(base::localized("Remark"));
    m_textField->setText(m_remarkText.value_or(""));
    m_saveButton->setTitleForState(base::localized("Save"));
    if (!m_closeButton) {
        std::weak_ptr<CREFormEditViewController> weak =
            std::static_pointer_cast<CREFormEditViewController>(shared_from_this());
        // Calling an empty std::function throws, so without an icon source the platform's named
        // image is used.
        m_closeButton = ui::BarButtonItem::withImage(m_icon ? m_icon("closeIcon") : ui::Image::named("closeIcon"),
                                                     ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                                                         if (auto self = weak.lock()) self->closeAction();
                                                     });
        m_closeButton->setAccessibilityIdentifier("eformRemark.close");
        m_closeButton->setAccessibilityLabel(base::localized("Close"));
    }
    navigationItem().setRightBarButtonItems({m_closeButton});
}

void CREFormEditViewController::applyTheme() {
    auto theme = currentThemeOf(m_themeManager);
    if (!theme) return;
    if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
    theme->customizeView(*view());
    if (m_label) theme->customizeLabel(*m_label);
    if (m_textField) theme->customizeEditableTextField(*m_textField);
    if (m_saveButton) theme->customizeFullColoredButton(*m_saveButton);
}

void CREFormEditViewController::saveAction() {
    // Before the view has loaded there is no field; the stored remark then stands, with none
    // becoming "".
    m_remarkText = m_textField ? m_textField->text() : m_remarkText.value_or("");
    // The handler is called through a local copy, so it may replace the stored one while it runs.
    if (auto completion = m_completionHandler) completion(m_remarkText);
    dismissViewController(true);
}

void CREFormEditViewController::closeAction() { dismissViewController(true); }

} // namespace corvane
