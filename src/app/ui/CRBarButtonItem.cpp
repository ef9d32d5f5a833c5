/*
 * Passes taps on bar button items to a weakly held delegate and builds a toggle on top of that,
 * whose child items are its states. The toggle's tap advances the pair of current and next state,
 * puts the next state's image on the button and then reports the new current one. Adding states
 * selects nothing by itself, so the factory adds them first and then switches to index 0.
 */
#include "app/ui/CRBarButtonItem.h"

#include <algorithm>

#include "ui/ImageView.h"

namespace corvane {

std::shared_ptr<CRBarButtonItem> CRBarButtonItem::initWithTitle(std::string title) {
    auto item = std::make_shared<CRBarButtonItem>();
    item->setTitle(std::move(title));
    // The item stores this action, so a shared pointer captured in it would keep the item alive
    // for good.
    std::weak_ptr<ui::BarButtonItem> weak = item;
    item->setAction([weak](ui::BarButtonItem&) {
        if (auto self = std::static_pointer_cast<CRBarButtonItem>(weak.lock())) self->action();
    });
    return item;
}

std::shared_ptr<CRBarButtonItem> CRBarButtonItem::initWithDescriptor(const CRBarButtonDescriptor& descriptor) {
    auto item = std::make_shared<CRBarButtonItem>();
    auto imageView = std::make_shared<ui::ImageView>(descriptor.image);
    imageView->setUserInteractionEnabled(true);
    item->setCustomView(imageView);
    item->setTitle(descriptor.title);
    // The toggle reads the image from the item, not from the image view, when this state becomes
    // the next one.
    item->setImage(descriptor.image);
    return item;
}

void CRBarButtonItem::action() {
    if (auto d = barButtonItemDelegate()) d->performAction(*this);
}

std::shared_ptr<CRToggleBarButtonItem> CRToggleBarButtonItem::initWithDescriptors(
    const std::vector<CRBarButtonDescriptor>& descriptors) {
    auto toggle = std::make_shared<CRToggleBarButtonItem>();
    std::weak_ptr<CRToggleBarButtonItem> weak = toggle;
    toggle->setAction([weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) self->performAction(static_cast<CRBarButtonItem&>(*self));
    });
    toggle->addBarButtonItems(descriptors);
    toggle->switchToItemWithIndex(0);
    return toggle;
}

void CRToggleBarButtonItem::addBarButtonItems(const std::vector<CRBarButtonDescriptor>& descriptors) {
    int tag = 0;
    for (auto& descriptor : descriptors) {
        auto item = CRBarButtonItem::initWithDescriptor(descriptor);
        // Needs a toggle already owned by a shared pointer, so this cannot run from a constructor.
        item->setBarButtonItemDelegate(std::static_pointer_cast<CRToggleBarButtonItem>(ui::BarButtonItem::shared_from_this()));
        item->setTitle(descriptor.title);
        item->setImage(descriptor.image);
        item->setTag(tag++);
        m_items.push_back(item);
    }
}

void CRToggleBarButtonItem::switchToItemWithIndex(std::uint64_t index) {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->tag() >= 0 && std::uint64_t(m_items[i]->tag()) == index) {
            m_current = m_items[i];
            setNextBarButtonItem(m_items[(i + 1) % m_items.size()]);
            return;
        }
}

// Position of the next state, not the current one; the number of items when the next state is not
// in the list.
size_t CRToggleBarButtonItem::barButtonIndex() const {
    auto it = std::find(m_items.begin(), m_items.end(), m_next);
    return size_t(it - m_items.begin());
}

void CRToggleBarButtonItem::updateNextBarButtonItem() {
    // A toggle without states has nothing to switch to.
    if (m_items.empty()) return;
    // The old next state must be taken over before it is replaced. Of three states with 0 current
    // and 1 next, a tap gives 1 and 2, the following one 2 and 0.
    m_current = m_next;
    setNextBarButtonItem(m_items[(barButtonIndex() + 1) % m_items.size()]);
}

void CRToggleBarButtonItem::setNextBarButtonItem(const std::shared_ptr<CRBarButtonItem>& item) {
    if (item == m_next) return;
    m_next = item;
    if (item && item->image()) setImage(addDownArrowToImage(*item->image()));
    else setImage(std::nullopt);
}

ui::Image CRToggleBarButtonItem::addDownArrowToImage(const ui::Image& image) {
    ui::Size s = image.size();
    return image.withSize(ui::Size{s.width + 6, s.height});
}

void CRToggleBarButtonItem::performAction(CRBarButtonItem&) {
    if (m_items.empty()) return;
    updateNextBarButtonItem();
    // Runs after the advance, so the delegate receives the state just entered.
    if (auto d = crToggleBarButtonDelegate(); d && m_current) d->changeStateOfToogleBarItem(*m_current);
}

} // namespace corvane
