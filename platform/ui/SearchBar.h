#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/SearchBarDelegate.h"
#include "ui/TextFieldDelegate.h"
#include "ui/View.h"

namespace ui {

class TextField;

// A search field with optional cancel button and scope buttons. Its text field
// sits inside a content view (the first subview), where screens look for it.
// Whatever edits the field (a person in the front end typing into it, or the
// bar's own typeText), the bar's delegate hears it: editing begins and ends,
// each change of the text, the return key as the search button. Text set in
// code sends nothing. The bar is its field's delegate: screens listen to the
// bar, not to the field.
class SearchBar : public View {
public:
    SearchBar();
    const char* typeName() const override { return "SearchBar"; }

    std::string text() const;
    void setText(std::string text);
    std::string placeholder() const;
    void setPlaceholder(std::string placeholder);
    TextField& searchTextField() { return *m_field; }
    bool showsCancelButton() const { return m_showsCancel; }
    // Subclasses may keep the button away whatever a screen asks.
    virtual void setShowsCancelButton(bool shows, bool animated = false) {
        m_showsCancel = shows;
        setNeedsDisplay();
    }
    const std::vector<std::string>& scopeButtonTitles() const { return m_scopes; }
    void setScopeButtonTitles(std::vector<std::string> titles) {
        m_scopes = std::move(titles);
        setNeedsDisplay();
    }
    bool showsScopeBar() const { return m_showsScope; }
    void setShowsScopeBar(bool shows) {
        m_showsScope = shows;
        setNeedsDisplay();
    }
    int selectedScopeButtonIndex() const { return m_scope; }
    void setSelectedScopeButtonIndex(int index) { m_scope = index; }

    std::shared_ptr<SearchBarDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<SearchBarDelegate>& d) { m_delegate = d; }

    // What a person does: tap into the field, type, press search, tap cancel, pick a scope.
    bool beginEditing();
    void typeText(const std::string& text);
    void clickSearchButton();
    void clickCancelButton();
    bool selectScope(int index);
    // Extra listener used by a search controller; runs after the delegate.
    void setTextChangeListener(std::function<void(SearchBar&)> listener) { m_listener = std::move(listener); }

private:
    class FieldObserver;
    void textChanged();
    std::shared_ptr<FieldObserver> m_observer;
    std::shared_ptr<View> m_content;
    std::shared_ptr<TextField> m_field;
    bool m_showsCancel = false;
    std::vector<std::string> m_scopes;
    bool m_showsScope = false;
    int m_scope = 0;
    std::weak_ptr<SearchBarDelegate> m_delegate;
    std::function<void(SearchBar&)> m_listener;
};

} // namespace ui
