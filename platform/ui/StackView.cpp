/*
 * Keeps the arranged order in a list of weak pointers, apart from the view's own subviews. A view
 * counts as arranged only while it is alive and still a child of this stack, so one taken out by
 * other means drops from arrangedSubviews at once, and its stale entry is erased at the next
 * insert.
 */
#include "ui/StackView.h"

#include <algorithm>

namespace ui {

StackView::StackView(std::vector<std::shared_ptr<View>> arranged) {
    for (auto& v : arranged) addArrangedSubview(v);
}

std::vector<std::shared_ptr<View>> StackView::arrangedSubviews() const {
    std::vector<std::shared_ptr<View>> out;
    for (auto& weak : m_arranged)
        if (auto v = weak.lock(); v && v->superview() == this) out.push_back(std::move(v));
    return out;
}

void StackView::addArrangedSubview(std::shared_ptr<View> view) { insertArrangedSubview(std::move(view), m_arranged.size()); }

void StackView::insertArrangedSubview(std::shared_ptr<View> view, size_t index) {
    if (!view) return;
    // Dropping the old entry first turns a second insert into a move: in A, B, C, inserting A at 2
    // gives B, C, A.
    removeArrangedSubview(*view);
    // Arranged views that left the stack no longer count.
    m_arranged.erase(std::remove_if(m_arranged.begin(), m_arranged.end(),
                                    [&](auto& w) { auto v = w.lock(); return !v || v->superview() != this; }),
                     m_arranged.end());
    // Clamped after the erasures, since index may have counted entries that are now gone.
    index = std::min(index, m_arranged.size());
    m_arranged.insert(m_arranged.begin() + long(index), view);
    if (view->superview() != this) addSubview(view);
    setNeedsLayout();
    // The stack is drawn in its arranged order, which changed even where its
    // subviews did not.
    setNeedsDisplay();
}

void StackView::removeArrangedSubview(const View& view) {
    const auto before = m_arranged.size();
    m_arranged.erase(std::remove_if(m_arranged.begin(), m_arranged.end(),
                                    [&](auto& w) { return w.lock().get() == &view; }),
                     m_arranged.end());
    if (m_arranged.size() != before) setNeedsDisplay();
}

} // namespace ui
