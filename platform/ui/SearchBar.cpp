/*
 * Turns the editing events of an inner text field into calls on the search bar's delegate. The
 * observer calls the delegate directly, except for text changes, which go through textChanged so
 * that the listener hears them too. Search, cancel and scope picks call the delegate from the bar
 * itself.
 */
#include "ui/SearchBar.h"

#include "ui/MainThread.h"
#include "ui/TextField.h"

namespace ui {

// Stands between the field and the bar. The bar owns it; the field holds it
// only weakly (as its delegate and in its actions), so a field that outlives
// its bar talks to nobody.
class SearchBar::FieldObserver : public TextFieldDelegate, public std::enable_shared_from_this<FieldObserver> {
public:
    explicit FieldObserver(SearchBar& bar) : m_bar(bar) {}

    void attach(TextField& field) {
        std::weak_ptr<FieldObserver> weak = weak_from_this();
        field.setDelegate(shared_from_this());
        // Wraps a member function as a field action. The action locks the weak pointer first and
        // does nothing once the observer is gone.
        auto on = [&field, weak](ControlEvent event, void (FieldObserver::*handler)()) {
            field.addAction(event, [weak, handler](Control&) {
                if (auto self = weak.lock()) ((*self).*handler)();
            });
        };
        on(ControlEvent::EditingDidBegin, &FieldObserver::didBegin);
        on(ControlEvent::EditingChanged, &FieldObserver::changed);
        on(ControlEvent::PrimaryActionTriggered, &FieldObserver::returned);
        on(ControlEvent::EditingDidEnd, &FieldObserver::didEnd);
    }

    bool textFieldShouldBeginEditing(TextField&) override {
        // m_bar is a plain reference, so each handler holds the bar while the delegate runs, in
        // case the delegate releases it. Locking a weak pointer gives null when no shared_ptr owns
        // the bar, where shared_from_this would throw.
        auto keep = m_bar.weak_from_this().lock();
        auto d = m_bar.delegate();
        return !d || d->searchBarShouldBeginEditing(m_bar);
    }

private:
    void didBegin() {
        auto keep = m_bar.weak_from_this().lock();
        if (auto d = m_bar.delegate()) d->searchBarTextDidBeginEditing(m_bar);
    }
    void changed() {
        auto keep = m_bar.weak_from_this().lock();
        m_bar.textChanged();
    }
    void returned() {
        auto keep = m_bar.weak_from_this().lock();
        if (auto d = m_bar.delegate()) d->searchBarSearchButtonClicked(m_bar);
    }
    void didEnd() {
        auto keep = m_bar.weak_from_this().lock();
        if (auto d = m_bar.delegate()) d->searchBarTextDidEndEditing(m_bar);
    }

    SearchBar& m_bar;
};

SearchBar::SearchBar() : View(Rect(0, 0, 320, 56)) {
    m_content = std::make_shared<View>(bounds());
    // Inset by 8 on each side: 320 - 16 = 304 wide and 56 - 16 = 40 high.
    m_field = std::make_shared<TextField>(Rect(8, 8, 304, 40));
    m_field->setReturnKeyType(ReturnKeyType::Search);
    m_field->setClearButtonMode(TextFieldViewMode::WhileEditing);
    m_observer = std::make_shared<FieldObserver>(*this);
    // The observer must already be owned by a shared_ptr here, because attach calls
    // shared_from_this.
    m_observer->attach(*m_field);
    m_content->addSubview(m_field);
    addSubview(m_content);
}

std::string SearchBar::text() const { return m_field->text(); }
void SearchBar::setText(std::string text) { m_field->setText(std::move(text)); }
std::string SearchBar::placeholder() const { return m_field->placeholder(); }
void SearchBar::setPlaceholder(std::string placeholder) { m_field->setPlaceholder(std::move(placeholder)); }

bool SearchBar::beginEditing() {
    checkMainThread("SearchBar::beginEditing");
    auto keep = weak_from_this().lock();
    // The field asks the delegate and tells it, as when a person taps it.
    return m_field->becomeFirstResponder();
}

void SearchBar::textChanged() {
    if (auto d = delegate()) d->searchBarTextDidChange(*this, text());
    if (m_listener) m_listener(*this);
}

void SearchBar::typeText(const std::string& text) {
    checkMainThread("SearchBar::typeText");
    auto keep = weak_from_this().lock();
    // When editing is refused nothing is inserted, so the text stays as it was.
    if (!beginEditing()) return;
    // Each character reaches the delegate through the field's change.
    m_field->insertText(text);
}

void SearchBar::clickSearchButton() {
    auto keep = weak_from_this().lock();
    if (auto d = delegate()) d->searchBarSearchButtonClicked(*this);
}

void SearchBar::clickCancelButton() {
    auto keep = weak_from_this().lock();
    if (auto d = delegate()) d->searchBarCancelButtonClicked(*this);
    // Focus is given up after the delegate has heard the cancel. The text is not cleared here.
    m_field->resignFirstResponder();
}

bool SearchBar::selectScope(int index) {
    setNeedsDisplay();
    // With three titles the indexes 0 to 2 pass; with no titles every index is refused and nobody
    // is told.
    if (index < 0 || index >= int(m_scopes.size())) return false;
    auto keep = weak_from_this().lock();
    // Stored before the calls, so the delegate and the listener read the new index from the bar.
    // Picking the current scope again still notifies both.
    m_scope = index;
    if (auto d = delegate()) d->searchBarSelectedScopeButtonIndexDidChange(*this, index);
    if (m_listener) m_listener(*this);
    return true;
}

} // namespace ui
