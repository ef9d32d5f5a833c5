#include "ui/SearchBar.h"

#include "ui/MainThread.h"
#include "ui/TextField.h"

namespace ui {

SearchBar::SearchBar() : View(Rect(0, 0, 320, 56)) {
    m_content = std::make_shared<View>(bounds());
    m_field = std::make_shared<TextField>(Rect(8, 8, 304, 40));
    m_field->setReturnKeyType(ReturnKeyType::Search);
    m_field->setClearButtonMode(TextFieldViewMode::WhileEditing);
    m_content->addSubview(m_field);
    addSubview(m_content);
}

std::string SearchBar::text() const { return m_field->text(); }
void SearchBar::setText(std::string text) { m_field->setText(std::move(text)); }
std::string SearchBar::placeholder() const { return m_field->placeholder(); }
void SearchBar::setPlaceholder(std::string placeholder) { m_field->setPlaceholder(std::move(placeholder)); }

bool SearchBar::beginEditing() {
    checkMainThread("SearchBar::beginEditing");
    auto self = shared_from_this();
    if (m_field->isEditing()) return true;
    auto d = delegate();
    if (d && !d->searchBarShouldBeginEditing(*this)) return false;
    if (!m_field->becomeFirstResponder()) return false;
    if (d) d->searchBarTextDidBeginEditing(*this);
    return true;
}

void SearchBar::textChanged() {
    if (auto d = delegate()) d->searchBarTextDidChange(*this, text());
    if (m_listener) m_listener(*this);
}

void SearchBar::typeText(const std::string& text) {
    checkMainThread("SearchBar::typeText");
    auto self = shared_from_this();
    if (!beginEditing()) return;
    for (const auto& ch : utf8Characters(text)) {
        m_field->insertText(ch);
        textChanged();
    }
}

void SearchBar::clickSearchButton() {
    auto self = shared_from_this();
    if (auto d = delegate()) d->searchBarSearchButtonClicked(*this);
}

void SearchBar::clickCancelButton() {
    auto self = shared_from_this();
    if (auto d = delegate()) d->searchBarCancelButtonClicked(*this);
    if (m_field->isEditing()) {
        m_field->resignFirstResponder();
        if (auto d = delegate()) d->searchBarTextDidEndEditing(*this);
    }
}

bool SearchBar::selectScope(int index) {
    setNeedsDisplay();
    if (index < 0 || index >= int(m_scopes.size())) return false;
    auto self = shared_from_this();
    m_scope = index;
    if (auto d = delegate()) d->searchBarSelectedScopeButtonIndexDidChange(*this, index);
    if (m_listener) m_listener(*this);
    return true;
}

} // namespace ui
