/*
 * Creates a black toolbar with its buttons in place and forwards the action button to the
 * delegate. The items are made in make(), not in the constructor, because weak_from_this only
 * works once a shared_ptr owns the object. One mutex guards the button pointers and the image URL.
 */
#include "app/ui/CRToolbar.h"

#include "ui/BarButtonItem.h"
#include "ui/BarStyle.h"

namespace corvane {

CRToolbar::CRToolbar(ui::Rect frame) { setFrame(frame); }

std::shared_ptr<CRToolbar> CRToolbar::make(ui::Rect frame) {
    auto toolbar = std::make_shared<CRToolbar>(frame);
    toolbar->setBarStyle(ui::BarStyle::Black);
    toolbar->setupToolbarItems();
    return toolbar;
}

void CRToolbar::setupToolbarItems() {
    std::weak_ptr<View> weak = weak_from_this();
    // Nothing picks images yet: the camera button is shown and does nothing.
    auto picker = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Camera, [](ui::BarButtonItem&) {});
    auto space = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::FlexibleSpace);
    auto print = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Action, [weak](ui::BarButtonItem&) {
        if (auto self = std::static_pointer_cast<CRToolbar>(weak.lock())) self->hideCRToolBar();
    });
    {
        // The lock covers just the two assignments; setItems runs after its release, so a call
        // from there back into the locking getters cannot deadlock.
        std::lock_guard lock(m_mutex);
        m_pickerButton = picker;
        m_printButton = print;
    }
    setItems({picker, space, print});
}

// The toolbar's hidden flag is left alone; with no live delegate the press has no effect.
void CRToolbar::hideCRToolBar() {
    if (auto d = crToolBarDelegate()) d->CRToolBarClose();
}

std::shared_ptr<ui::BarButtonItem> CRToolbar::printButton() const {
    std::lock_guard lock(m_mutex);
    return m_printButton;
}
std::shared_ptr<ui::BarButtonItem> CRToolbar::pickerButton() const {
    std::lock_guard lock(m_mutex);
    return m_pickerButton;
}
std::optional<std::string> CRToolbar::imageURL() const {
    std::lock_guard lock(m_mutex);
    return m_imageURL;
}
void CRToolbar::setImageURL(std::optional<std::string> url) {
    std::lock_guard lock(m_mutex);
    m_imageURL = std::move(url);
}

} // namespace corvane
