/*
 * Builds the search bar's row of controls, wires them up and passes what the user does on to the
 * delegate. `loadView` makes the parts, `viewDidLoad` then connects them, applies the theme and
 * starts listening for colour scheme changes, each of which runs `applyTheme` again. No search
 * state is kept here: taps and typed text go straight through.
 */
#include "browser/grid/CRSearchToolbarController.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/NotificationCenter.h"
#include "ui/Button.h"
#include "ui/SearchBar.h"
#include "ui/StackView.h"

namespace corvane {

CRSearchToolbarController::CRSearchToolbarController(std::shared_ptr<CRThemeManager> themeManager)
    : m_themeManager(std::move(themeManager)) {}
CRSearchToolbarController::~CRSearchToolbarController() = default;

// A part set beforehand is kept, and a button set that way also keeps its own image; only missing
// parts are made here.
void CRSearchToolbarController::loadView() {
    // The bar's parts, in a row: the field, previous, next, done.
    if (!m_searchBar) m_searchBar = std::make_shared<ui::SearchBar>();
    if (!m_prevButton) {
        m_prevButton = std::make_shared<ui::Button>();
        m_prevButton->setImageForState(ui::Image::systemNamed("chevron.up"));
    }
    if (!m_nextButton) {
        m_nextButton = std::make_shared<ui::Button>();
        m_nextButton->setImageForState(ui::Image::systemNamed("chevron.down"));
    }
    if (!m_cancelButton) {
        m_cancelButton = std::make_shared<ui::Button>();
        m_cancelButton->setImageForState(ui::Image::systemNamed("xmark"));
    }
    setView(std::make_shared<ui::StackView>(
        std::vector<std::shared_ptr<ui::View>>{m_searchBar, m_prevButton, m_nextButton, m_cancelButton}));
}

void CRSearchToolbarController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // `shared_from_this` throws unless a shared_ptr already owns the controller, so it must not be
    // loaded as a plain stack object.
    auto self = std::static_pointer_cast<CRSearchToolbarController>(shared_from_this());
    std::weak_ptr<CRSearchToolbarController> weak = self;
    if (m_searchBar) {
        m_searchBar->setDelegate(std::static_pointer_cast<ui::SearchBarDelegate>(self));
    }
    // Only the buttons present now get an action. One set after this point would stay without, so
    // replacements belong before the view loads.
    const std::pair<std::shared_ptr<ui::Button>, void (CRSearchToolbarController::*)()> buttons[] = {
        {m_prevButton, &CRSearchToolbarController::prevButtonAction},
        {m_nextButton, &CRSearchToolbarController::nextButtonAction},
        {m_cancelButton, &CRSearchToolbarController::cancelButtonAction},
    };
    for (const auto& [button, action] : buttons) {
        if (button) {
            // The handler holds the controller weakly: the controller owns the button, and a
            // strong capture would keep both alive for good. The method pointer is copied because
            // the array is gone when a tap comes.
            button->addAction(ui::ControlEvent::TouchUpInside, [weak, action = action](ui::Control&) {
                if (auto self = weak.lock()) ((*self).*action)();
            });
        }
    }
    // The notification tells only of later changes, so the theme in force now has to be applied by
    // hand.
    applyTheme();
    m_colorSchemeObservation = base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr, [weak] {
            if (auto self = weak.lock()) self->receiveColorSchemeChangedNotification();
        });
}

void CRSearchToolbarController::receiveColorSchemeChangedNotification() { applyTheme(); }

void CRSearchToolbarController::applyTheme() {
    if (!m_themeManager) return;
    auto theme = m_themeManager->currentTheme();
    // A call before the view is loaded does nothing; `viewDidLoad` catches up on it.
    if (!theme || !isViewLoaded()) return;
    theme->customizeView(*view());
    if (m_searchBar) theme->customizeSearchBar(*m_searchBar);
    for (const auto& button : {m_prevButton, m_nextButton, m_cancelButton}) {
        if (button) theme->customizeButton(*button);
    }
    // Set last, so that this colour holds over any background `customizeView` gave the view.
    view()->setBackgroundColor(theme->colorForName("searchBarBackgroundColor"));
}

void CRSearchToolbarController::prevButtonAction() {
    // The local pointer keeps the delegate alive until the call returns, even if its last other
    // owner lets go meanwhile.
    if (auto d = delegate()) d->searchToolbarDidTapPrevious(*this);
}

void CRSearchToolbarController::nextButtonAction() {
    if (auto d = delegate()) d->searchToolbarDidTapNext(*this);
}

void CRSearchToolbarController::cancelButtonAction() {
    if (auto d = delegate()) d->searchToolbarDidTapCancel(*this);
}

// Styles the field afresh each time editing begins, before the delegate hears of it. Without a
// theme the delegate is still told.
void CRSearchToolbarController::searchBarTextDidBeginEditing(ui::SearchBar& bar) {
    if (m_themeManager) {
        if (auto theme = m_themeManager->currentTheme()) theme->customizeSearchBar(bar);
    }
    if (auto d = delegate()) d->searchToolbarDidBeginEditing(*this);
}

void CRSearchToolbarController::searchBarTextDidChange(ui::SearchBar&, const std::string& text) {
    if (auto d = delegate()) d->searchToolbarTextDidChange(*this, text);
}

void CRSearchToolbarController::searchBarTextDidEndEditing(ui::SearchBar&) {
    if (auto d = delegate()) d->searchToolbarDidEndEditing(*this);
}

} // namespace corvane
