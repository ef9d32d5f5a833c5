#pragma once

#include <memory>
#include <string>

#include "base/ObserverToken.h"
#include "ui/SearchBarDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class Button;
class SearchBar;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRSearchToolbarController;

// What a searched page does with the bar's actions; each passes the bar.
class CRSearchToolbarDelegate {
public:
    virtual ~CRSearchToolbarDelegate() = default;
    virtual void searchToolbarDidTapPrevious(CRSearchToolbarController&) = 0;
    virtual void searchToolbarDidTapNext(CRSearchToolbarController&) = 0;
    virtual void searchToolbarDidTapCancel(CRSearchToolbarController&) = 0;
    virtual void searchToolbarDidBeginEditing(CRSearchToolbarController&) = 0;
    virtual void searchToolbarDidEndEditing(CRSearchToolbarController&) = 0;
    virtual void searchToolbarTextDidChange(CRSearchToolbarController&, const std::string& text) = 0;
};

// The small bar above a web-form page: a search field and buttons to the
// previous and next hit and to end the search. It only styles itself from
// the current theme (again on every "colorSchemaChanged") and passes each
// action on to its delegate at once; the page holds the hits. A released
// delegate makes every action a no-op. Main thread only.
class CRSearchToolbarController : public ui::ViewController, public ui::SearchBarDelegate {
public:
    // Styled by `themeManager`'s current theme (none: the platform's colours).
    explicit CRSearchToolbarController(std::shared_ptr<CRThemeManager> themeManager);
    ~CRSearchToolbarController() override;

    const std::shared_ptr<ui::SearchBar>& searchBar() const { return m_searchBar; }
    void setSearchBar(std::shared_ptr<ui::SearchBar> bar) { m_searchBar = std::move(bar); }
    const std::shared_ptr<ui::Button>& prevButton() const { return m_prevButton; }
    void setPrevButton(std::shared_ptr<ui::Button> button) { m_prevButton = std::move(button); }
    const std::shared_ptr<ui::Button>& nextButton() const { return m_nextButton; }
    void setNextButton(std::shared_ptr<ui::Button> button) { m_nextButton = std::move(button); }
    const std::shared_ptr<ui::Button>& cancelButton() const { return m_cancelButton; }
    void setCancelButton(std::shared_ptr<ui::Button> button) { m_cancelButton = std::move(button); }
    std::shared_ptr<CRSearchToolbarDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<CRSearchToolbarDelegate>& delegate) { m_delegate = delegate; }

    void loadView() override;
    void viewDidLoad() override;
    void receiveColorSchemeChangedNotification();
    void applyTheme();

    void prevButtonAction();
    void nextButtonAction();
    void cancelButtonAction();

    bool searchBarShouldBeginEditing(ui::SearchBar&) override { return true; }
    void searchBarTextDidBeginEditing(ui::SearchBar& bar) override;
    void searchBarTextDidChange(ui::SearchBar& bar, const std::string& text) override;
    void searchBarTextDidEndEditing(ui::SearchBar& bar) override;

private:
    std::shared_ptr<ui::SearchBar> m_searchBar;
    std::shared_ptr<ui::Button> m_prevButton;
    std::shared_ptr<ui::Button> m_nextButton;
    std::shared_ptr<ui::Button> m_cancelButton;
    std::weak_ptr<CRSearchToolbarDelegate> m_delegate;
    base::ObserverToken m_colorSchemeObservation;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
