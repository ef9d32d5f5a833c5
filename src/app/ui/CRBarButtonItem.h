#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/BarButtonItem.h"
#include "ui/Image.h"

namespace corvane {

class CRBarButtonItem;

// One state of a toggle: a title and an image.
struct CRBarButtonDescriptor {
    std::string title;
    std::optional<ui::Image> image;
};

class CRBarButtonItemDelegate {
public:
    virtual ~CRBarButtonItemDelegate() = default;
    virtual void performAction(CRBarButtonItem& item) {}
};

// A bar button item that reports its taps to a delegate.
class CRBarButtonItem : public ui::BarButtonItem {
public:
    // A plain item with a title; a tap tells the delegate.
    static std::shared_ptr<CRBarButtonItem> initWithTitle(std::string title);
    // An item showing the descriptor's image in an image view; it has no
    // action of its own.
    static std::shared_ptr<CRBarButtonItem> initWithDescriptor(const CRBarButtonDescriptor& descriptor);

    std::shared_ptr<CRBarButtonItemDelegate> barButtonItemDelegate() const { return m_delegate.lock(); }
    void setBarButtonItemDelegate(const std::shared_ptr<CRBarButtonItemDelegate>& d) { m_delegate = d; }
    void action();

private:
    std::weak_ptr<CRBarButtonItemDelegate> m_delegate;
};

class CRToggleBarButtonItem;

class CRToggleBarButtonItemDelegate {
public:
    virtual ~CRToggleBarButtonItemDelegate() = default;
    virtual void changeStateOfToogleBarItem(CRBarButtonItem& current) {}
};

// A bar button that cycles through states; it shows the image of the state a
// tap would switch to, marked with a small down arrow.
class CRToggleBarButtonItem : public CRBarButtonItem, public CRBarButtonItemDelegate {
public:
    using ui::BarButtonItem::performAction;
    static std::shared_ptr<CRToggleBarButtonItem> initWithDescriptors(const std::vector<CRBarButtonDescriptor>& descriptors);

    void addBarButtonItems(const std::vector<CRBarButtonDescriptor>& descriptors);
    // The item tagged `index` becomes current and the one after it next; no
    // item with that tag changes nothing. The delegate is not told.
    void switchToItemWithIndex(std::uint64_t index);
    size_t barButtonIndex() const;
    void updateNextBarButtonItem();
    void setNextBarButtonItem(const std::shared_ptr<CRBarButtonItem>& item);
    // The image widened by the arrow's room (6 points); the page draws the arrow.
    static ui::Image addDownArrowToImage(const ui::Image& image);
    // The toggle's own tap.
    void performAction(CRBarButtonItem& item) override;
    void longPressAction() {}

    const std::vector<std::shared_ptr<CRBarButtonItem>>& crBarButtonItems() const { return m_items; }
    const std::shared_ptr<CRBarButtonItem>& nextBarButtonItem() const { return m_next; }
    const std::shared_ptr<CRBarButtonItem>& currentBarButtonItem() const { return m_current; }
    const std::string& toogleButtonName() const { return m_name; }
    void setToogleButtonName(std::string name) { m_name = std::move(name); }
    std::shared_ptr<CRToggleBarButtonItemDelegate> crToggleBarButtonDelegate() const { return m_toggleDelegate.lock(); }
    void setCrToggleBarButtonDelegate(const std::shared_ptr<CRToggleBarButtonItemDelegate>& d) { m_toggleDelegate = d; }

private:
    std::string m_name;
    std::vector<std::shared_ptr<CRBarButtonItem>> m_items;
    std::shared_ptr<CRBarButtonItem> m_next, m_current;
    std::weak_ptr<CRToggleBarButtonItemDelegate> m_toggleDelegate;
};

} // namespace corvane
